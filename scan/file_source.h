#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/safe_file.h"

namespace kestrin {

/// Largest game file the 32-bit offsets can address.
inline constexpr std::int64_t kMaxGameFileSize = 0x7FFFFFFF;

/// A game file opened for reading only: all of it, or `length` bytes from `begin`.
class FileSource : public ByteSource {
public:
    explicit FileSource(const std::string& path, std::int64_t begin = 0, std::int64_t length = -1);
    std::int64_t Size() override { return length_; }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override;
    std::optional<LentBytes> Lend(std::size_t capacity) override;
    bool AllInMemory() override;
    std::unique_ptr<ByteSource> From(std::int64_t offset) override;

private:
    OpenFile file_;
    PageCacheReader cache_{file_};
    std::int64_t begin_ = 0;
    std::int64_t position_ = 0;
    std::int64_t length_ = 0;
    std::int64_t end_ = 0;
};

} // namespace kestrin
