#include "app/file_in_use.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

namespace {

/// Looks through every process's open files for the same device and inode.
bool OpenedElsewhere(dev_t device, ino_t inode, int ownFd) {
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;
    bool found = false;
    while (!found) {
        const dirent* process = ::readdir(proc);
        if (process == nullptr)
            break;
        const std::string pid = process->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (fds == nullptr)
            continue;
        while (const dirent* entry = ::readdir(fds)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (pid == self && name == std::to_string(ownFd))
                continue;
            struct stat info {};
            if (::stat((fdDir + "/" + name).c_str(), &info) == 0 && info.st_dev == device &&
                info.st_ino == inode) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace

bool IsFileInUse(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        ::chmod(path.c_str(), info.st_mode | S_IWUSR); // failure ignored: the open below decides
    else
        return false; // no file at the path

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true; // no write right, read-only file system, or a file we cannot open

    bool inUse = false;
    // A write lease is granted only while nobody else has the file open.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN || errno == EBUSY) {
        inUse = true;
    } else {
        // Not the owner, or a file system without leases: look for other openers by hand.
        struct stat opened {};
        inUse = ::fstat(fd, &opened) == 0 && OpenedElsewhere(opened.st_dev, opened.st_ino, fd);
    }
    ::close(fd);
    return inUse;
}

} // namespace kestrin
