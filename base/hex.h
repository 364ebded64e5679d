#pragma once

#include <cstdint>
#include <string>

namespace kestrin {

/// "0x8001F2A0": a 32-bit address or word as every message of the program writes one.
std::string Hex(std::uint32_t value);

/// `value` in upper-case hex digits, at least `digits` of them, without a prefix: "03", "1F4".
std::string HexDigits(std::uint32_t value, int digits);

} // namespace kestrin
