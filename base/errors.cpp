/*
 * Builds the texts of the program's exceptions and holds two small string helpers. Both IoError
 * constructors get their message from DescribeIoFailure, and StrToInt reports each kind of bad
 * input as ConversionError.
 */
#include "base/errors.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace kestrin {

std::string DescribeIoFailure(const std::string& what, const std::string& path,
                              const std::string& reason) {
    std::string text = what + " \"" + path + "\"";
    if (!reason.empty())
        text += ": " + reason;
    return text;
}

// An error number of 0 means no known reason, so the message ends after the quoted path. The base
// class is initialized before path_, so the message is built before the path is moved away.
IoError::IoError(std::string path, const std::string& what, int errorNumber)
    : std::runtime_error(
          DescribeIoFailure(what, path, errorNumber != 0 ? std::strerror(errorNumber) : "")),
      path_(std::move(path)), errno_(errorNumber) {}

IoError::IoError(std::string path, const std::string& what, const std::string& reason)
    : std::runtime_error(DescribeIoFailure(what, path, reason)), path_(std::move(path)) {}

namespace {

/// The text as the message shows it: a text of a hundred megabytes is cut, not printed whole.
std::string Shown(const std::string& text) {
    constexpr std::size_t kLongest = 64;
    // A text of 100 bytes shows its first 64, then "... (100 characters)".
    return text.size() <= kLongest
               ? text
               : text.substr(0, kLongest) + "... (" + std::to_string(text.size()) + " characters)";
}

} // namespace

ConversionError::ConversionError(const std::string& text)
    : std::runtime_error("'" + Shown(text) + "' is not a valid integer value") {}

std::int32_t StrToInt(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    // Digits only after the sign: from_chars alone would accept a second sign.
    if (first == last || *first < '0' || *first > '9')
        throw ConversionError(text);
    // Wider than the result, so that the 2147483648 of "-2147483648" fits before the sign is
    // applied; without a minus the same digits fail the range check below.
    std::int64_t magnitude = 0;
    auto [end, ec] = std::from_chars(first, last, magnitude);
    // Catches digits too many even for 64 bits, and trailing characters as in "12x".
    if (ec != std::errc() || end != last)
        throw ConversionError(text);
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX)
        throw ConversionError(text);
    return static_cast<std::int32_t>(value);
}

std::string ExtractFileName(const std::string& path) {
    // "a/b.bin" gives "b.bin", and a path ending in '/' gives an empty name.
    const auto at = path.find_last_of('/');
    return at == std::string::npos ? path : path.substr(at + 1);
}

} // namespace kestrin
