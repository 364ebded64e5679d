#pragma once

#include <string>

namespace kestrin {

/// The whole content of a file. Throws IoError("WHAT "PATH": reason").
std::string ReadWholeFile(const std::string& path, const std::string& what);

/// Replaces the file at `path` with `content` so that a failure never leaves it half-written
/// or lost: the content goes to a new file in the same folder, is flushed to disk, and is then
/// renamed over `path`. On failure the new file is removed and IoError names `path`.
void WriteFileReplacing(const std::string& path, const std::string& content);

/// Writes all of `size` bytes, retrying short writes; false with errno set on failure.
bool WriteAll(int fd, const void* data, std::size_t size);

} // namespace kestrin
