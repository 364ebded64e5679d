/*
 * Dispatches on the register offset alone: three registers are stored as 16 bits and read back,
 * while data and status reads return constants, so writes to those two change nothing.
 */
#include "emu/pad_port.h"

namespace kestrin::emu {

namespace {

constexpr std::uint32_t kData = 0x0;
constexpr std::uint32_t kStatus = 0x4;
constexpr std::uint32_t kMode = 0x8;
constexpr std::uint32_t kControl = 0xA;
constexpr std::uint32_t kBaud = 0xE;

constexpr std::uint32_t kStatusReady = 0x00000007; // ready to send, receive FIFO not empty, sent

} // namespace

std::uint32_t PadPort::Read(std::uint32_t offset, int size) const {
    switch (offset) {
    case kData:
        // Any size but 1 gets the full 32 bits set, so a 2-byte read returns FFFFFFFFh too.
        return size == 1 ? 0xFF : 0xFFFFFFFF;
    case kStatus:
        return kStatusReady;
    case kMode:
        return mode_;
    case kControl:
        return control_;
    case kBaud:
        return baud_;
    default:
        return 0;
    }
}

void PadPort::Write(std::uint32_t offset, std::uint32_t value) {
    if (offset == kMode)
        mode_ = value & 0xFFFF;
    else if (offset == kControl)
        control_ = value & 0xFFFF;
    else if (offset == kBaud)
        baud_ = value & 0xFFFF;
}

} // namespace kestrin::emu
