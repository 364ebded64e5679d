#include "gui/widgets/window_timer.h"

#include <algorithm>

namespace kestrin {

void WindowTimer::setInterval(int milliseconds) {
    FInterval = milliseconds;
    QTimer::setInterval(std::max(milliseconds, kWindowTimerFloor));
    if (FEnabled)
        start();
}

void WindowTimer::start() {
    FEnabled = true;
    if (FInterval > 0)
        QTimer::start();
    else
        QTimer::stop();
}

void WindowTimer::stop() {
    FEnabled = false;
    QTimer::stop();
}

} // namespace kestrin
