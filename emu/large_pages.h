#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

namespace kestrin::emu {

/// Memory for a machine's large parts (RAM, VRAM, ROM), in whole 2 MB pieces aligned to 2 MB
/// and offered to the kernel for huge pages. A check copies its machine several times, and
/// each copy's first touch of fresh memory costs a page fault per 4 KB page otherwise: two or
/// three faults a copy instead of a thousand.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* memory, std::size_t bytes) noexcept;

/// A fixed number of values in such memory, zeroed at first; a copy copies them whole, at the
/// speed of memcpy (a std::vector with its own allocator copies value by value).
template <class T> class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit LargeArray(std::size_t count) : LargeArray(count, nullptr) {
        std::memset(data_, 0, count_ * sizeof(T));
    }
    LargeArray(const LargeArray& other) : LargeArray(other.count_, nullptr) {
        std::memcpy(data_, other.data_, count_ * sizeof(T));
    }
    LargeArray& operator=(const LargeArray& other) {
        if (this != &other) {
            LargeArray copy(other);
            std::swap(data_, copy.data_);
            std::swap(count_, copy.count_);
        }
        return *this;
    }
    LargeArray(LargeArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    LargeArray& operator=(LargeArray&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(count_, other.count_);
        return *this;
    }
    ~LargeArray() { FreeLarge(data_, count_ * sizeof(T)); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t index) { return data_[index]; }
    const T& operator[](std::size_t index) const { return data_[index]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }
    operator std::span<const T>() const { return {data_, count_}; }

private:
    LargeArray(std::size_t count, std::nullptr_t)
        : data_(static_cast<T*>(AllocateLarge(count * sizeof(T)))), count_(count) {}

    T* data_;
    std::size_t count_;
};

} // namespace kestrin::emu
