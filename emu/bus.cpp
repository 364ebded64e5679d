#include "emu/bus.h"

#include <cstring>

#include "emu/cpu.h"

namespace kestrin::emu {

namespace {

// The GPU's standards in CPU cycles: NTSC has 263 lines of 3413 video cycles at 53.69 MHz,
// PAL 314 lines of 3406 at 53.22 MHz.
constexpr std::uint64_t kNtscLineClocks = 2153;
constexpr std::uint64_t kPalLineClocks = 2167;
constexpr std::uint64_t kNtscLines = 263;
constexpr std::uint64_t kPalLines = 314;

constexpr std::uint32_t kIoBase = 0x1F801000;

std::uint64_t LineClocks(bool pal) {
    return pal ? kPalLineClocks : kNtscLineClocks;
}

std::uint64_t FrameClocks(bool pal) {
    return pal ? kPalLineClocks * kPalLines : kNtscLineClocks * kNtscLines;
}

} // namespace

Bus::Bus(Cpu& cpu, SectorSource* disc)
    : cpu_(cpu), ram_(kRamSize, 0), bios_(kBiosSize, 0), cdrom_(disc) {
    nextVblankClock_ = FrameClocks(false);
}

std::uint64_t Bus::Clock() const {
    return cpu_.instructions() * kClocksPerInstruction;
}

std::uint8_t* Bus::RamAt(std::uint32_t address) {
    const std::uint32_t physical = PhysicalAddress(address);
    if (physical < kRamWindow)
        return ram_.data() + (physical & (kRamSize - 1));
    return nullptr;
}

std::uint32_t Bus::Peek32(std::uint32_t address) const {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(Peek8(address + static_cast<std::uint32_t>(i)))
                 << (8 * i);
    return value;
}

std::uint8_t Bus::Peek8(std::uint32_t address) const {
    const std::uint32_t physical = PhysicalAddress(address);
    if (physical < kRamWindow)
        return ram_[physical & (kRamSize - 1)];
    if (physical >= kScratchpadBase && physical < kScratchpadBase + kScratchpadSize)
        return scratchpad_[physical - kScratchpadBase];
    if (physical >= kBiosBase && physical < kBiosBase + kBiosSize)
        return bios_[physical - kBiosBase];
    return 0;
}

void Bus::Poke32(std::uint32_t address, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        Poke8(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(value >> (8 * i)));
}

void Bus::Poke8(std::uint32_t address, std::uint8_t value) {
    const std::uint32_t physical = PhysicalAddress(address);
    if (physical < kRamWindow)
        ram_[physical & (kRamSize - 1)] = value;
    else if (physical >= kScratchpadBase && physical < kScratchpadBase + kScratchpadSize)
        scratchpad_[physical - kScratchpadBase] = value;
}

bool Bus::Read(std::uint32_t physical, int size, std::uint32_t& value) {
    if (physical >= kScratchpadBase && physical < kScratchpadBase + kScratchpadSize) {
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
    if (physical >= kIoBase && physical < 0x1F803000) {
        value = ReadIo(physical, size);
        return true;
    }
    if (physical >= 0x1F000000 && physical < 0x1F800000) {
        value = size == 4 ? 0xFFFFFFFF : size == 2 ? 0xFFFF : 0xFF; // no expansion ROM
        return true;
    }
    if (physical == 0xFFFE0130) {
        value = cacheControl_;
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
    if (physical >= kIoBase && physical < 0x1F803000) {
        WriteIo(physical, size, value);
        return true;
    }
    if ((physical >= 0x1F000000 && physical < 0x1F800000) ||
        (physical >= kBiosBase && physical < kBiosBase + kBiosSize))
        return true; // ROMs ignore writes
    if (physical == 0xFFFE0130) {
        cacheControl_ = value;
        return true;
    }
    return false;
}

void Bus::RaiseInterrupt(Irq irq) {
    interruptStatus_ |= 1u << static_cast<int>(irq);
    UpdateInterruptLine();
}

void Bus::AcknowledgeInterrupt(Irq irq) {
    interruptStatus_ &= ~(1u << static_cast<int>(irq));
    UpdateInterruptLine();
}

void Bus::UpdateInterruptLine() {
    cpu_.SetInterruptLine((interruptStatus_ & interruptMask_ & 0x7FF) != 0);
}

std::uint32_t Bus::ReadIo(std::uint32_t physical, int size) {
    const std::uint32_t offset = physical - kIoBase;
    const std::uint32_t aligned = offset & ~3u;
    const std::uint32_t shift = (offset & 3) * 8;
    auto part = [&](std::uint32_t word) { return word >> shift; };
    if (offset < 0x24)
        return part(memoryControl_[aligned / 4]);
    if (offset >= 0x40 && offset < 0x50) {
        // The controller port: nothing answers, so every byte reads FFh and it is always ready.
        switch (offset) {
        case 0x40:
            return size == 1 ? 0xFF : 0xFFFFFFFF;
        case 0x44:
            return 0x00000007; // ready to send, receive FIFO not empty, sent
        case 0x48:
            return controllerMode_;
        case 0x4A:
            return controllerControl_;
        case 0x4E:
            return controllerBaud_;
        default:
            return 0;
        }
    }
    if (offset >= 0x50 && offset < 0x60)
        return offset == 0x54 ? 0x00000005 : 0;
    if (aligned == 0x60)
        return ramSize_;
    if (aligned == 0x70)
        return part(interruptStatus_);
    if (aligned == 0x74)
        return part(interruptMask_);
    if (offset >= 0x80 && offset < 0x100) {
        const std::uint32_t channel = (aligned - 0x80) / 0x10;
        if (channel == 7)
            return part(aligned == 0xF0 ? dmaPriority_ : aligned == 0xF4 ? dmaInterrupt_ : 0);
        switch (aligned & 0xF) {
        case 0:
            return part(dmaAddress_[channel]);
        case 4:
            return part(dmaBlock_[channel]);
        case 8:
            return part(dmaControl_[channel]);
        default:
            return 0;
        }
    }
    if (offset >= 0x100 && offset < 0x130)
        return ReadCounter(static_cast<int>((offset - 0x100) / 0x10),
                           static_cast<int>((offset & 0xF) / 4));
    if (offset >= 0x800 && offset < 0x804)
        return cdrom_.Read(offset - 0x800);
    if (aligned == 0x810)
        return gpu_.ReadData();
    if (aligned == 0x814) {
        const std::uint64_t clock = Clock();
        const bool pal = gpu_.display().pal();
        const std::uint64_t line = (clock - frameStartClock_) / LineClocks(pal);
        const bool odd = gpu_.display().interlaced() ? (frames_ & 1) != 0 : (line & 1) != 0;
        return part(gpu_.ReadStatus(odd));
    }
    if (aligned == 0x820)
        return 0;
    if (aligned == 0x824)
        return 0x80040000; // MDEC: data-out FIFO empty, waiting for a command
    if (offset >= 0xC00 && offset < 0xE00) {
        const std::uint32_t index = (offset - 0xC00) / 2;
        if (offset == 0xDAE) // SPUSTAT follows SPUCNT's mode bits
            return spu_[(0xDAA - 0xC00) / 2] & 0x3F;
        const std::uint32_t value = spu_[index] | (size == 4 ? spu_[index + 1] << 16 : 0);
        return value;
    }
    return size == 4 ? 0xFFFFFFFF : size == 2 ? 0xFFFF : 0xFF;
}

void Bus::WriteIo(std::uint32_t physical, int size, std::uint32_t value) {
    const std::uint32_t offset = physical - kIoBase;
    const std::uint32_t aligned = offset & ~3u;
    if (offset < 0x24) {
        memoryControl_[aligned / 4] = value;
        return;
    }
    if (offset >= 0x40 && offset < 0x50) {
        if (offset == 0x48)
            controllerMode_ = value & 0xFFFF;
        else if (offset == 0x4A)
            controllerControl_ = value & 0xFFFF;
        else if (offset == 0x4E)
            controllerBaud_ = value & 0xFFFF;
        return;
    }
    if (aligned == 0x60) {
        ramSize_ = value;
        return;
    }
    if (aligned == 0x70) {
        interruptStatus_ &= value; // writing 0 acknowledges
        UpdateInterruptLine();
        return;
    }
    if (aligned == 0x74) {
        interruptMask_ = value & 0x7FF;
        UpdateInterruptLine();
        return;
    }
    if (offset >= 0x80 && offset < 0x100) {
        WriteDma(aligned - 0x80, value);
        return;
    }
    if (offset >= 0x100 && offset < 0x130) {
        WriteCounter(static_cast<int>((offset - 0x100) / 0x10),
                     static_cast<int>((offset & 0xF) / 4), value);
        return;
    }
    if (offset >= 0x800 && offset < 0x804) {
        cdrom_.Write(offset - 0x800, static_cast<std::uint8_t>(value), Clock());
        return;
    }
    if (aligned == 0x810) {
        gpu_.WriteGp0(value);
        return;
    }
    if (aligned == 0x814) {
        gpu_.WriteGp1(value, cpu_.instructions(), frames_);
        return;
    }
    if (offset >= 0xC00 && offset < 0xE00) {
        const std::uint32_t index = (offset - 0xC00) / 2;
        spu_[index] = static_cast<std::uint16_t>(value);
        if (size == 4 && index + 1 < spu_.size())
            spu_[index + 1] = static_cast<std::uint16_t>(value >> 16);
        return;
    }
    (void)size;
}

void Bus::WriteDma(std::uint32_t offset, std::uint32_t value) {
    const std::uint32_t channel = offset / 0x10;
    if (channel == 7) {
        if (offset == 0x70) {
            dmaPriority_ = value;
        } else if (offset == 0x74) {
            // Bits 24..30 are acknowledged by writing 1; bit 31 follows the others.
            const std::uint32_t flags = (dmaInterrupt_ & ~value) & 0x7F000000;
            dmaInterrupt_ = (value & 0x00FF803F) | flags;
            const bool master = (dmaInterrupt_ & (1u << 15)) ||
                                ((dmaInterrupt_ & (1u << 23)) &&
                                 ((dmaInterrupt_ >> 16) & (dmaInterrupt_ >> 24) & 0x7F));
            if (master)
                dmaInterrupt_ |= 1u << 31;
        }
        return;
    }
    switch (offset & 0xF) {
    case 0:
        dmaAddress_[channel] = value & 0xFFFFFF;
        break;
    case 4:
        dmaBlock_[channel] = value;
        break;
    case 8:
        dmaControl_[channel] = value;
        if (value & (1u << 24))
            RunDma(static_cast<int>(channel));
        break;
    default:
        break;
    }
}

void Bus::RunDma(int channel) {
    const std::uint32_t control = dmaControl_[channel];
    const std::uint32_t sync = (control >> 9) & 3;
    const bool backwards = (control & 2) != 0;
    std::uint32_t address = dmaAddress_[channel] & 0x1FFFFC;
    std::uint32_t words = sync == 0 ? (dmaBlock_[channel] & 0xFFFF)
                                    : (dmaBlock_[channel] & 0xFFFF) * (dmaBlock_[channel] >> 16);
    if (words == 0)
        words = 0x10000;
    auto ramWord = [&](std::uint32_t at) -> std::uint8_t* { return ram_.data() + (at & 0x1FFFFC); };
    if (channel == 6) {
        // Ordering table clear: each entry points at the one before it; the first ends the list.
        for (std::uint32_t i = 0; i < words; ++i) {
            const std::uint32_t entry = i + 1 == words ? 0x00FFFFFF : ((address - 4) & 0x1FFFFC);
            std::memcpy(ramWord(address), &entry, 4);
            address -= 4;
        }
    } else if (channel == 3) {
        for (std::uint32_t i = 0; i < words; ++i) {
            const std::uint32_t word = cdrom_.ReadDataWord();
            std::memcpy(ramWord(address), &word, 4);
            address += backwards ? -4u : 4u;
        }
    } else if (channel == 2 && sync == 2) {
        // A display list: its packets go to GP0, followed for as long as the list is sane.
        for (std::uint32_t packets = 0; packets < 0x40000 && (address & 0x800000) == 0; ++packets) {
            std::uint32_t header;
            std::memcpy(&header, ramWord(address), 4);
            const std::uint32_t count = header >> 24;
            for (std::uint32_t i = 1; i <= count; ++i) {
                std::uint32_t word;
                std::memcpy(&word, ramWord(address + 4 * i), 4);
                gpu_.WriteGp0(word);
            }
            if ((header & 0xFFFFFF) == 0xFFFFFF)
                break;
            address = header & 0x1FFFFC;
        }
    } else if (channel == 2 && (control & 1)) {
        for (std::uint32_t i = 0; i < words; ++i) {
            std::uint32_t word;
            std::memcpy(&word, ramWord(address), 4);
            gpu_.WriteGp0(word);
            address += 4;
        }
    }
    // Everything else (MDEC, SPU, VRAM reads, the expansion port) completes without moving data.
    dmaControl_[channel] &= ~((1u << 24) | (1u << 28));
    if (dmaInterrupt_ & (1u << (16 + channel))) {
        dmaInterrupt_ |= 1u << (24 + channel);
        if (dmaInterrupt_ & (1u << 23)) {
            dmaInterrupt_ |= 1u << 31;
            RaiseInterrupt(Irq::Dma);
        }
    }
}

std::uint64_t Bus::CounterTicks(int index, std::uint64_t clock) const {
    const RootCounter& counter = counters_[index];
    const std::uint64_t elapsed = clock - counter.baseClock;
    const std::uint32_t source = (counter.mode >> 8) & 3;
    const bool pal = gpu_.display().pal();
    switch (index) {
    case 0:
        if (source & 1) // the dot clock: 53 MHz divided by the width's divider
        {
            const int width = gpu_.display().width();
            const std::uint64_t divider = width == 256   ? 10
                                          : width == 320 ? 8
                                          : width == 368 ? 7
                                          : width == 512 ? 5
                                                         : 4;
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

std::uint32_t Bus::ReadCounter(int index, int reg) {
    if (index < 0 || index > 2)
        return 0;
    RootCounter& counter = counters_[index];
    const std::uint64_t total = counter.baseValue + CounterTicks(index, Clock());
    const bool resetAtTarget = (counter.mode & 0x08) != 0;
    const std::uint64_t period = resetAtTarget ? std::uint64_t{counter.target} + 1 : 0x10000;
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
        counter.baseClock = Clock();
        counter.ticksSeen = 0;
        return mode;
    }
    case 2:
        return counter.target;
    default:
        return 0;
    }
}

void Bus::WriteCounter(int index, int reg, std::uint32_t value) {
    if (index < 0 || index > 2)
        return;
    RootCounter& counter = counters_[index];
    switch (reg) {
    case 0:
        counter.baseValue = value & 0xFFFF;
        counter.baseClock = Clock();
        counter.ticksSeen = 0;
        break;
    case 1:
        counter.mode = value & 0x3FF;
        counter.baseValue = 0;
        counter.baseClock = Clock();
        counter.ticksSeen = 0;
        counter.fired = false;
        break;
    case 2:
        counter.target = value & 0xFFFF;
        break;
    default:
        break;
    }
}

void Bus::CheckCounterInterrupts() {
    for (int index = 0; index < 3; ++index) {
        RootCounter& counter = counters_[index];
        const bool atTarget = (counter.mode & 0x10) != 0;
        const bool atWrap = (counter.mode & 0x20) != 0;
        if (!atTarget && !atWrap)
            continue;
        if (counter.fired && !(counter.mode & 0x40))
            continue; // one-shot
        const std::uint64_t ticks = CounterTicks(index, Clock());
        const bool resetAtTarget = (counter.mode & 0x08) != 0;
        const std::uint64_t period = resetAtTarget ? std::uint64_t{counter.target} + 1 : 0x10000;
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
        if (events > 0) {
            counter.fired = true;
            RaiseInterrupt(static_cast<Irq>(static_cast<int>(Irq::Timer0) + index));
        }
    }
}

void Bus::Tick() {
    const std::uint64_t clock = Clock();
    while (clock >= nextVblankClock_) {
        ++frames_;
        frameStartClock_ = nextVblankClock_;
        nextVblankClock_ += FrameClocks(gpu_.display().pal());
        RaiseInterrupt(Irq::VBlank);
    }
    CheckCounterInterrupts();
    if (cdrom_.Tick(clock))
        RaiseInterrupt(Irq::Cdrom);
}

std::uint64_t Bus::InstructionsToNextEvent() const {
    // Often enough for the CD-ROM's answers and the counters: about once a line.
    return LineClocks(gpu_.display().pal()) / kClocksPerInstruction;
}

} // namespace kestrin::emu
