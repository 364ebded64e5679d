#pragma once

#include <chrono>

namespace kestrin {

/// Keeps a window live during a long operation on the user-interface thread without letting it
/// cost more than the work: pending events are handled at most every few milliseconds, and the
/// clock itself is read only every so many blocks.
class EventPump {
public:
    explicit EventPump(unsigned blocksPerClockCheck,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(10))
        : blocksPerClockCheck_(blocksPerClockCheck), interval_(interval) {}

    /// Called after each block: true when it is time to handle pending events.
    bool Due() {
        if (++blocks_ % blocksPerClockCheck_ != 0)
            return false;
        return Clock::now() - last_ >= interval_;
    }
    /// Handles all pending events now.
    void Pump();

private:
    using Clock = std::chrono::steady_clock;
    unsigned blocksPerClockCheck_;
    std::chrono::milliseconds interval_;
    unsigned blocks_ = 0;
    Clock::time_point last_{};
};

} // namespace kestrin
