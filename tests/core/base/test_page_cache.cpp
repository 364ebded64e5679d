#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/page_cache.h"
#include "base/safe_file.h"
#include "scan/file_source.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

Bytes Random(std::size_t size) {
    std::mt19937 random(7);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

/// Reads every byte, as a scan does: the sum keeps the reads from being left out.
unsigned Touch(std::span<const std::uint8_t> bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), 0u);
}

void Shorten(const std::string& path, off_t size) {
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

void ExpectShortened(const std::function<void()>& action, const std::string& path) {
    ExpectIoErrorSaying(action, path, "it is shorter than it was a moment ago");
}

} // namespace

TEST(PageCache, LendsACachedFilesBytesWhereverTheyStart) {
    // Two windows and 1 MB, just written and so in the page cache.
    constexpr std::size_t kWindow = PageCacheReader::kWindowSize;
    TempDir dir;
    const Bytes content = Random(2 * kWindow + (1u << 20));
    WriteFile(dir / "game.bin", content);
    const PinnedInPageCache pinned(dir / "game.bin");
    if (!pinned.held())
        GTEST_SKIP() << "memory cannot be locked here: the kernel may drop pages at any time";
    const OpenFile file(dir / "game.bin", O_RDONLY, "Cannot open");
    PageCacheReader reader(file);
    struct Case {
        const char* what;
        std::int64_t offset;
        std::size_t count;
    };
    const Case cases[] = {
        {"the start", 0, 256 * 1024},
        {"a data track's sector, off any page", 24 * 2352 + 24, 2048},
        {"across the first window's end", std::int64_t{kWindow} - 1000, 256 * 1024},
        {"back before the window now mapped", 4096, 64 * 1024},
        {"larger than a window", 1 << 20, kWindow + (1u << 20)},
        {"up to the last byte", static_cast<std::int64_t>(content.size()) - 3000, 3000},
    };
    for (const Case& c : cases) {
        std::optional<LentBytes> lent = reader.Lend(c.offset, c.count);
        ASSERT_TRUE(lent.has_value()) << c.what;
        ASSERT_EQ(lent->bytes().size(), c.count) << c.what;
        EXPECT_TRUE(
            std::equal(lent->bytes().begin(), lent->bytes().end(), content.begin() + c.offset))
            << c.what;
        EXPECT_NO_THROW(lent->Return()) << c.what;
        EXPECT_EQ(lent->path(), dir / "game.bin");
    }
    // Past the end, and nothing at all, are never lent.
    EXPECT_FALSE(reader.Lend(static_cast<std::int64_t>(content.size()) - 10, 11).has_value());
    EXPECT_FALSE(reader.Lend(0, 0).has_value());
}

/// The file offset at which the mapping holding `address` starts, from /proc/self/maps; -1 when
/// none holds it.
std::int64_t MappedFromOffset(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::string permissions;
        std::int64_t offset = 0;
        fields >> std::hex >> start >> dash >> end >> permissions >> offset;
        if (at >= start && at < end)
            return offset;
    }
    return -1;
}

TEST(PageCache, TheFileIsMappedFrom2MbBoundariesWhereverTheBytesLentStart) {
    // There the kernel maps its large pieces of page cache with one entry each. Bytes that
    // start just past a boundary (a scan that read a few KB first) are lent from a map of the
    // file from the boundary before them.
    TempDir dir;
    const Bytes content = Random(3 * PageCacheReader::kWindowSize);
    WriteFile(dir / "game.bin", content);
    const PinnedInPageCache pinned(dir / "game.bin");
    if (!pinned.held())
        GTEST_SKIP() << "memory cannot be locked here: the kernel may drop pages at any time";
    const OpenFile file(dir / "game.bin", O_RDONLY, "Cannot open");
    constexpr std::int64_t kPiece = 2 << 20;
    for (const std::int64_t offset :
         {std::int64_t{4096}, kPiece + 3 * 4096 + 24,
          static_cast<std::int64_t>(PageCacheReader::kWindowSize) + kPiece + 1000}) {
        SCOPED_TRACE(offset);
        PageCacheReader reader(file); // a new map each time
        std::optional<LentBytes> lent = reader.Lend(offset, 256 * 1024);
        ASSERT_TRUE(lent.has_value());
        EXPECT_TRUE(
            std::equal(lent->bytes().begin(), lent->bytes().end(), content.begin() + offset));
        const std::int64_t from = MappedFromOffset(lent->bytes().data());
        EXPECT_EQ(from, offset / kPiece * kPiece);
        lent->Return();
    }
}

TEST(PageCache, BytesThatMustComeFromTheMediumAreNotLent) {
    TempDir dir;
    WriteFile(dir / "game.bin", Random(1u << 20));
    if (!DropFromPageCache(dir / "game.bin"))
        GTEST_SKIP() << "the kernel kept the file's pages";
    const OpenFile file(dir / "game.bin", O_RDONLY, "Cannot open");
    PageCacheReader reader(file);
    EXPECT_FALSE(reader.Lend(0, 64 * 1024).has_value());
    // Read once, they are in memory (held there, as clean pages a busy machine could take back
    // at once), and lent from then on.
    std::vector<std::uint8_t> buffer(64 * 1024);
    ASSERT_EQ(file.ReadSomeAt(0, buffer.data(), buffer.size()), buffer.size());
    const PinnedInPageCache pinned(dir / "game.bin");
    if (!pinned.held())
        GTEST_SKIP() << "memory cannot be locked here: the kernel may drop pages at any time";
    std::optional<LentBytes> lent = reader.Lend(0, 4096);
    ASSERT_TRUE(lent.has_value());
    EXPECT_TRUE(std::equal(lent->bytes().begin(), lent->bytes().end(), buffer.begin()));
}

TEST(PageCache, AFileShortenedWhileItsBytesAreReadIsAnErrorNotACrash) {
    // Each way a scan takes bytes: lent from the page cache (another program shortens the file
    // after the loan began, so the pages vanish under the reader), or read.
    TempDir dir;
    const std::string path = dir / "game.bin";
    WriteFile(path, Random(1u << 20));
    {
        SCOPED_TRACE("lent");
        FileSource source(path);
        std::optional<LentBytes> lent = source.Lend(256 * 1024);
        ASSERT_TRUE(lent.has_value());
        Shorten(path, 0);
        EXPECT_EQ(Touch(lent->bytes()), 0u) << "the lost pages read as zeros";
        ExpectShortened([&] { lent->Return(); }, path);
    }
    WriteFile(path, Random(1u << 20));
    {
        SCOPED_TRACE("read");
        FileSource source(path);
        std::vector<std::uint8_t> buffer(256 * 1024);
        ASSERT_EQ(source.Read(buffer.data(), buffer.size()), buffer.size());
        Shorten(path, 4096);
        ExpectShortened([&] { source.Read(buffer.data(), buffer.size()); }, path);
    }
    // The second half's source, as two workers read a large file.
    WriteFile(path, Random(1u << 20));
    {
        SCOPED_TRACE("the second half, lent");
        FileSource source(path);
        std::unique_ptr<ByteSource> second = source.From(512 * 1024);
        std::optional<LentBytes> lent = second->Lend(64 * 1024);
        ASSERT_TRUE(lent.has_value());
        Shorten(path, 512 * 1024 + 4096);
        EXPECT_EQ(Touch(lent->bytes().subspan(4096)), 0u) << "past the new end, zeros";
        ExpectShortened([&] { lent->Return(); }, path);
    }
}

TEST(PageCacheDeathTest, AnyOtherBusErrorStillEndsTheProgram) {
    // The handler that catches lost pages of a loan leaves every other SIGBUS to the handler that
    // was there before (a sanitizer's, which reports it and exits with 1) or to the default
    // action. A program that got past the fault would exit with 100.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = dir / "other.bin";
    WriteFile(path, Random(64 * 1024));
    const OpenFile file(path, O_RDONLY, "Cannot open");
    PageCacheReader reader(file);
    const auto endedByTheFault = [](int status) {
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) ||
               (WIFEXITED(status) && WEXITSTATUS(status) == 1);
    };
    EXPECT_EXIT(
        {
            const int fd = ::open(path.c_str(), O_RDONLY);
            auto* map = static_cast<volatile const std::uint8_t*>(
                ::mmap(nullptr, 64 * 1024, PROT_READ, MAP_SHARED, fd, 0));
            ::truncate(path.c_str(), 0);
            const std::uint8_t byte = map[32 * 1024]; // the volatile load faults
            std::exit(100 + byte * 0);
        },
        endedByTheFault, "");
}
