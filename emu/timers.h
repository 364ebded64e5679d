#pragma once

#include <array>
#include <cstdint>

namespace kestrin::emu {

class Gpu;
class InterruptController;

// The GPU's standards in CPU cycles: NTSC has 263 lines of 3413 video cycles at 53.69 MHz,
// PAL 314 lines of 3406 at 53.22 MHz.
inline constexpr std::uint64_t kNtscLineClocks = 2153;
inline constexpr std::uint64_t kPalLineClocks = 2167;
inline constexpr std::uint64_t kNtscLines = 263;
inline constexpr std::uint64_t kPalLines = 314;

/// One line and one frame of the standard, in CPU cycles.
constexpr std::uint64_t LineClocks(bool pal) {
    return pal ? kPalLineClocks : kNtscLineClocks;
}
constexpr std::uint64_t FrameClocks(bool pal) {
    return pal ? kPalLineClocks * kPalLines : kNtscLineClocks * kNtscLines;
}

/// One of the three root counters, read as a function of the clock.
struct RootCounter {
    std::uint32_t mode = 0;
    std::uint32_t target = 0;
    std::uint64_t baseClock = 0; ///< the clock at which the counter held `baseValue`
    std::uint32_t baseValue = 0;
    std::uint64_t ticksSeen = 0; ///< ticks already checked for interrupts
    bool fired = false;          ///< a one-shot counter has raised its interrupt
};

/// The three root counters at 1F801100h, each counting the system clock or its own source (the
/// dot clock, lines, the clock divided by eight) and raising its interrupt at its target or on
/// wrapping. They are not stepped: a counter's value is computed from the clock when read.
class Timers {
public:
    Timers(const Gpu& gpu, InterruptController& interrupts)
        : gpu_(&gpu), interrupts_(&interrupts) {}
    /// Reads and raises through these from now on (a copied machine's own devices).
    void Rebind(const Gpu& gpu, InterruptController& interrupts) {
        gpu_ = &gpu;
        interrupts_ = &interrupts;
    }

    /// `offset` from the base: counter n at n * 10h, its value, mode and target 4 bytes apart.
    std::uint32_t Read(std::uint32_t offset, std::uint64_t clock);
    void Write(std::uint32_t offset, std::uint32_t value, std::uint64_t clock);

    /// A counter's register by number, 0 value, 1 mode (reading it clears its reached flags),
    /// 2 target; 0 and no effect for another counter or register.
    std::uint32_t ReadCounter(int index, int reg, std::uint64_t clock);
    void WriteCounter(int index, int reg, std::uint32_t value, std::uint64_t clock);

    /// Raises the interrupts of the counters that reached their target or wrapped by `clock`.
    void Tick(std::uint64_t clock);
    /// Whether some counter may still raise its interrupt: without one, Tick does nothing.
    bool IrqArmed() const;

private:
    std::uint64_t Ticks(int index, std::uint64_t clock) const;

    const Gpu* gpu_;
    InterruptController* interrupts_;
    std::array<RootCounter, 3> counters_{};
};

} // namespace kestrin::emu
