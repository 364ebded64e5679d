/*
 * Decides whether a PS-X EXE held in memory can be loaded and started, and decodes its header if
 * so. ReadExeHeader stops at the first check that fails and returns its reason as text, so a
 * header comes back only when all have passed. The order matters: the length test makes the field
 * reads and a later subtraction valid.
 */
#include "disc/psx_exe.h"

#include <cstring>

#include "base/hex.h"
#include "base/little_endian.h"

namespace kestrin {

namespace {

constexpr char kExeSignature[] = "PS-X EXE";
// Leaves out the literal's closing NUL, which is not part of the compared signature.
constexpr std::size_t kExeSignatureLength = sizeof kExeSignature - 1;

/// True when [address, address + size) lies in main RAM, through any of its segments.
bool InRam(std::uint32_t address, std::uint64_t size) {
    // The top three bits pick the segment: 0x00010000 gives 0, 0x80010000 gives 4 and 0xA0010000
    // gives 5, all naming the same physical byte.
    const std::uint32_t segment = address >> 29;
    if (segment != 0 && segment != 4 && segment != 5)
        return false;
    const std::uint32_t physical = address & 0x1FFFFFFF;
    // The 64-bit `size` widens the sum, so it cannot wrap. At physical 0x10000, 0x1F0000 bytes
    // just fit.
    return physical + size <= kMainRamSize;
}

ExeHeaderResult CannotRun(std::string problem) {
    return {std::nullopt, std::move(problem)};
}

} // namespace

bool HasExeSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kExeSignatureLength &&
           std::memcmp(bytes.data(), kExeSignature, kExeSignatureLength) == 0;
}

ExeHeaderResult ReadExeHeader(std::span<const std::uint8_t> file) {
    if (!HasExeSignature(file))
        return CannotRun("it is not a PS-X executable (no \"PS-X EXE\" signature)");
    if (file.size() < kExeHeaderSize)
        return CannotRun("its header is cut short (" + std::to_string(file.size()) +
                         " bytes, a PS-X EXE header has 2048)");
    // Does no bounds check itself; the header length test above covers the offsets used here.
    auto field = [&](std::size_t at) {
        return static_cast<std::uint32_t>(LoadLittleEndian(file.data() + at, 4));
    };
    PsxExeHeader header;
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
    if (header.textSize > kMainRamSize)
        return CannotRun("its text (" + std::to_string(header.textSize) +
                         " bytes by its header) does not fit in the 2 MB of RAM (" +
                         std::to_string(kMainRamSize) + " bytes)");
    // The subtraction cannot wrap, as the file holds at least a header by now. Bytes after the
    // text are accepted.
    if (header.textSize > file.size() - kExeHeaderSize)
        return CannotRun("its text (" + std::to_string(header.textSize) +
                         " bytes by its header) runs past the end of the file (" +
                         std::to_string(file.size() - kExeHeaderSize) +
                         " bytes follow the header)");
    if (!InRam(header.textAddress, header.textSize))
        return CannotRun("its text would load at " + Hex(header.textAddress) + ", " +
                         std::to_string(header.textSize) + " bytes, outside the 2 MB of RAM");
    // Instructions are 4 bytes and aligned, so 0x80010002 is refused.
    if ((header.pc & 3) != 0 || !InRam(header.pc, 4))
        return CannotRun("its entry point " + Hex(header.pc) + " is not an instruction in RAM");
    // With a size of zero nothing is cleared, so the address is ignored.
    if (header.bssSize != 0 && !InRam(header.bssAddress, header.bssSize))
        return CannotRun("the memory it asks to clear (" + Hex(header.bssAddress) + ", " +
                         std::to_string(header.bssSize) + " bytes) lies outside RAM");
    return {header, {}};
}

} // namespace kestrin
