#include "patch/backup_copy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/errors.h"
#include "app/safe_file.h"

namespace kestrin {

namespace {

constexpr std::size_t kChunkSize = 512 * kCopyBlockSize; // 1 MB read and written at most

} // namespace

namespace {

/// An open file's bytes from its start, read as they come.
class FdSource : public ByteSource {
public:
    explicit FdSource(const OpenFile& file) : file_(file) {}
    std::int64_t Size() override { return file_.size(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        for (;;) {
            const ssize_t count = ::read(file_.fd(), buffer, capacity);
            if (count >= 0)
                return static_cast<std::size_t>(count);
            if (errno != EINTR)
                throw IoError(file_.path(), "Cannot read", errno);
        }
    }

private:
    const OpenFile& file_;
};

CopyResult CopyInto(ByteSource& source, ReplacementFile& output, CopyObserver& observer) {
    observer.CopyStarted(source.Size());
    std::vector<std::uint8_t> buffer(kChunkSize);
    std::int64_t readSoFar = 0;  // bytes handed to the observer and written
    std::size_t pending = 0;     // bytes read into the buffer's front, not yet a whole block
    std::size_t pieceSize = kSmallestRead; // grows at once on a fast medium
    auto lastWaiting = std::chrono::steady_clock::now();
    bool aborted = false;
    for (bool end = false; !end && !aborted;) {
        // Pieces of about 10 ms each, so that a slow medium still gets its progress and its
        // Abort often; a fast one gets whole chunks.
        const auto started = std::chrono::steady_clock::now();
        const std::size_t count =
            source.Read(buffer.data() + pending, std::min(pieceSize, buffer.size() - pending));
        const auto took = std::chrono::steady_clock::now() - started;
        pieceSize = NextReadSize(pieceSize, took, kChunkSize);
        end = count == 0;
        pending += count;
        // Whole 2 KB blocks, or at the end whatever is left, are handed out as if each were read
        // and written on its own; on an abort the blocks up to and including the current one
        // are the ones written.
        const std::size_t usable = end ? pending : pending - pending % kCopyBlockSize;
        std::size_t handed = 0;
        while (handed < usable && !aborted) {
            handed = std::min(usable, handed + kCopyBlockSize);
            observer.BlockCopied(readSoFar + static_cast<std::int64_t>(handed));
            aborted = observer.AbortRequested();
        }
        if (end && !aborted) {
            // The final read that delivers nothing still counts as a block.
            observer.BlockCopied(readSoFar + static_cast<std::int64_t>(handed));
            aborted = observer.AbortRequested();
        }
        output.Write(buffer.data(), handed);
        readSoFar += static_cast<std::int64_t>(handed);
        std::memmove(buffer.data(), buffer.data() + handed, pending - handed);
        pending -= handed;
        if (std::chrono::steady_clock::now() - lastWaiting >= std::chrono::milliseconds(25)) {
            observer.Waiting();
            lastWaiting = std::chrono::steady_clock::now();
        }
    }

    output.Commit();
    return {readSoFar, aborted};
}

} // namespace

CopyResult CopyFileWithProgress(const std::string& source, const std::string& backup,
                                CopyObserver& observer,
                                const std::vector<InputFile>& otherInputs) {
    const OpenFile input(source, O_RDONLY, "Cannot open");
    std::vector<InputFile> inputs = {{source, "the game file"}};
    inputs.insert(inputs.end(), otherInputs.begin(), otherInputs.end());
    ReplacementFile output(backup, inputs);
    ::posix_fadvise(input.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    FdSource bytes(input);
    return CopyInto(bytes, output, observer);
}

CopyResult CopyWithProgress(ByteSource& source, const std::string& backup,
                            CopyObserver& observer) {
    ReplacementFile output(backup, {});
    return CopyInto(source, output, observer);
}

} // namespace kestrin
