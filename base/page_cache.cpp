#include "base/page_cache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "base/errors.h"
#include "base/safe_file.h"

namespace kestrin {

namespace {

/// The bytes the current thread has on loan, for the SIGBUS handler.
struct LoanRecord {
    const std::uint8_t* begin;
    const std::uint8_t* end;
    volatile std::sig_atomic_t lost;
};
constinit thread_local LoanRecord tLoan{nullptr, nullptr, 0};

struct sigaction gEarlierBusAction {};
std::size_t gPageSize = 0; ///< set once, with the handler, before any reader maps a page

/// A page of the loan that the file no longer has is replaced by a page of zeros, so that the
/// load that faulted goes on; the loan's Return() then reports it. Any other SIGBUS goes to the
/// handler that was there before, or ends the process as it would have.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto* at = static_cast<const std::uint8_t*>(info->si_addr);
    if (at != nullptr && at >= tLoan.begin && at < tLoan.end) {
        const auto page = reinterpret_cast<std::uintptr_t>(at) & ~(gPageSize - 1);
        if (::mmap(reinterpret_cast<void*>(page), gPageSize, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            tLoan.lost = 1;
            return;
        }
    }
    if (gEarlierBusAction.sa_flags & SA_SIGINFO) {
        gEarlierBusAction.sa_sigaction(signal, info, context);
    } else if (gEarlierBusAction.sa_handler != SIG_DFL && gEarlierBusAction.sa_handler != SIG_IGN) {
        gEarlierBusAction.sa_handler(signal);
    } else {
        // The fault repeats on return, now with the default action.
        ::sigaction(SIGBUS, &gEarlierBusAction, nullptr);
    }
}

void CatchLostPages() {
    static std::once_flag once;
    std::call_once(once, [] {
        gPageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &gEarlierBusAction);
    });
}

/// Whether every page of the file's `size` bytes from `offset` is in the page cache now, asked
/// of the kernel in one call (cachestat, Linux 6.5): it counts the cached pages without a
/// mapping, where mincore looks each one up in the page cache before the window is populated,
/// which looks each one up again. Nothing when the kernel cannot say (then ask mincore).
std::optional<bool> AllCached(int fd, std::int64_t offset, std::size_t size) {
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr long kCachestat = 451; // the same number on both
    struct Range {
        std::uint64_t offset;
        std::uint64_t length;
    } range{static_cast<std::uint64_t>(offset), size};
    struct Counts {
        std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    } counts{};
    static std::atomic<bool> missing{false};
    if (missing.load(std::memory_order_relaxed))
        return std::nullopt;
    if (::syscall(kCachestat, fd, &range, &counts, 0) != 0) {
        if (errno == ENOSYS)
            missing.store(true, std::memory_order_relaxed);
        return std::nullopt;
    }
    return counts.cached >= (size + gPageSize - 1) / gPageSize;
#else
    (void)fd;
    (void)offset;
    (void)size;
    return std::nullopt;
#endif
}

} // namespace

bool AllPagesCached(const OpenFile& file, std::int64_t offset, std::int64_t size) {
    if (size <= 0)
        return false;
    CatchLostPages(); // sets the page size
    return AllCached(file.fd(), offset, static_cast<std::size_t>(size)).value_or(false);
}

LentBytes::LentBytes(std::span<const std::uint8_t> bytes, const OpenFile& file)
    : bytes_(bytes), file_(&file) {
    // One loan at a time on a thread: the scan and the copy each borrow, use, and return.
    tLoan = {bytes.data(), bytes.data() + bytes.size(), 0};
}

LentBytes::LentBytes(LentBytes&& other) noexcept
    : bytes_(other.bytes_), file_(other.file_), armed_(other.armed_) {
    other.armed_ = false;
}

LentBytes::~LentBytes() {
    if (armed_)
        tLoan = {nullptr, nullptr, 0};
}

const std::string& LentBytes::path() const {
    return file_->path();
}

void LentBytes::Return() {
    if (!armed_)
        return;
    const bool lost = tLoan.lost != 0;
    tLoan = {nullptr, nullptr, 0};
    armed_ = false;
    if (!lost)
        return;
    struct stat now {};
    if (::fstat(file_->fd(), &now) == 0 && now.st_size < file_->size())
        throw ShortenedFile(file_->path());
    throw IoError(file_->path(), "Cannot read", EIO);
}

PageCacheReader::PageCacheReader(const OpenFile& file) : file_(file) {
    CatchLostPages();
}

PageCacheReader::~PageCacheReader() {
    if (window_ != nullptr)
        ::munmap(window_, windowSize_);
}

std::optional<LentBytes> PageCacheReader::LendOn(std::int64_t& position, std::int64_t end,
                                                 std::size_t capacity) {
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(capacity), end - position));
    std::optional<LentBytes> lent = Lend(position, wanted);
    if (lent)
        position += static_cast<std::int64_t>(wanted);
    return lent;
}

std::optional<LentBytes> PageCacheReader::Lend(std::int64_t offset, std::size_t count) {
    if (!usable_ || count == 0 || offset < 0 ||
        offset + static_cast<std::int64_t>(count) > file_.size())
        return std::nullopt;
    const std::int64_t end = offset + static_cast<std::int64_t>(count);
    if (window_ == nullptr || offset < windowOffset_ ||
        end > windowOffset_ + static_cast<std::int64_t>(windowSize_)) {
        if (window_ != nullptr)
            ::munmap(window_, windowSize_);
        window_ = nullptr;
        // From a 2 MB boundary of the file: there the kernel maps its large pieces of page
        // cache whole (one entry for 2 MB), where from elsewhere each 4 KB page takes its own,
        // and matching the window then ran at half the speed.
        constexpr std::int64_t kLargePiece = 2 << 20;
        windowOffset_ = offset / kLargePiece * kLargePiece;
        windowSize_ = static_cast<std::size_t>(std::min(
            std::max<std::int64_t>(static_cast<std::int64_t>(kWindowSize), end - windowOffset_),
            file_.size() - windowOffset_));
        void* mapped =
            ::mmap(nullptr, windowSize_, PROT_READ, MAP_SHARED, file_.fd(), windowOffset_);
        if (mapped == MAP_FAILED) {
            usable_ = false; // a file system that cannot map: read as before
            return std::nullopt;
        }
        window_ = static_cast<std::uint8_t*>(mapped);
        // Which pages are in memory now: one that is not would be read from the medium while
        // the thread waits, out of the caller's sight. A window that is all there has its
        // pages entered at once, not one fault at a time.
        resident_.resize((windowSize_ + gPageSize - 1) / gPageSize);
        if (AllCached(file_.fd(), windowOffset_, windowSize_).value_or(false))
            std::fill(resident_.begin(), resident_.end(), 1);
        else if (::mincore(window_, windowSize_, resident_.data()) != 0)
            std::fill(resident_.begin(), resident_.end(), 0);
#if defined(MADV_POPULATE_READ) // Linux 5.14; older kernels refuse it, and faults do the same
        if (std::all_of(resident_.begin(), resident_.end(), [](unsigned char r) { return r & 1; }))
            ::madvise(window_, windowSize_, MADV_POPULATE_READ);
#endif
    }
    const std::size_t page = gPageSize;
    const auto first =
        resident_.begin() + (offset - windowOffset_) / static_cast<std::int64_t>(page);
    const auto last =
        resident_.begin() + (end - windowOffset_ + static_cast<std::int64_t>(page) - 1) /
                                static_cast<std::int64_t>(page);
    if (!std::all_of(first, last, [](unsigned char r) { return r & 1; })) {
        // Pages read since the window was mapped are in memory now.
        const auto from = static_cast<std::size_t>(first - resident_.begin()) * page;
        const auto to =
            std::min(static_cast<std::size_t>(last - resident_.begin()) * page, windowSize_);
        if (::mincore(window_ + from, to - from, &*first) != 0 ||
            !std::all_of(first, last, [](unsigned char r) { return r & 1; }))
            return std::nullopt;
    }
    return LentBytes({window_ + (offset - windowOffset_), count}, file_);
}

} // namespace kestrin
