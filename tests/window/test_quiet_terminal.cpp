// Started from a terminal, the window program keeps it quiet where nothing is wrong for the user:
// no sound server, no web browser.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <QTest>
#include <QUrl>

#include "gui/widgets/quiet_messages.h"
#include "gui/widgets/tone_output.h"
#include "gui/widgets/web_label.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// What the process writes to its standard error while `work` runs.
std::string StandardErrorOf(const std::function<void()>& work) {
    // The directory stays in scope until the text has been read back at the end.
    TempDir dir;
    const std::string path = dir / "stderr.txt";
    // Text already buffered belongs to the real standard error, so it is flushed out before
    // descriptor 2 changes.
    std::fflush(stderr);
    // A second descriptor keeps the old target open; dup2 closes whatever 2 stood for.
    const int saved = ::dup(2);
    const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    work();
    // Flushed while 2 still points at the file, or text buffered during `work` would reach the
    // terminal instead.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return ReadText(path);
}

} // namespace

TEST(QuietTerminal, NoSoundServerSaysNothingAndTheToneIsSilent) {
    qputenv("PULSE_SERVER", "unix:/nonexistent/kestrin-test");
    const std::string said = StandardErrorOf([] {
        // Three tones, so that a complaint made again for each letter would show as well.
        for (int letter = 0; letter < 3; ++letter)
            ToneOutput::Instance().PlaySquareWave(5000, 20);
    });
    EXPECT_EQ(said, "");
}

TEST(QuietTerminal, NoWebBrowserIsReportedInTheWindowOnly) {
    TempDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(empty.path().string()));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    // Starts as true, so the false expected below has to come from the opener.
    bool opened = true;
    const std::string said = StandardErrorOf(
        [&] { opened = WebLabel::Opener()(QUrl(QStringLiteral("https://example.org/kestrin/"))); });
    qputenv("PATH", path);
    EXPECT_FALSE(opened) << "no xdg-open and no browser";
    EXPECT_EQ(said, "");
}

TEST(QuietTerminal, TheProgramsOwnMessagesStillReachTheTerminal) {
    const std::string said = StandardErrorOf([] {
        {
            // The handler installed last gets the message, so only `inner` counts it.
            const QuietQtMessages outer;
            const QuietQtMessages inner;
            qWarning("kept back");
            EXPECT_EQ(inner.Kept(), 1);
            EXPECT_EQ(outer.Kept(), 0);
        }
        // Both objects are gone by now, and printing must work as it did before them.
        qWarning("Kestrin 2000: this one is printed");
    });
    EXPECT_EQ(said.find("kept back"), std::string::npos) << said;
    EXPECT_NE(said.find("this one is printed"), std::string::npos) << said;
}
