#include "scan/file_source.h"

#include <algorithm>
#include <fcntl.h>

#include "base/errors.h"

namespace kestrin {

// Read access only: a read-only clean copy scans like any other, and nothing about the file
// changes.
FileSource::FileSource(const std::string& path, std::int64_t begin, std::int64_t length)
    : file_(path, O_RDONLY, "Cannot open"), begin_(begin), position_(begin),
      length_(length < 0 ? file_.size() - begin : std::min(length, file_.size() - begin)),
      end_(begin + length_) {
    if (file_.size() > kMaxGameFileSize)
        throw IoError(path, "Cannot scan", "files of 2 GiB or more are not supported");
    ::posix_fadvise(file_.fd(), begin, length_, POSIX_FADV_SEQUENTIAL);
}

namespace {

/// Reads on from `position` to `end` of an open file. A file that ends before `end` has been
/// shortened since it was opened: what was read of it no longer describes it.
std::size_t ReadOn(const OpenFile& file, std::int64_t& position, std::int64_t end,
                   std::uint8_t* buffer, std::size_t capacity) {
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(capacity), end - position));
    const std::size_t count = wanted == 0 ? 0 : file.ReadSomeAt(position, buffer, wanted);
    if (wanted > 0 && count == 0)
        throw ShortenedFile(file.path());
    position += static_cast<std::int64_t>(count);
    return count;
}

/// A stretch of an open file, read with its own position (and map).
class FileStretch : public ByteSource {
public:
    FileStretch(const OpenFile& file, std::int64_t begin, std::int64_t end)
        : file_(file), cache_(file), position_(begin), end_(end) {}
    std::int64_t Size() override { return end_ - position_; }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        return ReadOn(file_, position_, end_, buffer, capacity);
    }
    std::optional<LentBytes> Lend(std::size_t capacity) override {
        return cache_.LendOn(position_, end_, capacity);
    }

private:
    const OpenFile& file_;
    PageCacheReader cache_;
    std::int64_t position_;
    std::int64_t end_;
};

} // namespace

std::size_t FileSource::Read(std::uint8_t* buffer, std::size_t capacity) {
    return ReadOn(file_, position_, end_, buffer, capacity);
}

std::optional<LentBytes> FileSource::Lend(std::size_t capacity) {
    return cache_.LendOn(position_, end_, capacity);
}

bool FileSource::AllInMemory() {
    return AllPagesCached(file_, position_, end_ - position_);
}

std::unique_ptr<ByteSource> FileSource::From(std::int64_t offset) {
    return std::make_unique<FileStretch>(file_, begin_ + offset, end_);
}

} // namespace kestrin
