/*
 * Drives the "Apply KST" button from the click to the bytes on disk. Each test queues file names
 * and box answers in Prompts, clicks the button, then compares the boxes shown and the files left
 * behind with what it expects. The usual road opens the KST file and then the game, checks both,
 * offers a backup, asks whether to patch, writes and reports success. Other tests leave that road
 * early through a cancel, a refusal or an aborted copy, or apply patches to raw CD images and cue
 * sheets, whose sector fields must stay valid.
 */
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>

#include "disc/cd_sector.h"
#include "gui/progress_window.h"
#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// The eight bytes written at a colour site. The two versions differ in their first byte alone, so
// a mix-up of PAL and NTSC changes one byte of the result.
const Bytes kColourPal = {0x01, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00};
const Bytes kColourNtsc = {0x00, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00};

// Gives each test a game file with one site of each kind at a known offset. The base SetUp() runs
// first, and original is already filled then because it is a member with an initializer.
class ApplyCommand : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        WriteFile(game, original);
    }
    /// Clicks "Apply KST" with the KST file and the game answered in the two open dialogs,
    /// `answers` for the boxes and `backup` for the save dialog if it comes.
    void Apply(const std::string& kstText, std::vector<Answer> answers,
               const QString& backup = {}) {
        WriteText(kst, kstText);
        // Names are handed out in the order in which the dialogs open, so the KST file comes
        // first, then the game, then the backup.
        Prompts::SetNextFileName(Q(kst));
        Prompts::SetNextFileName(Q(game));
        Prompts::SetNextFileName(backup);
        for (Answer answer : answers)
            Prompts::SetNextAnswer(answer);
        // The command has finished when the click returns, so a test can look at files and boxes
        // right after it.
        QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
        FileDialogSettings unused;
        // The backup name stays in the queue when no save dialog opened. It is used up here so
        // that it does not answer the first dialog of a later click. Answers that were not used
        // are not removed.
        while (Prompts::PendingFileNames() > 0)
            Prompts::Execute(nullptr, unused);
    }
    // Builds the expected file from original, not from the file on disk. The patch has to fit
    // between at and the end, since the copy does not check it.
    Bytes Patched(std::size_t at, const Bytes& patch) const {
        Bytes bytes = original;
        std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    }

    // dir belongs to the base class and is therefore ready when these members are initialized.
    const std::string game = dir / "game.bin";
    const std::string kst = dir / "game.kst";
    // The code of the sites the tests' KST files name.
    const Bytes original = WithSites(Filler(100000, 0x77), {{SiteKind::YPosB, 500},
                                                            {SiteKind::YPosC, 600},
                                                            {SiteKind::ColourA, 700},
                                                            {SiteKind::ColourB, 1000},
                                                            {SiteKind::YPosA, 2000}});
};

} // namespace

TEST_F(ApplyCommand, PlainRoadPatchesAndSaysDone) {
    form.findChild<QRadioButton*>("RadioButton1")->click(); // NTSC, Y values 0
    // The answers follow the boxes: no backup, yes to the patch, and OK for the closing message.
    Apply("colour pattern b:1000*\r\n", {Answer::No, Answer::Yes, Answer::Ok});
    // The colour bytes of a ColourB site start 2 bytes after the site's offset, hence 1002 for
    // 1000.
    EXPECT_EQ(ReadFile(game), Patched(1002, kColourNtsc));
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Create a backup file ?", "Patch game.bin ?", kDone}));
    EXPECT_EQ(Prompts::ShownBoxes()[2].kind, BoxKind::ConfirmOk);
    EXPECT_EQ(Prompts::ShownDialogs()[0], "Open Kestrin 2000 file");
    EXPECT_EQ(Prompts::ShownDialogs()[1], "Open PS-X exe or Bin file");
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::ColourB)].Lines(),
              (std::vector<std::string>{"1000"}));
    // The stored line has lost its line ending but keeps the star.
    EXPECT_EQ(form.KstLines().Lines(), (std::vector<std::string>{"colour pattern b:1000*"}));
}

TEST_F(ApplyCommand, TheTargetModeAndYValuesAreTakenWhenThePatchesAreWritten) {
    // No radio button is clicked, so the start values apply: PAL and 48 in both Y boxes.
    Apply("y-pos b:500*\r\ncolour pattern b:1000*\r\n", {Answer::No, Answer::Closed, Answer::Ok});
    Bytes expected = Patched(1002, kColourPal);
    // 48 is 30 in hexadecimal. For site 500 the first value goes to 501 and the second to 505,
    // just past the five-byte pattern. The three bytes between them are the ones the pattern
    // already holds there.
    const Bytes yPos = {0x30, 0x00, 0x91, 0x24, 0x30};
    std::copy(yPos.begin(), yPos.end(), expected.begin() + 501);
    EXPECT_EQ(ReadFile(game), expected) << "a closed question goes on like Yes";
}

TEST_F(ApplyCommand, AnsweringNoWritesNothing) {
    Apply("colour pattern b:1000*\r\n", {Answer::No, Answer::No});
    EXPECT_EQ(ReadFile(game), original);
    // The backup question and the patch question; no closing message follows when nothing was
    // written.
    EXPECT_EQ(BoxTexts().size(), 2u);
}

TEST_F(ApplyCommand, CancellingEitherOpenDialogEndsWithoutABox) {
    // An empty name stands for a cancelled dialog. The first click ends at the KST dialog and the
    // second at the game dialog, which gives three dialogs in all.
    Prompts::SetNextFileName(QString());
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    Prompts::SetNextFileName(Q(kst));
    Prompts::SetNextFileName(QString());
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    EXPECT_TRUE(Prompts::ShownBoxes().empty());
    EXPECT_EQ(Prompts::ShownDialogs().size(), 3u);
}

TEST_F(ApplyCommand, BackupRoadCopiesThenAsksWithTheTargetsName) {
    Apply("y-pos c:600*\r\n", {Answer::Yes, Answer::Yes, Answer::Ok}, Q(dir / "game.backup"));
    // The backup equals the unpatched game although the game was patched in the same run, so the
    // copy must be complete before the first write.
    EXPECT_EQ(ReadFile(dir / "game.backup"), original);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Create a backup file ?",
                                        "Backup is created .  Patch game.bin ?", kDone}));
    // At a YPosC site the values start 8 bytes in: 608 and 612 take the two Y values.
    EXPECT_EQ(ReadFile(game), Patched(608, {0x30, 0x00, 0x91, 0x24, 0x30}));
    // After the copy the abort flag must be down, the main window back and the progress window
    // gone.
    EXPECT_FALSE(form.CopyAbortRequested());
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.CopyProgressWindow().isVisible());
}

TEST_F(ApplyCommand, BackupQuestionYesButSaveCancelledTakesThePlainRoad) {
    // Yes to the backup followed by a cancelled save dialog leads to the plain patch question,
    // with no word about a backup.
    Apply("y-pos c:600*\r\n", {Answer::Yes, Answer::No}, QString());
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Create a backup file ?", "Patch game.bin ?"}));
    EXPECT_EQ(ReadFile(game), original);
}

TEST_F(ApplyCommand, TheProgressWindowStandsAloneDuringTheCopy) {
    bool seen = false;
    // The timer is due at once but can fire no sooner than events are processed, which happens
    // while the copy runs. It has to be set before Apply(), because Apply() does not return until
    // the command is over.
    QTimer::singleShot(0, &form, [&] {
        EXPECT_TRUE(form.CopyProgressWindow().isVisible());
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.CopyProgressWindow().pos(), QPoint(337, 185));
        EXPECT_EQ(form.CopyProgressWindow().size(), QSize(302, 53));
        EXPECT_TRUE(form.CopyProgressWindow().windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(form.CopyProgressWindow().windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(form.CopyProgressWindow().findChild<QLabel*>("Label1")->text(), "Copying ...");
        EXPECT_EQ(form.CopyProgressWindow().findChild<QPushButton*>("BitBtn1")->text(), "Abort");
        seen = true;
    });
    Apply("y-pos c:600*\r\n", {Answer::Yes, Answer::No}, Q(dir / "game.backup"));
    // Without this check a timer that did not fire would skip all the expectations in the lambda
    // unnoticed.
    EXPECT_TRUE(seen);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.CopyProgressWindow().isVisible());
}

TEST_F(ApplyCommand, AnAbortedBackupStillPatchesOnYes) {
    QTimer::singleShot(0, &form, [&] {
        QTest::mouseClick(form.CopyProgressWindow().findChild<QPushButton*>("BitBtn1"),
                          Qt::LeftButton);
    });
    // The second Yes answers the patch question, which is asked even though the copy was cut
    // short.
    Apply("colour pattern a:700*\r\n", {Answer::Yes, Answer::Yes, Answer::Ok},
          Q(dir / "game.backup"));
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Create a backup file ?",
                                        "Backup is ABORTED .  Patch game.bin ?", kDone}));
    // The partial backup stays on disk and holds the first 2048 bytes of the game.
    EXPECT_EQ(ReadFile(dir / "game.backup"), Bytes(original.begin(), original.begin() + 2048))
        << "the abort came before the first block: one block was copied";
    // The colour bytes of a ColourA site start 54 bytes in: 700 + 54 = 754.
    EXPECT_EQ(ReadFile(game), Patched(754, kColourPal));
    // The flag is down again once the command has ended, although this copy was aborted.
    EXPECT_FALSE(form.CopyAbortRequested());
}

TEST_F(ApplyCommand, EscapeOnTheProgressWindowAborts) {
    QTimer::singleShot(0, &form,
                       [&] { QTest::keyClick(&form.CopyProgressWindow(), Qt::Key_Escape); });
    Apply("colour pattern a:700*\r\n", {Answer::Yes, Answer::No}, Q(dir / "game.backup"));
    EXPECT_EQ(BoxTexts()[1], "Backup is ABORTED .  Patch game.bin ?");
}

TEST_F(ApplyCommand, ABackupOntoTheGameItselfIsRefused) {
    // The link has a different path but leads to the game, so comparing path texts would miss that
    // the backup would overwrite its own source.
    std::filesystem::create_symlink(game, dir / "link.bin");
    Apply("colour pattern a:700*\r\n", {Answer::Yes}, Q(dir / "link.bin"));
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_NE(BoxTexts()[1].find("the game file itself"), std::string::npos) << BoxTexts()[1];
    EXPECT_EQ(ReadFile(game), original) << "no patch question, nothing written";
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.CopyProgressWindow().isVisible());
}

TEST_F(ApplyCommand, AKstFileOfAnotherGameIsWrittenOnlyOnYes) {
    // The KST file names the sites 500, 3000 and 4000. Only 500 holds planted code; the other two
    // lie in filler, hence 2 of 3.
    const std::string kWarning =
        "2 of the 3 sites in game.kst do not hold the code that a scan finds there: this KST "
        "file may belong to another game. Patch anyway ?";
    // A plus sign separates offsets of the same kind, and the star ends the line.
    const std::string kKst = "y-pos b:500+3000*\r\ncolour pattern b:4000*\r\n";
    Apply(kKst, {Answer::No});
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kWarning}));
    EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::WarningYesNo);
    EXPECT_EQ(Prompts::ShownBoxes()[0].caption, "Warning");
    EXPECT_EQ(ReadFile(game), original) << "No writes nothing";

    Prompts::StartScript();
    // Closing this box counts as No, unlike the patch question, where closing goes on like Yes.
    Apply(kKst, {Answer::Closed});
    EXPECT_EQ(ReadFile(game), original) << "only Yes goes on";

    Prompts::StartScript();
    // The warning comes ahead of the usual questions, so its Yes is queued first.
    Apply(kKst, {Answer::Yes, Answer::No, Answer::Yes, Answer::Ok});
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kWarning, "Create a backup file ?",
                                                    "Patch game.bin ?", kDone}));
    // Site 3000 takes its first Y value at 3001, so the sites that did not match are written as
    // well.
    EXPECT_EQ(ReadFile(game)[3001], 0x30) << "Yes writes every site";
}

TEST_F(ApplyCommand, TheKstFileIsNeverPatchedNorBackedUpOnto) {
    // The KST file is offered as the backup target. The first box is the backup question and the
    // second is the refusal.
    Apply("colour pattern a:700*\r\n", {Answer::Yes}, Q(kst));
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_NE(BoxTexts()[1].find("the KST file itself"), std::string::npos) << BoxTexts()[1];
    EXPECT_EQ(ReadText(kst), "colour pattern a:700*\r\n");
    EXPECT_EQ(ReadFile(game), original);

    // The KST file chosen as the game too.
    Prompts::StartScript();
    // With the same file given to both open dialogs, the refusal is the single box, so it comes
    // before any question.
    Prompts::SetNextFileName(Q(kst));
    Prompts::SetNextFileName(Q(kst));
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find("the KST file itself"), std::string::npos) << BoxTexts()[0];
    EXPECT_EQ(ReadText(kst), "colour pattern a:700*\r\n");
}

TEST_F(ApplyCommand, AGameInUseIsRefusedByName) {
    Apply("y-pos b:500*\r\n", {Answer::No, Answer::No}); // the lists hold an earlier file's site
    Prompts::StartScript();
    // Another process keeps the game open while the command runs.
    HolderProcess holder(game);
    Apply("colour pattern a:700*\r\n", {});
    holder.Stop();
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"game.bin is in use !  Close file and try again !"}));
    // Site 500 from the earlier file is still listed, so the refusal comes before the new KST file
    // replaces the lists.
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Lines(),
              (std::vector<std::string>{"500"}));
    EXPECT_EQ(ReadFile(game), original);
}

TEST_F(ApplyCommand, AKstFileThatCannotBeReadEndsWithEmptyLists) {
    Apply("y-pos b:500*\r\n", {Answer::No, Answer::No}); // the lists hold an earlier file's site
    ASSERT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 1u);
    Prompts::StartScript();
    Prompts::SetNextFileName(Q(dir / "missing.kst"));
    Prompts::SetNextFileName(Q(game));
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
    EXPECT_NE(BoxTexts()[0].find("missing.kst"), std::string::npos);
    // Here the old entries must be gone: after a KST file that could not be read, the lists must
    // not show the sites of an earlier one.
    for (const auto& list : form.FoundOffsets())
        EXPECT_EQ(list.Count(), 0u);
}

TEST_F(ApplyCommand, AKstWithoutAUsableLineIsRefusedBeforeAnyQuestion) {
    // An empty file, a file whose kind name starts with a capital C, and one with kind names but
    // no offsets. None of them yields a site.
    const char* const texts[] = {"", "hello\r\nColour pattern a:188174*\r\n",
                                 "colour pattern b:\r\ny-pos a:\n"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Prompts::StartScript();
        // Enough answers are queued to reach the end of the usual road, so a file that was wrongly
        // accepted would show up as more than one box.
        Apply(text, {Answer::Yes, Answer::Yes, Answer::Ok});
        ASSERT_EQ(BoxTexts().size(), 1u) << "no question, no Done";
        EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
        EXPECT_NE(BoxTexts()[0].find(kst), std::string::npos) << BoxTexts()[0];
        EXPECT_NE(BoxTexts()[0].find("holds no patch sites"), std::string::npos) << BoxTexts()[0];
        EXPECT_EQ(ReadFile(game), original);
    }
}

// Both values are checked before the first question; the box that holds a bad one is named.
TEST_F(ApplyCommand, BadYValuesAreRefusedBeforeAnyQuestionNamingTheirBox) {
    struct Case {
        const char* first;
        const char* second;
        const char* named; ///< in the message; "" for values that are written
    };
    // Values just outside the range, empty boxes and texts that are not whole numbers. The last
    // row holds the limits 0 and 255, which are accepted.
    const Case cases[] = {
        {"256", "48", "first"}, {"48", "-1", "second"},  {"", "48", "first"}, {"48", "", "second"},
        {"4x", "48", "first"},  {"48", "abc", "second"}, {"0", "255", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        Prompts::StartScript();
        // Puts the game back before each case, so that no row depends on what an earlier one
        // wrote.
        WriteFile(game, original);
        form.findChild<QLineEdit*>("Edit1")->setText(c.first);
        form.findChild<QLineEdit*>("Edit2")->setText(c.second);
        Apply("y-pos b:500*\r\n", {Answer::No, Answer::Yes, Answer::Ok});
        if (*c.named == '\0') {
            EXPECT_EQ(BoxTexts().back(), kDone);
            // Edit1 goes to 501 and Edit2 to 505, so 0 and 255 appear as 00 and FF in that order.
            EXPECT_EQ(ReadFile(game), Patched(501, {0x00, 0x00, 0x91, 0x24, 0xFF}));
            continue;
        }
        ASSERT_EQ(BoxTexts().size(), 1u) << BoxTexts().back();
        EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
        EXPECT_NE(BoxTexts()[0].find(std::string("The ") + c.named + " Y value box"),
                  std::string::npos)
            << BoxTexts()[0];
        // The message must quote the rejected text. The first letter of named selects which of the
        // two values that is; an empty value appears as two quotes with nothing between them.
        EXPECT_NE(
            BoxTexts()[0].find(std::string("\"") + (*c.named == 'f' ? c.first : c.second) + "\""),
            std::string::npos)
            << BoxTexts()[0];
        EXPECT_EQ(ReadFile(game), original);
    }
}

// A game that can be read but not written: Apply says so and why; the in-use text is kept for a
// game that another program holds open.
TEST_F(ApplyCommand, AGameOnAReadOnlyFileSystemIsRefusedWithTheReason) {
    ScratchMount mount;
    if (!mount.Ok())
        GTEST_SKIP() << "this test may not mount a file system (it needs root in the sandbox)";
    // The game lies on the scratch mount and not in dir, so Apply(), which uses the fixture's game
    // path, cannot be used here.
    const std::string held = mount / "game.bin";
    // The file must be written before MakeReadOnly(), which shuts out later writes.
    WriteFile(held, original);
    ASSERT_TRUE(mount.MakeReadOnly());
    WriteText(kst, "colour pattern b:1000*\r\n");
    Prompts::SetNextFileName(Q(kst));
    Prompts::SetNextFileName(Q(held));
    Prompts::SetNextAnswer(Answer::Yes);
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
    EXPECT_NE(BoxTexts()[0].find(held), std::string::npos) << BoxTexts()[0];
    EXPECT_NE(BoxTexts()[0].find("Read-only file system"), std::string::npos) << BoxTexts()[0];
    EXPECT_EQ(BoxTexts()[0].find("is in use"), std::string::npos) << BoxTexts()[0];
    EXPECT_EQ(ReadFile(held), original);
}

TEST_F(ApplyCommand, LettersInEdit1) {
    form.findChild<QLineEdit*>("Edit1")->setText("abc");
    // The KST file names a colour site alone, so the Y boxes are not needed and their content is
    // not checked.
    Apply("colour pattern b:1000*\r\n", {Answer::No, Answer::Yes, Answer::Ok});
    EXPECT_EQ(BoxTexts().back(), kDone) << "no Y-POS site: the letters play no part";
    EXPECT_EQ(ReadFile(game), Patched(1002, kColourPal));

    // The first half patched the game; it is restored so that the last check can compare with
    // original.
    WriteFile(game, original);
    Prompts::StartScript();
    Apply("colour pattern b:1000*\r\ny-pos a:2000*\r\n", {Answer::No, Answer::Yes});
    EXPECT_EQ(BoxTexts().back(), "The first Y value box holds \"abc\": it is not a whole number . "
                                 "A Y value is a whole number from 0 to 255 .");
    EXPECT_EQ(BoxTexts().size(), 1u) << "told before the first question";
    EXPECT_EQ(Prompts::ShownBoxes().back().kind, BoxKind::Error);
    EXPECT_EQ(ReadFile(game), original) << "nothing is written when a value is bad";
}

TEST_F(ApplyCommand, ASiteOutsideTheGameIsRefusedAndNothingWritten) {
    // Offset 99999 is the last byte of the game, so the site starts inside the file but its
    // five-byte pattern does not fit. The colour site at 1000 is valid, and still it must not be
    // written: all sites are checked before the first write.
    Apply("colour pattern b:1000*\r\ny-pos b:99999*\r\n", {Answer::No, Answer::Yes});
    EXPECT_NE(BoxTexts().back().find("Y-POS B site 99999"), std::string::npos) << BoxTexts().back();
    EXPECT_NE(BoxTexts().back().find("100000 bytes"), std::string::npos);
    EXPECT_EQ(ReadFile(game), original);
}

TEST_F(ApplyCommand, ScanThenApplyConvertsARealGame) {
    KESTRIN_REQUIRE_FIXTURE(fixture, "wch376s_main.ps-exe");
    const Bytes bytes = ReadFile(fixture);
    WriteFile(game, bytes);
    // Search, save the KST file.
    Prompts::SetNextFileName(Q(game));
    // For a search, the second name is the one the KST file is saved under.
    Prompts::SetNextFileName(Q(kst));
    Prompts::SetNextAnswer(Answer::Yes);
    QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
    // The search result is read back as text, so this also fixes the format that the second half
    // of the test applies.
    EXPECT_EQ(ReadText(kst), "colour pattern b:6274*\r\ny-pos a:13560*\r\n");
    // Apply it for NTSC.
    form.findChild<QRadioButton*>("RadioButton1")->click();
    Prompts::SetNextFileName(Q(kst));
    Prompts::SetNextFileName(Q(game));
    for (Answer answer : {Answer::No, Answer::Yes, Answer::Ok})
        Prompts::SetNextAnswer(answer);
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    Bytes expected = bytes;
    // 6274 + 2 = 6276 for the colour bytes and 13560 + 8 = 13568 for the Y values. The whole file
    // is compared afterwards, so a change at any other offset fails too.
    std::copy(kColourNtsc.begin(), kColourNtsc.end(), expected.begin() + 6276);
    const Bytes yPos = {0x00, 0x00, 0x90, 0x24, 0x00};
    std::copy(yPos.begin(), yPos.end(), expected.begin() + 13568);
    EXPECT_EQ(ReadFile(game), expected);
    EXPECT_EQ(BoxTexts().back(), kDone);
}

TEST_F(ApplyCommand, ARawImageKeepsValidSectorFields) {
    KESTRIN_REQUIRE_FIXTURE(fixture, "evoke_psxiso.bin");
    const Bytes image = ReadFile(fixture);
    WriteFile(game, image);
    Apply("colour pattern b:98466*\r\ny-pos a:74280*\r\n", {Answer::No, Answer::Yes, Answer::Ok});
    EXPECT_EQ(BoxTexts().back(), kDone);
    const Bytes patched = ReadFile(game);
    for (std::size_t s = 0; s < image.size() / 2352; ++s) {
        const bool same = std::equal(patched.begin() + s * 2352, patched.begin() + (s + 1) * 2352,
                                     image.begin() + s * 2352);
        // Site 74280 lies in sector 31 and site 98466 in sector 41 when divided by 2352. These two
        // must differ from the source image and all others must be untouched.
        EXPECT_EQ(same, s != 31 && s != 41) << "sector " << s;
    }
    // Changing data makes a sector's stored check fields stale, so they must have been worked out
    // again for the two sectors that were written.
    for (std::size_t s : {31u, 41u})
        EXPECT_TRUE(SectorFieldsValid(std::span<const std::uint8_t, kRawSectorSize>(
            patched.data() + s * kRawSectorSize, kRawSectorSize)))
            << "sector " << s;
}

TEST_F(ApplyCommand, ACueSheetPatchesItsDataTrackAndLeavesTheAudio) {
    const CueDisc disc = MakeCueDisc(dir, CueDisc::Layout::FilePerTrack);
    const Bytes data = ReadFile(disc.dataBin);
    WriteText(kst, "y-pos b:" + std::to_string(disc.yPosB) + "*\r\n");
    Prompts::SetNextFileName(Q(kst));
    // The cue sheet is what the user picks, but the patch question names the data track's file,
    // which is the one that gets written.
    Prompts::SetNextFileName(Q(disc.cue));
    Prompts::SetNextAnswer(Answer::No);
    Prompts::SetNextAnswer(Answer::Yes);
    Prompts::SetNextAnswer(Answer::Ok);
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Create a backup file ?",
                              "Patch Game (Europe) [SLES-123.45] (Track 1).bin ?", kDone}));
    const Bytes patched = ReadFile(disc.dataBin);
    // The five bytes from yPosB + 1 on, in the same layout as for a plain game file.
    EXPECT_EQ(Bytes(patched.begin() + disc.yPosB + 1, patched.begin() + disc.yPosB + 6),
              (Bytes{0x30, 0x00, 0x91, 0x24, 0x30}));
    EXPECT_TRUE(SectorFieldsValid(SectorAt(patched, 5)));
    // The audio track has no sector fields to repair, so its file must come through byte for byte.
    EXPECT_EQ(ReadFile(disc.audioBin), disc.audio);
}

TEST_F(ApplyCommand, ACueSheetWithAPregapKeepsTheDataTracksSectorsWhole) {
    // The disc is built in a folder of its own because just its data bytes are needed; the game
    // file and the cue sheet are put together by hand below.
    TempDir scratch;
    const CueDisc disc = MakeCueDisc(scratch, CueDisc::Layout::FilePerTrack);
    // Two sectors, matching INDEX 01 at 00:00:02: the last part of a cue time counts frames, and
    // one frame is one sector.
    const std::int64_t pregap = 2 * 2352; // zeros in the file before INDEX 01
    WriteFile(game, Concat({Bytes(static_cast<std::size_t>(pregap), 0x00), disc.data}));
    const std::string cue = dir / "game.cue";
    WriteText(cue, "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 00 00:00:00\n"
                   "INDEX 01 00:00:02\n");
    // Offsets in a KST file count from the start of the file, so the pregap has to be added to the
    // site's place in the track.
    WriteText(kst, "y-pos b:" + std::to_string(pregap + disc.yPosB) + "*\r\n");
    Prompts::SetNextFileName(Q(kst));
    Prompts::SetNextFileName(Q(cue));
    Prompts::SetNextAnswer(Answer::No);
    Prompts::SetNextAnswer(Answer::Yes);
    Prompts::SetNextAnswer(Answer::Ok);
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    EXPECT_EQ(BoxTexts().back(), kDone);
    const Bytes patched = ReadFile(game);
    // The pregap is cut off so that sector numbers count from the start of the track; its zero
    // bytes are not sectors with valid fields.
    const Bytes track(patched.begin() + pregap, patched.end());
    EXPECT_NE(track, disc.data) << "the site was written";
    for (std::size_t s = 0; s < track.size() / 2352; ++s)
        EXPECT_TRUE(SectorFieldsValid(SectorAt(track, s))) << "sector " << s;

    // A site in a sector's correction fields is refused in an error box, and nothing written.
    WriteText(kst, "y-pos b:" + std::to_string(pregap + 5 * 2352 + 2200) + "*\r\n");
    Prompts::SetNextFileName(Q(kst));
    Prompts::SetNextFileName(Q(cue));
    for (Answer answer : {Answer::Yes, Answer::No, Answer::Yes, Answer::Ok})
        Prompts::SetNextAnswer(answer);
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    EXPECT_NE(BoxTexts().back().find("correction fields"), std::string::npos) << BoxTexts().back();
    // Compared with the result of the first run, not with the unpatched file, since that run's
    // changes are still in place.
    EXPECT_EQ(ReadFile(game), patched);
}
