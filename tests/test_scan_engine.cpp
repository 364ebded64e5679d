/*
 * Tests the pattern scanner through RunScan() on bytes in memory and ScanFile() on files. A
 * RecordingObserver stores the opened size, the hits and the running byte count at each block, and
 * can ask for an abort at a chosen block. Results are checked against lists written by hand,
 * against ReferenceScan(), or against both, so that the engine's 1 KB block rhythm and 256 KB read
 * chunks do not alter what is found. The last tests cover files that must be refused and files
 * that may not be written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "app/errors.h"
#include "scan/scan_engine.h"
#include "tests/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// Records everything the engine says; can ask for abort at the n-th block (1-based).
class RecordingObserver : public ScanObserver {
public:
    // Stays at -1 until ScanOpened() is called, which tells a file that was never opened from an
    // empty one, whose size is 0.
    std::int64_t openedSize = -1;
    std::vector<RefHit> hits;
    std::vector<std::int64_t> blocks;
    // 0 means no abort: the count is at least 1 by the time it is compared.
    int abortAtBlock = 0;
    bool abort = false;

    void ScanOpened(std::int64_t fileSize) override { openedSize = fileSize; }
    void HitFound(SiteKind kind, std::int32_t offset) override { hits.push_back({kind, offset}); }
    // The total is stored before the comparison, so the first call counts as block 1. Once set,
    // abort stays set for the rest of the scan.
    void BlockRead(std::int64_t bytesReadSoFar) override {
        blocks.push_back(bytesReadSoFar);
        if (static_cast<int>(blocks.size()) == abortAtBlock)
            abort = true;
    }
    bool AbortRequested() override { return abort; }
};

ScanResult ScanBytes(const Bytes& data, RecordingObserver& observer) {
    return RunScan(std::span<const std::uint8_t>(data), observer);
}

// Uses a new observer for each call, so hits from one scan cannot leak into the next comparison.
std::vector<RefHit> HitsOf(const Bytes& data) {
    RecordingObserver observer;
    ScanBytes(data, observer);
    return observer.hits;
}

const Bytes kColourB = PatternBytes(SiteKind::ColourB);
const Bytes kYPosB = PatternBytes(SiteKind::YPosB);

/// A pattern with its wildcards filled by `fill`, as real code would have them.
Bytes Occurrence(SiteKind kind, std::uint8_t fill = 0x11) {
    // Each byte equal to kWildcard counts as a wildcard, so a pattern cannot have 2A as a fixed
    // byte here. Filling with 2A gives the pattern back unchanged, which one of the edge cases
    // uses.
    Bytes bytes = PatternBytes(kind);
    for (auto& b : bytes)
        if (b == kWildcard)
            b = fill;
    return bytes;
}

} // namespace

struct EdgeCase {
    const char* what;
    Bytes data;
    std::vector<RefHit> expected;
};

TEST(ScanEngine, MatchingRuleEdgeCases) {
    using K = SiteKind;
    const EdgeCase cases[] = {
        {"empty file", {}, {}},
        {"four bytes", {0x08, 0x2A, 0x00, 0x91}, {}},
        {"colour B at offset 0 is not reported", kColourB, {}},
        {"colour B after one byte", Concat({{0x77}, kColourB}), {{K::ColourB, 1}}},
        {"open attempt at the end of the file",
         Concat({Filler(1024), {0x24, 0x77, 0x77, 0x77, 0x77, 0x77, 0x08, 0x11, 0x00, 0x91}}),
         {}},
        {"Y-POS B across the first block boundary",
         Concat({Filler(1022), kYPosB, Filler(10)}),
         {{K::YPosB, 1022}}},
        {"mismatched byte is not retried", Concat({{0x77, 0x24}, kColourB}), {}},
        {"wildcard takes the second 08",
         Concat({Filler(10), {0x08, 0x08, 0x00, 0x91, 0x24, 0x77}}),
         {{K::YPosB, 10}}},
        {"attempt fails on the third 08",
         Concat({Filler(10), {0x08, 0x08, 0x08, 0x00, 0x91, 0x24}}),
         {}},
        {"byte after a hit is consumed", Concat({Filler(10), kYPosB, kYPosB}), {{K::YPosB, 10}}},
        {"one 55 between two hits",
         Concat({Filler(10), kYPosB, {0x55}, kYPosB}),
         {{K::YPosB, 10}, {K::YPosB, 16}}},
        {"one 00 between two hits",
         Concat({Filler(10), kYPosB, {0x00}, kYPosB}),
         {{K::YPosB, 10}, {K::YPosB, 16}}},
        {"2A matches at a wildcard only",
         Concat({{0x77}, Occurrence(K::YPosA, 0x2A)}),
         {{K::YPosA, 1}}},
        {"2A in a fixed place does not match",
         Concat({{0x77}, {0x0A, 0x2A, 0x24, 0x86, 0x02, 0x00, 0x40, 0x14, 0x00, 0x00, 0x90, 0x24}}),
         {}},
        {"hit ending on the last byte", Concat({Filler(3), Occurrence(K::YPosC)}), {{K::YPosC, 3}}},
        {"every kind in file order",
         Concat({Filler(5), Occurrence(K::ColourA), Filler(3), Occurrence(K::YPosC), Filler(2),
                 Occurrence(K::ColourB), Filler(1), Occurrence(K::YPosA), Filler(1), kYPosB}),
         {{K::ColourA, 5}, {K::YPosC, 70}, {K::ColourB, 84}, {K::YPosA, 104}, {K::YPosB, 117}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the engine and the model are held against the handwritten list, so an error they
        // share cannot pass as agreement.
        EXPECT_EQ(HitsOf(c.data), c.expected);
        EXPECT_EQ(ReferenceScan(c.data), c.expected) << "the reference model disagrees";
    }
}

TEST(ScanEngine, BlockHookAfterEveryReadIncludingTheEmptyOne) {
    struct Case {
        std::size_t size;
        std::vector<std::int64_t> blocks;
    };
    // Each entry is the total read so far, and the last one repeats because the read that finds
    // the end reports too. For 2500 bytes the blocks are 1024, 1024 and 452, then the empty read:
    // 1024, 2048, 2500, 2500.
    const Case cases[] = {
        {0, {0}},
        {1, {1, 1}},
        {1024, {1024, 1024}},
        {2500, {1024, 2048, 2500, 2500}},
    };
    for (const auto& c : cases) {
        RecordingObserver observer;
        const Bytes data = Filler(c.size);
        const ScanResult result = ScanBytes(data, observer);
        EXPECT_EQ(observer.openedSize, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(observer.blocks, c.blocks) << "size " << c.size;
        EXPECT_EQ(result.bytesFed, static_cast<std::int64_t>(c.size));
        EXPECT_FALSE(result.aborted);
    }
    // Past the engine's read chunk the 1 KB rhythm goes on unchanged.
    RecordingObserver observer;
    // 600 full blocks, one block of 7 bytes and the empty read make 602 calls.
    const Bytes big = Filler(600 * 1024 + 7);
    ScanBytes(big, observer);
    // Fatal, because the checks below index up to element 601.
    ASSERT_EQ(observer.blocks.size(), 602u);
    for (std::size_t i = 0; i < 600; ++i)
        ASSERT_EQ(observer.blocks[i], static_cast<std::int64_t>((i + 1) * 1024));
    EXPECT_EQ(observer.blocks[600], 600 * 1024 + 7);
    EXPECT_EQ(observer.blocks[601], 600 * 1024 + 7);
}

TEST(ScanEngine, AbortFeedsExactlyOneMoreByte) {
    // Y-POS B occurrences completing on offset 1024 (the first byte of block 2) and on 2049.
    Bytes data = Filler(4096);
    // The first occurrence covers 1020 to 1024 and the second 2045 to 2049, so each needs one or
    // more bytes of a later block to complete.
    std::copy(kYPosB.begin(), kYPosB.end(), data.begin() + 1020);
    std::copy(kYPosB.begin(), kYPosB.end(), data.begin() + 2045);

    RecordingObserver observer;
    // Block 1 feeds 1024 bytes. The abort comes with block 2, and one more byte is still fed,
    // making 1025. That byte is the one at offset 1024, which completes the first hit.
    observer.abortAtBlock = 2;
    ScanResult result = ScanBytes(data, observer);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.bytesFed, 1025);
    EXPECT_EQ(observer.hits, (std::vector<RefHit>{{SiteKind::YPosB, 1020}}));
    EXPECT_EQ(observer.blocks, (std::vector<std::int64_t>{1024, 2048}));

    RecordingObserver atStart;
    atStart.abortAtBlock = 1;
    result = ScanBytes(data, atStart);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.bytesFed, 1);
    EXPECT_TRUE(atStart.hits.empty());

    // An abort handled after the final, empty read still counts, with every hit reported.
    RecordingObserver atEnd;
    // 4096 bytes are four full blocks, so the fifth call belongs to the empty read. No byte is
    // left to feed, yet the result still has to say aborted.
    atEnd.abortAtBlock = 5;
    result = ScanBytes(data, atEnd);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.bytesFed, 4096);
    EXPECT_EQ(atEnd.hits.size(), 2u);
}

TEST(ScanEngine, EqualsTheByteAtATimeModelOnPlantedData) {
    // Fixed seeds make std::mt19937 give the same data on each run, so a failure can be repeated
    // from the seed in its message.
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        // A small alphabet makes near-misses and overlaps frequent.
        const std::uint8_t alphabet[] = {0x00, 0x02, 0x03, 0x08, 0x0A, 0x24, 0x2A,
                                         0x90, 0x91, 0xAC, 0x77, 0x80, 0x3C, 0x14};
        // The extra 333 bytes make the data end inside a block and inside a read chunk.
        Bytes data(3 * 1024 * 1024 + 333);
        for (auto& b : data)
            b = alphabet[random() % std::size(alphabet)];
        for (int i = 0; i < 4000; ++i) {
            const auto kind = static_cast<SiteKind>(random() % kKindCount);
            const Bytes occurrence = Occurrence(kind, static_cast<std::uint8_t>(random()));
            // The modulus keeps the start low enough for the whole occurrence to fit before the
            // end of the data.
            const std::size_t at = random() % (data.size() - occurrence.size());
            // Whole occurrences, and beginnings of them that fail somewhere.
            const std::size_t length =
                random() % 3 == 0 ? 1 + random() % occurrence.size() : occurrence.size();
            // About one copy in three is cut to a random length of at least one byte. Later copies
            // may overwrite earlier ones, which does no harm because the expected hits are worked
            // out from the finished data.
            std::copy(occurrence.begin(), occurrence.begin() + length, data.begin() + at);
        }
        // Occurrences straddling the engine's 256 KB read chunks, at every split.
        for (std::size_t split = 0; split < 62; ++split) {
            const auto kind = static_cast<SiteKind>(split % kKindCount);
            const Bytes occurrence = Occurrence(kind);
            // Cycles through the chunk boundaries from 1 to 11 times 256 KB, all of which lie
            // inside the 3 MB of data.
            const std::size_t boundary = (split % 11 + 1) * 256 * 1024;
            // Puts split bytes before the boundary and the rest after it. The minimum keeps at
            // least the last byte behind the boundary: for the five bytes of Y-POS B, a split of 4
            // or more leaves one byte there.
            const std::size_t at = boundary - std::min(split, occurrence.size() - 1);
            std::copy(occurrence.begin(), occurrence.end(), data.begin() + at);
        }
        const auto expected = ReferenceScan(data);
        // Guards against a comparison of two nearly empty lists, which would pass without testing
        // much.
        EXPECT_GT(expected.size(), 1000u);
        EXPECT_EQ(HitsOf(data), expected) << "seed " << seed;
    }
}

TEST(ScanEngine, RunsOfFirstBytesBeforeAnOccurrence) {
    // A run of a pattern's first byte: each attempt fails on the next byte and consumes it, so
    // whether the occurrence after the run is found depends on the run's length.
    for (std::size_t k = 0; k < kKindCount; ++k) {
        const auto kind = static_cast<SiteKind>(k);
        const Bytes occurrence = Occurrence(kind);
        for (std::size_t run = 0; run < 8; ++run) {
            // Starts at 1 because an occurrence at offset 0 is not reported.
            for (std::size_t lead = 1; lead < 80; lead += 13) {
                // Across a chunk boundary too: the engine reads 256 KB at a time.
                for (std::size_t chunkShift : {std::size_t{0}, std::size_t{256 * 1024}}) {
                    // With a shift, the occurrence starts lead bytes before the chunk boundary.
                    // For lead 14 and run 3 the pad is 262144 - 14 - 3 = 262127, and the
                    // occurrence starts at 262130.
                    const std::size_t pad = chunkShift ? chunkShift - lead - run : lead;
                    const Bytes data = Concat({Filler(pad), Bytes(run, occurrence[0]), occurrence,
                                               Bytes(run, occurrence[0]), Filler(3)});
                    const auto expected = ReferenceScan(data);
                    ASSERT_EQ(HitsOf(data), expected)
                        << KindInfo(kind).name << " run " << run << " pad " << pad;
                }
            }
        }
    }
}

struct FixtureCase {
    const char* name;
    std::vector<RefHit> known;
};

TEST(ScanEngine, RealGameFiles) {
    using K = SiteKind;
    const FixtureCase cases[] = {
        {"wch376s_main.ps-exe", {{K::ColourB, 6274}, {K::YPosA, 13560}}},
        {"evoke_MAIN.EXE", {{K::YPosA, 15680}, {K::ColourB, 36826}}},
        {"evoke_psxiso.bin", {{K::YPosA, 74280}, {K::ColourB, 98466}}},
        {"yarmico2_psx.exe", {{K::YPosC, 103012}, {K::ColourA, 188174}}},
        {"barestmetal_rle_main.exe", {}},
    };
    for (const auto& c : cases) {
        // The macro declares path and, when the fixture is missing, skips the whole test, not just
        // this entry.
        KESTRIN_REQUIRE_FIXTURE(path, c.name);
        SCOPED_TRACE(c.name);
        RecordingObserver observer;
        const ScanResult result = ScanFile(path, observer);
        EXPECT_EQ(observer.hits, c.known);
        EXPECT_EQ(observer.hits, ReferenceScan(ReadFile(path)));
        EXPECT_EQ(result.bytesFed, static_cast<std::int64_t>(ReadFile(path).size()));
    }
}

TEST(ScanEngine, TheCdImageHoldsTheExecutableItsHitsComeFrom) {
    KESTRIN_REQUIRE_FIXTURE(image, "evoke_psxiso.bin");
    // MAIN.EXE sits at sector 24 of the raw image: 2352-byte sectors, 24 bytes of sync, header
    // and subheader before each 2048 bytes of data. The hits must map onto the executable's.
    auto imageOffset = [](std::int32_t exeOffset) {
        // Sector 24 starts at 56448. Offset 15680 is 7 full data blocks plus 1344, so the result
        // is 56448 + 7 * 2352 + 24 + 1344 = 74280. The integer division has to come before the
        // multiplication by 2352, or the block number would not be rounded down.
        return 24 * 2352 + exeOffset / 2048 * 2352 + 24 + exeOffset % 2048;
    };
    EXPECT_EQ(imageOffset(15680), 74280);
    EXPECT_EQ(imageOffset(36826), 98466);
}

TEST(ScanEngine, FilesThatCannotBeScanned) {
    TempDir dir;
    RecordingObserver observer;
    // A try block rather than EXPECT_THROW, because the message must name both the file and the
    // reason.
    try {
        ScanFile(dir / "missing.bin", observer);
        FAIL() << "a missing file was scanned";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.bin"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    EXPECT_THROW(ScanFile(dir.path().string(), observer), IoError);
    // The same observer went through both failed calls, so -1 shows that neither reached
    // ScanOpened().
    EXPECT_EQ(observer.openedSize, -1) << "nothing may be read from a file that fails to open";

    // 2 GiB or more: refused before any byte is read (a sparse file costs no disk).
    const std::string huge = dir / "huge.bin";
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // This size is 2147483648, one more than the largest value of the signed 32-bit offsets that
    // HitFound() reports.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{1} << 31), 0);
    ::close(fd);
    try {
        ScanFile(huge, observer);
        FAIL() << "a 2 GiB file was scanned";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("2 GiB"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(observer.blocks.empty());
}

TEST(ScanEngine, ReadOnlyCopiesScanAndKeepTheirMode) {
    // A read-only file system, and a file of mode 0444.
    ScratchMount mount;
    if (!mount.Ok())
        GTEST_SKIP() << "this test may not mount a file system";
    WriteFile(mount / "game.bin", Concat({Filler(4), kYPosB}));
    WriteFile(mount / "clean.bin", Concat({Filler(4), kYPosB}));
    // The mode must be set while the mount is still writable; after MakeReadOnly() neither the
    // files nor their modes can be changed.
    ASSERT_EQ(::chmod((mount / "clean.bin").c_str(), 0444), 0);
    ASSERT_TRUE(mount.MakeReadOnly());
    for (const std::string& game : {mount / "game.bin", mount / "clean.bin"}) {
        // The mode is taken before and after the scan, so a scan that changed it to gain access
        // would be noticed.
        struct stat before {};
        ASSERT_EQ(::stat(game.c_str(), &before), 0);
        RecordingObserver observer;
        EXPECT_FALSE(ScanFile(game, observer).aborted);
        EXPECT_EQ(observer.hits, (std::vector<RefHit>{{SiteKind::YPosB, 4}}))
            << game;
        struct stat after {};
        ASSERT_EQ(::stat(game.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << game;
    }
}
