/*
 * Decodes a PS-X EXE header, then tests its fields in turn and returns a message for the first
 * test that fails. The fields are stored before they are tested, so a header refused for its
 * values is still filled in, while a bad signature or short header leaves it untouched.
 */
#include "emu/psx_exe.h"

#include <cstdio>
#include <cstring>

#include "base/little_endian.h"
#include "emu/bus.h"

namespace kestrin::emu {

namespace {

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

/// True when [address, address + size) lies in main RAM, through any of its segments.
bool InRam(std::uint32_t address, std::uint64_t size) {
    // The top three bits select the segment: 80010000h gives 4 and physical address 00010000h.
    const std::uint32_t segment = address >> 29;
    if (segment != 0 && segment != 4 && segment != 5)
        return false;
    const std::uint32_t physical = address & 0x1FFFFFFF;
    // The sum is 64-bit, so a large 32-bit size cannot wrap it. The end is exclusive: 1FF800h +
    // 800h = 200000h still fits.
    return physical + size <= kRamSize;
}

} // namespace

std::optional<std::string> ReadExeHeader(std::span<const std::uint8_t> file, PsxExeHeader& header) {
    if (file.size() < 8 || std::memcmp(file.data(), "PS-X EXE", 8) != 0)
        return "it is not a PS-X executable (no \"PS-X EXE\" signature)";
    if (file.size() < kExeHeaderSize)
        return "its header is cut short (" + std::to_string(file.size()) +
               " bytes, a PS-X EXE header has 2048)";
    auto field = [&](std::size_t at) {
        return static_cast<std::uint32_t>(LoadLittleEndian(file.data() + at, 4));
    };
    header.pc = field(0x10);
    header.gp = field(0x14);
    header.textAddress = field(0x18);
    header.textSize = field(0x1C);
    header.bssAddress = field(0x28);
    header.bssSize = field(0x2C);
    header.stackBase = field(0x30);
    header.stackOffset = field(0x34);
    // Before the file's length: a text larger than RAM cannot run however complete the file is,
    // and a caller need not read more of the file than RAM holds.
    if (header.textSize > kRamSize)
        return "its text (" + std::to_string(header.textSize) +
               " bytes by its header) does not fit in the 2 MB of RAM (" +
               std::to_string(kRamSize) + " bytes)";
    // This subtraction cannot wrap, because files shorter than the header have already been
    // refused.
    if (header.textSize > file.size() - kExeHeaderSize)
        return "its text (" + std::to_string(header.textSize) +
               " bytes by its header) runs past the end of the file (" +
               std::to_string(file.size() - kExeHeaderSize) + " bytes follow the header)";
    if (!InRam(header.textAddress, header.textSize))
        return "its text would load at " + Hex(header.textAddress) + ", " +
               std::to_string(header.textSize) + " bytes, outside the 2 MB of RAM";
    // The entry point need not lie within the text, only be a word-aligned address in RAM.
    if ((header.pc & 3) != 0 || !InRam(header.pc, 4))
        return "its entry point " + Hex(header.pc) + " is not an instruction in RAM";
    // With a size of zero there is nothing to clear, so the address is not checked.
    if (header.bssSize != 0 && !InRam(header.bssAddress, header.bssSize))
        return "the memory it asks to clear (" + Hex(header.bssAddress) + ", " +
               std::to_string(header.bssSize) + " bytes) lies outside RAM";
    return std::nullopt;
}

} // namespace kestrin::emu
