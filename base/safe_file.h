#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/errors.h"
#include "base/page_cache.h"

namespace kestrin {

/// The error for a file found shorter than when it was opened: another program has cut it since,
/// and what was read of it no longer describes it.
IoError ShortenedFile(const std::string& path);

/// An existing regular file, open, and closed again when this goes away.
class OpenFile {
public:
    /// Opens `path` with `flags` (O_RDONLY or O_RDWR; it is never created) and checks that it is
    /// a regular file, not a folder, device or pipe. Throws IoError("WHAT \"PATH\": reason").
    OpenFile(std::string path, int flags, const std::string& what);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return fd_; }
    std::int64_t size() const { return size_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    const std::string& path() const { return path_; }

    /// Up to `count` bytes from the file's position into `buffer`, moving it on (0 at the end);
    /// IoError naming `what` when reading fails.
    std::size_t ReadSome(std::uint8_t* buffer, std::size_t count,
                         const std::string& what = "Cannot read") const;
    /// Up to `count` bytes at `offset` into `buffer` (0 at the end); IoError when reading fails.
    std::size_t ReadSomeAt(std::int64_t offset, std::uint8_t* buffer, std::size_t count) const;
    /// Exactly `count` bytes at `offset`; IoError when reading fails or the file ends first.
    std::vector<std::uint8_t> ReadAt(std::int64_t offset, std::size_t count) const;
    /// All of `bytes` at `offset`; IoError when writing fails.
    void WriteAt(std::int64_t offset, const std::vector<std::uint8_t>& bytes) const;

private:
    std::string path_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

/// A file the running command reads, and what it is to the user ("the game file").
struct InputFile {
    std::string path;
    std::string role;
};

/// The one check every writer makes before it writes anything: `output` must not be any of
/// `inputs`, the same file by device and inode through any path form or link. Throws IoError
/// naming both files. A missing output is never an input.
void RefuseWritingOverInput(const std::string& output, const std::vector<InputFile>& inputs);

/// Where a scan's or a copy's bytes come from: a file, or in tests memory or a slow medium.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::int64_t Size() = 0;
    /// Reads up to `capacity` bytes; 0 only at the end.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t capacity) = 0;
    /// The next `capacity` bytes (fewer only at the end) where they already lie in memory,
    /// without copying them, moving on past them; nothing when they are not there now or the
    /// source cannot lend them: then Read() them.
    virtual std::optional<LentBytes> Lend(std::size_t capacity) {
        (void)capacity;
        return std::nullopt;
    }
    /// Whether every byte from here to the end is in memory now (a file the page cache holds
    /// whole), so that reading it anywhere costs no medium's time; false when some is not or
    /// the source cannot tell.
    virtual bool AllInMemory() { return false; }
    /// The bytes from `offset` (counted from this source's start) to its end, as a source that
    /// reads independently of this one; nullptr where the bytes can only be read in order.
    virtual std::unique_ptr<ByteSource> From(std::int64_t offset) {
        (void)offset;
        return nullptr;
    }
};

/// The smallest read from a slow medium.
inline constexpr std::size_t kSmallestRead = 4 * 1024;

/// The size of the next read from a medium whose speed shows only in how long reads take: about
/// 10 ms a read, halving on a slow medium down to kSmallestRead, doubling on a fast one up to
/// `largest`. So a scan or a copy stays live on an optical drive and reads large on a disk.
std::size_t NextReadSize(std::size_t size, std::chrono::steady_clock::duration took,
                         std::size_t largest);

/// Refuses, with a message that says what is wrong, a game file that is missing, a folder, a
/// device or pipe, or 2 GiB or larger (offsets are 32-bit). Throws IoError.
void CheckGameFile(const std::string& path);

/// True when the two files hold the same bytes, read only. Throws IoError.
bool SameContent(const std::string& first, const std::string& second);

/// The whole content of a file. Throws IoError("WHAT "PATH": reason").
std::string ReadWholeFile(const std::string& path, const std::string& what);

/// Replaces the file at `path` with `content` so that a failure never leaves it half-written
/// or lost: the content goes to a new file in the same folder, is flushed to disk, and is then
/// renamed over `path`. On failure the new file is removed and IoError names `path`.
void WriteFileReplacing(const std::string& path, const std::string& content,
                        const std::vector<InputFile>& inputs);

/// A new file written beside `path` that takes its place only when committed: until then a
/// file at `path` is untouched, and an uncommitted new file is removed when this goes away.
class ReplacementFile {
public:
    /// Creates the new file; throws IoError naming `path`, also when `path` is one of the files
    /// the command reads (RefuseWritingOverInput), before anything is created.
    ReplacementFile(std::string path, const std::vector<InputFile>& inputs);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    /// Writes all of it or throws IoError naming `path`.
    void Write(const void* data, std::size_t size);
    /// Flushes the new file to disk and renames it over `path`; throws IoError.
    void Commit();

private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
};

/// Writes all of `size` bytes, retrying short writes; false with errno set on failure.
bool WriteAll(int fd, const void* data, std::size_t size);

} // namespace kestrin
