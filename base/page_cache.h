#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrin {

class OpenFile;

/// Bytes of a file lent where they lie in the page cache, readable while this lives (on the
/// thread that borrowed them). Should the file lose some of them meanwhile, because another
/// program shortened it, they read as zeros from then on instead of ending the process, and
/// Return() says so.
class LentBytes {
public:
    LentBytes(std::span<const std::uint8_t> bytes, const OpenFile& file);
    ~LentBytes();
    LentBytes(LentBytes&& other) noexcept;
    LentBytes& operator=(LentBytes&&) = delete;
    LentBytes(const LentBytes&) = delete;
    LentBytes& operator=(const LentBytes&) = delete;

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    /// The file they are lent from.
    const std::string& path() const;
    /// Ends the loan; IoError naming the file when some of its bytes were lost during it.
    void Return();

private:
    std::span<const std::uint8_t> bytes_;
    const OpenFile* file_;
    bool armed_ = true;
};

/// Whether the page cache holds every page of the file's `size` bytes from `offset` now, asked
/// of the kernel in one call; false when some page is not there or the kernel cannot say.
bool AllPagesCached(const OpenFile& file, std::int64_t offset, std::int64_t size);

/// Reads an open file's bytes where they already lie in the page cache, through a read-only
/// memory map, so that a scan of a cached file does not copy each byte into a buffer first (the
/// kernel's copy takes longer than the matching). Only a stretch whose pages are all in memory
/// now is lent: a stretch that must come from the medium is read with read() by the caller,
/// which keeps a slow medium's progress and Abort live. The map covers kWindowSize at a time,
/// so the process holds no more of the file than that.
class PageCacheReader {
public:
    /// How much of the file is mapped at a time: large enough that mapping costs little beside
    /// matching, small enough that the pages the process holds stay a few MB. Each unmapping
    /// stops every other core that runs the process to drop the stale addresses (an interrupt,
    /// costly in some virtual machines): scan_engine.cpp's notes give what larger maps cost.
    static constexpr std::size_t kWindowSize = std::size_t{4} << 20;

    explicit PageCacheReader(const OpenFile& file);
    ~PageCacheReader();
    PageCacheReader(const PageCacheReader&) = delete;
    PageCacheReader& operator=(const PageCacheReader&) = delete;

    /// The `count` bytes at `offset`, lent, when the file has them and all their pages are in
    /// memory now; nothing otherwise (then read them).
    std::optional<LentBytes> Lend(std::int64_t offset, std::size_t count);
    /// A reader's next bytes: up to `capacity` from `position`, but not past `end`, lent as Lend
    /// does; `position` moves past them when they are.
    std::optional<LentBytes> LendOn(std::int64_t& position, std::int64_t end, std::size_t capacity);

private:
    const OpenFile& file_;
    std::uint8_t* window_ = nullptr; ///< the mapped stretch of the file, page-aligned
    std::int64_t windowOffset_ = 0;
    std::size_t windowSize_ = 0;
    std::vector<unsigned char> resident_; ///< per page of the window: in memory when mapped
    bool usable_ = true;                  ///< false once the file turned out not to map
};

} // namespace kestrin
