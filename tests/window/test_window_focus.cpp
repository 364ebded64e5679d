// Where the keyboard focus is at start, and which window comes to the front.
#include <QPlainTextEdit>
#include <QTimer>

#include "gui/credits_window.h"
#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

class WindowFocus : public FormTest {};

} // namespace

TEST_F(WindowFocus, TheLogHasTheFocusFromTheStartAndShowsIt) {
    QApplication::setCursorFlashTime(0); // a steady caret: what is drawn does not blink
    auto* log = form.findChild<QPlainTextEdit*>("RichEdit1");
    QTRY_VERIFY_WITH_TIMEOUT(form.isActiveWindow(), 10000);
    EXPECT_EQ(QApplication::focusWidget(), log) << "the first control of the Tab order";
    // Shown: the log draws differently with the focus than without it (its frame, its caret).
    QCoreApplication::processEvents();
    log->setCursorWidth(1);
    const QImage focused = log->grab().toImage();
    form.findChild<QPushButton*>("BitBtn2")->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QImage unfocused = log->grab().toImage();
    EXPECT_NE(focused, unfocused);
    // Tab goes on from the log as the order says: Abort is disabled, so the selected radio button.
    log->setFocus(Qt::TabFocusReason);
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.findChild<QRadioButton*>("RadioButton2"));
}

TEST_F(WindowFocus, CreditsPressedAgainBringsTheOpenCreditsWindowToTheFront) {
    auto* credits = form.findChild<QPushButton*>("BitBtn2");
    credits->click();
    CreditsWindow& window = form.Credits();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), 10000);
    // The user goes back to the main window; the credits window falls behind it.
    form.raise();
    form.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(form.isActiveWindow(), 10000);
    credits->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), 10000);
    EXPECT_TRUE(window.isVisible());
    window.close();
}
