#include "emu/large_pages.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <vector>

namespace kestrin::emu {

namespace {

constexpr std::size_t kPiece = std::size_t{2} << 20;

/// Whole pieces, at least one.
std::size_t Rounded(std::size_t bytes) {
    return std::max<std::size_t>(1, (bytes + kPiece - 1) / kPiece) * kPiece;
}

/// Single pieces given back, kept for the next machine: their pages are in memory already, so
/// a copy into them costs neither faults nor the kernel's zeroing. At most this many.
constexpr std::size_t kKeptPieces = 12;

struct KeptPieces {
    std::mutex mutex;
    std::vector<void*> pieces;
};

/// Never destroyed: a machine that outlives the other statics still gives its pieces back.
KeptPieces& Kept() {
    static auto* const kept = new KeptPieces;
    return *kept;
}

} // namespace

void* AllocateLarge(std::size_t bytes) {
    const std::size_t size = Rounded(bytes);
    if (size == kPiece) {
        KeptPieces& kept = Kept();
        const std::lock_guard lock(kept.mutex);
        if (!kept.pieces.empty()) {
            void* piece = kept.pieces.back();
            kept.pieces.pop_back();
            ASAN_UNPOISON_MEMORY_REGION(piece, bytes);
            return piece;
        }
    }
    // Mapped a piece larger, then trimmed to a 2 MB boundary at both ends.
    void* mapped =
        ::mmap(nullptr, size + kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kPiece - 1) & ~(kPiece - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::size_t after = start + size + kPiece - (aligned + size); after > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), after);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE); // a hint: 4 KB pages else
#endif
    // Under AddressSanitizer, the rest of the last piece is out of bounds as past a vector's end.
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(aligned + bytes), size - bytes);
    return reinterpret_cast<void*>(aligned);
}

void FreeLarge(void* memory, std::size_t bytes) noexcept {
    if (memory == nullptr)
        return;
    const std::size_t size = Rounded(bytes);
    if (size == kPiece) {
        KeptPieces& kept = Kept();
        const std::lock_guard lock(kept.mutex);
        if (kept.pieces.size() < kKeptPieces) {
            ASAN_POISON_MEMORY_REGION(memory, size); // a piece kept is freed memory
            kept.pieces.push_back(memory);
            return;
        }
    }
    ASAN_UNPOISON_MEMORY_REGION(memory, size);
    ::munmap(memory, size);
}

} // namespace kestrin::emu
