#pragma once

#include <QTimer>

namespace kestrin {

/// A timer that keeps the pace of the original platform's window timers, which every schedule
/// in this program was made for: it never ticks more often than every kWindowTimerFloor ms
/// (an interval of 1 ticks every 15 ms), and an interval of 0 never ticks at all. It keeps the
/// interval it was given, and reports that one.
class WindowTimer : public QTimer {
    Q_OBJECT
public:
    static constexpr int kWindowTimerFloor = 15;

    explicit WindowTimer(QObject* parent) : QTimer(parent) {}

    void setInterval(int milliseconds);
    int interval() const { return interval_; }
    /// The interval the timer really ticks at.
    int pace() const { return QTimer::interval(); }
    void start();
    void stop();
    /// Started and not stopped: a started timer of interval 0 is active but never ticks.
    bool isActive() const { return enabled_; }

private:
    int interval_ = 0;
    bool enabled_ = false;
};

} // namespace kestrin
