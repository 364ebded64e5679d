#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrin {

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

/// The PlayStation's main RAM, where an executable's text, its cleared memory and its entry
/// point must lie: 2 MB.
inline constexpr std::uint32_t kMainRamSize = 2 * 1024 * 1024;

/// True when `bytes` start with the "PS-X EXE" signature: the one test of what an executable is.
bool HasExeSignature(std::span<const std::uint8_t> bytes);

/// What ReadExeHeader makes of a file: the header of an executable that can run, or why it
/// cannot.
struct ExeHeaderResult {
    std::optional<PsxExeHeader> header; ///< present when the executable can run
    std::string problem; ///< without a header, why: "its text runs past the end of the file"
};

/// Reads and checks a PS-X EXE held in `file` (the whole file): the signature, the text lying
/// within RAM and within the file, the load address and entry point within RAM. A text larger
/// than RAM is refused before the file's length is looked at, so a caller need read no more of
/// a file than kExeHeaderSize + kMainRamSize bytes.
ExeHeaderResult ReadExeHeader(std::span<const std::uint8_t> file);

} // namespace kestrin
