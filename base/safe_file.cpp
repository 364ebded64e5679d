/*
 * Wraps POSIX file calls so that a failure reaches the caller as an IoError naming the path, or as
 * false from WriteAll. OpenFile keeps one descriptor with the size, device and inode seen at open,
 * and its positioned reads and writes loop until the whole count is done. ReplacementFile collects
 * output in a temporary beside the target; its constructor, Write and Commit run in that order,
 * and Commit renames the temporary into place. The calls that move bytes go through Retrying.
 */
#include "base/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"

namespace kestrin {

namespace {

/// Makes a read or write system call again while a signal interrupts it before it moves a byte:
/// the one place that knows EINTR. Returns the call's count, or -1 with errno set.
template <class Call> ssize_t Retrying(Call call) {
    for (;;) {
        const ssize_t count = call();
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

} // namespace

OpenFile::OpenFile(std::string path, int flags, const std::string& what) : path_(std::move(path)) {
    // Non-blocking, so that a pipe given by mistake cannot hang the open.
    fd_ = ::open(path_.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        throw IoError(path_, what, errno);
    // Asks about the descriptor, not the path, so the type, size and identity belong to the file
    // actually opened even if the path is renamed meanwhile.
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        // close() may overwrite errno. It is called by hand because the destructor does not run
        // for an object whose constructor throws.
        const int error = errno;
        ::close(fd_);
        throw IoError(path_, what, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        throw IoError(path_, what, "it is not a regular file");
    }
    // A snapshot from the open: later growth, cuts or WriteAt calls do not change it.
    size_ = info.st_size;
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

OpenFile::~OpenFile() {
    ::close(fd_);
}

IoError ShortenedFile(const std::string& path) {
    return IoError(path, "Cannot read", "it is shorter than it was a moment ago");
}

// Moves the descriptor's own position although the method is const, so successive calls continue
// where the last one ended; the pread and pwrite methods leave that position alone.
std::size_t OpenFile::ReadSome(std::uint8_t* buffer, std::size_t count,
                               const std::string& what) const {
    const ssize_t got = Retrying([&] { return ::read(fd_, buffer, count); });
    if (got < 0)
        throw IoError(path_, what, errno);
    return static_cast<std::size_t>(got);
}

std::size_t OpenFile::ReadSomeAt(std::int64_t offset, std::uint8_t* buffer,
                                 std::size_t count) const {
    const ssize_t got =
        Retrying([&] { return ::pread(fd_, buffer, count, static_cast<off_t>(offset)); });
    if (got < 0)
        throw IoError(path_, "Cannot read", errno);
    return static_cast<std::size_t>(got);
}

std::vector<std::uint8_t> OpenFile::ReadAt(std::int64_t offset, std::size_t count) const {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    // A read may deliver less than asked. With count 10 and 6 bytes delivered, the next round asks
    // for 4 bytes at offset + 6.
    while (done < count) {
        const std::size_t got =
            ReadSomeAt(offset + static_cast<std::int64_t>(done), bytes.data() + done, count - done);
        // Zero means the end of the file; without this exit the loop would repeat the same request
        // for ever.
        if (got == 0)
            throw ShortenedFile(path_);
        done += got;
    }
    return bytes;
}

void OpenFile::WriteAt(std::int64_t offset, const std::vector<std::uint8_t>& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = Retrying([&] {
            return ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                            static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        });
        if (count < 0)
            throw IoError(path_, "Cannot write", errno);
        done += static_cast<std::size_t>(count);
    }
}

std::size_t NextReadSize(std::size_t size, std::chrono::steady_clock::duration took,
                         std::size_t largest) {
    using std::chrono::milliseconds;
    // A 64 KB read that took 15 ms is followed by one of 32 KB, one that took 1 ms by 128 KB if
    // `largest` allows. From 2 to 10 ms the size stays: a doubled read at the same speed takes
    // under 4 ms, so it is not halved straight away.
    if (took > milliseconds(10))
        return std::max(kSmallestRead, size / 2);
    if (took < milliseconds(2))
        return std::min(largest, size * 2);
    return size;
}

void CheckGameFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw IoError(path, "Cannot use", errno);
    if (S_ISDIR(info.st_mode))
        throw IoError(path, "Cannot use", "it is a folder, not a game file");
    if (!S_ISREG(info.st_mode))
        throw IoError(path, "Cannot use", "it is a device or a pipe, not a game file");
    // The largest size accepted is 2,147,483,647 bytes, one below 2 GiB, so each offset fits a
    // signed 32-bit number.
    if (info.st_size > 0x7FFFFFFF)
        throw IoError(path, "Cannot use", "files of 2 GiB or more are not supported");
}

std::string ReadWholeFile(const std::string& path, const std::string& what) {
    const OpenFile file(path, O_RDONLY, what);
    std::string content;
    // The size is just a hint for the allocation. The loop below runs until a read returns 0, so a
    // file that has grown since the open is still read to its end.
    content.reserve(static_cast<std::size_t>(file.size()));
    std::uint8_t buffer[1 << 16];
    while (const std::size_t count = file.ReadSome(buffer, sizeof buffer, what))
        content.append(reinterpret_cast<const char*>(buffer), count);
    return content;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    // After a short write, pointer and size move on by what was taken. A size of 0 succeeds
    // without a system call.
    while (size > 0) {
        const ssize_t count = Retrying([&] { return ::write(fd, bytes, size); });
        if (count < 0)
            return false;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

bool SameContent(const std::string& first, const std::string& second) {
    const OpenFile a(first, O_RDONLY, "Cannot open");
    const OpenFile b(second, O_RDONLY, "Cannot open");
    if (a.size() != b.size())
        return false;
    constexpr std::size_t kBlock = 1 << 20;
    for (std::int64_t at = 0; at < a.size(); at += kBlock) {
        // The last block may be short: 2.5 MiB is compared as 1, 1 and 0.5 MiB. Two empty files
        // skip the loop and count as the same.
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, a.size() - at));
        if (a.ReadAt(at, count) != b.ReadAt(at, count))
            return false;
    }
    return true;
}

void RefuseWritingOverInput(const std::string& output, const std::vector<InputFile>& inputs) {
    struct stat written {};
    if (::stat(output.c_str(), &written) != 0)
        return;
    for (const InputFile& input : inputs) {
        struct stat read {};
        // Inode numbers are unique only within one device, so both must match. An input that
        // cannot be examined is passed over.
        if (::stat(input.path.c_str(), &read) == 0 && read.st_dev == written.st_dev &&
            read.st_ino == written.st_ino)
            throw IoError(output, "Cannot write",
                          "it is " + input.role + " itself (\"" + input.path +
                              "\"), which this command reads; choose another file. Nothing "
                              "was written");
    }
}

ReplacementFile::ReplacementFile(std::string path, const std::vector<InputFile>& inputs)
    : path_(std::move(path)) {
    RefuseWritingOverInput(path_, inputs);
    // Only a regular file is ever replaced: never a device, a pipe or a folder of that name.
    struct stat existing {};
    // lstat looks at a symbolic link itself, and rename later replaces that link, not the file it
    // points to. A path that does not exist passes.
    if (::lstat(path_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISLNK(existing.st_mode))
        throw IoError(path_, "Cannot write", "it is not a regular file");
    const std::filesystem::path target(path_);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // For "saves/card.bin" the template is "saves/.card.bin.XXXXXX". It lies in the target's
    // folder because rename cannot cross file systems.
    temporary_ = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp writes the name it chose over the X's, so temporary_ then holds the real name for
    // the rename or removal.
    fd_ = ::mkstemp(temporary_.data());
    if (fd_ < 0)
        throw IoError(path_, "Cannot create", errno);
    // A new file gets the usual permissions, not mkstemp's private ones.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

ReplacementFile::~ReplacementFile() {
    // A descriptor still held means Commit has not taken it over, so the temporary is discarded.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.c_str());
    }
}

void ReplacementFile::Write(const void* data, std::size_t size) {
    if (!WriteAll(fd_, data, size))
        throw IoError(path_, "Cannot write", errno);
}

void ReplacementFile::Commit() {
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content. If this throws, the destructor still cleans up.
    if (::fsync(fd_) != 0)
        throw IoError(path_, "Cannot write", errno);
    const int fd = fd_;
    // Given up before close(), so the destructor cannot close the same number twice; from here on,
    // removing the temporary on failure falls to the branch below.
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        throw IoError(path_, "Cannot write", error);
    }
    // Make the rename itself durable.
    const std::filesystem::path target(path_);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    // The new file is already in place, so a folder that cannot be opened is not reported as an
    // error.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void WriteFileReplacing(const std::string& path, const std::string& content,
                        const std::vector<InputFile>& inputs) {
    // If Write throws, this object's destructor removes the temporary and the old file stays as it
    // was.
    ReplacementFile file(path, inputs);
    file.Write(content.data(), content.size());
    file.Commit();
}

} // namespace kestrin
