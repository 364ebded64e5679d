// Preloaded into the window program by the end-to-end run: each read() of the file named by
// KESTRIN_SLOW_READS_FILE takes 20 ms more, and the file cannot be memory-mapped (as on a file
// system without maps), so that a backup copy of a few megabytes goes through read() and lasts
// long enough for the test to act while it runs; a scan, which reads with pread(), is not slowed.
// Usage: LD_PRELOAD=libslow_reads.so
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

bool IsSlowFile(int fd) {
    static const char* slowFile = std::getenv("KESTRIN_SLOW_READS_FILE");
    if (slowFile == nullptr || fd <= 2)
        return false;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    return std::strcmp(target, slowFile) == 0;
}

void SlowDown(int fd) {
    if (IsSlowFile(fd)) {
        const timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

template <class Function> Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
    SlowDown(fd);
    return real(fd, buffer, count);
}

extern "C" void* mmap64(void* address, size_t length, int protection, int flags, int fd,
                        off_t offset) {
    static const auto real = Real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap64");
    if (!(flags & MAP_ANONYMOUS) && IsSlowFile(fd)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    return real(address, length, protection, flags, fd, offset);
}

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd,
                      off_t offset) {
    return mmap64(address, length, protection, flags, fd, offset);
}
