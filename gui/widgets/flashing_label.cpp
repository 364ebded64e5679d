#include "gui/widgets/flashing_label.h"

#include <QApplication>
#include <QMouseEvent>

namespace kestrin {

FlashingLabel::FlashingLabel(QWidget* owner)
    : QLabel(owner), FFlashEnabled(true), FFlashRate(800), FFlashLimit(0), FFlashCount(0) {
    FFlashTimer = new WindowTimer(this); // owned: destroyed with the label
    FFlashTimer->start();                // blinking from the start
    FFlashTimer->setInterval(FFlashRate);
    connect(FFlashTimer, &QTimer::timeout, this, [this] { FlashTick(); });
    // Transparent: the label paints no background of its own.
    setAutoFillBackground(false);
}

std::function<void()>& FlashingLabel::Beep() {
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}

void FlashingLabel::SetFlashEnabled(bool value) {
    FFlashEnabled = value;
    if (FDesigning)
        return;
    if (value)
        FFlashTimer->start();
    else
        FFlashTimer->stop();
    if (!FFlashEnabled)
        setVisible(true);
}

void FlashingLabel::SetFlashRate(int value) {
    FFlashRate = value;
    FFlashTimer->setInterval(value);
}

void FlashingLabel::FlashTick() {
    if (FDesigning) {
        FFlashTimer->stop();
        return;
    }
    setVisible(isHidden());
    if (FFlashLimit != 0 && !isHidden()) {
        ++FFlashCount;
        if (FFlashCount >= FFlashLimit) {
            FFlashCount = 0;
            DoLimitReached();
        }
    }
}

void FlashingLabel::DoLimitReached() {
    bool stop = true;
    if (OnLimitReached)
        OnLimitReached(this, stop);
    SetFlashEnabled(!stop);
}

void FlashingLabel::Click() {
    Beep()();
    if (OnClick)
        OnClick(this);
}

void FlashingLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Click();
}

} // namespace kestrin
