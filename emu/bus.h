#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "emu/cdrom.h"
#include "emu/dma.h"
#include "emu/gpu.h"
#include "emu/interrupt_controller.h"
#include "emu/large_pages.h"
#include "emu/memory_control.h"
#include "emu/memory_map.h"
#include "emu/pad_port.h"
#include "emu/spu.h"
#include "emu/timers.h"
#include "emu/tripwire.h"

namespace kestrin::emu {

class Cpu;

/// The CPU clock counts about two cycles for each instruction: loads, stores and cache misses
/// make the R3000A's average slower than one a cycle.
inline constexpr std::uint64_t kClocksPerInstruction = 2;

/// The physical address of a virtual one: KUSEG and KSEG2 as they are, KSEG0 and KSEG1 folded
/// onto the same physical space.
inline std::uint32_t PhysicalAddress(std::uint32_t address) {
    static constexpr std::uint32_t kSegmentMask[8] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                      0xFFFFFFFF, 0x7FFFFFFF, 0x1FFFFFFF,
                                                      0xFFFFFFFF, 0xFFFFFFFF};
    return address & kSegmentMask[address >> 29];
}

/// Everything the CPU reaches through its bus: RAM, scratchpad, BIOS ROM and the devices at the
/// I/O ports (emu/io_map.h has where each one lies). The bus routes each access to its device
/// and keeps the clock: the frames the GPU shows, and when each device is next due.
class Bus {
public:
    explicit Bus(Cpu& cpu, SectorSource* disc);
    /// Works for `cpu` from now on, its devices bound to this bus's own: a copied machine's.
    void Rebind(Cpu& cpu);
    /// Reports the BIOS's RAM accesses and DMA's to `wire` (nullptr: none).
    void SetTripwire(Tripwire* wire);

    std::uint8_t* ram() { return ram_.data(); }
    const std::uint8_t* ram() const { return ram_.data(); }
    std::uint8_t* bios() { return bios_.data(); }
    Gpu& gpu() { return gpu_; }
    const Gpu& gpu() const { return gpu_; }
    Cdrom& cdrom() { return cdrom_; }

    /// The CPU's accesses other than RAM: false is a bus error. `size` is 1, 2 or 4.
    bool Read(std::uint32_t physical, int size, std::uint32_t& value);
    bool Write(std::uint32_t physical, int size, std::uint32_t value);

    /// The BIOS's own accesses by virtual address, RAM, scratchpad and ROM only: 0 elsewhere.
    std::uint32_t Peek32(std::uint32_t address) const;
    std::uint8_t Peek8(std::uint32_t address) const;
    void Poke32(std::uint32_t address, std::uint32_t value);
    void Poke8(std::uint32_t address, std::uint8_t value);
    /// The RAM byte at a virtual address, or nullptr outside RAM: the loader's, before a run,
    /// so not reported to a tripwire.
    std::uint8_t* RamAt(std::uint32_t address);

    void RaiseInterrupt(Irq irq) { interrupts_.Raise(irq); }
    std::uint32_t interruptStatus() const { return interrupts_.status(); }
    std::uint32_t interruptMask() const { return interrupts_.mask(); }
    void AcknowledgeInterrupt(Irq irq) { interrupts_.Acknowledge(irq); }

    /// The clock, in CPU cycles since power-on.
    std::uint64_t Clock() const;
    /// Brings the hardware up to the clock: the VBlank, counters and the CD-ROM's answers.
    void Tick();
    /// How many instructions from now the hardware next needs a Tick.
    std::uint64_t InstructionsToNextEvent() const;
    /// How many of the Ticks at `instructions` + k * `step` (k = 1, 2, ...) would change
    /// nothing a program can see, at most `most`: none raises an interrupt (no VBlank comes, no
    /// counter can fire, the drive has nothing to do) or moves the drive on.
    std::uint64_t QuietTicksAfter(std::uint64_t instructions, std::uint64_t step,
                                  std::uint64_t most) const;
    /// Whether the Tick at `instructions` would be quiet in that way.
    bool QuietTickAt(std::uint64_t instructions) const;
    std::uint32_t frames() const { return frames_; }

    /// Root counter register access (also for the BIOS timer functions).
    std::uint32_t ReadCounter(int index, int reg) {
        return timers_.ReadCounter(index, reg, Clock());
    }
    void WriteCounter(int index, int reg, std::uint32_t value) {
        timers_.WriteCounter(index, reg, value, Clock());
    }

private:
    std::uint32_t ReadIo(std::uint32_t physical, int size);
    void WriteIo(std::uint32_t physical, int size, std::uint32_t value);
    /// GPUSTAT, its odd-line bit from the line the clock is on.
    std::uint32_t ReadGpuStatus(std::uint32_t offset) const;

    Cpu* cpu_;
    Tripwire* tripwire_ = nullptr;
    LargeArray<std::uint8_t> ram_;
    LargeArray<std::uint8_t> bios_;
    std::array<std::uint8_t, kScratchpadSize> scratchpad_{};
    Gpu gpu_;
    Cdrom cdrom_;

    InterruptController interrupts_;
    Dma dma_;
    Timers timers_;
    Spu spu_;
    PadPort padPort_;
    MemoryControl memoryControl_;

    std::uint64_t nextVblankClock_ = 0;
    std::uint64_t frameStartClock_ = 0;
    std::uint32_t frames_ = 0;
};

} // namespace kestrin::emu
