#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "emu/cdrom.h"
#include "emu/gpu.h"

namespace kestrin::emu {

class Cpu;

/// The PlayStation's main RAM: 2 MB, seen four times over in the first 8 MB of each segment.
inline constexpr std::uint32_t kRamSize = 2 * 1024 * 1024;
inline constexpr std::uint32_t kRamWindow = 8 * 1024 * 1024;
inline constexpr std::uint32_t kScratchpadBase = 0x1F800000;
inline constexpr std::uint32_t kScratchpadSize = 1024;
inline constexpr std::uint32_t kBiosBase = 0x1FC00000;
inline constexpr std::uint32_t kBiosSize = 512 * 1024;

/// The CPU clock counts about two cycles for each instruction: loads, stores and cache misses
/// make the R3000A's average slower than one a cycle.
inline constexpr std::uint64_t kClocksPerInstruction = 2;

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

/// The physical address of a virtual one: KUSEG and KSEG2 as they are, KSEG0 and KSEG1 folded
/// onto the same physical space.
inline std::uint32_t PhysicalAddress(std::uint32_t address) {
    static constexpr std::uint32_t kSegmentMask[8] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                      0xFFFFFFFF, 0x7FFFFFFF, 0x1FFFFFFF,
                                                      0xFFFFFFFF, 0xFFFFFFFF};
    return address & kSegmentMask[address >> 29];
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

/// Everything the CPU reaches through its bus: RAM, scratchpad, BIOS ROM and the I/O ports of
/// the interrupt controller, DMA, root counters, GPU, SPU, CD-ROM and controller port.
class Bus {
public:
    explicit Bus(Cpu& cpu, SectorSource* disc);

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
    /// The RAM byte at a virtual address, or nullptr outside RAM.
    std::uint8_t* RamAt(std::uint32_t address);

    void RaiseInterrupt(Irq irq);
    std::uint32_t interruptStatus() const { return interruptStatus_; }
    std::uint32_t interruptMask() const { return interruptMask_; }
    void AcknowledgeInterrupt(Irq irq);

    /// The clock, in CPU cycles since power-on.
    std::uint64_t Clock() const;
    /// Brings the hardware up to the clock: the VBlank, counters and the CD-ROM's answers.
    void Tick();
    /// How many instructions from now the hardware next needs a Tick.
    std::uint64_t InstructionsToNextEvent() const;
    std::uint32_t frames() const { return frames_; }

    /// Root counter register access (also for the BIOS timer functions).
    std::uint32_t ReadCounter(int index, int reg);
    void WriteCounter(int index, int reg, std::uint32_t value);

private:
    std::uint32_t ReadIo(std::uint32_t physical, int size);
    void WriteIo(std::uint32_t physical, int size, std::uint32_t value);
    void WriteDma(std::uint32_t offset, std::uint32_t value);
    void RunDma(int channel);
    void UpdateInterruptLine();
    std::uint64_t CounterTicks(int index, std::uint64_t clock) const;
    void CheckCounterInterrupts();

    Cpu& cpu_;
    std::vector<std::uint8_t> ram_;
    std::vector<std::uint8_t> bios_;
    std::array<std::uint8_t, kScratchpadSize> scratchpad_{};
    Gpu gpu_;
    Cdrom cdrom_;

    std::uint32_t interruptStatus_ = 0;
    std::uint32_t interruptMask_ = 0;
    std::array<std::uint32_t, 9> memoryControl_{};
    std::uint32_t ramSize_ = 0x00000B88;
    std::uint32_t cacheControl_ = 0;

    std::array<std::uint32_t, 7> dmaAddress_{};
    std::array<std::uint32_t, 7> dmaBlock_{};
    std::array<std::uint32_t, 7> dmaControl_{};
    std::uint32_t dmaPriority_ = 0x07654321;
    std::uint32_t dmaInterrupt_ = 0;

    std::array<RootCounter, 3> counters_{};
    std::array<std::uint16_t, 512> spu_{};
    std::uint32_t controllerControl_ = 0;
    std::uint32_t controllerMode_ = 0;
    std::uint32_t controllerBaud_ = 0;

    std::uint64_t nextVblankClock_ = 0;
    std::uint64_t frameStartClock_ = 0;
    std::uint32_t frames_ = 0;
};

} // namespace kestrin::emu
