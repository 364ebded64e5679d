#pragma once

#include <chrono>

namespace kestrin {

/// Keeps a window live during a long operation on the user-interface thread without letting it
/// cost more than the work: pending events are handled at most every few milliseconds, and the
/// clock itself is read only every so many blocks.
class EventPump {
public:
    static constexpr std::chrono::milliseconds kInterval{10};

    explicit EventPump(unsigned blocksPerClockCheck, std::chrono::milliseconds interval = kInterval)
        : blocksPerClockCheck_(blocksPerClockCheck), blocksToClockCheck_(blocksPerClockCheck),
          interval_(interval) {}

    /// Called after each block: true when it is time to handle pending events. A countdown, not
    /// a division, since it runs for every block of the file.
    bool Due() {
        if (--blocksToClockCheck_ != 0)
            return false;
        blocksToClockCheck_ = blocksPerClockCheck_;
        return IntervalPassed();
    }
    /// True when the interval has passed since events were last handled; reads the clock.
    bool IntervalPassed() const { return Clock::now() - last_ >= interval_; }
    /// Handles all pending events now.
    void Pump();

private:
    using Clock = std::chrono::steady_clock;
    unsigned blocksPerClockCheck_;
    unsigned blocksToClockCheck_;
    std::chrono::milliseconds interval_;
    Clock::time_point last_{};
};

} // namespace kestrin
