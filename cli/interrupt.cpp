/*
 * Installs a SIGINT handler that only stores a flag for others to poll.
 */
#include "cli/interrupt.h"

#include <csignal>

namespace kestrin {

namespace {

extern "C" void OnInterrupt(int) {
    gInterrupted = true;
}

} // namespace

void CatchInterrupt() {
    std::signal(SIGINT, OnInterrupt);
}

} // namespace kestrin
