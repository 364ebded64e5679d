/*
 * Checks the converter's main window on a newly built TForm1 for each test: its frame, layout,
 * texts and colours, its idle state, and how it reacts to clicks, keys and closing. The MainWindow
 * fixture starts the Prompts script before it shows the form, so message boxes are recorded and
 * can be read back through ShownBoxes(). The form must be the active window before a test body
 * runs, because the focus and key tests depend on it. Most tests act on the widgets or call the
 * form's methods, then read its public members.
 */
#include <QApplication>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "credits/credits_window.h"
#include "patch/progress_window.h"
#include "tests/test_support.h"

using namespace kestrin;

namespace {

// The box text is compared whole, so spelling, spacing and capitals have to match exactly.
// Correcting a word here alone makes the test of the Y edits fail.
const QString kWarning = QStringLiteral(
    "Do not change this, UNLESS the Y-Position of the game is Wrong !! if the screen is to low "
    "change both numbers to 21 (only for NTSC to PAL)else change them to something higher than 48 "
    "and remember you cannot go lower than 0");

class MainWindow : public ::testing::Test {
protected:
    // The form is a fixture member, so it is already built when this runs. A fatal failure here
    // makes GoogleTest skip the test body, so no test goes on with an inactive window, in which
    // hasFocus() would be false for the edits.
    void SetUp() override {
        Prompts::StartScript();
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    // Runs before the form member is destroyed, so the script ends while the window still exists.
    void TearDown() override { Prompts::StopScript(); }
    TForm1 form;
};

} // namespace

TEST_F(MainWindow, CaptionFrameAndGeometry) {
    EXPECT_EQ(form.windowTitle(),
              QStringLiteral("Kestrin 2000 - The Pal <> Ntsc converter V1.11  --> by Orvane"));
    EXPECT_EQ(form.size(), QSize(405, 473));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the user cannot resize it";
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form.font().pixelSize(), 11);

    struct Place {
        QWidget* widget;
        QRect box;
    };
    // Boxes are x, y, width and height relative to the parent. Image1 starts at -4 and is 409
    // wide, so it ends at 405, the form's width. Edit1 ends at 93, Label3 spans 94 to 128, and
    // Edit2 starts at 128: moving one of the three means moving its neighbours.
    const Place places[] = {
        {form.Image1, {-4, 0, 409, 473}},       {form.Image2, {148, 4, 115, 87}},
        {form.SpeedButton1, {49, 96, 89, 27}},  {form.Label1, {66, 147, 266, 20}},
        {form.Label2, {49, 321, 131, 16}},      {form.Label3, {94, 344, 34, 16}},
        {form.Label4, {200, 329, 149, 16}},     {form.ProgressBar1, {49, 128, 302, 20}},
        {form.BitBtn1, {276, 96, 75, 25}},      {form.RadioButton1, {264, 40, 17, 17}},
        {form.RadioButton2, {133, 40, 17, 17}}, {form.BitBtn2, {68, 376, 75, 25}},
        {form.Edit1, {68, 342, 25, 21}},        {form.Edit2, {128, 342, 25, 21}},
        {form.BitBtn3, {251, 377, 81, 25}},     {form.RichEdit1, {49, 166, 302, 155}},
    };
    for (const auto& place : places)
        EXPECT_EQ(place.widget->geometry(), place.box) << place.widget->metaObject()->className();
}

TEST_F(MainWindow, TextsFontsAndColours) {
    EXPECT_EQ(form.SpeedButton1->text(), "Search !");
    EXPECT_EQ(form.BitBtn1->text(), "Abort");
    EXPECT_EQ(form.BitBtn2->text(), "Credits");
    EXPECT_EQ(form.BitBtn3->text(), "Apply KST");
    EXPECT_TRUE(form.Label1->text().startsWith("E-Mail : "));
    EXPECT_EQ(form.Label2->text(), "Screen Y-position");
    EXPECT_EQ(form.Label3->text(), "and");
    EXPECT_EQ(form.Label4->text(), "Visit my WEBPAGE !");

    EXPECT_EQ(form.Label1->font().pixelSize(), 16);
    EXPECT_TRUE(form.Label1->font().bold());
    // Colours are read from the palette role that suits the widget, not from drawn pixels:
    // WindowText for a label, Window behind the radio button and Base behind the text of
    // RichEdit1.
    EXPECT_EQ(form.Label1->palette().color(QPalette::WindowText), QColor(0, 128, 128));
    for (QLabel* label : {form.Label2, form.Label3, form.Label4}) {
        EXPECT_EQ(label->font().pixelSize(), 13);
        EXPECT_TRUE(label->font().bold() && label->font().italic());
    }
    EXPECT_EQ(form.Label2->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(form.Label4->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_EQ(form.RadioButton1->palette().color(QPalette::Window), QColor(0, 255, 0));
    EXPECT_EQ(form.RichEdit1->palette().color(QPalette::Base), QColor(192, 192, 192));
    EXPECT_EQ(form.SpeedButton1->iconSize(), QSize(24, 22));
    // Without a focus policy the button takes no focus on a click and is no Tab stop, which is why
    // TabOrder does not list it.
    EXPECT_EQ(form.SpeedButton1->focusPolicy(), Qt::NoFocus);
}

TEST_F(MainWindow, IdleAtStart) {
    // The form is shown by now, so a false result means that the label itself is hidden and not
    // merely its parent.
    EXPECT_FALSE(form.FlashingLabel1->isVisible());
    EXPECT_EQ(form.ProgressBar1->minimum(), 0);
    EXPECT_EQ(form.ProgressBar1->maximum(), 100);
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    EXPECT_TRUE(form.LogLines().isEmpty());
    for (const auto& list : form.FOffsetLists)
        EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(form.RichEdit7.Count(), 0u);
    EXPECT_FALSE(form.BitBtn1->isEnabled());
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 935);
    EXPECT_TRUE(form.RadioButton2->isChecked());
    EXPECT_FALSE(form.RadioButton1->isChecked());
    EXPECT_EQ(form.CurrentTargetMode(), TargetMode::Pal);
    EXPECT_EQ(form.Edit1->text(), "48");
    EXPECT_EQ(form.Edit2->text(), "48");
    EXPECT_FALSE(form.FScanAbort);
    EXPECT_FALSE(form.FCopyAbort);
    // One sum covers three counters; it proves that each is zero as long as none can be negative.
    EXPECT_EQ(form.FSeconds + form.FMinutes + form.FHours, 0);
    EXPECT_TRUE(form.RichEdit1->isReadOnly());
}

TEST_F(MainWindow, DialogSettings) {
    EXPECT_EQ(form.OpenDialog1.title, "Open PS-X exe or Bin file");
    EXPECT_TRUE(form.OpenDialog1.filterText.startsWith("PS-X exe or Bin file"));
    EXPECT_EQ(form.OpenDialog2.title, "Open Kestrin 2000 file");
    EXPECT_TRUE(form.OpenDialog2.filterText.startsWith("Kestrin 2000 file (*.KST)"));
    EXPECT_EQ(form.OpenDialog3.title, form.OpenDialog1.title);
    EXPECT_EQ(form.SaveDialog1.mode, TFileDialog::Mode::Save);
    EXPECT_TRUE(form.SaveDialog1.title.isEmpty());
    EXPECT_TRUE(form.SaveDialog2.filterText.isEmpty());
}

TEST_F(MainWindow, RadioButtonsSetTheYValuesOnlyWhenTheyBecomeSelected) {
    // 21 and 22 differ from each other and from the presets 48 and 0, so an unwanted reset of
    // either box would show.
    form.Edit1->setText("21");
    form.Edit2->setText("22");
    // Clicking a checked radio button still emits clicked() in Qt but not toggled(). The values a
    // user typed must survive such a click.
    QTest::mouseClick(form.RadioButton2, Qt::LeftButton); // already selected
    EXPECT_EQ(form.Edit1->text(), "21");
    EXPECT_EQ(form.Edit2->text(), "22");

    QTest::mouseClick(form.RadioButton1, Qt::LeftButton);
    EXPECT_TRUE(form.RadioButton1->isChecked());
    EXPECT_FALSE(form.RadioButton2->isChecked());
    EXPECT_EQ(form.CurrentTargetMode(), TargetMode::Ntsc);
    EXPECT_EQ(form.Edit1->text(), "0");
    EXPECT_EQ(form.Edit2->text(), "0");

    form.Edit1->setText("5");
    QTest::mouseClick(form.RadioButton1, Qt::LeftButton);
    EXPECT_EQ(form.Edit1->text(), "5");

    // Coming back to RadioButton2 is a real change of selection, so the typed 5 is replaced by 48.
    QTest::mouseClick(form.RadioButton2, Qt::LeftButton);
    EXPECT_EQ(form.Edit1->text(), "48");
    EXPECT_EQ(form.Edit2->text(), "48");
    EXPECT_TRUE(Prompts::ShownBoxes().empty());
}

TEST_F(MainWindow, EveryClickIntoAYEditShowsTheWarningButTabDoesNot) {
    QTest::mouseClick(form.Edit1, Qt::LeftButton);
    // The second click gives no focus change, so a warning tied to gaining the focus would be
    // counted twice here instead of three times.
    QTest::mouseClick(form.Edit1, Qt::LeftButton); // already has the focus
    QTest::mouseClick(form.Edit2, Qt::LeftButton);
    ASSERT_EQ(Prompts::ShownBoxes().size(), 3u);
    for (const auto& box : Prompts::ShownBoxes()) {
        EXPECT_EQ(box.kind, BoxKind::Warning);
        EXPECT_EQ(box.caption, "Warning");
        EXPECT_EQ(box.text, kWarning);
    }
    EXPECT_EQ(form.Edit1->text(), "48") << "the warning changes nothing";

    // BitBtn2 stands just before Edit1 in the Tab order, so two Tab presses walk through both
    // edits. The box count staying at 3 shows that focus from the keyboard raises no warning.
    form.BitBtn2->setFocus();
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_TRUE(form.Edit1->hasFocus());
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_TRUE(form.Edit2->hasFocus());
    EXPECT_EQ(Prompts::ShownBoxes().size(), 3u);
}

TEST_F(MainWindow, TabOrder) {
    // The button starts disabled, and a disabled widget is no Tab stop, so it has to be enabled to
    // take its place in the ring.
    form.BitBtn1->setEnabled(true);
    form.RichEdit1->setFocus();
    // The walk starts on RichEdit1 and the list ends with it, so seven presses prove a closed ring
    // with no further stop. RadioButton1, which is not selected, is not part of it.
    const QWidget* expected[] = {form.BitBtn1, form.RadioButton2, form.BitBtn2,  form.Edit1,
                                 form.Edit2,   form.BitBtn3,      form.RichEdit1};
    for (const QWidget* widget : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), widget)
            << "focus on " << QApplication::focusWidget()->metaObject()->className();
    }
    // The disabled "Abort" is skipped.
    form.BitBtn1->setEnabled(false);
    form.RichEdit1->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.RadioButton2);
}

TEST_F(MainWindow, EscapePressesAbortOnlyWhileItIsEnabled) {
    // The button is disabled at this point, so Escape must leave the flag alone.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.FScanAbort);
    form.BitBtn1->setEnabled(true);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.FScanAbort);
}

TEST_F(MainWindow, AbortClickOnlySetsTheFlag) {
    form.BitBtn1->setEnabled(true);
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(form.FScanAbort);
    // No scan is running, so this shows the effect of the click alone: it raises the flag and
    // leaves the button as it was.
    EXPECT_TRUE(form.BitBtn1->isEnabled());
    EXPECT_TRUE(Prompts::ShownBoxes().empty());
}

TEST_F(MainWindow, ClearingLists) {
    form.ClearOffsetLists(); // empty lists stay empty
    for (int i = 0; i < 1000; ++i)
        form.RichEdit4.Add(std::to_string(i));
    form.RichEdit2.Add("1");
    // RichEdit7 lies outside FOffsetLists, and the log is separate too. Both are filled here to
    // show that ClearOffsetLists() leaves them alone; the log is emptied by ClearLog().
    form.RichEdit7.Add("kept");
    form.AddLogLine("line");
    form.ClearOffsetLists();
    for (const auto& list : form.FOffsetLists)
        EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(form.RichEdit7.Count(), 1u) << "the scratch list is not an offset list";
    EXPECT_EQ(form.LogLines(), QStringList{"line"});
    form.ClearLog();
    EXPECT_TRUE(form.LogLines().isEmpty());
}

TEST_F(MainWindow, AFixedDialogFrameWithACloseBoxOnly) {
    // windowType() masks off the hint flags, so a plain comparison works here, while the hints
    // below need bit tests.
    EXPECT_EQ(form.windowType(), Qt::Dialog) << "the window type desktops honour for such a frame";
    EXPECT_TRUE(form.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinMaxButtonsHint);
}

TEST_F(MainWindow, EveryPictureButtonHasItsPicture) {
    for (const QPushButton* button : {form.BitBtn1, form.BitBtn2, form.BitBtn3})
        EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
}

TEST_F(MainWindow, TheProgressWindowStaysOutOfTaskBarsAndWindowLists) {
    EXPECT_EQ(form.Form2->windowType(), Qt::Tool);
    EXPECT_TRUE(form.Form2->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.Form2->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(MainWindow, AnEmptyRangeLeavesTheBarStillAndEmpty) {
    // Qt's own bar animates a range of 0 to 0 as "busy"; the window's bar does not.
    auto frames = [](QProgressBar& bar) {
        bar.setRange(0, 0);
        bar.setTextVisible(false); // as the windows' bars
        bar.resize(302, 20);
        bar.show();
        std::vector<QImage> images;
        // Four pictures 120 ms apart give an animated bar time to move between grabs.
        for (int i = 0; i < 4; ++i) {
            QTest::qWait(120);
            images.push_back(bar.grab().toImage());
        }
        return images;
    };
    QProgressBar plain;
    const auto busy = frames(plain);
    TProgressBar still;
    const auto kept = frames(still);
    // The control half of the test: at least one later frame of Qt's bar must differ from its
    // first. Otherwise four equal frames of TProgressBar would prove nothing.
    EXPECT_TRUE(std::any_of(busy.begin() + 1, busy.end(), [&](const QImage& image) {
        return image != busy.front();
    })) << "this platform's busy bar moves, so the check below means something";
    for (const QImage& image : kept)
        EXPECT_EQ(image, kept.front());
    // The reference picture is a bar at 0 of 1, which is truly empty. Its size and hidden text
    // match those in frames(), since the images are compared pixel by pixel.
    TProgressBar empty;
    empty.setRange(0, 1);
    empty.setValue(0);
    empty.setTextVisible(false);
    empty.resize(302, 20);
    empty.show();
    QTest::qWait(20);
    EXPECT_EQ(kept.front(), empty.grab().toImage()) << "drawn as an empty bar";
}

TEST_F(MainWindow, ClosingItEndsTheProgramWhileTheCreditsAreShown) {
    // The real event loop: today's Qt would keep running for the credits window.
    QTimer::singleShot(0, &form, [&] {
        form.BitBtn2->click();
        // Started after click() has returned, so the credits handler has run and the form closes
        // 100 ms later.
        QTimer::singleShot(100, &form, [&] { form.close(); });
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Ends the loop with 99 after ten seconds, so a program that goes on running fails the test
    // instead of hanging it.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "99: the program went on after its main window closed";
    EXPECT_FALSE(form.isVisible());
}

// Addresses are compared, not contents: each named list must be the very array element that its
// kind indexes. The numbers in the names do not follow the kinds, as RichEdit2 holds ColourB and
// RichEdit4 holds ColourA.
TEST_F(MainWindow, EachKindsHitsGoToItsList) {
    // The catalogue's kinds, in catalogue order, and the window's hidden lists that hold them.
    EXPECT_EQ(&form.RichEdit2, &form.FOffsetLists[static_cast<std::size_t>(SiteKind::ColourB)]);
    EXPECT_EQ(&form.RichEdit3, &form.FOffsetLists[static_cast<std::size_t>(SiteKind::YPosA)]);
    EXPECT_EQ(&form.RichEdit4, &form.FOffsetLists[static_cast<std::size_t>(SiteKind::ColourA)]);
    EXPECT_EQ(&form.RichEdit5, &form.FOffsetLists[static_cast<std::size_t>(SiteKind::YPosB)]);
    EXPECT_EQ(&form.RichEdit6, &form.FOffsetLists[static_cast<std::size_t>(SiteKind::YPosC)]);
}
