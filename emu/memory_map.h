#pragma once

#include <cstdint>

#include "disc/psx_exe.h"

namespace kestrin::emu {

/// The PlayStation's main RAM: 2 MB, seen four times over in the first 8 MB of each segment.
inline constexpr std::uint32_t kRamSize = kMainRamSize;
inline constexpr std::uint32_t kRamWindow = 8 * 1024 * 1024;
inline constexpr std::uint32_t kScratchpadBase = 0x1F800000;
inline constexpr std::uint32_t kScratchpadSize = 1024;
inline constexpr std::uint32_t kBiosBase = 0x1FC00000;
inline constexpr std::uint32_t kBiosSize = 512 * 1024;

/// A device's registers: `size` bytes from `base`, an offset from kIoBase.
struct IoRegion {
    std::uint32_t base;
    std::uint32_t size;
    bool Holds(std::uint32_t offset) const { return offset - base < size; }
};

/// The I/O ports, 1F801000h..1F802FFFh, and each device's place in them: the memory map at a
/// glance. Ports no region holds read as all ones and ignore writes.
inline constexpr std::uint32_t kIoBase = 0x1F801000;
inline constexpr std::uint32_t kIoSize = 0x2000;

namespace io {
inline constexpr IoRegion kMemoryControl{0x000, 0x24}; ///< the delay and size registers
inline constexpr IoRegion kPadPort{0x040, 0x10};       ///< controllers and memory cards
inline constexpr IoRegion kSerialPort{0x050, 0x10};
inline constexpr IoRegion kRamSize{0x060, 4};
inline constexpr IoRegion kInterruptController{0x070, 8}; ///< I_STAT, I_MASK
inline constexpr IoRegion kDma{0x080, 0x80};              ///< seven channels, DPCR, DICR
inline constexpr IoRegion kTimers{0x100, 0x30};           ///< three root counters
inline constexpr IoRegion kCdrom{0x800, 4};
inline constexpr IoRegion kGpu{0x810, 8}; ///< GP0/GPUREAD, GP1/GPUSTAT
inline constexpr IoRegion kMdec{0x820, 8};
inline constexpr IoRegion kSpu{0xC00, 0x200};
} // namespace io

/// The expansion region 1 (a cartridge's ROM; none here) and the cache control register.
inline constexpr std::uint32_t kExpansion1Base = 0x1F000000;
inline constexpr std::uint32_t kExpansion1Size = 0x800000;
inline constexpr std::uint32_t kCacheControlAddress = 0xFFFE0130;

/// What a port reads as when nothing drives the bus: all ones, `size` bytes of them.
inline std::uint32_t OpenBus(int size) {
    return size == 4 ? 0xFFFFFFFF : size == 2 ? 0xFFFF : 0xFF;
}

} // namespace kestrin::emu
