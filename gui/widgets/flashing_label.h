#pragma once

#include <QLabel>
#include <QTimer>

#include "gui/widgets/window_timer.h"
#include <functional>

namespace kestrin {

/// A label that blinks: its own timer hides and shows it every FlashRate milliseconds. It can
/// call its OnLimitReached handler after FlashLimit reappearances, and a click beeps before its
/// OnClick handler runs.
class FlashingLabel : public QLabel {
    Q_OBJECT
public:
    /// Sender, and Stop: leave it true to end the flashing, set it false to go on.
    using TLimitReachedEvent = std::function<void(QObject* Sender, bool& Stop)>;
    using TNotifyEvent = std::function<void(QObject* Sender)>;

    explicit FlashingLabel(QWidget* owner = nullptr);

    bool FlashEnabled() const { return FFlashEnabled; }
    void SetFlashEnabled(bool value);
    int FlashRate() const { return FFlashRate; }
    void SetFlashRate(int value);
    int FlashLimit() const { return FFlashLimit; }
    void SetFlashLimit(int value) { FFlashLimit = value; }

    TLimitReachedEvent OnLimitReached;
    TNotifyEvent OnClick;

    /// Design mode: set only where a designer preview hosts the label; a click there does nothing.
    void SetDesigning(bool designing) { FDesigning = designing; }

    /// The system's default beep; tests replace it.
    static std::function<void()>& Beep();

    const WindowTimer* FlashTimer() const { return FFlashTimer; }
    int FlashCount() const { return FFlashCount; }

protected:
    /// Runs on every tick of the label's timer.
    virtual void FlashTick();
    /// Calls the OnLimitReached handler and applies its Stop.
    virtual void DoLimitReached();
    virtual void Click();
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool FFlashEnabled;
    int FFlashRate;
    int FFlashLimit;
    bool FDesigning = false;
    WindowTimer* FFlashTimer;
    int FFlashCount;
};

} // namespace kestrin
