/*
 * Keeps the sound registers as an array of halfwords indexed by half the byte offset, with the
 * status computed from the control register on reading.
 */
#include "emu/spu.h"

namespace kestrin::emu {

namespace {

constexpr std::uint32_t kControl = 0x1AA; // SPUCNT
constexpr std::uint32_t kStatus = 0x1AE;  // SPUSTAT
constexpr std::uint16_t kStatusMode = 0x3F;

} // namespace

std::uint32_t Spu::Read(std::uint32_t offset, int size) const {
    if (offset == kStatus)
        return registers_[kControl / 2] & kStatusMode;
    const std::uint32_t index = offset / 2;
    return registers_[index] | (size == 4 ? registers_[index + 1] << 16 : 0);
}

void Spu::Write(std::uint32_t offset, int size, std::uint32_t value) {
    const std::uint32_t index = offset / 2;
    registers_[index] = static_cast<std::uint16_t>(value);
    // A word written at the last register keeps its low half; the high half would fall outside the
    // array.
    if (size == 4 && index + 1 < registers_.size())
        registers_[index + 1] = static_cast<std::uint16_t>(value >> 16);
}

} // namespace kestrin::emu
