// The fixed dialog frame of the main window and the credits window: a minimised, maximised or
// full-screen window comes straight back, so no window manager can lose it.
#include "gui/credits_window.h"
#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

class WindowFrame : public FormTest {};

} // namespace

TEST_F(WindowFrame, AWindowManagersMinimiseMaximiseOrFullScreenIsUndone) {
    form.findChild<QPushButton*>("BitBtn2")->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.Credits()));
    const struct {
        const char* what;
        Qt::WindowState state;
    } cases[] = {{"minimised", Qt::WindowMinimized},
                 {"maximised", Qt::WindowMaximized},
                 {"full screen", Qt::WindowFullScreen}};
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
