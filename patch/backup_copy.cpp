#include "patch/backup_copy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/errors.h"
#include "base/safe_file.h"

namespace kestrin {

namespace {

constexpr std::size_t kChunkSize = 512 * kCopyBlockSize; // 1 MB read and written at most

} // namespace

namespace {

/// An open file's bytes from its start, read as they come, or lent where the page cache holds
/// them.
class FdSource : public ByteSource {
public:
    explicit FdSource(const OpenFile& file) : file_(file), cache_(file) {}
    std::int64_t Size() override { return file_.size(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(capacity), file_.size() - position_));
        const std::size_t count = wanted == 0 ? 0 : file_.ReadSome(buffer, wanted);
        if (wanted > 0 && count == 0)
            throw ShortenedFile(file_.path());
        position_ += static_cast<std::int64_t>(count);
        return count;
    }
    std::optional<LentBytes> Lend(std::size_t capacity) override {
        std::optional<LentBytes> lent = cache_.LendOn(position_, file_.size(), capacity);
        if (lent) {
            // Reads go on from there.
            if (::lseek(file_.fd(), position_, SEEK_SET) < 0)
                throw IoError(file_.path(), "Cannot read", errno);
        }
        return lent;
    }

private:
    const OpenFile& file_;
    PageCacheReader cache_;
    std::int64_t position_ = 0;
};

/// Hands the copied bytes to the observer in 2 KB blocks, as if each were read and written on
/// its own, asks about abort after each, and keeps the window live on a slow medium.
class BlockHandout {
public:
    explicit BlockHandout(CopyObserver& observer) : observer_(observer) {}

    /// Hands out the whole blocks among the first `available` bytes, or at the end all of them
    /// and then the final read that delivers nothing; false once the observer asked to stop,
    /// with the blocks up to and including the current one handed out.
    bool Offer(std::int64_t available, bool end) {
        const std::int64_t usable =
            end ? available : available - available % static_cast<std::int64_t>(kCopyBlockSize);
        while (handed_ < usable) {
            handed_ = std::min(usable, handed_ + static_cast<std::int64_t>(kCopyBlockSize));
            observer_.Progressed(handed_);
            if (observer_.AbortRequested())
                return false;
        }
        if (end) {
            observer_.Progressed(handed_);
            if (observer_.AbortRequested())
                return false;
        }
        if (std::chrono::steady_clock::now() - lastWaiting_ >= std::chrono::milliseconds(25)) {
            observer_.Waiting();
            lastWaiting_ = std::chrono::steady_clock::now();
        }
        return true;
    }
    /// The bytes handed out so far: what the copy holds.
    std::int64_t handed() const { return handed_; }

private:
    CopyObserver& observer_;
    std::int64_t handed_ = 0;
    std::chrono::steady_clock::time_point lastWaiting_ = std::chrono::steady_clock::now();
};

/// Writes bytes lent from the page cache straight into the copy. Should the game lose them
/// while the kernel copies them (another program shortened it), write() fails with EFAULT
/// instead of the process getting SIGBUS: that is the game's fault, not the backup's.
void WriteLent(LentBytes& lent, std::size_t count, ReplacementFile& output) {
    try {
        output.Write(lent.bytes().data(), count);
    } catch (const IoError& error) {
        if (error.errorNumber() != EFAULT)
            throw;
        lent.Return();
        throw ShortenedFile(lent.path());
    }
    lent.Return();
}

/// Copies in pieces of about 10 ms each, so that a slow medium still gets its progress and its
/// Abort often, and a fast one whole chunks. What the page cache holds is written from where it
/// lies; the rest goes through a buffer.
CopyResult CopyInto(ByteSource& source, ReplacementFile& output, BlockHandout& handout) {
    std::vector<std::uint8_t> buffer(kChunkSize);
    std::size_t pending = 0;               // bytes read into the buffer's front, not handed out yet
    std::size_t pieceSize = kSmallestRead; // grows at once on a fast medium
    for (bool end = false; !end;) {
        const auto started = std::chrono::steady_clock::now();
        std::optional<LentBytes> lent =
            pending == 0 ? source.Lend(kChunkSize) : std::optional<LentBytes>();
        const std::size_t count = lent ? lent->bytes().size()
                                       : source.Read(buffer.data() + pending,
                                                     std::min(pieceSize, buffer.size() - pending));
        if (!lent)
            pieceSize =
                NextReadSize(pieceSize, std::chrono::steady_clock::now() - started, kChunkSize);
        end = count == 0;
        pending += count;
        const std::int64_t before = handout.handed();
        const bool goOn = handout.Offer(before + static_cast<std::int64_t>(pending), end);
        const auto handed = static_cast<std::size_t>(handout.handed() - before);
        if (lent) {
            // What is not handed out yet (a last part block, or what follows an abort) stays in
            // the buffer, as if it had been read into it.
            pending = count - handed;
            std::memcpy(buffer.data(), lent->bytes().data() + handed, pending);
            WriteLent(*lent, handed, output);
        } else {
            output.Write(buffer.data(), handed);
            std::memmove(buffer.data(), buffer.data() + handed, pending - handed);
            pending -= handed;
        }
        if (!goOn)
            return {handout.handed(), true};
    }
    return {handout.handed(), false};
}

} // namespace

CopyResult CopyFileWithProgress(const std::string& source, const std::string& backup,
                                CopyObserver& observer, const std::vector<InputFile>& otherInputs) {
    const OpenFile input(source, O_RDONLY, "Cannot open");
    std::vector<InputFile> inputs = {{source, "the game file"}};
    inputs.insert(inputs.end(), otherInputs.begin(), otherInputs.end());
    ReplacementFile output(backup, inputs);
    ::posix_fadvise(input.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    observer.Started(input.size());
    // Through this program's memory: measured against copy_file_range in steps (which keep
    // the bar and Abort), this was the faster on ext4 here, 0.41 s against 0.53 s for 400 MB
    // with the flush, beside 0.39 s for cp and sync. Writing from the page cache's pages instead
    // of a copy of them in a buffer made it 0.33 s for 512 MB, beside 0.35 s for cp and sync.
    BlockHandout handout(observer);
    FdSource bytes(input);
    const CopyResult result = CopyInto(bytes, output, handout);
    output.Commit();
    return result;
}

CopyResult CopyWithProgress(ByteSource& source, const std::string& backup, CopyObserver& observer) {
    ReplacementFile output(backup, {});
    observer.Started(source.Size());
    BlockHandout handout(observer);
    const CopyResult result = CopyInto(source, output, handout);
    output.Commit();
    return result;
}

} // namespace kestrin
