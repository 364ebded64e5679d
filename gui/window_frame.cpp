#include "gui/window_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestrin {

namespace {

// The Motif window manager hints, as X11 window managers read them.
constexpr unsigned long kHintFunctions = 1UL << 0;
constexpr unsigned long kHintDecorations = 1UL << 1;
constexpr unsigned long kFunctionMove = 1UL << 2;
constexpr unsigned long kFunctionClose = 1UL << 5;
constexpr unsigned long kDecorationBorder = 1UL << 1;
constexpr unsigned long kDecorationTitle = 1UL << 3;
constexpr unsigned long kDecorationMenu = 1UL << 4;

// A window manager may offer these whatever the hints say. The window's controls stand at fixed
// places in a fixed size, so a maximised or full-screen window would only be a larger frame
// around the same picture, or, where the window manager ignores the fixed size, a stretched
// one: it comes straight back. A minimise is another matter: the window manager that shows the
// button also offers the way back (its task bar, its window list), and undoing the user's own
// click would only make the window jump back in their face.
constexpr Qt::WindowStates kNotOffered = Qt::WindowMaximized | Qt::WindowFullScreen;

/// Brings a maximised or full-screen window straight back to its fixed frame; a minimised one
/// stays minimised.
class StayShown : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::WindowStateChange && (window->windowState() & kNotOffered))
            QTimer::singleShot(0, window, [window] {
                if (window->windowState() & kNotOffered) {
                    window->setWindowState(window->windowState() & ~kNotOffered);
                    window->show();
                }
            });
        if (event->type() == QEvent::Show)
            WriteFixedDialogHints(*window);
        return false;
    }
};

} // namespace

void WriteFixedDialogHints(QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Only on the X11 platform itself: another (offscreen) may answer without a display.
    if (x11 == nullptr || x11->display() == nullptr || window.windowHandle() == nullptr ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    Display* display = x11->display();
    const Atom hintsAtom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    // flags, functions, decorations, input mode, status
    const long hints[5] = {
        static_cast<long>(kHintFunctions | kHintDecorations),
        static_cast<long>(kFunctionMove | kFunctionClose),
        static_cast<long>(kDecorationBorder | kDecorationTitle | kDecorationMenu), 0, 0};
    XChangeProperty(display, static_cast<Window>(window.winId()), hintsAtom, hintsAtom, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
    XFlush(display);
}

void SetFixedDialogFrame(QWidget& window) {
    window.installEventFilter(new StayShown(&window));
}

} // namespace kestrin
