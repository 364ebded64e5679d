#pragma once

#include <cstdint>

namespace kestrin::emu {

class Cpu;

/// The interrupt sources of I_STAT and I_MASK.
enum class Irq : std::uint8_t {
    VBlank = 0,
    Gpu = 1,
    Cdrom = 2,
    Dma = 3,
    Timer0 = 4,
    Timer1 = 5,
    Timer2 = 6,
    Controller = 7,
    Sio = 8,
    Spu = 9,
    Lightpen = 10,
};

/// The interrupt controller at 1F801070h: I_STAT (the sources that have fired) and I_MASK (those
/// that may interrupt), which together drive the CPU's interrupt line.
class InterruptController {
public:
    explicit InterruptController(Cpu& cpu) : cpu_(&cpu) {}
    /// Drives `cpu`'s line from now on (a copied machine's own CPU).
    void Rebind(Cpu& cpu) { cpu_ = &cpu; }

    /// `offset` from the controller's base: 0 I_STAT, 4 I_MASK; a byte or halfword access
    /// further in reads the register's upper part.
    std::uint32_t Read(std::uint32_t offset) const;
    /// Writing I_STAT acknowledges the sources written as 0.
    void Write(std::uint32_t offset, std::uint32_t value);

    void Raise(Irq irq);
    void Acknowledge(Irq irq);
    std::uint32_t status() const { return status_; }
    std::uint32_t mask() const { return mask_; }

private:
    void UpdateLine();

    Cpu* cpu_;
    std::uint32_t status_ = 0;
    std::uint32_t mask_ = 0;
};

} // namespace kestrin::emu
