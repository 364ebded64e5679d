#pragma once

#include <array>
#include <cstdint>

#include "emu/tripwire.h"

namespace kestrin::emu {

class Cdrom;
class Gpu;
class InterruptController;

/// The DMA controller at 1F801080h: seven channels of address (MADR), block (BCR) and control
/// (CHCR), then the priority (DPCR) and interrupt (DICR) registers. A transfer runs whole the
/// moment CHCR starts it: the CD-ROM's sectors into RAM, display lists and blocks to and from the
/// GPU, the ordering table clear; the others complete without moving data.
class Dma {
public:
    /// `ram` is the 2 MB of main RAM.
    Dma(std::uint8_t* ram, Gpu& gpu, Cdrom& cdrom, InterruptController& interrupts)
        : ram_(ram), gpu_(&gpu), cdrom_(&cdrom), interrupts_(&interrupts) {}
    /// Works on these from now on: a copied machine's own RAM and devices.
    void Rebind(std::uint8_t* ram, Gpu& gpu, Cdrom& cdrom, InterruptController& interrupts) {
        ram_ = ram;
        gpu_ = &gpu;
        cdrom_ = &cdrom;
        interrupts_ = &interrupts;
    }
    /// Reports every RAM word a transfer reads or writes to `wire` (nullptr: none).
    void SetTripwire(Tripwire* wire) { tripwire_ = wire; }

    /// `offset` from the controller's base: channel n at n * 10h, DPCR at 70h, DICR at 74h.
    std::uint32_t Read(std::uint32_t offset) const;
    void Write(std::uint32_t offset, std::uint32_t value);

    /// The most words one GPU transfer moves (a display list counts its headers too); a
    /// transfer that would move more is cut and the GPU told why.
    static constexpr std::uint64_t kTransferWordLimit = std::uint64_t{1} << 22;

private:
    void Run(int channel);
    void RunDisplayList(std::uint32_t address);
    void RunGpuBlock(std::uint32_t address, std::uint32_t words, bool toGpu, bool backwards);
    std::uint8_t* RamWord(std::uint32_t address) {
        if (tripwire_ != nullptr)
            tripwire_->TouchRam(address & 0x1FFFFC, 4);
        return ram_ + (address & 0x1FFFFC);
    }

    std::uint8_t* ram_;
    Gpu* gpu_;
    Cdrom* cdrom_;
    InterruptController* interrupts_;
    Tripwire* tripwire_ = nullptr;

    std::array<std::uint32_t, 7> address_{};
    std::array<std::uint32_t, 7> block_{};
    std::array<std::uint32_t, 7> control_{};
    std::uint32_t priority_ = 0x07654321;
    std::uint32_t interrupt_ = 0;
};

} // namespace kestrin::emu
