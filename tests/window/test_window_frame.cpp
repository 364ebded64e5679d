// The fixed dialog frame of the main window and the credits window: a maximised or full-screen
// window comes straight back to its fixed size; a minimise that the window manager offers anyway
// is the user's, and stands.
#include <QTimer>

#include "gui/credits_window.h"
#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

class WindowFrame : public FormTest {};

} // namespace

TEST_F(WindowFrame, AWindowManagersMaximiseOrFullScreenIsUndone) {
    form.findChild<QPushButton*>("BitBtn2")->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.Credits()));
    const struct {
        const char* what;
        Qt::WindowState state;
    } cases[] = {{"maximised", Qt::WindowMaximized}, {"full screen", Qt::WindowFullScreen}};
    for (QWidget* window : {static_cast<QWidget*>(&form), static_cast<QWidget*>(&form.Credits())}) {
        const QSize size = window->size();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            window->setWindowState(c.state);
            QTRY_COMPARE_WITH_TIMEOUT(window->windowState(), Qt::WindowNoState, 10000);
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(window->size(), size);
        }
    }
    form.Credits().close();
}

TEST_F(WindowFrame, AMinimiseStandsUntilTheUserBringsTheWindowBack) {
    form.findChild<QPushButton*>("BitBtn2")->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.Credits()));
    for (QWidget* window : {static_cast<QWidget*>(&form), static_cast<QWidget*>(&form.Credits())}) {
        SCOPED_TRACE(window->objectName().toStdString());
        const QSize size = window->size();
        window->setWindowState(Qt::WindowMinimized);
        // Whatever the window does about a change of state it starts at once or from the next
        // turn of the event loop: a later zero timer runs after it.
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        QTRY_VERIFY_WITH_TIMEOUT(turned, 10000);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->windowState(), Qt::WindowMinimized);

        window->setWindowState(Qt::WindowNoState); // the user brings it back
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
        EXPECT_EQ(window->windowState(), Qt::WindowNoState);
        EXPECT_EQ(window->size(), size);
    }
    form.Credits().close();
}
