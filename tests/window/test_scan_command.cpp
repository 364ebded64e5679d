/*
 * Drives the Search command from the click on its button to the saved KST file, and checks what
 * the window shows on the way. A test writes a game into the fixture's folder, queues the dialog
 * and box answers in Prompts, and then clicks; the answers must be queued first, since the click
 * returns only when the scan is over. What has to happen during a scan is posted beforehand with a
 * zero timer, which fires when the scan lets the event loop turn. Results are read back from the
 * log, the offset lists, the progress bar and the record of boxes and dialogs, and ExpectIdle
 * checks that the window is at rest again.
 */
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>

#include "patch/kst_file.h"
#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// The line for a scan that ends before the clock's first tick, compared whole, spaces included.
const std::string kDuration0 = "Scan duration : 0 Sec    0 Min    0 Hour";
const std::string kNoHit = "End of scan !, but NO COLOUR PATTERN`s or Y-POS found ! sorry .";
const std::string kQuestion = "End of scan ! , Create KST file ?";

class ScanCommand : public FormTest {
protected:
    /// Clicks "Search !" with `path` answered in the open dialog and `saveAs` in the save
    /// dialog, if it comes.
    void Search(const std::string& path, const QString& saveAs = QString()) {
        // The open dialog takes the first name and the save dialog the second. An empty second
        // name plays a save dialog that the user cancels.
        Prompts::SetNextFileName(Q(path));
        Prompts::SetNextFileName(saveAs);
        QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
        // A name left in the queue would answer the open dialog of the next Search. Dropping it
        // goes through Execute and is recorded as a shown dialog, so a search that never asks for
        // a save name still adds two entries to ShownDialogs.
        while (Prompts::PendingFileNames() > 0) // drop an unused answer
            Prompts::Execute(nullptr, unused);
    }
    FileDialogSettings unused;
    // The state between scans: indicator hidden and still, clock stopped, abort button disabled.
    // The abort request must be lowered too, because the next scan has to run whole. Called after
    // good, refused, failed and aborted searches alike.
    void ExpectIdle() {
        EXPECT_FALSE(form.findChild<FlashingLabel*>("FlashingLabel1")->isVisible());
        EXPECT_FALSE(form.findChild<FlashingLabel*>("FlashingLabel1")->Flashing());
        EXPECT_FALSE(form.findChild<QTimer*>("Timer1")->isActive());
        EXPECT_FALSE(form.findChild<QPushButton*>("BitBtn1")->isEnabled());
        EXPECT_FALSE(form.ScanAbortRequested());
        EXPECT_FALSE(form.Scanning());
    }
};

} // namespace

TEST_F(ScanCommand, AScanWithHitsLogsThemAndSavesTheKstFile) {
    WriteFile(dir / "game.bin", GameWithThreeSites());
    Prompts::SetNextAnswer(Answer::Yes);
    Search(dir / "game.bin", Q(dir / "saved.bin"));

    // Hits are logged in file order, whatever their kind, between two blank lines. The lists below
    // sort the same three hits by kind.
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "Scanning game.bin ...", "", "Y-POS - B found in (DEC.) 10",
                         "Y-POS - B found in (DEC.) 16", "Colour pattern - B found in (DEC.) 22",
                         "", "Scan finished !", "", kDuration0}));
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::ColourB)].Lines(),
              (std::vector<std::string>{"22"}));
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Lines(),
              (std::vector<std::string>{"10", "16"}));
    // The kinds that the game does not contain must stay empty, so one sum covers all three.
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosA)].Count() +
                  form.FoundOffsets()[static_cast<std::size_t>(SiteKind::ColourA)].Count() +
                  form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosC)].Count(),
              0u);
    ASSERT_EQ(Prompts::ShownBoxes().size(), 1u);
    EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Confirm);
    EXPECT_EQ(Prompts::ShownBoxes()[0].caption, "Confirm");
    EXPECT_EQ(Prompts::ShownBoxes()[0].text.toStdString(), kQuestion);
    EXPECT_EQ(Prompts::ShownDialogs(),
              (std::vector<QString>{"Open PS-X exe or Bin file", QString()}));
    // One line for each kind that has hits, its offsets joined by "+" and ended by "*", with the
    // colour line first although its hit comes last in the file. The name typed as saved.bin
    // becomes saved.kst.
    EXPECT_EQ(ReadText(dir / "saved.kst"), "colour pattern b:22*\r\ny-pos b:10+16*\r\n");
    EXPECT_EQ(form.FileDialog("SaveDialog2").FileName, "saved.kst")
        << "proposed next time, without folder";
    // The bar counts bytes of the scanned data, so a finished scan stands at its maximum.
    EXPECT_EQ(form.findChild<ProgressBar*>("ProgressBar1")->maximum(), 3041);
    EXPECT_EQ(form.findChild<ProgressBar*>("ProgressBar1")->value(), 3041);
    ExpectIdle();
}

TEST_F(ScanCommand, QuestionAnswers) {
    WriteFile(dir / "game.bin", GameWithThreeSites());
    // No: nothing is written, and the lists keep the hits.
    Prompts::SetNextAnswer(Answer::No);
    Search(dir / "game.bin");
    // The script is not restarted in this test, so the second search adds to these entries and its
    // own begin at index 2.
    EXPECT_EQ(Prompts::ShownDialogs().size(), 2u) << "the open dialog, and the unused answer";
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 2u);

    // The close box goes on like Yes; a cancelled save dialog writes nothing.
    Prompts::SetNextAnswer(Answer::Closed);
    Search(dir / "game.bin");
    EXPECT_EQ(Prompts::ShownDialogs().size(), 4u);
    EXPECT_EQ(Prompts::ShownDialogs()[2], "Open PS-X exe or Bin file");
    EXPECT_EQ(Prompts::ShownDialogs()[3], "") << "the save dialog came";
    // Counts the folder's entries: the game alone, so neither answer left a KST file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ScanCommand, CancelInTheOpenDialogChangesNothing) {
    WriteFile(dir / "game.bin", GameWithThreeSites());
    Prompts::SetNextAnswer(Answer::No);
    Search(dir / "game.bin");
    const auto log = Log();
    // A null name plays the Cancel button. The click is made directly because the Search helper
    // would also queue a name for the save dialog.
    Prompts::SetNextFileName(QString());
    QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
    EXPECT_EQ(Log(), log);
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 2u);
    // The one box is the question of the first scan; the cancelled search added none.
    EXPECT_EQ(Prompts::ShownBoxes().size(), 1u);
}

TEST_F(ScanCommand, AnEmptyFileGivesTheNoHitBoxAndNoQuestion) {
    WriteFile(dir / "empty.bin", {});
    Search(dir / "empty.bin");
    // With no hits the two blank lines that would enclose them stand together.
    EXPECT_EQ(Log(), (std::vector<std::string>{"Scanning empty.bin ...", "", "", "Scan finished !",
                                               "", kDuration0}));
    ASSERT_EQ(Prompts::ShownBoxes().size(), 1u);
    EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
    EXPECT_EQ(Prompts::ShownBoxes()[0].caption, "Error");
    EXPECT_EQ(BoxTexts()[0], kNoHit);
    EXPECT_EQ(form.findChild<ProgressBar*>("ProgressBar1")->maximum(), 0);
    ExpectIdle();
}

TEST_F(ScanCommand, AFileInUseIsNamedAndNothingElseHappens) {
    WriteFile(dir / "game.bin", GameWithThreeSites());
    Prompts::SetNextAnswer(Answer::No);
    Search(dir / "game.bin");
    const auto log = Log();

    const std::string busy = dir / "busy game.bin";
    WriteFile(busy, GameWithThreeSites());
    // Another process keeps the file open until Stop, so the search has to run in between.
    HolderProcess holder(busy);
    Search(busy);
    holder.Stop();

    // Box 0 is the question that ended the first scan, box 1 the refusal.
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_EQ(BoxTexts()[1], "busy game.bin is in use !  Close file and try again !");
    EXPECT_EQ(Prompts::ShownBoxes()[1].kind, BoxKind::Error);
    EXPECT_EQ(Log(), log) << "the log and lists are emptied only after the check";
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 2u);
    ExpectIdle();
}

TEST_F(ScanCommand, RunsWithTheIndicatorClockAndAbortOn) {
    WriteFile(dir / "game.bin", GameWithThreeSites());
    // Shows that the posted checks ran at all; without it, a scan that never turned the event loop
    // would pass unnoticed.
    bool checked = false;
    // Posted before the click, this runs inside the scan, at the first turn of the event loop.
    QTimer::singleShot(0, &form, [&] {
        EXPECT_TRUE(form.findChild<FlashingLabel*>("FlashingLabel1")->isVisible());
        EXPECT_TRUE(form.findChild<FlashingLabel*>("FlashingLabel1")->Flashing());
        EXPECT_TRUE(form.findChild<QTimer*>("Timer1")->isActive());
        EXPECT_TRUE(form.findChild<QPushButton*>("BitBtn1")->isEnabled());
        EXPECT_TRUE(form.Scanning());
        // A second Search or an Apply does not start inside the scan.
        QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
        // Both clicks fall inside the running scan. A dialog opened by either would add to the
        // count of shown dialogs checked at the end.
        QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
        checked = true;
    });
    Prompts::SetNextAnswer(Answer::No);
    Search(dir / "game.bin");
    EXPECT_TRUE(checked);
    // The two entries are the open dialog and the dropped save name.
    EXPECT_EQ(Prompts::ShownDialogs().size(), 2u) << "no dialog of a second command";
    ExpectIdle();
}

TEST_F(ScanCommand, AbortStopsAfterOneMoreByteAndTheNextSearchRunsWhole) {
    // Hits far into the file, so an abort in the first block finds none.
    WriteFile(dir / "big.bin", Concat({Filler(200000), GameWithThreeSites()}));
    // The abort button is enabled only while a scan runs, so the click has to be posted to arrive
    // in the middle of one.
    QTimer::singleShot(0, &form, [&] {
        QTest::mouseClick(form.findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
    });
    Search(dir / "big.bin");
    // An aborted scan ends its log here, with neither hits nor a duration line.
    EXPECT_EQ(Log(), (std::vector<std::string>{"Scanning big.bin ...", "", "", "Scan aborted !"}));
    EXPECT_TRUE(Prompts::ShownBoxes().empty()) << "no box after an abort";
    EXPECT_EQ(form.findChild<ProgressBar*>("ProgressBar1")->value(), 1024)
        << "the bar stays where the last read left it";
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 0u);
    ExpectIdle();

    Prompts::SetNextAnswer(Answer::No);
    // The same file again, to show that the earlier abort request does not carry over into a new
    // scan.
    Search(dir / "big.bin");
    // Nine lines: the heading, a blank, three hits, a blank, "Scan finished !", a blank and the
    // duration. The first hit is at 200010, the 200000 filler bytes plus its place at 10 in the
    // small game.
    EXPECT_EQ(Log().size(), 9u);
    EXPECT_EQ(Log()[2], "Y-POS - B found in (DEC.) 200010");
    EXPECT_EQ(form.findChild<ProgressBar*>("ProgressBar1")->value(),
              form.findChild<ProgressBar*>("ProgressBar1")->maximum());
}

TEST_F(ScanCommand, EscapeDuringAScanAborts) {
    WriteFile(dir / "big.bin", Concat({Filler(200000), GameWithThreeSites()}));
    // The key goes to the form itself, so the abort must work without the button being clicked or
    // focused.
    QTimer::singleShot(0, &form, [&] { QTest::keyClick(&form, Qt::Key_Escape); });
    Search(dir / "big.bin");
    EXPECT_EQ(Log().back(), "Scan aborted !");
    ExpectIdle();
}

TEST_F(ScanCommand, ClosingTheWindowDuringAScanStopsItThenCloses) {
    WriteFile(dir / "big.bin", Concat({Filler(200000), GameWithThreeSites()}));
    // A close request in the middle of a scan first acts as an abort; the window must outlive the
    // scan code that is still using it.
    QTimer::singleShot(0, &form, [&] { form.close(); });
    Search(dir / "big.bin");
    EXPECT_EQ(Log().back(), "Scan aborted !");
    EXPECT_TRUE(form.isVisible()) << "the window closes after the scan has ended";
    // Lets the event loop run, since the postponed close can only be carried out after Search has
    // returned.
    QTest::qWait(50);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(ScanCommand, AnIoErrorShowsOneBoxAndLeavesTheWindowIdle) {
    // A file of 2 GiB or more cannot be scanned; sparse, it costs no disk.
    const std::string huge = dir / "huge.bin";
    // ftruncate sets the length without writing data, so the large file is made at once.
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    // 1 << 31 is 2147483648, one more than a signed 32-bit integer can hold. The shift is done in
    // 64 bits for the same reason.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{1} << 31), 0);
    ::close(fd);
    Search(huge);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
    // Only the file's name is looked for, as the rest of the text depends on the error.
    EXPECT_NE(BoxTexts()[0].find("huge.bin"), std::string::npos) << BoxTexts()[0];
    ExpectIdle();
}

TEST_F(ScanCommand, AKstWriteFailureIsShownAndTheResultKept) {
    WriteFile(dir / "game.bin", GameWithThreeSites());
    Prompts::SetNextAnswer(Answer::Yes);
    // The parent folder does not exist, so writing the KST file must fail after the scan itself
    // has succeeded.
    Search(dir / "game.bin", Q(dir / "no-such-folder/out.bin"));
    ASSERT_EQ(BoxTexts().size(), 2u);
    // The box names out.kst, not the out.bin typed in the dialog, because the ending is changed
    // before the write.
    EXPECT_NE(BoxTexts()[1].find("out.kst"), std::string::npos) << BoxTexts()[1];
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 2u);
    // The full log of a scan with three hits: a failed save takes nothing back.
    EXPECT_EQ(Log().size(), 9u);
    ExpectIdle();
}

// The ticks are called directly, so no real time passes. A field carries only when it goes past
// 60: tick 60 still reads 60 seconds, and tick 61 turns it into 1 minute and 0 seconds. A shown
// minute therefore takes 61 ticks and an hour 61 * 61 = 3721.
TEST_F(ScanCommand, TheClockCarriesOnlyPastSixty) {
    struct Case {
        int ticks, seconds, minutes, hours;
    };
    // The last case is 3721 + 61 + 5 = 3787 ticks: one hour, one minute and 5 seconds.
    const Case cases[] = {{0, 0, 0, 0},   {60, 60, 0, 0},     {61, 0, 1, 0},
                          {122, 0, 2, 0}, {61 * 61, 0, 0, 1}, {61 * 61 + 61 + 5, 5, 1, 1}};
    for (const auto& c : cases) {
        // The form is shared by all cases, so each one has to start again from zero.
        form.ResetScanClock();
        for (int i = 0; i < c.ticks; ++i)
            form.OnScanClockTick();
        EXPECT_EQ(form.ScanSeconds(), c.seconds) << c.ticks;
        EXPECT_EQ(form.ScanMinutes(), c.minutes) << c.ticks;
        EXPECT_EQ(form.ScanHours(), c.hours) << c.ticks;
    }
}

TEST_F(ScanCommand, RealGameFile) {
    KESTRIN_REQUIRE_FIXTURE(path, "evoke_psxiso.bin");
    std::filesystem::copy_file(path, dir / "evoke.bin");
    // The copy takes over the permissions of its source, so a read-only fixture would give a
    // read-only copy.
    std::filesystem::permissions(dir / "evoke.bin", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    Prompts::SetNextAnswer(Answer::Yes);
    // The game's own name is given as the save name; the changed ending makes it evoke.kst and
    // keeps the game from being the target.
    Search(dir / "evoke.bin", Q(dir / "evoke.bin"));
    EXPECT_EQ(Log()[2], "Y-POS - A found in (DEC.) 74280");
    EXPECT_EQ(Log()[3], "Colour pattern - B found in (DEC.) 98466");
    EXPECT_EQ(ReadText(dir / "evoke.kst"), "colour pattern b:98466*\r\ny-pos a:74280*\r\n");
}

TEST_F(ScanCommand, TheKstFileIsNeverWrittenOverTheScannedGame) {
    // A game whose own name ends in .kst: saving its KST file under its own name is refused.
    const std::string game = dir / "dump.kst";
    WriteFile(game, GameWithThreeSites());
    Prompts::SetNextAnswer(Answer::Yes);
    // Changing the ending to .kst leaves this name as it is, so the target of the save and the
    // scanned game are one file.
    Search(game, Q(game));
    // Two boxes only, the KST question and the refusal: the game is not first offered for
    // replacement as an existing KST file.
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_NE(BoxTexts()[1].find("the game file itself"), std::string::npos) << BoxTexts()[1];
    EXPECT_EQ(Prompts::ShownBoxes()[1].kind, BoxKind::Error);
    EXPECT_EQ(ReadFile(game), GameWithThreeSites());
    ExpectIdle();
}

TEST_F(ScanCommand, TheSaveDialogsNameKeepsBackslashesAndColons) {
    WriteFile(dir / "game.bin", GameWithThreeSites());
    // A bait: if the colon were taken for the end of a drive or folder name, "x:y" would be cut to
    // "y" and this file overwritten.
    WriteText(dir / "y.kst", "an unrelated file\n");
    Prompts::SetNextAnswer(Answer::Yes);
    Search(dir / "game.bin", Q(dir / "x:y.bin"));
    EXPECT_EQ(ReadText(dir / "x:y.kst"), "colour pattern b:22*\r\ny-pos b:10+16*\r\n");
    EXPECT_EQ(ReadText(dir / "y.kst"), "an unrelated file\n");
    // The proposal for the next time keeps the whole name, colon included.
    EXPECT_EQ(form.FileDialog("SaveDialog2").FileName, "x:y.kst");
    ExpectIdle();
}

TEST_F(ScanCommand, ACueSheetScansItsDataTrackOnly) {
    const CueDisc disc = MakeCueDisc(dir, CueDisc::Layout::OneFile);
    Prompts::SetNextAnswer(Answer::No);
    Search(disc.cue);
    // The heading names the sheet that was picked, while the offsets are those the disc helper
    // gives for its data track.
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "Scanning Game (Europe) [SLES-123.45].cue ...", "",
                         "Y-POS - B found in (DEC.) " + std::to_string(disc.yPosB),
                         "Colour pattern - B found in (DEC.) " + std::to_string(disc.colourB), "",
                         "Scan finished !", "", kDuration0}));
    // The bar's maximum is the size of the data track, which shows that the rest of the disc was
    // not queued for scanning.
    EXPECT_EQ(form.findChild<ProgressBar*>("ProgressBar1")->maximum(),
              static_cast<int>(disc.data.size()));
    ExpectIdle();
}

TEST_F(ScanCommand, APackedImageGetsTheWayOutAndIsNotScanned) {
    // Real pattern bytes follow the packed header, so a scan of this file would find a hit; the
    // empty list below shows that none ran.
    WriteFile(dir / "game.chd", Concat({Bytes{'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'},
                                        PatternBytes(SiteKind::YPosB)}));
    Search(dir / "game.chd");
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find("chdman extractcd"), std::string::npos) << BoxTexts()[0];
    EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
    EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::YPosB)].Count(), 0u);
    ExpectIdle();
}

TEST_F(ScanCommand, ClosingMidScanWithTheCreditsShownEndsTheProgram) {
    WriteFile(dir / "big.bin", Concat({Filler(200000), GameWithThreeSites()}));
    // The order matters: the credits open first, the close is posted next, and Search starts last,
    // so that the close arrives while the scan is running inside this very callback.
    QTimer::singleShot(0, &form, [&] {
        form.findChild<QPushButton*>("BitBtn2")->click();
        QTimer::singleShot(0, &form, [&] { form.close(); });
        Search(dir / "big.bin");
    });
    // Qt ends the event loop by itself when the last window closes, but here the credits window is
    // still open. If closing the main window did not end the program, exec would never return;
    // after ten seconds the watchdog ends it with 99 instead.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "99: the program went on after its main window closed";
    EXPECT_EQ(Log().back(), "Scan aborted !");
    EXPECT_FALSE(form.isVisible());
}

// The save dialog offers the game just scanned, never the last KST file (another game's), and
// asks before a KST file of that name is replaced.
TEST_F(ScanCommand, TheKstSaveDialogProposesTheScannedGameAndAsksBeforeReplacing) {
    WriteFile(dir / "first.bin", GameWithThreeSites());
    WriteFile(dir / "second game.bin", GameWithTwoSites());
    QString proposed;
    // Read while the KST question is being answered, before the save dialog puts the user's choice
    // into FileName.
    const auto noteProposal = [&] { proposed = form.FileDialog("SaveDialog2").FileName; };
    Prompts::SetNextAnswer(Answer::Yes, noteProposal);
    Search(dir / "first.bin", Q(dir / "first.bin"));
    EXPECT_EQ(proposed, "first.kst");
    const std::string firstKst = ReadText(dir / "first.kst");

    // The second game's KST file, saved under the first one's name: the question, and No goes
    // back to the dialog, which is then cancelled.
    Prompts::SetNextAnswer(Answer::Yes, noteProposal);
    // Answers are used in the order of the questions: Yes to creating a KST file, then No to
    // replacing the old one.
    Prompts::SetNextAnswer(Answer::No);
    Search(dir / "second game.bin", Q(dir / "first.kst"));
    EXPECT_EQ(proposed, "second game.kst") << "not the previous KST file's name";
    // One question from the first search, then the second search's question and its request to
    // replace, which is index 2.
    ASSERT_EQ(BoxTexts().size(), 3u);
    EXPECT_EQ(BoxTexts()[2], "first.kst already exists . Replace it ?");
    EXPECT_EQ(Prompts::ShownBoxes()[2].kind, BoxKind::WarningYesNo);
    // The first search showed an open and a save dialog; the second showed an open dialog and the
    // save dialog twice.
    EXPECT_EQ(Prompts::ShownDialogs().size(), 5u) << "the save dialog came back after No";
    EXPECT_EQ(ReadText(dir / "first.kst"), firstKst);

    // Yes replaces it; a closed question does not.
    for (const Answer answer : {Answer::Closed, Answer::Yes}) {
        Prompts::SetNextAnswer(Answer::Yes);
        Prompts::SetNextAnswer(answer);
        Search(dir / "second game.bin", Q(dir / "first.kst"));
        // The file must equal the first game's KST file exactly when the answer was not Yes.
        // Closed has to be tried before Yes, since Yes changes the file for good.
        EXPECT_EQ(ReadText(dir / "first.kst") == firstKst, answer != Answer::Yes);
    }
    // The second game's own hits, its y-pos at 10 and its colour pattern at 16.
    EXPECT_EQ(ReadText(dir / "first.kst"), "colour pattern b:16*\r\ny-pos b:10*\r\n");
    ExpectIdle();
}

// Search only reads: a game that may not be written is scanned as it is, its permissions
// untouched.
TEST_F(ScanCommand, AGameThatCannotBeWrittenIsScannedAndLeftAsItIs) {
    const std::string game = dir / "from cd.bin";
    WriteFile(game, GameWithThreeSites());
    // Read permission for everyone and write permission for no one.
    ASSERT_EQ(::chmod(game.c_str(), 0444), 0);
    Prompts::SetNextAnswer(Answer::No);
    Search(game);
    EXPECT_EQ(Log().size(), 9u) << "scanned";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kQuestion});
    struct stat info {};
    ASSERT_EQ(::stat(game.c_str(), &info), 0);
    // The mask drops the file type from st_mode and keeps the permission bits, the special ones
    // included.
    EXPECT_EQ(info.st_mode & 07777, 0444u) << "a scan changes no permission";

    // Root may write to a file whatever its permission bits say, so the case is repeated on a file
    // system mounted read-only, where root cannot write either.
    ScratchMount mount;
    if (!mount.Ok())
        GTEST_SKIP() << "this test may not mount a file system (it needs root in the sandbox)";
    WriteFile(mount / "game.bin", GameWithThreeSites());
    // The game has to be written first; afterwards the mount takes no more files.
    ASSERT_TRUE(mount.MakeReadOnly());
    // Starts the record afresh, so the question from the first half is not counted again.
    Prompts::StartScript();
    Prompts::SetNextAnswer(Answer::No);
    Search(mount / "game.bin");
    EXPECT_EQ(Log().size(), 9u) << "scanned on a read-only file system";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kQuestion});
}
