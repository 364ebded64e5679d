#pragma once

#include <array>
#include <cstdint>

namespace kestrin::emu {

/// The sound chip's registers at 1F801C00h, as memory: what a program writes it reads back, and
/// SPUSTAT follows SPUCNT's mode bits, which is what start-up code waits for. It makes no sound.
class Spu {
public:
    /// `offset` from the base; a word access covers two registers.
    std::uint32_t Read(std::uint32_t offset, int size) const;
    void Write(std::uint32_t offset, int size, std::uint32_t value);

private:
    std::array<std::uint16_t, 512> registers_{};
};

} // namespace kestrin::emu
