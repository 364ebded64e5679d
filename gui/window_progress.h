#pragma once

#include <cstdint>

#include <QProgressBar>

#include "gui/event_pump.h"

namespace kestrin {

/// A window's side of a long operation on the user-interface thread (the scan, the backup copy):
/// a bar that follows the bytes done, an abort flag that a button sets, and pending events
/// handled between blocks, but at most every few milliseconds. Handling them after each block
/// would cost more than the work itself; the bar is moved only when they are handled, and at the
/// end. `Base` is the operation's observer interface, ProgressObserver or one that extends it.
template <class Base> class WindowProgressObserver : public Base {
public:
    WindowProgressObserver(QProgressBar& bar, const bool& abortFlag, unsigned blocksPerClockCheck)
        : bar_(bar), abortFlag_(abortFlag), pump_(blocksPerClockCheck) {}

    void Started(std::int64_t size) override { bar_.setMaximum(static_cast<int>(size)); }
    void Progressed(std::int64_t bytesSoFar) override {
        position_ = static_cast<int>(bytesSoFar);
        // The first block pumps at once: the bar is drawn, and an Abort already waiting is
        // handled there.
        if (!pumpedOnce_ || pump_.Due())
            Refresh();
    }
    bool AbortRequested() override { return abortFlag_; }
    /// The operation's heartbeat, also while a slow read is pending: the window stays live, and
    /// an Abort pressed meanwhile is seen at the next block.
    void Waiting() override { Refresh(); }

    /// Brings the window up to what is done so far: the bar at the position of the last block.
    virtual void Show() {
        if (bar_.value() != position_)
            bar_.setValue(position_);
    }

protected:
    /// Shows what is done and handles pending events now.
    void Refresh() {
        Show();
        pump_.Pump();
        pumpedOnce_ = true;
    }

private:
    QProgressBar& bar_;
    const bool& abortFlag_;
    int position_ = 0;
    EventPump pump_;
    bool pumpedOnce_ = false;
};

} // namespace kestrin
