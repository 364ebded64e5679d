#include "controls/window_timer.h"

#include <algorithm>

namespace kestrin {

void TWindowTimer::setInterval(int milliseconds) {
    FInterval = milliseconds;
    QTimer::setInterval(std::max(milliseconds, kWindowTimerFloor));
    if (FEnabled)
        start();
}

void TWindowTimer::start() {
    FEnabled = true;
    if (FInterval > 0)
        QTimer::start();
    else
        QTimer::stop();
}

void TWindowTimer::stop() {
    FEnabled = false;
    QTimer::stop();
}

} // namespace kestrin
