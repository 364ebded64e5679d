// Preloaded into the window program by the end-to-end run: each read() of the file named by
// KESTRIN_SLOW_READS_FILE takes 20 ms more, so a backup copy of a few megabytes lasts long
// enough for the test to act while it runs. Usage: LD_PRELOAD=libslow_reads.so
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read realRead = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    static const char* slowFile = std::getenv("KESTRIN_SLOW_READS_FILE");
    if (slowFile != nullptr && fd > 2) {
        char link[64];
        char target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            if (std::strcmp(target, slowFile) == 0) {
                const timespec pause{0, 20 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
        }
    }
    return realRead(fd, buffer, count);
}
