#pragma once

#include <array>
#include <cstdint>

namespace kestrin::emu {

/// The memory control registers: the expansion and device delays at 1F801000h, RAM_SIZE at
/// 1F801060h and the cache control at FFFE0130h. They keep what the BIOS and games write; the
/// timings they set are not modelled.
class MemoryControl {
public:
    /// `offset` from 1F801000h, below 24h.
    std::uint32_t Read(std::uint32_t offset) const {
        return registers_[offset / 4] >> ((offset & 3) * 8);
    }
    void Write(std::uint32_t offset, std::uint32_t value) { registers_[offset / 4] = value; }

    std::uint32_t ramSize() const { return ramSize_; }
    void SetRamSize(std::uint32_t value) { ramSize_ = value; }
    std::uint32_t cacheControl() const { return cacheControl_; }
    void SetCacheControl(std::uint32_t value) { cacheControl_ = value; }

private:
    std::array<std::uint32_t, 9> registers_{};
    std::uint32_t ramSize_ = 0x00000B88;
    std::uint32_t cacheControl_ = 0;
};

} // namespace kestrin::emu
