#include "gui/termination.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include "gui/main_window.h"

// After Qt's headers: Xlib's macros (None, Bool) would clash with them.
#include <xcb/xcb.h>

#include <X11/Xlib.h>

namespace kestrin {

namespace {

// The signal handler may only write to a descriptor; the event loop reads the other end.
int wakeUp[2] = {-1, -1};
struct sigaction previous {};

void OnTerminate(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeUp[0], &byte, 1);
    errno = saved;
}

} // namespace

/// Qt drops the window manager's close request to a window that a modal box or dialog blocks;
/// this sees it first, on X11, and turns it into MainWindow::RequestClose.
class BlockedCloseRequests : public QAbstractNativeEventFilter {
public:
    explicit BlockedCloseRequests(MainWindow& window) : window_(window) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->display() == nullptr)
            return;
        protocols_ = XInternAtom(x11->display(), "WM_PROTOCOLS", False);
        deleteWindow_ = XInternAtom(x11->display(), "WM_DELETE_WINDOW", False);
        qApp->installNativeEventFilter(this);
    }
    ~BlockedCloseRequests() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->format != 32 || client->type != protocols_ ||
            client->data.data32[0] != deleteWindow_ ||
            client->window != static_cast<xcb_window_t>(window_.winId()))
            return false;
        // Unblocked, Qt delivers it to the window's close event itself.
        if (QApplication::activeModalWidget() != nullptr)
            window_.RequestClose();
        return false;
    }

private:
    MainWindow& window_;
    unsigned long protocols_ = 0;
    unsigned long deleteWindow_ = 0;
};

TerminationRequests::TerminationRequests(MainWindow& window)
    : blockedCloses_(std::make_unique<BlockedCloseRequests>(window)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeUp) != 0)
        throw std::runtime_error("cannot create the termination socket pair");
    notifier_ = new QSocketNotifier(wakeUp[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, &window, [&window] {
        char bytes[16];
        while (::read(wakeUp[1], bytes, sizeof bytes) > 0) {
        }
        window.RequestClose();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previous);
}

TerminationRequests::~TerminationRequests() {
    ::sigaction(SIGTERM, &previous, nullptr);
    delete notifier_;
    ::close(wakeUp[0]);
    ::close(wakeUp[1]);
    wakeUp[0] = wakeUp[1] = -1;
}

} // namespace kestrin
