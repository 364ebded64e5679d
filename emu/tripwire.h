#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "emu/memory_map.h"

namespace kestrin::emu {

class Cpu;

/// RAM bytes and disc sectors a run must not touch: the places another run of the same start
/// holds different bytes. The CPU (fetches, loads, stores), the BIOS's own accesses, DMA and the
/// disc's reads report each touch; the first one that falls on a watched place trips the wire,
/// which remembers the instruction it happened in. Everything before that instruction is the
/// same in both runs.
class Tripwire {
public:
    static constexpr std::uint64_t kNotTripped = std::numeric_limits<std::uint64_t>::max();

    /// Watches the RAM bytes [address, address + length) (virtual or physical; RAM's mirrors
    /// are one).
    void WatchRam(std::uint32_t address, std::uint32_t length);
    /// Watches sector `lba` of the disc (counted from the start of the data track).
    void WatchSector(std::uint32_t lba);
    /// Instructions are counted from `cpu`.
    void CountFrom(const Cpu& cpu) { cpu_ = &cpu; }

    /// A touch of `size` bytes of RAM at `physical` (an address in the RAM window). Cheap when the
    /// 4 KB page holds no watched byte.
    void TouchRam(std::uint32_t physical, std::uint32_t size) {
        const std::uint32_t at = physical & (kRamSize - 1);
        if (pages_[at >> kPageBits]) [[unlikely]]
            TouchBytes(at, size);
    }
    void TouchSector(std::uint32_t lba);

    bool tripped() const { return trippedAt_ != kNotTripped; }
    /// The instruction count when the wire tripped: the instruction that touched a watched place
    /// (or, between instructions, the last one run).
    std::uint64_t trippedAt() const { return trippedAt_; }

private:
    static constexpr int kPageBits = 12;
    void TouchBytes(std::uint32_t at, std::uint32_t size);
    void Trip();

    std::array<bool, (kRamSize >> kPageBits)> pages_{};
    std::vector<bool> bytes_ = std::vector<bool>(kRamSize);
    std::set<std::uint32_t> sectors_;
    const Cpu* cpu_ = nullptr;
    std::uint64_t trippedAt_ = kNotTripped;
};

} // namespace kestrin::emu
