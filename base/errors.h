#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrin {

/// A file operation failed; the message names the file and the system's reason.
class IoError : public std::runtime_error {
public:
    IoError(std::string path, const std::string& what, int errorNumber = 0);
    IoError(std::string path, const std::string& what, const std::string& reason);

    const std::string& path() const { return path_; }
    int errorNumber() const { return errno_; }

private:
    std::string path_;
    int errno_ = 0;
};

/// Text that is not a decimal 32-bit integer.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const std::string& text);
};

/// Decimal string-to-integer conversion with an optional sign; throws ConversionError.
std::int32_t StrToInt(const std::string& text);

/// The last component of a path: what follows its last '/'.
std::string ExtractFileName(const std::string& path);

/// Builds "VERB "PATH": REASON" as used by every IoError.
std::string DescribeIoFailure(const std::string& what, const std::string& path,
                              const std::string& reason);

} // namespace kestrin
