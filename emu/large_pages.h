#pragma once

#include <cstddef>
#include <new>

namespace kestrin::emu {

/// Memory for a machine's large parts (RAM, VRAM, ROM), in whole 2 MB pieces aligned to 2 MB
/// and offered to the kernel for huge pages. A check copies its machine several times, and
/// each copy's first touch of fresh memory costs a page fault per 4 KB page otherwise: two or
/// three faults a copy instead of a thousand.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* memory, std::size_t bytes) noexcept;

template <class T> struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U> LargePageAllocator(const LargePageAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return static_cast<T*>(AllocateLarge(count * sizeof(T))); }
    void deallocate(T* memory, std::size_t count) noexcept { FreeLarge(memory, count * sizeof(T)); }
    template <class U> bool operator==(const LargePageAllocator<U>&) const noexcept { return true; }
};

} // namespace kestrin::emu
