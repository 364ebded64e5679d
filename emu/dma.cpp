/*
 * Emulates the DMA controller's registers and moves the data itself. A control write with the
 * start bit makes Write call Run, which picks the kind of transfer by channel, finishes it before
 * returning, clears the start bits and then updates the interrupt flags. Transfers reach RAM
 * through RamWord, which wraps addresses into the 2 MB and tells the tripwire. GPU transfers also
 * stop at a word limit or when the GPU's work for the frame is spent, so a looping list cannot
 * hang the emulator.
 */
#include "emu/dma.h"

#include <cstring>
#include <string>

#include "base/hex.h"
#include "emu/cdrom.h"
#include "emu/gpu.h"
#include "emu/interrupt_controller.h"

namespace kestrin::emu {

namespace {

// The registers of a channel, and the controller's own after the seventh.
constexpr std::uint32_t kAddress = 0x0;
constexpr std::uint32_t kBlock = 0x4;
constexpr std::uint32_t kControl = 0x8;
constexpr std::uint32_t kPriority = 0x70;
constexpr std::uint32_t kInterrupt = 0x74;
// 70h / 10h. The register arrays hold channels 0 to 6, so this value must be dealt with before
// they are indexed.
constexpr std::uint32_t kControllerChannel = 7;

enum Channel { kCdromChannel = 3, kGpuChannel = 2, kOrderingTableChannel = 6 };

constexpr std::uint32_t kControlStart = 1u << 24;
constexpr std::uint32_t kControlTrigger = 1u << 28;

} // namespace

// Serves narrow reads by shifting the addressed byte to the bottom: offset 76h gives DICR >> 16.
// The bits above are not masked off. `offset` must be below 80h.
std::uint32_t Dma::Read(std::uint32_t offset) const {
    const std::uint32_t aligned = offset & ~3u;
    const std::uint32_t shift = (offset & 3) * 8;
    const std::uint32_t channel = aligned / 0x10;
    if (channel == kControllerChannel)
        return (aligned == kPriority ? priority_ : aligned == kInterrupt ? interrupt_ : 0) >> shift;
    switch (aligned & 0xF) {
    case kAddress:
        return address_[channel] >> shift;
    case kBlock:
        return block_[channel] >> shift;
    case kControl:
        return control_[channel] >> shift;
    default:
        return 0;
    }
}

void Dma::Write(std::uint32_t offset, std::uint32_t value) {
    offset &= ~3u;
    const std::uint32_t channel = offset / 0x10;
    if (channel == kControllerChannel) {
        if (offset == kPriority) {
            priority_ = value;
        } else if (offset == kInterrupt) {
            // Bits 24..30 are acknowledged by writing 1; bit 31 follows the others.
            const std::uint32_t flags = (interrupt_ & ~value) & 0x7F000000;
            // Bit 31 is left out here and worked out afresh below. With flags 05000000h, writing
            // 04000000h leaves 01000000h.
            interrupt_ = (value & 0x00FF803F) | flags;
            // Bit 15 forces the master flag. Otherwise it takes bit 23 and a channel with both its
            // enable bit (16..22) and its flag (24..30) set.
            const bool master =
                (interrupt_ & (1u << 15)) ||
                ((interrupt_ & (1u << 23)) && ((interrupt_ >> 16) & (interrupt_ >> 24) & 0x7F));
            if (master)
                interrupt_ |= 1u << 31;
        }
        return;
    }
    switch (offset & 0xF) {
    case kAddress:
        address_[channel] = value & 0xFFFFFF;
        break;
    case kBlock:
        block_[channel] = value;
        break;
    case kControl:
        control_[channel] = value;
        // Run takes its settings from the arrays, so control must be stored first, and the game
        // must have written address and block before this.
        if (value & kControlStart)
            Run(static_cast<int>(channel));
        break;
    default:
        break;
    }
}

void Dma::RunDisplayList(std::uint32_t address) {
    // Each node: a header with its word count in bits 24..31 and the next node's address below,
    // then the words for GP0. A next address with bit 23 set ends the list. A list that loops
    // or runs on, or comes when the frame's GPU work is spent, is cut with its reason.
    const std::uint32_t start = address;
    std::uint64_t words = 0;
    for (;;) {
        if (words >= kTransferWordLimit) {
            gpu_->CutTransfer("the GPU display list at " + Hex(start) + " ran past " +
                              std::to_string(kTransferWordLimit) +
                              " words: it loops or has no end");
            return;
        }
        if (gpu_->FrameWorkSpent()) {
            gpu_->CutTransfer("the GPU display list at " + Hex(start) +
                              " came after the frame's GPU work was spent");
            return;
        }
        std::uint32_t header;
        std::memcpy(&header, RamWord(address), 4);
        const std::uint32_t count = header >> 24;
        for (std::uint32_t i = 1; i <= count; ++i) {
            std::uint32_t word;
            std::memcpy(&word, RamWord(address + 4 * i), 4);
            gpu_->WriteGp0(word);
        }
        // Counting the header lets a loop of empty nodes reach the limit too. The limit is tested
        // between nodes, so the last node may overrun it by up to 255 words.
        words += count + 1;
        if (header & 0x800000)
            return;
        address = header & 0x1FFFFC;
    }
}

void Dma::RunGpuBlock(std::uint32_t address, std::uint32_t words, bool toGpu, bool backwards) {
    for (std::uint32_t i = 0; i < words; ++i) {
        // Tested per word, because WriteGp0 and ReadData themselves add to the frame's work.
        if (i >= kTransferWordLimit || gpu_->FrameWorkSpent()) {
            gpu_->CutTransfer(
                "a GPU block transfer at " + Hex(address) + " of " + std::to_string(words) +
                " words was cut after " + std::to_string(i) +
                (i >= kTransferWordLimit ? " words" : ": the frame's GPU work was spent"));
            return;
        }
        std::uint32_t word;
        if (toGpu) {
            std::memcpy(&word, RamWord(address), 4);
            gpu_->WriteGp0(word);
        } else {
            word = gpu_->ReadData();
            std::memcpy(RamWord(address), &word, 4);
        }
        // Adding -4u wraps around, which steps back one word. Stepping back from 0 continues at
        // 1FFFFCh, as RamWord masks the address.
        address += backwards ? -4u : 4u;
    }
}

void Dma::Run(int channel) {
    const std::uint32_t control = control_[channel];
    const std::uint32_t sync = (control >> 9) & 3;
    const bool backwards = (control & 2) != 0;
    std::uint32_t address = address_[channel] & 0x1FFFFC;
    // Sync 0 takes the low half as the word count; the others multiply block size by block count,
    // so 00080010h is 16 * 8 = 128 words. A zero result runs as 65536 words. Display lists ignore
    // the count.
    std::uint32_t words = sync == 0 ? (block_[channel] & 0xFFFF)
                                    : (block_[channel] & 0xFFFF) * (block_[channel] >> 16);
    if (words == 0)
        words = 0x10000;
    if (channel == kOrderingTableChannel) {
        // Ordering table clear: each entry points at the one before it; the first ends the list.
        for (std::uint32_t i = 0; i < words; ++i) {
            // From 1000h with 3 words: 1000h gets FFCh, FFCh gets FF8h and FF8h gets the end mark,
            // whose bit 23 is what stops RunDisplayList. This channel runs downwards whatever the
            // direction bit says.
            const std::uint32_t entry = i + 1 == words ? 0x00FFFFFF : ((address - 4) & 0x1FFFFC);
            std::memcpy(RamWord(address), &entry, 4);
            address -= 4;
        }
    } else if (channel == kCdromChannel) {
        for (std::uint32_t i = 0; i < words; ++i) {
            const std::uint32_t word = cdrom_->ReadDataWord();
            std::memcpy(RamWord(address), &word, 4);
            address += backwards ? -4u : 4u;
        }
    } else if (channel == kGpuChannel && sync == 2) {
        RunDisplayList(address);
    } else if (channel == kGpuChannel) {
        RunGpuBlock(address, words, (control & 1) != 0, backwards);
    }
    // Everything else (MDEC, SPU, the expansion port) completes without moving data.
    control_[channel] &= ~(kControlStart | kControlTrigger);
    // The channel's flag is set if its own enable bit is; the CPU interrupt also needs bit 23. For
    // channel 2 these are bit 18 for the enable and bit 26 for the flag.
    if (interrupt_ & (1u << (16 + channel))) {
        interrupt_ |= 1u << (24 + channel);
        if (interrupt_ & (1u << 23)) {
            interrupt_ |= 1u << 31;
            interrupts_->Raise(Irq::Dma);
        }
    }
}

} // namespace kestrin::emu
