#pragma once

#include <string>

namespace kestrin {

/// True when the file exists but this program cannot have it to itself for reading and writing:
/// it cannot be opened for writing (no write right, a read-only file system), or another
/// process holds it open, even only for reading. As a side effect the owner's write permission
/// is given back, so a file copied from a CD can be patched. A missing file is not in use.
bool IsFileInUse(const std::string& path);

} // namespace kestrin
