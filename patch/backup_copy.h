#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/progress_observer.h"
#include "base/safe_file.h"

namespace kestrin {

/// What a backup copy tells its caller, and how it learns that it should stop.
using CopyObserver = ProgressObserver;

/// The logical block after which the observer is told and asked about abort.
inline constexpr std::size_t kCopyBlockSize = 2048;

struct CopyResult {
    std::int64_t bytesCopied = 0;
    bool aborted = false;
};

/// Copies `source` byte for byte to `backup`, replacing any file there.
///
/// Refused before anything is opened for writing when `backup` is the source itself or one of
/// `otherInputs` (the same file by device and inode, through any path or link). The copy is written
/// beside `backup` and renamed into place when it ends: when it finishes (flushed to disk first) or
/// is aborted (the partial copy is kept). On an I/O error the incomplete copy is removed and a file
/// that was at `backup` before is left as it was. Throws IoError naming the file and the reason.
CopyResult CopyFileWithProgress(const std::string& source, const std::string& backup,
                                CopyObserver& observer,
                                const std::vector<InputFile>& otherInputs = {});

/// The same copy from any source of bytes (tests: a slow medium) into the new file `backup`.
CopyResult CopyWithProgress(ByteSource& source, const std::string& backup, CopyObserver& observer);

} // namespace kestrin
