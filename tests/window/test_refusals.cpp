// Files that Search and Apply KST refuse: the window stays as the last scan left it, and the
// refusal reads as the window's own messages do, ended after a space ("... sorry .").
#include <filesystem>

#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Looks at the last two characters only: "sorry ." passes, "sorry." does not. The size check keeps
// the index size() - 2 in range and asks for some text before the space.
bool EndsAsTheWindowsTextsDo(const std::string& text) {
    return text.size() > 2 && text[text.size() - 2] == ' ' &&
           (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

class Refusals : public FormTest {
protected:
    // The name is queued before the click because the click returns only after the dialog has been
    // answered and the search has ended.
    void Search(const std::string& path) {
        Prompts::SetNextFileName(Q(path));
        QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
    }
};

} // namespace

TEST_F(Refusals, ARefusedFileLeavesTheLastScanAsItWas) {
    WriteFile(dir / "game.bin", GameWithTwoSites());
    Prompts::SetNextAnswer(Answer::No); // no KST file
    Search(dir / "game.bin");
    const std::vector<std::string> lastLog = Log();
    ASSERT_EQ(lastLog.back().rfind("Scan duration : ", 0), 0u);
    const auto* bar = form.findChild<ProgressBar*>("ProgressBar1");
    const int lastMaximum = bar->maximum();
    // A full bar is the state each refusal must leave behind; a bar reset to 0 would show.
    ASSERT_EQ(bar->value(), lastMaximum);

    // The folder has a game's name, so only its being a folder can get it refused.
    std::filesystem::create_directory(dir / "folder.bin");
    struct Case {
        const char* what;
        std::string name;
        std::string content; // the file's bytes; a cue sheet's text
        std::string said;    // a part of the box's text
    };
    const Case cases[] = {
        {"a CHD image", "packed.chd", std::string("MComprHD") + std::string(64, '\0'),
         "chdman extractcd"},
        {"a zip archive", "game.zip", std::string("PK\x03\x04", 4) + std::string(64, 'x'),
         "unpack it first"},
        {"a folder", "folder.bin", "", "it is a folder"},
        {"a missing file", "gone.bin", "", "gone.bin"},
        {"a sheet whose file is missing", "game.cue",
         "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "line 1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empty content means that nothing is written, which leaves the folder a folder and the
        // missing file missing.
        if (!c.content.empty())
            WriteText(dir / c.name, c.content);
        // A new script for each case, so the single box counted below is this case's own.
        Prompts::StartScript();
        Search(dir / c.name);
        ASSERT_EQ(BoxTexts().size(), 1u);
        EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
        const std::string text = BoxTexts()[0];
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_TRUE(EndsAsTheWindowsTextsDo(text)) << text;
        EXPECT_EQ(Log(), lastLog);
        EXPECT_EQ(bar->maximum(), lastMaximum);
        EXPECT_EQ(bar->value(), lastMaximum);
        // The game of the first scan has one such site, and its hit must survive a refusal that
        // comes before the lists are emptied.
        EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 1u);
        EXPECT_FALSE(form.findChild<FlashingLabel*>("FlashingLabel1")->isVisible());
        EXPECT_FALSE(form.Scanning());
    }
}

TEST_F(Refusals, ApplysRefusalsEndAsTheWindowsTextsDo) {
    WriteFile(dir / "game.bin", GameWithTwoSites());
    WriteText(dir / "game.kst", "y-pos b:10*\r\n");
    struct Case {
        const char* what;
        std::string kst, game, said;
    };
    // Each case has one bad file beside a good one, so the text expected in the box tells which of
    // the two was refused.
    const Case cases[] = {
        {"a missing KST file", dir / "none.kst", dir / "game.bin", "none.kst"},
        {"a packed game", dir / "game.kst", dir / "packed.chd", "chdman"},
    };
    WriteText(dir / "packed.chd", std::string("MComprHD") + std::string(64, '\0'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prompts::StartScript();
        // Apply asks for the KST file first and for the game second, and the names are taken in
        // that order.
        Prompts::SetNextFileName(Q(c.kst));
        Prompts::SetNextFileName(Q(c.game));
        QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
        // Only the last box is judged, as it is the one that ends the command.
        ASSERT_FALSE(BoxTexts().empty());
        const std::string text = BoxTexts().back();
        EXPECT_EQ(Prompts::ShownBoxes().back().kind, BoxKind::Error);
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_TRUE(EndsAsTheWindowsTextsDo(text)) << text;
    }
    // Neither refusal may have changed a byte of the good game.
    EXPECT_EQ(ReadFile(dir / "game.bin"), GameWithTwoSites());
}
