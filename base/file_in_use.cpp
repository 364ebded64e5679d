/*
 * Finds out whether a file can be opened for writing and whether something else has it open. The
 * probes open the file themselves, ask the kernel for a write lease, and walk /proc when the lease
 * cannot settle the matter or the holders are to be named. ProbeWriteAccess yields a state that
 * DescribeWriteAccess turns into words and IsFileInUse reduces to yes or no. IsHeldOpenElsewhere
 * follows the same path through a read-only descriptor.
 */
#include "base/file_in_use.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

namespace {

// Gives an empty name when the process has ended or its entry cannot be read; DescribeWriteAccess
// then shows the number alone.
std::string ProgramName(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

/// Every other process that holds the same device and inode open, as far as /proc shows them.
std::vector<FileHolder> OpenedElsewhere(dev_t device, ino_t inode, int ownFd) {
    std::vector<FileHolder> holders;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return holders;
    while (const dirent* process = ::readdir(proc)) {
        const std::string pid = process->d_name;
        // Only the all-digit entries of /proc are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        // The process has ended or its descriptors are closed to this user; it is passed over, so
        // the list can be incomplete.
        if (fds == nullptr)
            continue;
        while (const dirent* entry = ::readdir(fds)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // Only the caller's own descriptor is left out; without this the probe would find
            // itself.
            if (pid == self && name == std::to_string(ownFd))
                continue;
            struct stat info {};
            // stat follows the entry to the open file itself, so a holder that opened it through
            // another hard link matches too.
            if (::stat((fdDir + "/" + name).c_str(), &info) == 0 && info.st_dev == device &&
                info.st_ino == inode) {
                holders.push_back({std::stoi(pid), ProgramName(pid)});
                // One match is enough, so a process with several descriptors on the file is listed
                // once.
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return holders;
}

} // namespace

WriteAccess ProbeWriteAccess(const std::string& path) {
    WriteAccess access;
    struct stat info {};
    // Any stat failure ends here, including a folder that may not be searched; the saved errno
    // tells them apart.
    if (::stat(path.c_str(), &info) != 0) {
        access.state = WriteAccess::State::Missing;
        access.error = errno;
        return access;
    }
    // With O_NONBLOCK the open fails at once, instead of waiting, when another process holds a
    // conflicting lease.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        access.state = WriteAccess::State::NotWritable;
        access.error = errno;
        return access;
    }
    struct stat opened {};
    ::fstat(fd, &opened);
    // A write lease is granted only while nobody else has the file open.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN || errno == EBUSY) {
        access.state = WriteAccess::State::HeldOpen;
        // The refused lease has already settled the state; the walk only adds names and may find
        // none.
        access.holders = OpenedElsewhere(opened.st_dev, opened.st_ino, fd);
    } else {
        // Not the owner, or a file system without leases: look for other openers by hand.
        access.holders = OpenedElsewhere(opened.st_dev, opened.st_ino, fd);
        // Here the list is the only evidence, so an empty one leaves the state Free.
        if (!access.holders.empty())
            access.state = WriteAccess::State::HeldOpen;
    }
    ::close(fd);
    return access;
}

std::string DescribeWriteAccess(const WriteAccess& access) {
    switch (access.state) {
    case WriteAccess::State::Free:
        return "free";
    case WriteAccess::State::Missing:
        return std::strerror(access.error);
    case WriteAccess::State::NotWritable:
        return "it is not writable (" + std::string(std::strerror(access.error)) + ")";
    case WriteAccess::State::HeldOpen:
        break;
    }
    std::string text = "it is held open by another program";
    if (!access.holders.empty()) {
        text += " (";
        for (std::size_t i = 0; i < access.holders.size(); ++i) {
            const FileHolder& holder = access.holders[i];
            // Holders 12 ("sleep") and 34 (no name) give "(sleep, process 12, process 34)".
            text +=
                (i > 0 ? ", " : "") +
                (holder.program.empty() ? std::string("process ") : holder.program + ", process ") +
                std::to_string(holder.pid);
        }
        text += ")";
    }
    return text + "; close it there and try again";
}

bool IsHeldOpenElsewhere(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // A lease refused on a file that cannot even be read would tell nothing, so this counts as not
    // held.
    if (fd < 0)
        return false;
    struct stat opened {};
    bool held = false;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        // A write lease, granted only while nobody else has the file open, needs no write access;
        // where it cannot be had at all (another user's file), the process list tells.
        if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0)
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        else if (errno == EAGAIN || errno == EBUSY)
            held = true;
        else
            held = !OpenedElsewhere(opened.st_dev, opened.st_ino, fd).empty();
    }
    ::close(fd);
    return held;
}

WriteAccess ReclaimWriteAccess(const std::string& path) {
    struct stat info {};
    // This has to come before the probe, which opens for writing: mode 0444 becomes 0644, and the
    // other bits stay as they were.
    if (::stat(path.c_str(), &info) == 0)
        ::chmod(path.c_str(), info.st_mode | S_IWUSR); // failure ignored: the probe decides
    return ProbeWriteAccess(path);
}

bool IsFileInUse(const std::string& path) {
    const WriteAccess access = ReclaimWriteAccess(path);
    // NotWritable and HeldOpen both count as in use.
    return access.state != WriteAccess::State::Free && access.state != WriteAccess::State::Missing;
}

} // namespace kestrin
