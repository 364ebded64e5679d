/*
 * Keeps the requested interval and the started flag beside QTimer's own state, so a timer started
 * at 0 begins ticking once setInterval gives it a positive interval.
 */
#include "gui/widgets/window_timer.h"

#include <algorithm>

namespace kestrin {

void WindowTimer::setInterval(int milliseconds) {
    interval_ = milliseconds;
    QTimer::setInterval(std::max(milliseconds, kWindowTimerFloor));
    if (enabled_)
        start();
}

void WindowTimer::start() {
    enabled_ = true;
    if (interval_ > 0)
        QTimer::start();
    else
        QTimer::stop();
}

void WindowTimer::stop() {
    enabled_ = false;
    QTimer::stop();
}

} // namespace kestrin
