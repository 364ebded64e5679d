// Drops a file on a window as a file manager does, through the XDND protocol: enter, position,
// drop, and the file's address served as text/uri-list when the target asks for it. Exits 0 when
// the target took the drop, 1 when it refused it, 2 on an error or after 10 s without an answer.
// Usage: xdnd_drop WINDOW_ID URI
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/select.h>
#include <time.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

Display* display;
Window source;
Window target;
Time dragTime = CurrentTime;
std::string uriList;

Atom A(const char* name) {
    return XInternAtom(display, name, False);
}

void Send(const char* type, long l1, long l2, long l3, long l4) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = A(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

/// The file's address for whoever asks for the drag's data.
void Serve(const XSelectionRequestEvent& request) {
    XEvent reply;
    std::memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.target == A("text/uri-list")) {
        XChangeProperty(display, request.requestor, request.property, request.target, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(uriList.data()),
                        static_cast<int>(uriList.size()));
        reply.xselection.property = request.property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

/// Waits for the client message `type` sent to the source, serving data requests meanwhile.
bool WaitFor(const char* type, XClientMessageEvent& message) {
    const time_t deadline = time(nullptr) + 10;
    while (time(nullptr) < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest)
                Serve(event.xselectionrequest);
            if (event.type == ClientMessage && event.xclient.message_type == A(type)) {
                message = event.xclient;
                return true;
            }
        }
        fd_set wait;
        FD_ZERO(&wait);
        FD_SET(ConnectionNumber(display), &wait);
        timeval tick{0, 100000};
        select(ConnectionNumber(display) + 1, &wait, nullptr, nullptr, &tick);
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: xdnd_drop WINDOW_ID URI\n");
        return 2;
    }
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "xdnd_drop: cannot open the display\n");
        return 2;
    }
    target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    uriList = std::string(argv[2]) + "\r\n";
    const Window root = DefaultRootWindow(display);
    source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    // A real server time for the whole drag, as a file manager has from the pointer's events: the
    // target asks for the data of this drag, not of an earlier one.
    XSelectInput(display, source, PropertyChangeMask);
    XChangeProperty(display, source, A("XDND_DROP_TIME"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent stamp;
    XWindowEvent(display, source, PropertyChangeMask, &stamp);
    dragTime = stamp.xproperty.time;
    XSetSelectionOwner(display, A("XdndSelection"), source, dragTime);

    XWindowAttributes attributes;
    XGetWindowAttributes(display, target, &attributes);
    int x = 0;
    int y = 0;
    Window child;
    XTranslateCoordinates(display, target, root, attributes.width / 2, attributes.height / 2, &x,
                          &y, &child);

    Send("XdndEnter", 5L << 24, static_cast<long>(A("text/uri-list")), 0, 0);
    Send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, static_cast<long>(dragTime),
         static_cast<long>(A("XdndActionCopy")));
    XClientMessageEvent status;
    if (!WaitFor("XdndStatus", status)) {
        std::fprintf(stderr, "xdnd_drop: no XdndStatus from the target\n");
        return 2;
    }
    if ((status.data.l[1] & 1) == 0) {
        std::fprintf(stderr, "xdnd_drop: the target does not take the drag\n");
        Send("XdndLeave", 0, 0, 0, 0);
        XCloseDisplay(display);
        return 1;
    }
    Send("XdndDrop", 0, static_cast<long>(dragTime), 0, 0);
    XClientMessageEvent finished;
    if (!WaitFor("XdndFinished", finished)) {
        std::fprintf(stderr, "xdnd_drop: no XdndFinished from the target\n");
        return 2;
    }
    XCloseDisplay(display);
    if ((finished.data.l[1] & 1) == 0) {
        std::fprintf(stderr, "xdnd_drop: the target did not take the drop\n");
        return 1;
    }
    return 0;
}
