#include "base/shown_text.h"

#include <cstdint>
#include <cstdio>

namespace kestrin {

namespace {

/// The length of the well-formed UTF-8 sequence at `at`, or 0 when it is ill-formed; `taken`
/// is then how many bytes its longest hopeful start holds (at least 1). Follows the Unicode
/// Standard's table of well-formed byte sequences: no overlong forms, no surrogates, nothing
/// beyond U+10FFFF.
std::size_t SequenceLength(std::string_view bytes, std::size_t at, std::size_t& taken) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    taken = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return 0;
        const auto next = static_cast<std::uint8_t>(bytes[at + i]);
        // Only the second byte has a narrower range.
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
        taken = i + 1;
    }
    return length;
}

void AppendEscaped(std::string& out, std::uint8_t byte) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    out += hex;
}

} // namespace

std::string ValidUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t taken = 1;
        const std::size_t length = SequenceLength(bytes, at, taken);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            at += taken;
            continue;
        }
        text.append(bytes.substr(at, length));
        at += length;
    }
    return text;
}

std::string EscapeControlBytes(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t taken = 1;
        const std::size_t length = SequenceLength(text, at, taken);
        const auto lead = static_cast<std::uint8_t>(text[at]);
        const bool c0OrDel = length == 1 && (lead < 0x20 || lead == 0x7F);
        const bool c1 =
            length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) < 0xA0;
        if (length == 0 || c0OrDel || c1) {
            // Every byte of a control or of an ill-formed start is shown, so nothing is lost.
            const std::size_t shownBytes = length == 0 ? taken : length;
            for (std::size_t i = 0; i < shownBytes; ++i)
                AppendEscaped(shown, static_cast<std::uint8_t>(text[at + i]));
            at += shownBytes;
            continue;
        }
        shown.append(text.substr(at, length));
        at += length;
    }
    return shown;
}

std::string CountOf(std::size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

} // namespace kestrin
