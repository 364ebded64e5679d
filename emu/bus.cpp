/*
 * Decodes addresses to RAM, scratchpad, ROM or a device port, and derives the machine's time from
 * the CPU's instruction count. The CPU's accesses come through Read and Write, which pass port
 * addresses on to ReadIo and WriteIo; the BIOS uses the Peek and Poke calls, which reach no
 * device. Tick compares the clock with the next VBlank, then brings the timers and the drive up to
 * date. The quiet-tick calls work out which Ticks can be left out, so their conditions have to
 * keep matching what Tick does.
 */
#include "emu/bus.h"

#include <algorithm>
#include <cstring>

#include "emu/cpu.h"

namespace kestrin::emu {

// DMA and the timers are handed other members here, which therefore have to be declared ahead of
// them in the class.
Bus::Bus(Cpu& cpu, SectorSource* disc)
    : cpu_(&cpu), ram_(kRamSize), bios_(kBiosSize), cdrom_(disc), interrupts_(cpu),
      dma_(ram_.data(), gpu_, cdrom_, interrupts_), timers_(gpu_, interrupts_) {
    // The first VBlank is one full frame away; left at 0, the first Tick would raise it at once.
    nextVblankClock_ = FrameClocks(false);
}

void Bus::Rebind(Cpu& cpu) {
    cpu_ = &cpu;
    interrupts_.Rebind(cpu);
    dma_.Rebind(ram_.data(), gpu_, cdrom_, interrupts_);
    timers_.Rebind(gpu_, interrupts_);
}

void Bus::SetTripwire(Tripwire* wire) {
    tripwire_ = wire;
    // DMA holds its own pointer to RAM and does not pass through Peek8 and Poke8, so it needs the
    // wire itself.
    dma_.SetTripwire(wire);
}

std::uint64_t Bus::Clock() const {
    return cpu_->instructions() * kClocksPerInstruction;
}

std::uint8_t* Bus::RamAt(std::uint32_t address) {
    const std::uint32_t physical = PhysicalAddress(address);
    // RAM repeats through the whole window; the mask folds the copies onto one array, which needs
    // kRamSize to be a power of two.
    if (physical < kRamWindow)
        return ram_.data() + (physical & (kRamSize - 1));
    return nullptr;
}

std::uint32_t Bus::Peek32(std::uint32_t address) const {
    const std::uint32_t physical = PhysicalAddress(address);
    if ((address & 3) == 0 && physical < kRamWindow) {
        std::uint32_t value; // RAM holds its words least significant byte first, as this host does
        std::memcpy(&value, &ram_[physical & (kRamSize - 1)], 4);
        return value;
    }
    // The general way, lowest byte first: each address is decoded by itself, so an unaligned word
    // works and bytes outside known memory count as 0.
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(Peek8(address + static_cast<std::uint32_t>(i)))
                 << (8 * i);
    return value;
}

std::uint8_t Bus::Peek8(std::uint32_t address) const {
    const std::uint32_t physical = PhysicalAddress(address);
    if (physical < kRamWindow) {
        if (tripwire_ != nullptr)
            tripwire_->TouchRam(physical, 1);
        return ram_[physical & (kRamSize - 1)];
    }
    if (physical >= kScratchpadBase && physical < kScratchpadBase + kScratchpadSize)
        return scratchpad_[physical - kScratchpadBase];
    if (physical >= kBiosBase && physical < kBiosBase + kBiosSize)
        return bios_[physical - kBiosBase];
    return 0;
}

// Stores byte by byte, so any alignment works: 0x11223344 goes out as 44 33 22 11.
void Bus::Poke32(std::uint32_t address, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        Poke8(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(value >> (8 * i)));
}

// Writes to ROM, ports or unmapped addresses match neither branch and are dropped.
void Bus::Poke8(std::uint32_t address, std::uint8_t value) {
    const std::uint32_t physical = PhysicalAddress(address);
    if (physical < kRamWindow) {
        if (tripwire_ != nullptr)
            tripwire_->TouchRam(physical, 1);
        ram_[physical & (kRamSize - 1)] = value;
    } else if (physical >= kScratchpadBase && physical < kScratchpadBase + kScratchpadSize)
        scratchpad_[physical - kScratchpadBase] = value;
}

bool Bus::Read(std::uint32_t physical, int size, std::uint32_t& value) {
    if (physical >= kScratchpadBase && physical < kScratchpadBase + kScratchpadSize) {
        // An access of 1 or 2 bytes fills only the low end of the value, so the rest must be
        // zeroed first.
        value = 0;
        std::memcpy(&value, &scratchpad_[physical - kScratchpadBase],
                    static_cast<std::size_t>(size));
        return true;
    }
    if (physical >= kBiosBase && physical < kBiosBase + kBiosSize) {
        value = 0;
        std::memcpy(&value, &bios_[physical - kBiosBase], static_cast<std::size_t>(size));
        return true;
    }
    // One unsigned comparison tests both ends of the range: an address 4 below the base becomes
    // 0xFFFFFFFC, far above the size.
    if (physical - kIoBase < kIoSize) {
        value = ReadIo(physical, size);
        return true;
    }
    if (physical - kExpansion1Base < kExpansion1Size) {
        value = OpenBus(size); // no expansion ROM
        return true;
    }
    if (physical == kCacheControlAddress) {
        value = memoryControl_.cacheControl();
        return true;
    }
    return false;
}

bool Bus::Write(std::uint32_t physical, int size, std::uint32_t value) {
    if (physical >= kScratchpadBase && physical < kScratchpadBase + kScratchpadSize) {
        std::memcpy(&scratchpad_[physical - kScratchpadBase], &value,
                    static_cast<std::size_t>(size));
        return true;
    }
    if (physical - kIoBase < kIoSize) {
        WriteIo(physical, size, value);
        return true;
    }
    if (physical - kExpansion1Base < kExpansion1Size || physical - kBiosBase < kBiosSize)
        return true; // ROMs ignore writes
    if (physical == kCacheControlAddress) {
        memoryControl_.SetCacheControl(value);
        return true;
    }
    return false;
}

std::uint32_t Bus::ReadIo(std::uint32_t physical, int size) {
    const std::uint32_t offset = physical - kIoBase;
    if (io::kMemoryControl.Holds(offset))
        return memoryControl_.Read(offset - io::kMemoryControl.base);
    if (io::kPadPort.Holds(offset))
        return padPort_.Read(offset - io::kPadPort.base, size);
    if (io::kSerialPort.Holds(offset)) // nothing attached: ready to send, sent
        return offset - io::kSerialPort.base == 4 ? 0x00000005 : 0;
    if (io::kRamSize.Holds(offset))
        return memoryControl_.ramSize();
    if (io::kInterruptController.Holds(offset))
        return interrupts_.Read(offset - io::kInterruptController.base);
    if (io::kDma.Holds(offset))
        return dma_.Read(offset - io::kDma.base);
    if (io::kTimers.Holds(offset))
        return timers_.Read(offset - io::kTimers.base, Clock());
    if (io::kCdrom.Holds(offset))
        return cdrom_.Read(offset - io::kCdrom.base);
    if (io::kGpu.Holds(offset)) {
        if (offset - io::kGpu.base < 4)
            return gpu_.ReadData();
        return ReadGpuStatus(offset - io::kGpu.base);
    }
    if (io::kMdec.Holds(offset)) // no MDEC: its data-out FIFO empty, waiting for a command
        return offset - io::kMdec.base < 4 ? 0 : 0x80040000;
    if (io::kSpu.Holds(offset))
        return spu_.Read(offset - io::kSpu.base, size);
    // A port that no device claims reads as open bus; it is not a bus error.
    return OpenBus(size);
}

std::uint32_t Bus::ReadGpuStatus(std::uint32_t offset) const {
    const std::uint64_t clock = Clock();
    const bool pal = gpu_.display().pal();
    // Lines are counted from the last VBlank that Tick handled. When interlaced, the odd bit
    // follows the frame number instead of the line.
    const std::uint64_t line = (clock - frameStartClock_) / LineClocks(pal);
    const bool odd = gpu_.display().interlaced() ? (frames_ & 1) != 0 : (line & 1) != 0;
    // Narrow reads get their own part of the word: offset 6 shifts by 16 and so yields the upper
    // half.
    return gpu_.ReadStatus(odd) >> ((offset & 3) * 8);
}

// The test for GP0 has to come before the plain GPU one, which would otherwise take its words too.
// The MDEC has no branch here, so its writes are ignored.
void Bus::WriteIo(std::uint32_t physical, int size, std::uint32_t value) {
    const std::uint32_t offset = physical - kIoBase;
    if (io::kMemoryControl.Holds(offset))
        memoryControl_.Write(offset - io::kMemoryControl.base, value);
    else if (io::kPadPort.Holds(offset))
        padPort_.Write(offset - io::kPadPort.base, value);
    else if (io::kRamSize.Holds(offset))
        memoryControl_.SetRamSize(value);
    else if (io::kInterruptController.Holds(offset))
        interrupts_.Write(offset - io::kInterruptController.base, value);
    else if (io::kDma.Holds(offset))
        dma_.Write(offset - io::kDma.base, value);
    else if (io::kTimers.Holds(offset))
        timers_.Write(offset - io::kTimers.base, value, Clock());
    else if (io::kCdrom.Holds(offset))
        cdrom_.Write(offset - io::kCdrom.base, static_cast<std::uint8_t>(value), Clock());
    else if (io::kGpu.Holds(offset) && offset - io::kGpu.base < 4)
        gpu_.WriteGp0(value);
    else if (io::kGpu.Holds(offset))
        gpu_.WriteGp1(value, cpu_->instructions(), frames_);
    else if (io::kSpu.Holds(offset))
        spu_.Write(offset - io::kSpu.base, size, value);
}

void Bus::Tick() {
    const std::uint64_t clock = Clock();
    // A late Tick makes up for each VBlank it missed. Times are taken from when the VBlank was
    // due, not from the clock now: due at 1000 and noticed at 1010, the frame still starts at
    // 1000, so no drift builds up.
    while (clock >= nextVblankClock_) {
        ++frames_;
        frameStartClock_ = nextVblankClock_;
        nextVblankClock_ += FrameClocks(gpu_.display().pal());
        RaiseInterrupt(Irq::VBlank);
        gpu_.StartFrame();
    }
    timers_.Tick(clock);
    if (cdrom_.Tick(clock))
        RaiseInterrupt(Irq::Cdrom);
}

namespace {

/// The first instruction count whose clock reaches `clock`.
std::uint64_t InstructionsAtClock(std::uint64_t clock) {
    // Rounds up: clock 7 gives 3 + 1 = 4 instructions, whose clock is 8, while clock 8 gives
    // exactly 4.
    return clock / kClocksPerInstruction + (clock % kClocksPerInstruction != 0);
}

} // namespace

// The comparison is strict because the Tick at the VBlank's own instruction count already raises
// it.
bool Bus::QuietTickAt(std::uint64_t instructions) const {
    return !timers_.IrqArmed() && cdrom_.Idle() &&
           instructions < InstructionsAtClock(nextVblankClock_);
}

std::uint64_t Bus::QuietTicksAfter(std::uint64_t instructions, std::uint64_t step,
                                   std::uint64_t most) const {
    // Besides ruling out armed timers and a busy drive, this ensures that the first Tick falls
    // before the VBlank, so the subtraction below cannot wrap.
    if (step == 0 || !QuietTickAt(instructions + step))
        return 0;
    // Tick k is quiet while its clock stays short of the next VBlank.
    const std::uint64_t vblankAt = InstructionsAtClock(nextVblankClock_);
    // At instruction 100 with step 10 and the VBlank at 130, (130 - 100 - 1) / 10 = 2: the Ticks
    // at 110 and 120 are quiet, the one at 130 is not.
    return std::min(most, (vblankAt - instructions - 1) / step);
}

std::uint64_t Bus::InstructionsToNextEvent() const {
    // Often enough for the CD-ROM's answers and the counters: about once a line.
    return LineClocks(gpu_.display().pal()) / kClocksPerInstruction;
}

} // namespace kestrin::emu
