/*
 * Drives the main window through its own widgets, found by object name, and checks its looks, its
 * start state and how it answers clicks, keys and loaded KST text. Each test gets a fresh window
 * that is shown and active, because focus and key checks need that. While the script runs, message
 * boxes are recorded and questions and file dialogs take answers queued beforehand, so the queue
 * must be filled before the action that asks. Tests that need filled offset lists go through the
 * Apply handler and then read the lists back from the window.
 */
#include <algorithm>

#include <QApplication>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "gui/credits_window.h"
#include "gui/main_window.h"
#include "gui/progress_window.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Compared whole with the text of the recorded boxes, so spelling and spacing count. The pieces
// join with nothing between them, which is why each piece but the last ends in a space.
const QString kWarning = QStringLiteral(
    "Do not change this, UNLESS the Y-Position of the game is Wrong !! if the screen is to low "
    "change both numbers to 21 (only for NTSC to PAL)else change them to something higher than 48 "
    "and remember you cannot go lower than 0");

// GoogleTest builds a new fixture for each test, so lists, flags and Y values do not carry over
// from one test to the next.
class MainWindowTest : public ::testing::Test {
protected:
    // The script starts before the window is shown, so a prompt raised from here on is already
    // caught by it.
    void SetUp() override {
        Prompts::StartScript();
        form.show();
        QApplication::setActiveWindow(&form);
        // Activation comes from the window system some time after show(), so it has to be waited
        // for. A fatal failure in SetUp makes GoogleTest skip the test body, which would otherwise
        // fail on focus for the wrong reason.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    void TearDown() override { Prompts::StopScript(); }
    /// Fills the hidden lists as Apply does, from a KST file whose sites a game of filler does not
    /// hold: the question about another game's KST file is answered No, and nothing is written.
    void LoadKst(const std::string& text) {
        // Both files are on disk before the handler runs, because it gets their names from the
        // queue below.
        WriteFile(dir / "game.bin", Filler(20000));
        WriteText(dir / "game.kst", text);
        // The names are handed out in the order they are queued: the KST file first, then the
        // game. Swapping the two calls would offer the game as the KST file.
        Prompts::SetNextFileName(QString::fromStdString(dir / "game.kst"));
        Prompts::SetNextFileName(QString::fromStdString(dir / "game.bin"));
        Prompts::SetNextAnswer(Answer::No);
        // The handler is called directly and is done when it returns, so a test can read the lists
        // straight after LoadKst.
        form.OnApplyClicked();
    }
    // Members are destroyed in reverse order, so the window goes before the directory that holds
    // the files it was given.
    TempDir dir;
    kestrin::MainWindow form;
};

} // namespace

TEST_F(MainWindowTest, CaptionFrameAndGeometry) {
    EXPECT_EQ(form.windowTitle(),
              QStringLiteral("Kestrin 2000 - The Pal <> Ntsc converter V1.11  --> by Orvane"));
    EXPECT_EQ(form.size(), QSize(405, 473));
    // Equal minimum and maximum sizes pin the window to one size.
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the user cannot resize it";
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // pixelSize() gives -1 for a font set in points, so 11 also shows that the font is set in
    // pixels and does not grow with the screen's DPI.
    EXPECT_EQ(form.font().pixelSize(), 11);

    // The box is x, y, width and height in the coordinates of the widget's parent, as geometry()
    // reports it.
    struct Place {
        QWidget* widget;
        QRect box;
    };
    // Image1 starts 4 pixels left of the edge and is 409 wide, so it ends at -4 + 409 = 405, the
    // width of the window.
    const Place places[] = {
        {form.findChild<QLabel*>("Image1"), {-4, 0, 409, 473}},
        {form.findChild<QLabel*>("Image2"), {148, 4, 115, 87}},
        {form.findChild<QToolButton*>("SpeedButton1"), {49, 96, 89, 27}},
        {form.findChild<QLabel*>("Label1"), {66, 147, 266, 20}},
        {form.findChild<QLabel*>("Label2"), {49, 321, 131, 16}},
        {form.findChild<QLabel*>("Label3"), {94, 344, 34, 16}},
        {form.findChild<QLabel*>("Label4"), {200, 329, 149, 16}},
        {form.findChild<ProgressBar*>("ProgressBar1"), {49, 128, 302, 20}},
        {form.findChild<QPushButton*>("BitBtn1"), {276, 96, 75, 25}},
        {form.findChild<QRadioButton*>("RadioButton1"), {264, 40, 17, 17}},
        {form.findChild<QRadioButton*>("RadioButton2"), {133, 40, 17, 17}},
        {form.findChild<QPushButton*>("BitBtn2"), {68, 376, 75, 25}},
        {form.findChild<QLineEdit*>("Edit1"), {68, 342, 25, 21}},
        {form.findChild<QLineEdit*>("Edit2"), {128, 342, 25, 21}},
        {form.findChild<QPushButton*>("BitBtn3"), {251, 377, 81, 25}},
        {form.findChild<QPlainTextEdit*>("RichEdit1"), {49, 166, 302, 155}},
    };
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every misplaced widget.
    // The class name in the message does not tell two labels apart, but the expected box does.
    for (const auto& place : places)
        EXPECT_EQ(place.widget->geometry(), place.box) << place.widget->metaObject()->className();
}

TEST_F(MainWindowTest, TextsFontsAndColours) {
    EXPECT_EQ(form.findChild<QToolButton*>("SpeedButton1")->text(), "Search !");
    EXPECT_EQ(form.findChild<QPushButton*>("BitBtn1")->text(), "Abort");
    EXPECT_EQ(form.findChild<QPushButton*>("BitBtn2")->text(), "Credits");
    EXPECT_EQ(form.findChild<QPushButton*>("BitBtn3")->text(), "Apply KST");
    // Just the start is compared, so the address after it can change without touching this test.
    EXPECT_TRUE(form.findChild<QLabel*>("Label1")->text().startsWith("E-Mail : "));
    EXPECT_EQ(form.findChild<QLabel*>("Label2")->text(), "Screen Y-position");
    EXPECT_EQ(form.findChild<QLabel*>("Label3")->text(), "and");
    EXPECT_EQ(form.findChild<QLabel*>("Label4")->text(), "Visit my WEBPAGE !");

    EXPECT_EQ(form.findChild<QLabel*>("Label1")->font().pixelSize(), 16);
    EXPECT_TRUE(form.findChild<QLabel*>("Label1")->font().bold());
    // WindowText is the palette role a label draws its text with.
    EXPECT_EQ(form.findChild<QLabel*>("Label1")->palette().color(QPalette::WindowText),
              QColor(0, 128, 128));
    for (QLabel* label : {form.findChild<QLabel*>("Label2"), form.findChild<QLabel*>("Label3"),
                          form.findChild<QLabel*>("Label4")}) {
        EXPECT_EQ(label->font().pixelSize(), 13);
        EXPECT_TRUE(label->font().bold() && label->font().italic());
    }
    EXPECT_EQ(form.findChild<QLabel*>("Label2")->palette().color(QPalette::WindowText),
              QColor(255, 0, 0));
    EXPECT_EQ(form.findChild<QLabel*>("Label4")->palette().color(QPalette::WindowText),
              QColor(0, 0, 0));
    // For the radio button the Window role is the ground behind it, while the text box below takes
    // its ground from Base.
    EXPECT_EQ(form.findChild<QRadioButton*>("RadioButton1")->palette().color(QPalette::Window),
              QColor(0, 255, 0));
    EXPECT_EQ(form.findChild<QPlainTextEdit*>("RichEdit1")->palette().color(QPalette::Base),
              QColor(192, 192, 192));
    EXPECT_EQ(form.findChild<QToolButton*>("SpeedButton1")->iconSize(), QSize(24, 22));
    // Without a focus policy the search button is no tab stop, which is why TabOrder does not list
    // it.
    EXPECT_EQ(form.findChild<QToolButton*>("SpeedButton1")->focusPolicy(), Qt::NoFocus);
}

// The state before any search: empty lists and log, nothing to abort, and PAL selected with its Y
// value of 48 in both edits.
TEST_F(MainWindowTest, IdleAtStart) {
    EXPECT_FALSE(form.findChild<FlashingLabel*>("FlashingLabel1")->isVisible());
    EXPECT_EQ(form.findChild<ProgressBar*>("ProgressBar1")->minimum(), 0);
    EXPECT_EQ(form.findChild<ProgressBar*>("ProgressBar1")->maximum(), 100);
    EXPECT_EQ(form.findChild<ProgressBar*>("ProgressBar1")->value(), 0);
    EXPECT_TRUE(form.LogLines().isEmpty());
    for (const auto& list : form.FoundOffsets())
        EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(form.KstLines().Count(), 0u);
    EXPECT_FALSE(form.findChild<QPushButton*>("BitBtn1")->isEnabled());
    EXPECT_FALSE(form.findChild<QTimer*>("Timer1")->isActive());
    // The interval is in milliseconds, a little under a second. It is already set although the
    // timer is not running.
    EXPECT_EQ(form.findChild<QTimer*>("Timer1")->interval(), 935);
    EXPECT_TRUE(form.findChild<QRadioButton*>("RadioButton2")->isChecked());
    EXPECT_FALSE(form.findChild<QRadioButton*>("RadioButton1")->isChecked());
    EXPECT_EQ(form.CurrentTargetMode(), TargetMode::Pal);
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit1")->text(), "48");
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit2")->text(), "48");
    EXPECT_FALSE(form.ScanAbortRequested());
    EXPECT_FALSE(form.CopyAbortRequested());
    // One sum covers three counters: as long as none is negative, it is 0 only when all three are.
    EXPECT_EQ(form.ScanSeconds() + form.ScanMinutes() + form.ScanHours(), 0);
    EXPECT_TRUE(form.findChild<QPlainTextEdit*>("RichEdit1")->isReadOnly());
}

TEST_F(MainWindowTest, DialogSettings) {
    EXPECT_EQ(form.FileDialog("OpenDialog1").title, "Open PS-X exe or Bin file");
    EXPECT_TRUE(form.FileDialog("OpenDialog1").filterText.startsWith("PS-X exe or Bin file"));
    EXPECT_EQ(form.FileDialog("OpenDialog2").title, "Open Kestrin 2000 file");
    EXPECT_TRUE(form.FileDialog("OpenDialog2").filterText.startsWith("Kestrin 2000 file (*.KST)"));
    // Compared with the first dialog instead of a literal, so the two titles have to change
    // together.
    EXPECT_EQ(form.FileDialog("OpenDialog3").title, form.FileDialog("OpenDialog1").title);
    EXPECT_EQ(form.FileDialog("SaveDialog1").mode, FileDialogSettings::Mode::Save);
    EXPECT_TRUE(form.FileDialog("SaveDialog1").title.isEmpty());
    EXPECT_TRUE(form.FileDialog("SaveDialog2").filterText.isEmpty());
}

// The Y values follow a change of selection, not a click. Values typed by hand therefore survive a
// click on the button that is already selected.
TEST_F(MainWindowTest, RadioButtonsSetTheYValuesOnlyWhenTheyBecomeSelected) {
    form.findChild<QLineEdit*>("Edit1")->setText("21");
    form.findChild<QLineEdit*>("Edit2")->setText("22");
    // Qt still emits clicked() here but not toggled(), since the state stays the same. 21 and 22
    // differ from both presets, 48 and 0, so a rewrite of either edit would show.
    QTest::mouseClick(form.findChild<QRadioButton*>("RadioButton2"),
                      Qt::LeftButton); // already selected
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit1")->text(), "21");
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit2")->text(), "22");

    // A real change of selection: the other button is released, the mode becomes NTSC, and both
    // edits drop from 21 and 22 to 0.
    QTest::mouseClick(form.findChild<QRadioButton*>("RadioButton1"), Qt::LeftButton);
    EXPECT_TRUE(form.findChild<QRadioButton*>("RadioButton1")->isChecked());
    EXPECT_FALSE(form.findChild<QRadioButton*>("RadioButton2")->isChecked());
    EXPECT_EQ(form.CurrentTargetMode(), TargetMode::Ntsc);
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit1")->text(), "0");
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit2")->text(), "0");

    // The same check for the other button: the 5 stays because NTSC is already selected.
    form.findChild<QLineEdit*>("Edit1")->setText("5");
    QTest::mouseClick(form.findChild<QRadioButton*>("RadioButton1"), Qt::LeftButton);
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit1")->text(), "5");

    QTest::mouseClick(form.findChild<QRadioButton*>("RadioButton2"), Qt::LeftButton);
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit1")->text(), "48");
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit2")->text(), "48");
    // Setting the edits from code must not raise the warning that a click into them does.
    EXPECT_TRUE(Prompts::ShownBoxes().empty());
}

TEST_F(MainWindowTest, EveryClickIntoAYEditShowsTheWarningButTabDoesNot) {
    // The second click lands in an edit that already has the focus, so a warning tied to gaining
    // focus would give two boxes here instead of three.
    QTest::mouseClick(form.findChild<QLineEdit*>("Edit1"), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QLineEdit*>("Edit1"), Qt::LeftButton); // already has the focus
    QTest::mouseClick(form.findChild<QLineEdit*>("Edit2"), Qt::LeftButton);
    ASSERT_EQ(Prompts::ShownBoxes().size(), 3u);
    for (const auto& box : Prompts::ShownBoxes()) {
        EXPECT_EQ(box.kind, BoxKind::Warning);
        EXPECT_EQ(box.caption, "Warning");
        EXPECT_EQ(box.text, kWarning);
    }
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit1")->text(), "48") << "the warning changes nothing";

    // BitBtn2 comes just before Edit1 in the tab order, so a single Tab lands in Edit1.
    form.findChild<QPushButton*>("BitBtn2")->setFocus();
    // The key goes to the window itself, which moves the focus on from whichever child holds it.
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_TRUE(form.findChild<QLineEdit*>("Edit1")->hasFocus());
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_TRUE(form.findChild<QLineEdit*>("Edit2")->hasFocus());
    // Still the three boxes from the clicks, so reaching the edits by keyboard added none.
    EXPECT_EQ(Prompts::ShownBoxes().size(), 3u);
}

TEST_F(MainWindowTest, TabOrder) {
    // Abort is disabled at start and would not take the focus, so it is enabled to walk the full
    // order first.
    form.findChild<QPushButton*>("BitBtn1")->setEnabled(true);
    form.findChild<QPlainTextEdit*>("RichEdit1")->setFocus();
    // Starting from RichEdit1, seven Tabs lead round the circle and back to it. RadioButton1 is
    // missing because Qt gives a tab stop to just the selected button of an exclusive group.
    const QWidget* expected[] = {
        form.findChild<QPushButton*>("BitBtn1"),     form.findChild<QRadioButton*>("RadioButton2"),
        form.findChild<QPushButton*>("BitBtn2"),     form.findChild<QLineEdit*>("Edit1"),
        form.findChild<QLineEdit*>("Edit2"),         form.findChild<QPushButton*>("BitBtn3"),
        form.findChild<QPlainTextEdit*>("RichEdit1")};
    for (const QWidget* widget : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), widget)
            << "focus on " << QApplication::focusWidget()->metaObject()->className();
    }
    // The disabled "Abort" is skipped.
    form.findChild<QPushButton*>("BitBtn1")->setEnabled(false);
    // Back to the same starting point, so the one Tab that follows would reach BitBtn1 if it were
    // still enabled.
    form.findChild<QPlainTextEdit*>("RichEdit1")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.findChild<QRadioButton*>("RadioButton2"));
}

// Escape acts through the button's enabled state. Enabling it by hand stands in for a running
// scan, and the first press shows that the key does nothing without it.
TEST_F(MainWindowTest, EscapePressesAbortOnlyWhileItIsEnabled) {
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.ScanAbortRequested());
    form.findChild<QPushButton*>("BitBtn1")->setEnabled(true);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.ScanAbortRequested());
}

// The click leaves the button enabled and asks nothing; raising the flag is its whole effect.
TEST_F(MainWindowTest, AbortClickOnlySetsTheFlag) {
    form.findChild<QPushButton*>("BitBtn1")->setEnabled(true);
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
    EXPECT_TRUE(form.ScanAbortRequested());
    EXPECT_TRUE(form.findChild<QPushButton*>("BitBtn1")->isEnabled());
    EXPECT_TRUE(Prompts::ShownBoxes().empty());
}

TEST_F(MainWindowTest, ClearingLists) {
    form.ClearOffsetLists(); // empty lists stay empty
    // Builds one line with the offsets 0 to 999 joined by plus signs: the leading 0 and 999 more
    // make the 1000 entries expected below.
    std::string colourA = "colour pattern a:0";
    for (int i = 1; i < 1000; ++i)
        colourA += "+" + std::to_string(i);
    LoadKst(colourA + "*\r\ncolour pattern b:1*\r\n");
    // Stops here if loading failed, because clearing lists that are already empty would prove
    // nothing.
    ASSERT_EQ(form.FoundOffsets()[static_cast<std::size_t>(SiteKind::ColourA)].Count(), 1000u);
    ASSERT_EQ(form.KstLines().Count(), 2u);
    form.AddLogLine("line");
    form.ClearOffsetLists();
    for (const auto& list : form.FoundOffsets())
        EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(form.KstLines().Count(), 2u) << "the scratch list is not an offset list";
    // An exact match: the added line survives the clearing of the offset lists and is the only one
    // in the log.
    EXPECT_EQ(form.LogLines(), QStringList{"line"});
    form.ClearLog();
    EXPECT_TRUE(form.LogLines().isEmpty());
}

TEST_F(MainWindowTest, AFixedDialogFrameWithACloseBoxOnly) {
    EXPECT_EQ(form.windowType(), Qt::Dialog) << "the window type desktops honour for such a frame";
    EXPECT_TRUE(form.windowFlags() & Qt::WindowSystemMenuHint);
    // This hint is the minimize and maximize bits together, so the test is false only when neither
    // is set.
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinMaxButtonsHint);
}

TEST_F(MainWindowTest, EveryPictureButtonHasItsPicture) {
    for (const QPushButton* button :
         {form.findChild<QPushButton*>("BitBtn1"), form.findChild<QPushButton*>("BitBtn2"),
          form.findChild<QPushButton*>("BitBtn3")})
        EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
}

TEST_F(MainWindowTest, TheProgressWindowStaysOutOfTaskBarsAndWindowLists) {
    // Compared for equality because Qt::Tool shares bits with other window types, so a bitwise
    // test could also be true for those. The hints below are single flags and can be tested with
    // &.
    EXPECT_EQ(form.CopyProgressWindow().windowType(), Qt::Tool);
    EXPECT_TRUE(form.CopyProgressWindow().windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.CopyProgressWindow().windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(MainWindowTest, AnEmptyRangeLeavesTheBarStillAndEmpty) {
    // Qt's own bar animates a range of 0 to 0 as "busy"; the window's bar does not.
    auto frames = [](QProgressBar& bar) {
        // Minimum and maximum both 0 is what switches a QProgressBar to its busy display.
        bar.setRange(0, 0);
        bar.setTextVisible(false); // as the windows' bars
        bar.resize(302, 20);
        bar.show();
        std::vector<QImage> images;
        // Four pictures 120 ms apart give an animation close to half a second to show itself.
        for (int i = 0; i < 4; ++i) {
            QTest::qWait(120);
            images.push_back(bar.grab().toImage());
        }
        return images;
    };
    // The plain Qt bar is the control: if it did not move on this platform, a still ProgressBar
    // would mean nothing.
    QProgressBar plain;
    const auto busy = frames(plain);
    ProgressBar still;
    const auto kept = frames(still);
    // Starts at the second picture, since the first always equals itself. One differing picture is
    // enough to prove movement.
    EXPECT_TRUE(std::any_of(busy.begin() + 1, busy.end(), [&](const QImage& image) {
        return image != busy.front();
    })) << "this platform's busy bar moves, so the check below means something";
    for (const QImage& image : kept)
        EXPECT_EQ(image, kept.front());
    // The reference picture: range 0 to 1 at value 0 is an ordinary empty bar, with the same size
    // and no text, so the images can be compared pixel by pixel.
    ProgressBar empty;
    empty.setRange(0, 1);
    empty.setValue(0);
    empty.setTextVisible(false);
    empty.resize(302, 20);
    empty.show();
    QTest::qWait(20);
    EXPECT_EQ(kept.front(), empty.grab().toImage()) << "drawn as an empty bar";
}

TEST_F(MainWindowTest, ClosingItEndsTheProgramWhileTheCreditsAreShown) {
    // The real event loop: today's Qt would keep running for the credits window.
    QTimer::singleShot(0, &form, [&] {
        form.findChild<QPushButton*>("BitBtn2")->click();
        // The inner timer starts after the credits are opened, so the main window closes 100 ms
        // later, while they are still up.
        QTimer::singleShot(100, &form, [&] { form.close(); });
    });
    // If closing does not end the event loop, exit code 99 ends it after 10 seconds, and the test
    // fails instead of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "99: the program went on after its main window closed";
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainWindowTest, EachKindsHitsGoToItsList) {
    // The catalogue's kinds, in catalogue order, and the window's hidden lists that hold them.
    LoadKst("colour pattern b:1*\r\ny-pos a:2*\r\ncolour pattern a:3*\r\ny-pos b:4*\r\n"
            "y-pos c:5*\r\n");
    // Each kind gets its own number, so an entry in the wrong list shows which kind it came from.
    const std::pair<SiteKind, const char*> entries[] = {{SiteKind::ColourB, "1"},
                                                        {SiteKind::YPosA, "2"},
                                                        {SiteKind::ColourA, "3"},
                                                        {SiteKind::YPosB, "4"},
                                                        {SiteKind::YPosC, "5"}};
    // The lists are indexed by the value of the kind. Each must hold exactly its one entry,
    // without the closing star: "1*" in the file becomes "1" in the list.
    for (const auto& [kind, entry] : entries)
        EXPECT_EQ(form.FoundOffsets()[static_cast<std::size_t>(kind)].Lines(),
                  std::vector<std::string>{entry})
            << KindInfo(kind).name;
}
