#pragma once

#include <cstdint>

namespace kestrin {

/// What a long operation over a file (the scan, the backup copy) tells its caller, and how it
/// learns that it should stop. The window, the command line and the tests each implement it.
class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    /// The file is open; its size in bytes is known.
    virtual void Started(std::int64_t size) { (void)size; }
    /// A logical block is done (1 KB for the scan, 2 KB for the copy), also the final read that
    /// delivers nothing; `bytesSoFar` counts the bytes done.
    virtual void Progressed(std::int64_t bytesSoFar) = 0;
    /// Asked after every block; true ends the operation (the scan after one more byte).
    virtual bool AbortRequested() = 0;
    /// Called at least every 25 ms of wall time while the operation runs, also while a slow read
    /// is pending: the window handles its events here, whatever the medium's speed.
    virtual void Waiting() {}
};

} // namespace kestrin
