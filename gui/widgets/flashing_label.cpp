/*
 * Blinks a label by toggling its visibility from a timer, and turns left-button releases inside it
 * into clicks. FlashTick counts reappearances while a limit is set and hands over to
 * ReportLimitReached, which ends the blinking through SetFlashing unless the handler objects.
 * Outside design mode, SetFlashing(false) also shows the label, so it does not stay hidden when
 * stopped in the dark phase.
 */
#include "gui/widgets/flashing_label.h"

#include <QApplication>
#include <QMouseEvent>

namespace kestrin {

FlashingLabel::FlashingLabel(QWidget* owner)
    : QLabel(owner), flashing_(true), flashInterval_(800), flashLimit_(0), flashCount_(0) {
    flashTimer_ = new WindowTimer(this); // owned: destroyed with the label
    flashTimer_->start();                // blinking from the start
    flashTimer_->setInterval(flashInterval_);
    connect(flashTimer_, &QTimer::timeout, this, [this] { FlashTick(); });
    // Transparent: the label paints no background of its own.
    setAutoFillBackground(false);
}

std::function<void()>& FlashingLabel::Beep() {
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}

void FlashingLabel::SetFlashing(bool value) {
    flashing_ = value;
    if (designing_)
        return;
    if (value)
        flashTimer_->start();
    else
        flashTimer_->stop();
    if (!flashing_)
        setVisible(true);
}

void FlashingLabel::SetFlashInterval(int value) {
    flashInterval_ = value;
    flashTimer_->setInterval(value);
}

void FlashingLabel::FlashTick() {
    if (designing_) {
        flashTimer_->stop();
        return;
    }
    // isHidden reads the label's own state, not its ancestors', so the phases keep alternating
    // while the window is not shown.
    setVisible(isHidden());
    if (flashLimit_ != 0 && !isHidden()) {
        ++flashCount_;
        if (flashCount_ >= flashLimit_) {
            // Reset before the handler runs, so flashing that goes on counts from zero. With a
            // limit of 3, a visible label reports on its sixth tick.
            flashCount_ = 0;
            ReportLimitReached();
        }
    }
}

void FlashingLabel::ReportLimitReached() {
    bool stop = true;
    if (limitReached_)
        limitReached_(this, stop);
    SetFlashing(!stop);
}

void FlashingLabel::Click() {
    Beep()();
    if (clicked_)
        clicked_(this);
}

void FlashingLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Click();
}

} // namespace kestrin
