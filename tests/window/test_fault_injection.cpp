// Real failures at the worst moments: a game file removed or made read-only while the patch
// question is open, a backup folder without room, a KST file on a full disk. No mocks: the
// failures come from real file systems.
#include <filesystem>
#include <fstream>

#include "gui/progress_window.h"
#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// The pattern starts at offset 5000, the very offset the fixture's KST file names, so the patch
// aims at a real site with filler on both sides.
const Bytes kGame = Concat({Filler(5000), PatternBytes(SiteKind::YPosB), Filler(5000)});

// Sets up one Apply KST run whose patch question can change the file system before Yes is
// returned. Answers are queued before the click because the click runs the whole command.
class FaultInjection : public FormTest {
protected:
    /// Apply KST with `kst` on `game`: no backup, then Yes to the patch question, running
    /// `atQuestion` while that question is open.
    void ApplyWith(const std::string& game, std::function<void()> atQuestion) {
        // The command takes file names in this order: first the KST file, then the game. The
        // answers that follow are No to the backup, Yes to the patch and Ok for the closing box,
        // so a full run shows three boxes and the outcome is at index 2.
        Prompts::SetNextFileName(Q(kst));
        Prompts::SetNextFileName(Q(game));
        Prompts::SetNextAnswer(Answer::No);
        Prompts::SetNextAnswer(Answer::Yes, std::move(atQuestion));
        Prompts::SetNextAnswer(Answer::Ok);
        QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    }
    void FillDisk(const ScratchMount& disk) {
        // Flushing after every 4096-byte block makes a full disk show up as a stream failure,
        // which ends the loop. The disk must therefore be a small mount; the filler file stays
        // behind and holds the space.
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::vector<char> block(4096, 0);
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    const std::string kst = dir / "game.kst";
    void SetUp() override {
        FormTest::SetUp();
        WriteText(kst, "y-pos b:5000*\r\n");
    }
};

} // namespace

TEST_F(FaultInjection, TheGameRemovedWhileTheQuestionIsOpen) {
    const std::string game = dir / "game.bin";
    WriteFile(game, kGame);
    // The file goes after it was chosen but before it is patched, so the patch step must open it
    // without creating it.
    ApplyWith(game, [&] { std::filesystem::remove(game); });
    ASSERT_EQ(BoxTexts().size(), 3u);
    EXPECT_NE(BoxTexts()[2].find("game.bin"), std::string::npos) << BoxTexts()[2];
    EXPECT_NE(BoxTexts()[2].find("No such file"), std::string::npos) << BoxTexts()[2];
    EXPECT_FALSE(std::filesystem::exists(game)) << "the game file is never created";
}

TEST_F(FaultInjection, TheGameMadeReadOnlyWhileTheQuestionIsOpen) {
    ScratchMount disk;
    if (!disk.Ok())
        GTEST_SKIP() << "this test may not mount a file system";
    const std::string game = disk / "game.bin";
    WriteFile(game, kGame);
    // The ASSERT leaves just this lambda when it fails; the command and the checks below still
    // run.
    ApplyWith(game, [&] { ASSERT_TRUE(disk.MakeReadOnly()); });
    ASSERT_EQ(BoxTexts().size(), 3u);
    EXPECT_NE(BoxTexts()[2].find("Read-only file system"), std::string::npos) << BoxTexts()[2];
    EXPECT_EQ(ReadFile(game), kGame);
}

TEST_F(FaultInjection, TheGameCutShortWhileTheQuestionIsOpen) {
    const std::string game = dir / "game.bin";
    WriteFile(game, kGame);
    // 5003 bytes keep offset 5000 and two bytes after it, so the site starts inside the file but
    // runs past its end. A check of the start offset alone would let a partial write through.
    ApplyWith(game, [&] { std::filesystem::resize_file(game, 5003); });
    ASSERT_EQ(BoxTexts().size(), 3u);
    EXPECT_NE(BoxTexts()[2].find("lies outside"), std::string::npos) << BoxTexts()[2];
    EXPECT_EQ(ReadFile(game), Bytes(kGame.begin(), kGame.begin() + 5003)) << "nothing written";
}

TEST_F(FaultInjection, ABackupFolderWithoutRoom) {
    ScratchMount disk("size=64k");
    if (!disk.Ok())
        GTEST_SKIP() << "this test may not mount a file system";
    const std::string game = dir / "game.bin";
    // The game is over 510000 bytes and the mount holds 64 KiB, so the copy starts but cannot
    // finish.
    WriteFile(game, Concat({kGame, Filler(500000)}));
    const Bytes before = ReadFile(game);
    Prompts::SetNextFileName(Q(kst));
    Prompts::SetNextFileName(Q(game));
    Prompts::SetNextFileName(Q(disk / "game.backup"));
    Prompts::SetNextAnswer(Answer::Yes);
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    ASSERT_EQ(BoxTexts().size(), 2u) << "no patch question after a failed backup";
    EXPECT_EQ(Prompts::ShownBoxes()[1].kind, BoxKind::Error);
    EXPECT_NE(BoxTexts()[1].find("game.backup"), std::string::npos) << BoxTexts()[1];
    EXPECT_NE(BoxTexts()[1].find("No space left"), std::string::npos) << BoxTexts()[1];
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(disk / "")))
        << "no partial backup is left as if it were one";
    EXPECT_EQ(ReadFile(game), before);
    EXPECT_TRUE(form.isVisible());
    // A failed copy must also close its progress window and leave the main window usable.
    EXPECT_FALSE(form.CopyProgressWindow().isVisible());
}

TEST_F(FaultInjection, AKstFileOnAFullDisk) {
    ScratchMount disk("size=64k");
    if (!disk.Ok())
        GTEST_SKIP() << "this test may not mount a file system";
    // Enough hits that their KST file cannot fit in what is left.
    Bytes game;
    for (int i = 0; i < 3000; ++i)
        game = Concat({std::move(game), Filler(3), PatternBytes(SiteKind::YPosB)});
    // The game lies outside the small mount, so the scan itself does not meet the full disk.
    WriteFile(dir / "many.bin", game);
    WriteText(disk / "many.kst", "y-pos b:1*\r\n");
    // The old KST file has to be written first, as no room is left for it once the filler is in
    // place.
    FillDisk(disk);
    Prompts::SetNextFileName(Q(dir / "many.bin"));
    // The name given ends in .bin, but the file at stake is many.kst.
    Prompts::SetNextFileName(Q(disk / "many.bin"));
    Prompts::SetNextAnswer(Answer::Yes);
    QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_NE(BoxTexts()[1].find("many.kst"), std::string::npos) << BoxTexts()[1];
    EXPECT_EQ(ReadText(disk / "many.kst"), "y-pos b:1*\r\n") << "the old KST file is kept whole";
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 3000u)
        << "the scan's result is kept";
    EXPECT_FALSE(form.Scanning());
}
