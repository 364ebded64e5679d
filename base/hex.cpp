/*
 * Formats 32-bit values as zero-padded upper-case hex; a value wider than the requested digits is
 * not shortened.
 */
#include "base/hex.h"

#include <cstdio>

namespace kestrin {

std::string Hex(std::uint32_t value) {
    return "0x" + HexDigits(value, 8);
}

std::string HexDigits(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

} // namespace kestrin
