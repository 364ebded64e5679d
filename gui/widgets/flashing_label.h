#pragma once

#include <functional>
#include <utility>

#include <QLabel>
#include <QTimer>

#include "gui/widgets/window_timer.h"

namespace kestrin {

/// A label that blinks: its own timer hides and shows it every FlashInterval() milliseconds. It
/// can call its limit handler after FlashLimit() reappearances, and a click beeps before its click
/// handler runs.
class FlashingLabel : public QLabel {
    Q_OBJECT
public:
    /// Sender, and Stop: leave it true to end the flashing, set it false to go on.
    using LimitReachedHandler = std::function<void(QObject* sender, bool& stop)>;
    using ClickHandler = std::function<void(QObject* sender)>;

    explicit FlashingLabel(QWidget* owner = nullptr);

    bool Flashing() const { return flashing_; }
    void SetFlashing(bool value);
    /// Milliseconds between hiding and showing.
    int FlashInterval() const { return flashInterval_; }
    void SetFlashInterval(int value);
    /// Reappearances before the limit handler runs; 0 for no limit.
    int FlashLimit() const { return flashLimit_; }
    void SetFlashLimit(int value) { flashLimit_ = value; }

    void SetLimitReachedHandler(LimitReachedHandler handler) { limitReached_ = std::move(handler); }
    bool HasLimitReachedHandler() const { return static_cast<bool>(limitReached_); }
    void SetClickHandler(ClickHandler handler) { clicked_ = std::move(handler); }

    /// Design mode: set only where a designer preview hosts the label; a click there does nothing.
    void SetDesigning(bool designing) { designing_ = designing; }

    /// The system's default beep; tests replace it.
    static std::function<void()>& Beep();

    const WindowTimer* FlashTimer() const { return flashTimer_; }
    int FlashCount() const { return flashCount_; }

protected:
    /// Runs on every tick of the label's timer.
    virtual void FlashTick();
    /// Calls the limit handler and applies its stop.
    virtual void ReportLimitReached();
    virtual void Click();
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool flashing_;
    int flashInterval_;
    int flashLimit_;
    bool designing_ = false;
    WindowTimer* flashTimer_;
    int flashCount_;
    LimitReachedHandler limitReached_;
    ClickHandler clicked_;
};

} // namespace kestrin
