#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrin::emu {

/// The fields of a PS-X EXE header that say where its code goes and how it starts.
struct PsxExeHeader {
    std::uint32_t pc = 0;          ///< 0x10: entry point
    std::uint32_t gp = 0;          ///< 0x14: global pointer
    std::uint32_t textAddress = 0; ///< 0x18: where the text goes in RAM
    std::uint32_t textSize = 0;    ///< 0x1C: its size; the text follows the 2 KB header
    std::uint32_t bssAddress = 0;  ///< 0x28: memory to clear before the start
    std::uint32_t bssSize = 0;     ///< 0x2C
    std::uint32_t stackBase = 0;   ///< 0x30: 0 for the BIOS's default stack
    std::uint32_t stackOffset = 0; ///< 0x34
};

/// Where a PS-X EXE's text starts in its file.
inline constexpr std::size_t kExeHeaderSize = 0x800;

/// Reads and checks a PS-X EXE held in `file` (the whole file): the signature, the text lying
/// within RAM and within the file, the load address and entry point within RAM. Returns the reason
/// it cannot run ("its text runs past the end of the file"), or nothing when it can.
std::optional<std::string> ReadExeHeader(std::span<const std::uint8_t> file, PsxExeHeader& header);

} // namespace kestrin::emu
