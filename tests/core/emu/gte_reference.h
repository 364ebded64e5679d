#pragma once

// A second, deliberately plain model of the geometry engine for the tests: every register is
// unpacked into a named field, every command is its formulas from the hardware documentation
// evaluated in 128-bit integers, and the perspective division uses the documented reciprocal
// table typed in from the documentation. It shares no code with emu/gte.cpp.

#include <array>
#include <cstdint>

namespace kestrin::test {

/// The 64 registers (data 0..31, control 32..63) as MFC2/CFC2 return them.
using GteRegisters = std::array<std::uint32_t, 64>;

/// The documented reciprocal table of the perspective division, 257 entries.
extern const std::array<std::uint8_t, 257> kDocumentedReciprocals;

/// The registers after writing `written[i]` into every register i in order (data first, then
/// control) except data 15 (SXYP), 28 (IRGB), 29 (ORGB) and 31 (LZCR), which are left zero,
/// and then running `command` (the low 25 bits of a COP2 command word).
GteRegisters ReferenceGte(const GteRegisters& written, std::uint32_t command);

/// The perspective division as documented: 1FFFFh and `overflow` when h >= 2 * sz3.
std::uint32_t ReferenceDivide(std::uint32_t h, std::uint32_t sz3, bool& overflow);

} // namespace kestrin::test
