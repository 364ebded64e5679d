// Closing the program while a command runs: the close box, the desktop's SIGTERM at logout, and
// the progress window's own close request. A backup copy stops and is kept as an aborted one, and
// the game is never touched.
#include <csignal>
#include <functional>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include "gui/progress_window.h"
#include "gui/termination.h"
#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

class Closing : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        WriteFile(game, original);
        WriteText(kst, "colour pattern a:700*\r\n");
    }
    /// Queues Apply KST's answers: the KST file, the game, Yes to the backup, its name, then
    /// Yes to every question that may follow.
    void QueueApply() {
        Prompts::SetNextFileName(Q(kst));
        Prompts::SetNextFileName(Q(game));
        Prompts::SetNextAnswer(Answer::Yes);
        Prompts::SetNextFileName(Q(backup));
        Prompts::SetNextAnswer(Answer::Yes);
        Prompts::SetNextAnswer(Answer::Ok);
    }
    /// Runs the real event loop until the program ends; 99 when it went on for a minute.
    static int RunProgram() {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(60000);
        return QApplication::exec();
    }
    /// The backup holds the first bytes of the game, fewer than all of them.
    void ExpectAbortedBackup() const {
        const Bytes copied = ReadFile(backup);
        EXPECT_LT(copied.size(), original.size());
        EXPECT_EQ(copied, Bytes(original.begin(), original.begin() + copied.size()));
    }

    const std::string game = dir / "game.bin";
    const std::string kst = dir / "game.kst";
    const std::string backup = dir / "game.backup";
    const Bytes original = WithSites(Filler(400000, 0x77), {{SiteKind::ColourA, 700}});
};

} // namespace

TEST_F(Closing, ARequestToEndDuringTheBackupCopyStopsItKeepsItAndLeavesTheGame) {
    const TerminationRequests termination(form);
    struct Case {
        const char* how;
        std::function<void(MainWindow&)> request;
    };
    const Case cases[] = {
        {"the main window's close box", [](MainWindow& window) { window.close(); }},
        {"SIGTERM", [](MainWindow&) { std::raise(SIGTERM); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Prompts::StartScript();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QueueApply();
        bool requestedDuringCopy = false;
        // The first look at the event loop during the copy comes before its first block ends.
        QTimer::singleShot(0, &form, [&] { form.findChild<QPushButton*>("BitBtn3")->click(); });
        QTimer copyWatch;
        QObject::connect(&copyWatch, &QTimer::timeout, &form, [&] {
            if (!form.CopyProgressWindow().isVisible() || requestedDuringCopy)
                return;
            requestedDuringCopy = true;
            c.request(form);
            // The request reaches the window through the event loop the copy keeps turning.
            QTRY_VERIFY_WITH_TIMEOUT(form.ClosingDown(), 30000);
        });
        copyWatch.start(0);
        EXPECT_EQ(RunProgram(), 0) << "99: the program went on after the request";
        copyWatch.stop();
        EXPECT_TRUE(requestedDuringCopy);
        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(form.CopyProgressWindow().isVisible());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Create a backup file ?"})
            << "no question after the stop";
        ExpectAbortedBackup();
        EXPECT_EQ(ReadFile(game), original);
        EXPECT_FALSE(form.ClosingDown());
    }
}

TEST_F(Closing, TheProgressWindowsCloseRequestActsAsItsAbortButton) {
    QTimer copyWatch;
    bool closed = false;
    QObject::connect(&copyWatch, &QTimer::timeout, &form, [&] {
        if (!form.CopyProgressWindow().isVisible() || closed)
            return;
        closed = true;
        QCloseEvent request;
        QApplication::sendEvent(&form.CopyProgressWindow(), &request);
        EXPECT_FALSE(request.isAccepted()) << "the window stays until the copy has stopped";
    });
    copyWatch.start(0);
    QueueApply();
    form.findChild<QPushButton*>("BitBtn3")->click();
    copyWatch.stop();
    ASSERT_TRUE(closed);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Create a backup file ?",
                                        "Backup is ABORTED .  Patch game.bin ?", kDone}));
    ExpectAbortedBackup();
    EXPECT_NE(ReadFile(game), original) << "Yes to the question patches, as after Abort";
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.CopyProgressWindow().isVisible());
    EXPECT_FALSE(form.CopyAbortRequested());
}

TEST_F(Closing, SigtermDuringAQuestionEndsTheCommandThereAndThenTheProgram) {
    const TerminationRequests termination(form);
    Prompts::SetNextFileName(Q(kst));
    Prompts::SetNextFileName(Q(game));
    // SIGTERM while "Create a backup file ?" is open; the user's Yes comes too late.
    Prompts::SetNextAnswer(Answer::Yes, [&] {
        std::raise(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(form.ClosingDown(), 30000);
    });
    Prompts::SetNextFileName(Q(backup));
    Prompts::SetNextAnswer(Answer::Yes);
    QTimer::singleShot(0, &form, [&] { form.findChild<QPushButton*>("BitBtn3")->click(); });
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Create a backup file ?"});
    EXPECT_EQ(Prompts::PendingFileNames(), 1) << "no save dialog after the request";
    EXPECT_FALSE(std::filesystem::exists(backup));
    EXPECT_EQ(ReadFile(game), original);
}

TEST_F(Closing, SigtermWhileIdleClosesTheWindowAndEndsTheProgram) {
    const TerminationRequests termination(form);
    QTimer::singleShot(0, &form, [] { std::raise(SIGTERM); });
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(Closing, SigtermHandlingEndsWithItsOwner) {
    { const TerminationRequests termination(form); }
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// With the real dialogs and boxes: the request closes whichever is open, no more work starts, and
// the program ends.
TEST_F(Closing, SigtermEndsTheProgramFromAnyDialog) {
    const TerminationRequests termination(form);
    struct Case {
        const char* dialog;
        const char* button;
        bool fileDialog;
    };
    const Case cases[] = {
        {"Search's open dialog", "SpeedButton1", true},
        {"Apply's KST open dialog", "BitBtn3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        Prompts::StopScript();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.ClearLog();
        QTimer::singleShot(0, &form, [&] {
            if (auto* button = form.findChild<QAbstractButton*>(c.button))
                button->click();
        });
        bool requested = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &form, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (requested || modal == nullptr || !modal->isVisible())
                return;
            EXPECT_EQ(qobject_cast<QFileDialog*>(modal) != nullptr, c.fileDialog);
            requested = true;
            std::raise(SIGTERM);
        });
        watch.start(0);
        EXPECT_EQ(RunProgram(), 0) << "99: the program went on after the request";
        watch.stop();
        EXPECT_TRUE(requested);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(form.LogLines().isEmpty()) << "no scan started";
        EXPECT_FALSE(form.ClosingDown());
    }
}

// The warning of a click into a Y value box is open outside any command.
TEST_F(Closing, SigtermWithTheYValueWarningOpenEndsTheProgram) {
    const TerminationRequests termination(form);
    Prompts::StopScript();
    QTimer::singleShot(
        0, &form, [&] { QTest::mouseClick(form.findChild<QLineEdit*>("Edit1"), Qt::LeftButton); });
    bool requested = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &form, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (requested || box == nullptr || !box->isVisible())
            return;
        requested = true;
        std::raise(SIGTERM);
    });
    watch.start(0);
    EXPECT_EQ(RunProgram(), 0) << "99: the program went on after the request";
    EXPECT_TRUE(requested);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
