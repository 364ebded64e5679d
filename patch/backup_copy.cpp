#include "patch/backup_copy.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/errors.h"
#include "app/safe_file.h"

namespace kestrin {

namespace {

constexpr std::size_t kChunkSize = 512 * kCopyBlockSize; // 1 MB read and written at a time

} // namespace

CopyResult CopyFileWithProgress(const std::string& source, const std::string& backup,
                                CopyObserver& observer,
                                const std::vector<InputFile>& otherInputs) {
    const OpenFile input(source, O_RDONLY, "Cannot open");
    const int in = input.fd();
    std::vector<InputFile> inputs = {{source, "the game file"}};
    inputs.insert(inputs.end(), otherInputs.begin(), otherInputs.end());
    ReplacementFile output(backup, inputs);
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);

    observer.CopyStarted(input.size());
    std::vector<char> buffer(kChunkSize);
    std::int64_t readSoFar = 0;
    bool aborted = false;
    for (;;) {
        // Fill a chunk, so its 2 KB blocks stay aligned with the file.
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const ssize_t count = ::read(in, buffer.data() + filled, buffer.size() - filled);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throw IoError(source, "Cannot read", errno);
            }
            if (count == 0)
                break;
            filled += static_cast<std::size_t>(count);
        }
        if (filled == 0) {
            // The final read that delivers nothing still counts as a block.
            observer.BlockCopied(readSoFar);
            aborted = observer.AbortRequested();
            break;
        }
        // Blocks are handed out as if each were read and written on its own; on an abort the
        // blocks up to and including the current one are the ones written.
        std::size_t blocksDone = 0;
        for (std::size_t at = 0; at < filled && !aborted; at += kCopyBlockSize) {
            ++blocksDone;
            observer.BlockCopied(readSoFar +
                                 static_cast<std::int64_t>(std::min(filled, at + kCopyBlockSize)));
            aborted = observer.AbortRequested();
        }
        const std::size_t toWrite = std::min(filled, blocksDone * kCopyBlockSize);
        output.Write(buffer.data(), toWrite);
        readSoFar += static_cast<std::int64_t>(toWrite);
        if (aborted)
            break;
    }

    output.Commit();
    return {readSoFar, aborted};
}

} // namespace kestrin
