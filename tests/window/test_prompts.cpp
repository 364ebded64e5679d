// The real message boxes and file dialogs behind the seam, answered as a person would.
#include <functional>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <gtest/gtest.h>

#include "gui/prompts.h"
#include "tests/support/test_support.h"

using namespace kestrin;

namespace {

/// Runs `act` on the modal window that the next call opens.
template <class Window> void WhenShown(std::function<void(Window*)> act) {
    // A modal call blocks in its own event loop, so this must be called before it: the timer is
    // queued now and fires inside that loop, when the window is up. The action is copied because
    // this function has returned by then.
    QTimer::singleShot(0, [act] {
        // The cast gives null both when no modal window is open and when it is of another class.
        auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr) << "no modal window came up";
        act(window);
    });
}

} // namespace

TEST(RealBoxes, QuestionsHaveYesAsDefaultEscapeAnswersNoAndTheCloseBoxIsNeither) {
    // Ends any script so that real boxes open instead of queued answers being used.
    Prompts::StopScript();
    WhenShown<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Confirm");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->text(), "End of scan ! , Create KST file ?");
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
        // Return presses the default button, so the answer Yes below also confirms which one that
        // is.
        QTest::keyClick(box, Qt::Key_Return);
    });
    // The call returns after the box is answered, so the checks in the callback have run by then.
    EXPECT_EQ(Prompts::Box(nullptr, BoxKind::Confirm, "End of scan ! , Create KST file ?"),
              Answer::Yes);

    WhenShown<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(Prompts::Box(nullptr, BoxKind::Confirm, "Patch game.bin ?"), Answer::No);

    // QMessageBox by itself treats closing as pressing its escape button, which would give No.
    // Closed as the answer shows that the two are told apart.
    WhenShown<QMessageBox>([](QMessageBox* box) { box->close(); });
    EXPECT_EQ(Prompts::Box(nullptr, BoxKind::Confirm, "Patch game.bin ?"), Answer::Closed);

    WhenShown<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    EXPECT_EQ(Prompts::Box(nullptr, BoxKind::Confirm, "Patch game.bin ?"), Answer::No);
}

TEST(RealBoxes, WarningErrorAndDoneBoxes) {
    Prompts::StopScript();
    // What a box with a single Ok button should look like for its kind. ConfirmOk has the caption
    // and icon of a question but offers no choice.
    struct Case {
        BoxKind kind;
        const char* caption;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {BoxKind::Warning, "Warning", QMessageBox::Warning},
        {BoxKind::Error, "Error", QMessageBox::Critical},
        {BoxKind::ConfirmOk, "Confirm", QMessageBox::Question},
    };
    for (const auto& c : cases) {
        WhenShown<QMessageBox>([c](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), c.caption);
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_EQ(Prompts::Box(nullptr, c.kind, "text"), Answer::Ok);
    }
}

TEST(RealDialogs, OpenDialogTitleFilterAndTheNameItHoldsNextTime) {
    Prompts::StopScript();
    test::TempDir dir;
    // The dialog accepts existing files only, so the file has to be there before it is chosen.
    test::WriteText(dir / "game.kst", "y-pos a:1*\r\n");
    FileDialogSettings dialog{FileDialogSettings::Mode::Open,
                              "Open Kestrin 2000 file",
                              "Kestrin 2000 file (*.KST) (*.kst)",
                              {},
                              {}};
    const QString path = QString::fromStdString(dir / "game.kst");
    WhenShown<QFileDialog>([&](QFileDialog* files) {
        EXPECT_EQ(files->windowTitle(), "Open Kestrin 2000 file");
        EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(files->nameFilters(), QStringList{"Kestrin 2000 file (*.KST) (*.kst)"});
        files->selectFile(path);
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base still runs the file dialog's own version.
        static_cast<QDialog*>(files)->accept();
    });
    EXPECT_EQ(Prompts::Execute(nullptr, dialog), path);
    // The chosen name is also written back into the settings, and the second call below starts
    // from it.
    EXPECT_EQ(dialog.FileName, path);

    // Next time it offers the same file; cancelling returns nothing and keeps the name.
    WhenShown<QFileDialog>([&](QFileDialog* files) {
        EXPECT_EQ(files->selectedFiles(), QStringList{path});
        files->reject();
    });
    // A null and an empty QString compare equal, so this accepts either for a cancelled dialog.
    EXPECT_EQ(Prompts::Execute(nullptr, dialog), QString());
    EXPECT_EQ(dialog.FileName, path);
}

TEST(RealDialogs, SaveDialogReplacesWithoutAsking) {
    Prompts::StopScript();
    test::TempDir dir;
    // The target already exists, which is the case where a save dialog would normally ask before
    // replacing.
    test::WriteText(dir / "old.kst", "x");
    FileDialogSettings dialog{FileDialogSettings::Mode::Save, {}, {}, {}, {}};
    const QString path = QString::fromStdString(dir / "old.kst");
    WhenShown<QFileDialog>([&](QFileDialog* files) {
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(files->testOption(QFileDialog::DontConfirmOverwrite));
        files->selectFile(path);
        // With confirmation on, this would open a second modal box that nothing here answers.
        static_cast<QDialog*>(files)->accept();
    });
    EXPECT_EQ(Prompts::Execute(nullptr, dialog), path);
}

namespace {

/// A message as a box shows it: its lines as laid out in the area that shows them.
struct ShownMessage {
    QStringList lines;
    bool fits = true; ///< every line within the area's width, all lines within its height
    QRect area;       ///< in the box's coordinates
};

// Breaks the text into lines again with the given font, width and wrap mode, since a widget does
// not tell where its lines break. The pieces and the fit are then judged from this copy of the
// layout.
ShownMessage LayOut(const QString& text, const QFont& font, const QRect& area,
                    QTextOption::WrapMode wrap) {
    ShownMessage shown;
    shown.area = area;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(wrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    // createLine() returns an invalid line once the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width comes first: a line holds no text and has no useful height until it is set.
        line.setLineWidth(area.width());
        height += line.height();
        // Half a pixel of tolerance absorbs fractional font metrics against whole-pixel areas. A
        // line can be too wide when a long word has no place to break.
        if (line.naturalTextWidth() > area.width() + 0.5)
            shown.fits = false;
        shown.lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (height > area.height() + 0.5)
        shown.fits = false;
    return shown;
}

/// What the box in front shows of its message: the widget that draws it, laid out again here
/// at that widget's size.
ShownMessage ShownIn(QMessageBox* box) {
    // A widget that draws the message itself is known by its shownText property; for others the
    // property is invalid. Its text may differ from the box's text() by characters that steer the
    // wrapping, so it is this text that is laid out.
    for (QWidget* widget : box->findChildren<QWidget*>()) {
        const QVariant text = widget->property("shownText");
        if (widget->isVisible() && text.isValid())
            return LayOut(text.toString(), widget->font(),
                          QRect(widget->mapTo(box, widget->contentsRect().topLeft()),
                                widget->contentsRect().size()),
                          QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    // Qt's own label draws plain text wrapped at spaces.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    // Without word wrap the label keeps the text on one line, and a long message then counts as
    // not fitting if it is wider than the label.
    return LayOut(
        label->text(), label->font(),
        QRect(label->mapTo(box, label->contentsRect().topLeft()), label->contentsRect().size()),
        label->wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
}

} // namespace

// A long file name is shown whole, and a message's closing mark stays on the line of the word
// before it; the box's text stays exactly the message.
TEST(RealBoxes, ShowTheWholeNameAndKeepTheClosingMarkWithItsWord) {
    Prompts::StopScript();
    QStringList texts;
    // Growing the name one character at a time moves the wrap point through the text, so the
    // closing mark meets the edge at some length. With the two long names below this makes 60 * 2
    // + 2 = 122 messages.
    for (int length = 1; length <= 60; ++length) {
        const QString name = QStringLiteral("Game ") + QString(length, QLatin1Char('x'));
        texts << name + QStringLiteral(".bin is in use !  Close file and try again !")
              << QStringLiteral("Cannot read ") + name +
                     QStringLiteral(".bin: Input/output error, sorry .");
    }
    // Runs of 150 and 400 letters without a space cannot be wrapped at words and have to break
    // inside the name.
    texts << QStringLiteral("/home/someone/Games/PlayStation/") + QString(150, QLatin1Char('n')) +
                 QStringLiteral("_Track_01.bin is in use !  Close file and try again !")
          << QString(400, QLatin1Char('w')) + QStringLiteral(".exe is in use !  Close file and "
                                                             "try again !");
    // Matches a line made up of nothing but spaces and marks: " !" matches, "use !" does not. The
    // no-break space is listed on its own beside the ordinary white space.
    const QRegularExpression onlyMarks(QStringLiteral("^[\\s\\x{00a0}.!?,]+$"));
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        WhenShown<QMessageBox>([text, &onlyMarks](QMessageBox* box) {
            // The box's own text must stay the plain message, whatever was inserted for display.
            EXPECT_EQ(box->text(), text);
            const ShownMessage shown = ShownIn(box);
            EXPECT_TRUE(shown.fits) << shown.lines.join(QLatin1Char('|')).toStdString();
            EXPECT_LE(shown.area.right(), box->width()) << "the text runs out of the box";
            QString all = shown.lines.join(QString());
            // White space at line breaks and inserted no-break or zero-width spaces are dropped
            // before comparing, so a difference means that visible characters were lost or added.
            all.remove(QRegularExpression(QStringLiteral("[\\s\\x{00a0}\\x{200b}]")));
            QString whole = text;
            whole.remove(QRegularExpression(QStringLiteral("\\s")));
            EXPECT_EQ(all, whole) << "the whole text is shown";
            for (const QString& line : shown.lines)
                EXPECT_FALSE(onlyMarks.match(line).hasMatch())
                    << "a line of its own for a closing mark: "
                    << shown.lines.join(QLatin1Char('|')).toStdString();
            QTest::keyClick(box, Qt::Key_Return);
        });
        // The callback holds the pattern by reference, which works because it runs inside this
        // call.
        EXPECT_EQ(Prompts::Box(nullptr, BoxKind::Error, text), Answer::Ok);
    }
}
