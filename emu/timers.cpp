/*
 * Computes the counters on demand from the clock. Each counter keeps a base value and the clock it
 * held it at; Ticks turns the cycles since then into ticks of its source, and a read adds them to
 * the base, modulo the period. Tick compares the same ticks with those it saw last time to find
 * the marks crossed in between. The clock passed in must not run backwards, and marks that Tick
 * has not yet seen are forgotten when a mode read or a write to value or mode moves the base.
 */
#include "emu/timers.h"

#include <algorithm>

#include "emu/gpu.h"
#include "emu/interrupt_controller.h"

namespace kestrin::emu {

namespace {

constexpr std::uint32_t kModeResetAtTarget = 0x08;
constexpr std::uint32_t kModeIrqAtTarget = 0x10;
constexpr std::uint32_t kModeIrqAtWrap = 0x20;
constexpr std::uint32_t kModeIrqRepeat = 0x40;

/// Whether the counter may still raise its interrupt: one at its target or its wrap, not a
/// one-shot that has fired.
bool Armed(const RootCounter& counter) {
    if ((counter.mode & (kModeIrqAtTarget | kModeIrqAtWrap)) == 0)
        return false;
    return !counter.fired || (counter.mode & kModeIrqRepeat) != 0;
}

// A counter that resets at its target passes through 0 to target, which is target + 1 values; so
// even a target of 0 gives a period of 1, never a division by zero.
std::uint64_t Period(const RootCounter& counter) {
    return (counter.mode & kModeResetAtTarget) ? std::uint64_t{counter.target} + 1 : 0x10000;
}

} // namespace

std::uint32_t Timers::Read(std::uint32_t offset, std::uint64_t clock) {
    return ReadCounter(static_cast<int>(offset / 0x10), static_cast<int>((offset & 0xF) / 4),
                       clock);
}

void Timers::Write(std::uint32_t offset, std::uint32_t value, std::uint64_t clock) {
    WriteCounter(static_cast<int>(offset / 0x10), static_cast<int>((offset & 0xF) / 4), value,
                 clock);
}

std::uint64_t Timers::Ticks(int index, std::uint64_t clock) const {
    const RootCounter& counter = counters_[index];
    const std::uint64_t elapsed = clock - counter.baseClock;
    const std::uint32_t source = (counter.mode >> 8) & 3;
    const bool pal = gpu_->display().pal();
    switch (index) {
    case 0:
        if (source & 1) // the dot clock: 53 MHz divided by the width's divider
        {
            const int width = gpu_->display().width();
            const std::uint64_t divider = width == 256   ? 10
                                          : width == 320 ? 8
                                          : width == 368 ? 7
                                          : width == 512 ? 5
                                                         : 4;
            // 11/7 is the ratio of video to CPU cycles. At width 320, 700 CPU cycles are 1100
            // video cycles, or 137 whole dots.
            return elapsed * 11 / 7 / divider;
        }
        return elapsed;
    case 1:
        if (source & 1)
            return elapsed / LineClocks(pal);
        return elapsed;
    default:
        if (source & 2)
            return elapsed / 8;
        return elapsed;
    }
}

std::uint32_t Timers::ReadCounter(int index, int reg, std::uint64_t clock) {
    if (index < 0 || index > 2)
        return 0;
    RootCounter& counter = counters_[index];
    const std::uint64_t total = counter.baseValue + Ticks(index, clock);
    const std::uint64_t period = Period(counter);
    switch (reg) {
    case 0:
        return static_cast<std::uint32_t>(total % period);
    case 1: {
        std::uint32_t mode = counter.mode;
        if (total >= counter.target)
            mode |= 1u << 11;
        if (total >= 0xFFFF)
            mode |= 1u << 12;
        mode |= 1u << 10; // no interrupt request pending (the bit is active low)
        // Reading clears the reached flags: count from here.
        counter.baseValue = static_cast<std::uint32_t>(total % period);
        counter.baseClock = clock;
        // Ticks are counted from baseClock, which has just moved. An old, larger ticksSeen would
        // make the unsigned difference in Tick wrap round and raise a false interrupt.
        counter.ticksSeen = 0;
        return mode;
    }
    case 2:
        return counter.target;
    default:
        return 0;
    }
}

void Timers::WriteCounter(int index, int reg, std::uint32_t value, std::uint64_t clock) {
    if (index < 0 || index > 2)
        return;
    RootCounter& counter = counters_[index];
    switch (reg) {
    case 0:
        counter.baseValue = value & 0xFFFF;
        counter.baseClock = clock;
        counter.ticksSeen = 0;
        break;
    case 1:
        counter.mode = value & 0x3FF;
        counter.baseValue = 0;
        counter.baseClock = clock;
        counter.ticksSeen = 0;
        // Only a mode write re-arms a one-shot that has fired; new values and targets leave it
        // spent.
        counter.fired = false;
        break;
    case 2:
        counter.target = value & 0xFFFF;
        break;
    default:
        break;
    }
}

bool Timers::IrqArmed() const {
    return std::any_of(counters_.begin(), counters_.end(), Armed);
}

void Timers::Tick(std::uint64_t clock) {
    for (int index = 0; index < 3; ++index) {
        RootCounter& counter = counters_[index];
        // ticksSeen may go stale here, because a counter becomes armed again only through a mode
        // write, which zeroes it.
        if (!Armed(counter))
            continue;
        const bool atTarget = (counter.mode & kModeIrqAtTarget) != 0;
        const bool atWrap = (counter.mode & kModeIrqAtWrap) != 0;
        const std::uint64_t ticks = Ticks(index, clock);
        const bool resetAtTarget = (counter.mode & kModeResetAtTarget) != 0;
        const std::uint64_t period = Period(counter);
        // Counts how often the total has reached `mark`, once per period. With target 99, reset at
        // target and base 0, 250 ticks give (250 - 99) / 100 + 1 = 2 hits, at 99 and 199; if 150
        // ticks were already seen, one of them is new.
        auto hits = [&](std::uint64_t t, std::uint64_t mark) -> std::uint64_t {
            const std::uint64_t total = counter.baseValue + t;
            if (total < mark)
                return 0;
            return (total - mark) / period + 1;
        };
        std::uint64_t events = 0;
        if (atTarget)
            events += hits(ticks, counter.target) - hits(counter.ticksSeen, counter.target);
        if (atWrap && !resetAtTarget)
            events += hits(ticks, 0xFFFF) - hits(counter.ticksSeen, 0xFFFF);
        counter.ticksSeen = ticks;
        // Several marks crossed since the last call still raise one interrupt.
        if (events > 0) {
            counter.fired = true;
            // Relies on the three timers' Irq values being consecutive.
            interrupts_->Raise(static_cast<Irq>(static_cast<int>(Irq::Timer0) + index));
        }
    }
}

} // namespace kestrin::emu
