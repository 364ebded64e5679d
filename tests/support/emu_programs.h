#pragma once

// The MIPS programs the emulator's tests run: built by the cross-compiler at build time
// (emu_tests.cmake), wrapped into PS-X executables here.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kestrin::test {

/// The address the test programs are linked at, and their entry point.
inline constexpr std::uint32_t kProgramBase = 0x80010000;

/// A PS-X EXE around `text`: the 2 KB header (signature, entry, load address, size, stack), the
/// text padded to whole 2 KB blocks.
inline Bytes MakePsxExe(Bytes text, std::uint32_t entry = kProgramBase,
                        std::uint32_t loadAddress = kProgramBase,
                        std::uint32_t stackTop = 0x801FFF00) {
    text.resize((text.size() + 0x7FF) & ~std::size_t{0x7FF}, 0);
    Bytes exe(0x800, 0);
    const std::string signature = "PS-X EXE";
    std::copy(signature.begin(), signature.end(), exe.begin());
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            exe[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0x10, entry);                                   // u32: initial pc
    put(0x18, loadAddress);                             // u32: text address
    put(0x1C, static_cast<std::uint32_t>(text.size())); // u32: text size
    put(0x30, stackTop);                                // u32: stack base
    const std::string region = "Sony Computer Entertainment Inc. for North America area";
    std::copy(region.begin(), region.end(), exe.begin() + 0x4C);
    exe.insert(exe.end(), text.begin(), text.end());
    return exe;
}

/// A start-up program built from tests/mips/startup.c, as a PS-X EXE.
inline Bytes StartupProgram(const std::string& variant) {
    return MakePsxExe(ReadFile(std::string(KESTRIN_MIPS_DIR) + "/startup_" + variant + ".bin"));
}

/// MIPS instruction words, little endian, as a text section.
inline Bytes Words(std::initializer_list<std::uint32_t> words) {
    Bytes bytes;
    for (std::uint32_t word : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    return bytes;
}

} // namespace kestrin::test
