#pragma once

#include <string>
#include <vector>

namespace kestrin {

/// Another process that holds a file open.
struct FileHolder {
    int pid = 0;
    std::string program; ///< its command name, or "" when it cannot be told
};

/// Whether this program could have a file to itself for reading and writing, and if not, why.
struct WriteAccess {
    enum class State { Free, Missing, NotWritable, HeldOpen };
    State state = State::Free;
    int error = 0;                   ///< NotWritable, Missing: the system's reason
    std::vector<FileHolder> holders; ///< HeldOpen: those that could be named
};

/// Looks, without changing anything about the file, whether it can be opened for writing and
/// whether another process holds it open, even only for reading.
WriteAccess ProbeWriteAccess(const std::string& path);

/// "held open by another program (sleep, process 1234)" or "not writable (Permission denied)":
/// why a probe that is not Free refuses the file.
std::string DescribeWriteAccess(const WriteAccess& access);

/// Whether another process holds the file open, looked at through a read-only opening only:
/// for work that only reads, which never needs write access and changes nothing about the file.
/// A missing or unreadable file is not held.
bool IsHeldOpenElsewhere(const std::string& path);

/// ProbeWriteAccess after giving the owner's write permission back (a file copied from a CD
/// keeps the CD's read-only mode), as the window does before it patches a game. A failure to give
/// it back is left to the probe to tell.
WriteAccess ReclaimWriteAccess(const std::string& path);

/// True when the file exists but this program cannot have it to itself for reading and writing:
/// it cannot be opened for writing (no write right, a read-only file system), or another
/// process holds it open, even only for reading. As a side effect the owner's write permission
/// is given back, so a file copied from a CD can be patched. A missing file is not in use.
bool IsFileInUse(const std::string& path);

} // namespace kestrin
