#pragma once

#include <string>

namespace kestrin {

/// The whole content of a file. Throws IoError("WHAT "PATH": reason").
std::string ReadWholeFile(const std::string& path, const std::string& what);

/// Replaces the file at `path` with `content` so that a failure never leaves it half-written
/// or lost: the content goes to a new file in the same folder, is flushed to disk, and is then
/// renamed over `path`. On failure the new file is removed and IoError names `path`.
void WriteFileReplacing(const std::string& path, const std::string& content);

/// A new file written beside `path` that takes its place only when committed: until then a
/// file at `path` is untouched, and an uncommitted new file is removed when this goes away.
class ReplacementFile {
public:
    /// Creates the new file; throws IoError naming `path`.
    explicit ReplacementFile(std::string path);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    int fd() const { return fd_; }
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
