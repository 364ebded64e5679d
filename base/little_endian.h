#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrin {

// Numbers as PlayStation files and CD images store them: least significant byte first.

/// The `size`-byte little-endian number at `at`.
inline std::uint64_t LoadLittleEndian(const std::uint8_t* at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return value;
}

/// Writes `value` as `size` little-endian bytes at `at`.
inline void StoreLittleEndian(std::uint8_t* at, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace kestrin
