#pragma once

#include <cstdint>

namespace kestrin::emu {

/// The controller and memory card port at 1F801040h with nothing plugged in: every byte received
/// reads FFh and the port is always ready; its mode, control and baud registers keep what is
/// written.
class PadPort {
public:
    /// `offset` from the base: 0 data, 4 status, 8 mode, Ah control, Eh baud.
    std::uint32_t Read(std::uint32_t offset, int size) const;
    void Write(std::uint32_t offset, std::uint32_t value);

private:
    std::uint32_t mode_ = 0;
    std::uint32_t control_ = 0;
    std::uint32_t baud_ = 0;
};

} // namespace kestrin::emu
