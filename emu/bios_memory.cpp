// Memory and strings: the C library's string, number and memory functions, the game's heap and
// the kernel's.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "emu/bios.h"
#include "emu/bios_kernel.h"
#include "emu/bus.h"

namespace kestrin::emu {

using namespace kernel;

namespace {

// Implements the C library's memory, string and number calls, and the two heaps, on emulated RAM.
// Arguments are addresses in the game, so strings are read into host strings by ReadString, worked
// on there, and written back or turned into addresses again by adding an offset to the argument.
// Lengths for the block functions are capped by this helper to keep a bad one from stalling the
// run. The game's heap exists only as heapStart_, heapEnd_ and the blocks in heapBlocks_; no
// headers are stored in RAM.
std::uint32_t MemoryLength(std::uint32_t length) {
    return std::min(length, kMemoryOperationLimit);
}

} // namespace

// Stops before the terminator or after limit characters, so the result alone doesn't tell which of
// the two ended it.
std::string Bios::ReadString(std::uint32_t address, std::size_t limit) const {
    std::string text;
    for (std::size_t i = 0; i < limit; ++i) {
        const char c = static_cast<char>(bus_->Peek8(address + static_cast<std::uint32_t>(i)));
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

// Writes one byte more than the text has, for the terminator.
void Bios::WriteString(std::uint32_t address, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        bus_->Poke8(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
    bus_->Poke8(address + static_cast<std::uint32_t>(text.size()), 0);
}

/// Copies as memmove does, whatever the overlap; returns the destination. bcopy, memcpy,
/// memmove and realloc all copy through here.
std::uint32_t Bios::Copy(std::uint32_t destination, std::uint32_t source, std::uint32_t length) {
    length = MemoryLength(length);
    // The whole source is read before the first byte is written, which is what makes overlapping
    // ranges work.
    std::vector<std::uint8_t> bytes(length);
    for (std::uint32_t i = 0; i < length; ++i)
        bytes[i] = bus_->Peek8(source + i);
    for (std::uint32_t i = 0; i < length; ++i)
        bus_->Poke8(destination + i, bytes[i]);
    return destination;
}

// ---- numbers ----------------------------------------------------------------------------

/// atoi and atol read decimal; strtol and strtoul take the base in a2 and, when a1 is not
/// null, store there where the number ends.
void Bios::ParseNumber(bool withBaseAndEnd) {
    const std::string text = ReadString(Arg(0), 64);
    const int asked = withBaseAndEnd ? static_cast<int>(Arg(2)) : 10;
    // Bases of 1 and above 36 fall back to decimal. Base 0 is passed on, and the prefix then
    // decides: 0x for hexadecimal, a leading 0 for octal.
    const int base = asked == 1 || asked > 36 ? 10 : asked;
    const long value = std::strtol(text.c_str(), nullptr, base);
    if (withBaseAndEnd && Arg(1) != 0) {
        // The number is parsed a second time just to learn its length. For "42abc" in base 10 used
        // is 2, so the end pointer is the string's address plus 2. Without digits stol throws and
        // the end is the start of the string.
        std::size_t used = 0;
        try {
            std::stol(text, &used, base);
        } catch (const std::exception&) {
            used = 0;
        }
        bus_->Poke32(Arg(1), Arg(0) + static_cast<std::uint32_t>(used));
    }
    Return(static_cast<std::uint32_t>(value));
}

void Bios::Strtoul() {
    ParseNumber(true);
}

void Bios::Strtol() {
    ParseNumber(true);
}

void Bios::Atoi() {
    ParseNumber(false);
}

void Bios::Atol() {
    ParseNumber(false);
}

void Bios::Abs() {
    // The subtraction is unsigned, so 80000000h, which has no positive counterpart, comes back as
    // itself without signed overflow.
    Return(static_cast<std::int32_t>(Arg(0)) < 0 ? 0u - Arg(0) : Arg(0));
}

void Bios::Labs() {
    Abs();
}

void Bios::Rand() {
    // A linear congruential generator whose result is bits 16 to 30 of the new seed, 0 to 7FFFh.
    // After a seed of 0 the first result is 0 and the second 21468.
    randomSeed_ = randomSeed_ * 0x41C64E6D + 0x3039;
    Return((randomSeed_ >> 16) & 0x7FFF);
}

void Bios::Srand() {
    randomSeed_ = Arg(0);
    Return(0);
}

// ---- strings ----------------------------------------------------------------------------

void Bios::Concatenate(std::size_t tailLimit) {
    // Both strings are read before anything is written, so appending a string to itself ends
    // properly. The limit applies to the tail only, and a terminator is written in any case: "ab"
    // plus "cdef" with a limit of 2 gives "abcd".
    const std::string tail = ReadString(Arg(1), tailLimit);
    const std::string head = ReadString(Arg(0), 0x10000);
    WriteString(Arg(0) + static_cast<std::uint32_t>(head.size()), tail);
    Return(Arg(0));
}

void Bios::Strcat() {
    Concatenate(0x10000);
}

void Bios::Strncat() {
    Concatenate(Arg(2));
}

// Answers exactly -1, 0 or 1, not the difference of the characters. Only the first limit
// characters are read, so "abcd" and "abcx" are equal under a limit of 3, and any two strings
// under 0.
void Bios::CompareStrings(std::size_t limit) {
    const std::string a = ReadString(Arg(0), limit);
    const std::string b = ReadString(Arg(1), limit);
    Return(static_cast<std::uint32_t>(a < b ? -1 : a > b ? 1 : 0));
}

void Bios::Strcmp() {
    CompareStrings(0x10000);
}

void Bios::Strncmp() {
    CompareStrings(Arg(2));
}

void Bios::Strcpy() {
    WriteString(Arg(0), ReadString(Arg(1), 0x10000));
    Return(Arg(0));
}

void Bios::Strncpy() {
    const std::uint32_t limit = MemoryLength(Arg(2));
    const std::string text = ReadString(Arg(1), limit);
    // Fills the whole range: "abc" with a limit of 5 is followed by two zeros, while with a limit
    // of 2 only "ab" is written, without a terminator.
    for (std::uint32_t i = 0; i < limit; ++i)
        bus_->Poke8(Arg(0) + i, i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    Return(Arg(0));
}

void Bios::Strlen() {
    Return(static_cast<std::uint32_t>(ReadString(Arg(0), 0x10000).size()));
}

/// index and strchr find the first, rindex and strrchr the last; the terminator is found at
/// the end of the string.
void Bios::FindCharacter(bool last) {
    const std::string text = ReadString(Arg(0), 0x10000);
    const char wanted = static_cast<char>(Arg(1));
    // ReadString leaves the terminator out of the text, so a search for it has to be answered from
    // the length.
    if (wanted == 0) {
        Return(Arg(0) + static_cast<std::uint32_t>(text.size()));
        return;
    }
    const std::size_t at = last ? text.rfind(wanted) : text.find(wanted);
    Return(at == std::string::npos ? 0 : Arg(0) + static_cast<std::uint32_t>(at));
}

void Bios::Index() {
    FindCharacter(false);
}

void Bios::Rindex() {
    FindCharacter(true);
}

void Bios::Strchr() {
    FindCharacter(false);
}

void Bios::Strrchr() {
    FindCharacter(true);
}

void Bios::Strpbrk() {
    const std::string text = ReadString(Arg(0), 0x10000);
    const std::size_t at = text.find_first_of(ReadString(Arg(1), 256));
    Return(at == std::string::npos ? 0 : Arg(0) + static_cast<std::uint32_t>(at));
}

/// strspn counts the leading characters in the set, strcspn those not in it.
void Bios::Span(bool ofSet) {
    const std::string text = ReadString(Arg(0), 0x10000);
    const std::string set = ReadString(Arg(1), 256);
    const std::size_t at = ofSet ? text.find_first_not_of(set) : text.find_first_of(set);
    // When no character ends the run, the span is the whole string. For "12ab" and a set of
    // digits, strspn gives 2 and strcspn 0.
    Return(static_cast<std::uint32_t>(at == std::string::npos ? text.size() : at));
}

void Bios::Strspn() {
    Span(true);
}

void Bios::Strcspn() {
    Span(false);
}

void Bios::Strstr() {
    const std::string text = ReadString(Arg(0), 0x10000);
    // An empty search string is found at offset 0, so the answer is the start of the text.
    const std::size_t at = text.find(ReadString(Arg(1), 0x10000));
    Return(at == std::string::npos ? 0 : Arg(0) + static_cast<std::uint32_t>(at));
}

void Bios::Toupper() {
    // The mask keeps the argument in the range the host's toupper accepts.
    Return(static_cast<std::uint32_t>(std::toupper(static_cast<int>(Arg(0) & 0xFF))));
}

void Bios::Tolower() {
    Return(static_cast<std::uint32_t>(std::tolower(static_cast<int>(Arg(0) & 0xFF))));
}

// ---- memory -----------------------------------------------------------------------------

// bcopy(src, dst, len)
void Bios::Bcopy() {
    Return(Copy(Arg(1), Arg(0), Arg(2)));
}

// memcpy(dst, src, len)
void Bios::Memcpy() {
    Return(Copy(Arg(0), Arg(1), Arg(2)));
}

// memmove(dst, src, len)
void Bios::Memmove() {
    Return(Copy(Arg(0), Arg(1), Arg(2)));
}

void Bios::Bzero() {
    for (std::uint32_t i = 0; i < MemoryLength(Arg(1)); ++i)
        bus_->Poke8(Arg(0) + i, 0);
    Return(Arg(0));
}

void Bios::Memset() {
    for (std::uint32_t i = 0; i < MemoryLength(Arg(2)); ++i)
        bus_->Poke8(Arg(0) + i, static_cast<std::uint8_t>(Arg(1)));
    Return(Arg(0));
}

void Bios::Memcmp() {
    std::uint32_t result = 0;
    // The first differing pair ends the loop and its difference is the result: 10h against 20h
    // gives FFFFFFF0h, negative for the game. A length of 0 counts as equal.
    for (std::uint32_t i = 0; i < MemoryLength(Arg(2)) && result == 0; ++i)
        result = static_cast<std::uint32_t>(bus_->Peek8(Arg(0) + i) - bus_->Peek8(Arg(1) + i));
    Return(result);
}

void Bios::Bcmp() {
    Memcmp();
}

void Bios::Memchr() {
    const std::uint32_t length = MemoryLength(Arg(2));
    for (std::uint32_t i = 0; i < length; ++i)
        if (bus_->Peek8(Arg(0) + i) == static_cast<std::uint8_t>(Arg(1))) {
            Return(Arg(0) + i);
            return;
        }
    Return(0);
}

// ---- the heaps --------------------------------------------------------------------------

/// The first gap in the game's heap that holds `size`, rounded up to words; 0 when none does.
std::uint32_t Bios::Allocate(std::uint32_t size) {
    // A size within 3 of the 32-bit limit wraps to 0 here and is refused below together with a
    // real 0.
    size = (size + 3) & ~3u;
    if (size == 0 || heapEnd_ <= heapStart_)
        return 0;
    std::uint32_t candidate = heapStart_;
    // Depends on the blocks coming in ascending address order. With 10h-byte blocks at offsets 0
    // and 20h, a request for 0Dh becomes 10h; the first block moves the candidate to 10h, the
    // second begins at 20h, and the gap between them fits exactly.
    for (const auto& [address, length] : heapBlocks_) {
        if (address >= candidate + size)
            break;
        candidate = std::max(candidate, address + length);
    }
    // The second test catches a sum that wraps past the top of the address space.
    if (candidate + size > heapEnd_ || candidate + size < candidate)
        return 0;
    heapBlocks_[candidate] = size;
    return candidate;
}

// An address that isn't the start of a block, null included, changes nothing.
void Bios::Release(std::uint32_t address) {
    heapBlocks_.erase(address);
}

void Bios::Malloc() {
    Return(Allocate(Arg(0)));
}

void Bios::Free() {
    Release(Arg(0));
    Return(0);
}

void Bios::Calloc() {
    // The product is taken in 64 bits, since 10000h times 10000h would be 0 in 32. Anything from
    // the memory operation limit up gets 0.
    const std::uint64_t size = std::uint64_t{Arg(0)} * Arg(1);
    const std::uint32_t block =
        size < kMemoryOperationLimit ? Allocate(static_cast<std::uint32_t>(size)) : 0;
    for (std::uint32_t i = 0; block && i < size; ++i)
        bus_->Poke8(block + i, 0);
    Return(block);
}

// The new block is the first gap that fits once the old one is freed, so it starts at or below
// the old one, and the copy may overlap.
void Bios::Realloc() {
    const std::uint32_t old = Arg(0);
    const auto found = heapBlocks_.find(old);
    // The size has to be fetched before Release forgets it. The old contents stay in RAM, since
    // releasing only drops the record, so they can still be copied. An unknown address counts as
    // size 0 and nothing is copied.
    const std::uint32_t oldSize = found == heapBlocks_.end() ? 0 : found->second;
    Release(old);
    const std::uint32_t block = Allocate(Arg(1));
    if (block && old && block != old)
        Copy(block, old, std::min(oldSize, Arg(1)));
    Return(block);
}

void Bios::InitHeap() {
    // Starting the heap again forgets every block handed out before, so older addresses are no
    // longer protected from reuse.
    heapStart_ = Arg(0);
    heapEnd_ = Arg(0) + std::min(Arg(1), kRamWindow);
    heapBlocks_.clear();
    Return(0);
}

void Bios::AllocKernelMemory() {
    const std::uint32_t size = (Arg(0) + 3) & ~3u;
    if (kernelHeapNext_ + size > kKernelHeapEnd || size > kKernelHeapEnd) {
        Return(0);
        return;
    }
    // The answer is the address before the pointer moves past the block.
    Return(kernelHeapNext_);
    kernelHeapNext_ += size;
}

void Bios::FreeKernelMemory() {
    // Nothing is given back: AllocKernelMemory only moves its pointer upwards and keeps no record
    // of blocks.
    Return(0);
}

} // namespace kestrin::emu
