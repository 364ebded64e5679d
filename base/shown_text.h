#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin {

/// `bytes` as valid UTF-8: each ill-formed sequence (its longest start that could still have
/// become valid, or one byte) is replaced by U+FFFD. Valid text comes back unchanged. File names
/// and disc text are bytes on Linux; JSON and other UTF-8-only outputs take them through here.
std::string ValidUtf8(std::string_view bytes);

/// `text` with what a terminal would act on instead of show written as \xNN (two lower-case hex
/// digits): the C0 controls (ESC, BEL, CR, ...), DEL, the C1 controls U+0080 to U+009F, and
/// bytes that are not valid UTF-8. Printable text, UTF-8 letters included, is kept as it is.
std::string EscapeControlBytes(std::string_view text);

/// "1 site", "3 sites": a count and its noun, plural but for one.
std::string CountOf(std::size_t count, std::string_view noun);

} // namespace kestrin
