#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include <QProgressBar>
#include <QScreen>

#include "gui/event_pump.h"

namespace kestrin {

/// A window's side of a long operation on the user-interface thread (the scan, the backup copy):
/// a bar that follows the bytes done, an abort flag that a button sets, and pending events
/// handled between blocks, but at most every few milliseconds. Handling them after each block
/// would cost more than the work itself; the bar is moved only when they are handled, at most
/// once per frame of the screen, and at the end. `Base` is the operation's observer interface,
/// ProgressObserver or one that extends it.
template <class Base> class WindowProgressObserver : public Base {
public:
    /// `frame`: how long the screen shows each frame; the bar's screen's unless given.
    WindowProgressObserver(QProgressBar& bar, const bool& abortFlag, unsigned blocksPerClockCheck,
                           std::optional<std::chrono::nanoseconds> frame = std::nullopt,
                           std::chrono::milliseconds eventInterval = EventPump::kInterval)
        : bar_(bar), abortFlag_(abortFlag), pump_(blocksPerClockCheck, eventInterval),
          frame_(std::max(frame ? *frame : ScreenFrame(bar), std::chrono::nanoseconds(1))) {}

    void Started(std::int64_t size) override {
        // A range that the bar's value falls outside of empties it, which QProgressBar draws on
        // the spot; the first block draws the bar anyway.
        DrawLater([&] { bar_.setMaximum(static_cast<int>(size)); });
    }
    void Progressed(std::int64_t bytesSoFar) override {
        position_ = static_cast<int>(bytesSoFar);
        // The first block pumps at once: the bar is drawn, and an Abort already waiting is
        // handled there.
        if (!pumpedOnce_ || pump_.Due())
            Refresh();
    }
    bool AbortRequested() override { return abortFlag_; }
    /// The operation's heartbeat, also while a slow read is pending: the window stays live, and
    /// an Abort pressed meanwhile is seen at the next block. Where the blocks have handled the
    /// events within the interval, there is nothing to catch up on.
    void Waiting() override {
        if (!pumpedOnce_ || pump_.IntervalPassed())
            Refresh();
    }

    /// Brings the window up to what is done so far: the bar at the position of the last block.
    virtual void Show() {
        if (bar_.value() != position_)
            bar_.setValue(position_);
    }
    /// Show() at the end of an operation whose window stays open: the window is drawn once, when
    /// its events are next handled, with what the end adds to it, instead of once for the bar
    /// now and again for the rest.
    void ShowAtNextDrawing() {
        DrawLater([&] { Show(); });
    }

protected:
    /// Handles pending events now, and shows what is done unless it was shown less than a frame
    /// ago: drawing more often than the screen shows frames costs without showing.
    void Refresh() {
        const Clock::time_point now = Clock::now();
        if (!pumpedOnce_ || now - shown_ >= frame_) {
            Show();
            shown_ = now;
        }
        pump_.Pump();
        pumpedOnce_ = true;
        // An Abort handled here ends the operation at this block: the bar stays where it left it.
        if (abortFlag_)
            Show();
    }

private:
    using Clock = std::chrono::steady_clock;

    static std::chrono::nanoseconds ScreenFrame(const QProgressBar& bar) {
        const QScreen* screen = bar.screen();
        const qreal hertz =
            screen != nullptr && screen->refreshRate() > 0 ? screen->refreshRate() : 60.0;
        return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / hertz));
    }
    /// Runs `change` on the bar without the bar drawing the window at once, as QProgressBar
    /// does when its value or range changes visibly: it is drawn when events are next handled,
    /// together with everything else that changed by then.
    template <class Change> void DrawLater(Change change) {
        if (!bar_.updatesEnabled()) {
            change();
            return;
        }
        bar_.setUpdatesEnabled(false);
        change();
        bar_.setUpdatesEnabled(true);
    }

    QProgressBar& bar_;
    const bool& abortFlag_;
    int position_ = 0;
    EventPump pump_;
    bool pumpedOnce_ = false;
    std::chrono::nanoseconds frame_;
    Clock::time_point shown_{};
};

} // namespace kestrin
