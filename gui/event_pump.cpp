/*
 * Handles waiting Qt events, then times the next interval from their end.
 */
#include "gui/event_pump.h"

#include <QCoreApplication>

namespace kestrin {

void EventPump::Pump() {
    QCoreApplication::processEvents();
    last_ = Clock::now();
}

} // namespace kestrin
