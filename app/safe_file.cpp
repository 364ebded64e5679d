/*
 * Reads whole files and replaces files through a temporary one, reporting failures as IoError. A
 * replacement runs in a fixed order: the constructor creates the temporary file, Write fills it,
 * and Commit flushes, closes and renames it. The descriptor fd_ doubles as the state: while it is
 * not negative, the destructor still owns the temporary file and removes it.
 */
#include "app/safe_file.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "app/errors.h"

namespace kestrin {

std::string ReadWholeFile(const std::string& path, const std::string& what) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular-file check
    // below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw IoError(path, what, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw IoError(path, what, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw IoError(path, what, "it is not a regular file");
    }
    std::string content;
    // The size is only a hint for the allocation; the loop reads until read returns 0, even if the
    // file's length has changed since.
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            throw IoError(path, what, error);
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t count = ::write(fd, bytes, size);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // After a short write of 300 out of 1000 bytes, the next pass starts at byte 300 with 700
        // left.
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

ReplacementFile::ReplacementFile(std::string path) : path_(std::move(path)) {
    const std::filesystem::path target(path_);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // It must be in the target's folder, since rename cannot cross file systems. For "a/b.bin" the
    // pattern is "a/.b.bin.XXXXXX", and mkstemp puts the real name into this same string.
    temporary_ = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkstemp(temporary_.data());
    if (fd_ < 0)
        throw IoError(path_, "Cannot create", errno);
    // A new file gets the usual permissions, not mkstemp's private ones.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

ReplacementFile::~ReplacementFile() {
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
    if (::fsync(fd_) != 0)
        throw IoError(path_, "Cannot write", errno);
    const int fd = fd_;
    // From here the destructor does nothing, so the descriptor is not closed twice and the failure
    // branch below must unlink the file itself.
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        throw IoError(path_, "Cannot write", error);
    }
    // Make the rename itself durable.
    const std::filesystem::path target(path_);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place by now, so a folder that cannot be opened is no error.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void WriteFileReplacing(const std::string& path, const std::string& content) {
    ReplacementFile file(path);
    file.Write(content.data(), content.size());
    file.Commit();
}

} // namespace kestrin
