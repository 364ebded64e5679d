#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/page_cache.h"
#include "scan/scan_engine.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// Records everything the engine says; can ask for abort at the n-th block (1-based).
class RecordingObserver : public ScanObserver {
public:
    std::int64_t openedSize = -1;
    std::vector<RefHit> hits;
    std::vector<std::int64_t> blocks;
    int abortAtBlock = 0;
    bool abort = false;

    void Started(std::int64_t fileSize) override { openedSize = fileSize; }
    void HitFound(SiteKind kind, std::int32_t offset) override { hits.push_back({kind, offset}); }
    void Progressed(std::int64_t bytesReadSoFar) override {
        blocks.push_back(bytesReadSoFar);
        if (static_cast<int>(blocks.size()) == abortAtBlock)
            abort = true;
    }
    bool AbortRequested() override { return abort; }
};

ScanResult ScanBytes(const Bytes& data, RecordingObserver& observer) {
    return RunScan(std::span<const std::uint8_t>(data), observer);
}

std::vector<RefHit> HitsOf(const Bytes& data) {
    RecordingObserver observer;
    ScanBytes(data, observer);
    return observer.hits;
}

const Bytes kColourB = PatternBytes(SiteKind::ColourB);
const Bytes kYPosB = PatternBytes(SiteKind::YPosB);

/// A pattern with its wildcards filled by `fill`, as real code would have them.
Bytes Occurrence(SiteKind kind, std::uint8_t fill = 0x11) {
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
        EXPECT_EQ(HitsOf(c.data), c.expected);
        EXPECT_EQ(ReferenceScan(c.data), c.expected) << "the reference model disagrees";
    }
}

TEST(ScanEngine, BlockHookAfterEveryReadIncludingTheEmptyOne) {
    struct Case {
        std::size_t size;
        std::vector<std::int64_t> blocks;
    };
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
    const Bytes big = Filler(600 * 1024 + 7);
    ScanBytes(big, observer);
    ASSERT_EQ(observer.blocks.size(), 602u);
    for (std::size_t i = 0; i < 600; ++i)
        ASSERT_EQ(observer.blocks[i], static_cast<std::int64_t>((i + 1) * 1024));
    EXPECT_EQ(observer.blocks[600], 600 * 1024 + 7);
    EXPECT_EQ(observer.blocks[601], 600 * 1024 + 7);
}

TEST(ScanEngine, AbortFeedsExactlyOneMoreByte) {
    // Y-POS B occurrences completing on offset 1024 (the first byte of block 2) and on 2049.
    Bytes data = Filler(4096);
    std::copy(kYPosB.begin(), kYPosB.end(), data.begin() + 1020);
    std::copy(kYPosB.begin(), kYPosB.end(), data.begin() + 2045);

    RecordingObserver observer;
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
    atEnd.abortAtBlock = 5;
    result = ScanBytes(data, atEnd);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.bytesFed, 4096);
    EXPECT_EQ(atEnd.hits.size(), 2u);
}

namespace {

/// Runs `check` once on each path this processor supports (the plain one always), and leaves
/// the widest in use.
void OnEveryPath(const std::function<void(ScanPath)>& check) {
    const std::vector<ScanPath> paths = SupportedScanPaths();
    EXPECT_EQ(paths.front(), ScanPath::Plain);
    for (const ScanPath path : paths) {
        SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)));
        UseScanPath(path);
        check(path);
    }
    UseScanPath(paths.back());
}

} // namespace

TEST(ScanEngine, EqualsTheByteAtATimeModelOnPlantedData) {
    OnEveryPath([](ScanPath) {
        for (unsigned seed : {1u, 2u, 3u, 4u}) {
            std::mt19937 random(seed);
            // A small alphabet makes near-misses and overlaps frequent.
            const std::uint8_t alphabet[] = {0x00, 0x02, 0x03, 0x08, 0x0A, 0x24, 0x2A,
                                             0x90, 0x91, 0xAC, 0x77, 0x80, 0x3C, 0x14};
            Bytes data(3 * 1024 * 1024 + 333);
            for (auto& b : data)
                b = alphabet[random() % std::size(alphabet)];
            for (int i = 0; i < 4000; ++i) {
                const auto kind = static_cast<SiteKind>(random() % kKindCount);
                const Bytes occurrence = Occurrence(kind, static_cast<std::uint8_t>(random()));
                const std::size_t at = random() % (data.size() - occurrence.size());
                // Whole occurrences, and beginnings of them that fail somewhere.
                const std::size_t length =
                    random() % 3 == 0 ? 1 + random() % occurrence.size() : occurrence.size();
                std::copy(occurrence.begin(), occurrence.begin() + length, data.begin() + at);
            }
            // Occurrences straddling the engine's 256 KB read chunks, at every split.
            for (std::size_t split = 0; split < 62; ++split) {
                const auto kind = static_cast<SiteKind>(split % kKindCount);
                const Bytes occurrence = Occurrence(kind);
                const std::size_t boundary = (split % 11 + 1) * 256 * 1024;
                const std::size_t at = boundary - std::min(split, occurrence.size() - 1);
                std::copy(occurrence.begin(), occurrence.end(), data.begin() + at);
            }
            const auto expected = ReferenceScan(data);
            EXPECT_GT(expected.size(), 1000u);
            EXPECT_EQ(HitsOf(data), expected) << "seed " << seed;
        }
    });
}

TEST(ScanEngine, RunsOfFirstBytesBeforeAnOccurrence) {
    // A run of a pattern's first byte: each attempt fails on the next byte and consumes it, so
    // whether the occurrence after the run is found depends on the run's length.
    OnEveryPath([](ScanPath) {
        for (std::size_t k = 0; k < kKindCount; ++k) {
            const auto kind = static_cast<SiteKind>(k);
            const Bytes occurrence = Occurrence(kind);
            for (std::size_t run = 0; run < 8; ++run) {
                for (std::size_t lead = 1; lead < 80; lead += 13) {
                    // Across a chunk boundary too: the engine reads 256 KB at a time.
                    for (std::size_t chunkShift : {std::size_t{0}, std::size_t{256 * 1024}}) {
                        const std::size_t pad = chunkShift ? chunkShift - lead - run : lead;
                        const Bytes data =
                            Concat({Filler(pad), Bytes(run, occurrence[0]), occurrence,
                                    Bytes(run, occurrence[0]), Filler(3)});
                        const auto expected = ReferenceScan(data);
                        ASSERT_EQ(HitsOf(data), expected)
                            << KindInfo(kind).name << " run " << run << " pad " << pad;
                    }
                }
            }
        }
    });
}

TEST(ScanEngine, EveryPlaceInAVectorStep) {
    // The wide paths test 16, 32 or 64 positions at once and read a few bytes past them; the
    // last positions of a chunk fall to the byte-by-byte tail. An occurrence at every offset
    // from 0 to 200 in buffers of several lengths crosses every lane, step end and tail start,
    // alone, right after its own first byte, and after another pattern's occurrence.
    OnEveryPath([](ScanPath) {
        for (std::size_t k = 0; k < kKindCount; ++k) {
            const auto kind = static_cast<SiteKind>(k);
            const Bytes occurrence = Occurrence(kind);
            const Bytes other = Occurrence(static_cast<SiteKind>((k + 1) % kKindCount));
            for (std::size_t at = 0; at <= 200; ++at) {
                for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7},
                                          std::size_t{9}, std::size_t{70}}) {
                    const Bytes leads[] = {Filler(at),
                                           Concat({Filler(at), Bytes(1, occurrence[0])}),
                                           Concat({Filler(at), other})};
                    for (const Bytes& lead : leads) {
                        const Bytes data = Concat({lead, occurrence, Filler(after)});
                        ASSERT_EQ(HitsOf(data), ReferenceScan(data))
                            << KindInfo(kind).name << " at " << at << " with " << after
                            << " after, lead " << lead.size();
                    }
                }
            }
        }
    });
}

TEST(ScanEngine, APathThisProcessorLacksIsRefused) {
    const std::vector<ScanPath> paths = SupportedScanPaths();
    for (const ScanPath path :
         {ScanPath::Plain, ScanPath::Sse2, ScanPath::Avx2, ScanPath::Avx512}) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            EXPECT_THROW(UseScanPath(path), std::invalid_argument);
        else
            EXPECT_NO_THROW(UseScanPath(path));
    }
    UseScanPath(paths.back());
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
        return 24 * 2352 + exeOffset / 2048 * 2352 + 24 + exeOffset % 2048;
    };
    EXPECT_EQ(imageOffset(15680), 74280);
    EXPECT_EQ(imageOffset(36826), 98466);
}

TEST(ScanEngine, FilesThatCannotBeScanned) {
    TempDir dir;
    RecordingObserver observer;
    ExpectIoError([&] { ScanFile(dir / "missing.bin", observer); }, dir / "missing.bin", ENOENT);
    EXPECT_THROW(ScanFile(dir.path().string(), observer), IoError);
    EXPECT_EQ(observer.openedSize, -1) << "nothing may be read from a file that fails to open";

    // 2 GiB or more: refused before any byte is read (a sparse file costs no disk).
    const std::string huge = dir / "huge.bin";
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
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
    ASSERT_EQ(::chmod((mount / "clean.bin").c_str(), 0444), 0);
    ASSERT_TRUE(mount.MakeReadOnly());
    for (const std::string& game : {mount / "game.bin", mount / "clean.bin"}) {
        struct stat before {};
        ASSERT_EQ(::stat(game.c_str(), &before), 0);
        RecordingObserver observer;
        EXPECT_FALSE(ScanFile(game, observer).aborted);
        EXPECT_EQ(observer.hits, (std::vector<RefHit>{{SiteKind::YPosB, 4}})) << game;
        struct stat after {};
        ASSERT_EQ(::stat(game.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << game;
    }
}

namespace {

/// A medium that holds its first read until the reader has been told to wait at least once (as
/// the window is, to repaint), or 10 s at most: a scan that never says Waiting() shows as a
/// count of zero, whatever the machine's speed.
class HeldSource : public ByteSource {
public:
    HeldSource(Bytes data, const std::atomic<int>& waitingCalls)
        : data_(std::move(data)), waitingCalls_(waitingCalls) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (at_ == 0 && waitingCalls_ == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::size_t count = std::min(capacity, data_.size() - at_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), count, buffer);
        at_ += count;
        return count;
    }

private:
    Bytes data_;
    const std::atomic<int>& waitingCalls_;
    std::size_t at_ = 0;
};

class WaitingCounter : public RecordingObserver {
public:
    std::atomic<int> waitingCalls{0};
    void Waiting() override { ++waitingCalls; }
};

} // namespace

TEST(ScanEngineSlowMedia, DataAfterAPregapStillSaysWaitingAndShiftsItsHits) {
    const Bytes data = Concat({Filler(3000), kYPosB, Filler(5000), kColourB, Filler(100)});
    // 0: a bare image; 2 sectors: a data track after a pregap; 7 sectors: after audio.
    for (const std::int64_t begin :
         {std::int64_t{0}, std::int64_t{2 * 2352}, std::int64_t{7 * 2352}}) {
        WaitingCounter observer;
        HeldSource source(data, observer.waitingCalls);
        EXPECT_FALSE(ScanAt(source, begin, observer).aborted);
        EXPECT_GT(observer.waitingCalls, 0) << "begin " << begin;
        const std::int32_t shift = static_cast<std::int32_t>(begin);
        EXPECT_EQ(observer.hits, (std::vector<RefHit>{{SiteKind::YPosB, 3000 + shift},
                                                      {SiteKind::ColourB, 3005 + 5000 + shift}}))
            << "begin " << begin;
    }
}

namespace {

/// Memory that, like a file, can be read from any offset by a second reader: the scan then
/// shares a large fast source between two workers. Records the offsets asked for.
class SplittableSource : public ByteSource {
public:
    SplittableSource(const Bytes& data, std::size_t begin, std::vector<std::int64_t>& froms)
        : data_(data), at_(begin), froms_(froms) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size() - at_); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        const std::size_t count = std::min(capacity, data_.size() - at_);
        std::memcpy(buffer, data_.data() + at_, count);
        at_ += count;
        return count;
    }
    std::unique_ptr<ByteSource> From(std::int64_t offset) override {
        froms_.push_back(offset);
        return std::make_unique<SplittableSource>(data_, static_cast<std::size_t>(offset), froms_);
    }

private:
    const Bytes& data_;
    std::size_t at_;
    std::vector<std::int64_t>& froms_;
};

/// Two workers for any source that can be read from an offset, however fast it reads.
const ScanOptions kAlwaysHalves{
    .halves = ScanOptions::Halves::Always, .readClock = {}, .freeCores = {}};

} // namespace

TEST(ScanEngineTwoWorkers, TheSeamIsSettledExactly) {
    // 96 MB, shared between two workers: the second takes it from 48 MB on.
    constexpr std::size_t kSize = 96u << 20;
    constexpr std::size_t kHalf = kSize / 2;
    struct Case {
        const char* what;
        bool runs;
        std::size_t expectedFroms; // 1: the halves agree at the seam; 2: a third worker went on
    };
    // Random bytes with sites all over, thickly around the half: the halves agree. A run of 08
    // bytes across the half: Y-POS B attempts of three bytes each tile it, and the second worker,
    // starting at the half, is out of step with the first for good.
    const Case cases[] = {{"random data", false, 1}, {"a run of 08 across the half", true, 2}};
    for (const Case& c : cases) {
        Bytes data(kSize);
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(&data[i], &word, 8);
        }
        for (std::size_t at = 1000; at + 64 < data.size();
             at += (at > kHalf - (4u << 20) && at < kHalf + (4u << 20)) ? 997 : 100003) {
            const Bytes pattern = PatternBytes(static_cast<SiteKind>(at % kKindCount));
            std::copy(pattern.begin(), pattern.end(),
                      data.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (c.runs) {
            // From 16 MB (so that the half is one byte into an attempt) to 88 MB: 08 only,
            // after eight bytes that no attempt crosses.
            std::size_t start = 16u << 20;
            while ((kHalf - start) % 3 != 2)
                ++start;
            std::fill(data.begin() + static_cast<std::ptrdiff_t>(start - 8),
                      data.begin() + static_cast<std::ptrdiff_t>(start), 0x77);
            std::fill(data.begin() + static_cast<std::ptrdiff_t>(start),
                      data.begin() + static_cast<std::ptrdiff_t>(88u << 20), 0x08);
        }
        std::vector<std::int64_t> froms;
        SplittableSource source(data, 0, froms);
        RecordingObserver observer;
        const ScanResult result = RunScan(source, observer, kAlwaysHalves);
        EXPECT_FALSE(result.aborted) << c.what;
        EXPECT_EQ(result.bytesFed, static_cast<std::int64_t>(data.size())) << c.what;
        EXPECT_EQ(observer.hits, ReferenceScan(data)) << c.what;
        EXPECT_EQ(observer.blocks.size(), data.size() / 1024 + 1) << c.what;
        EXPECT_TRUE(std::is_sorted(observer.blocks.begin(), observer.blocks.end())) << c.what;
        ASSERT_FALSE(froms.empty()) << c.what << ": the source was not shared";
        EXPECT_EQ(froms[0], static_cast<std::int64_t>(kHalf)) << c.what;
        EXPECT_EQ(froms.size(), c.expectedFroms) << c.what;
    }
}

TEST(ScanEngine, AHitEndingOnAChunksLastByteThenAnotherAtOnce) {
    // Y-POS B ends on the last byte of the first 256 KB chunk; the next byte starts another
    // occurrence, which the consumed byte after a match hides: the model gives one hit.
    Bytes data = Filler(512 * 1024);
    const std::size_t end = 256 * 1024;
    std::copy(kYPosB.begin(), kYPosB.end(), data.begin() + static_cast<std::ptrdiff_t>(end - 5));
    std::copy(kYPosB.begin(), kYPosB.end(), data.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<RefHit> expected = ReferenceScan(data);
    ASSERT_EQ(expected,
              (std::vector<RefHit>{{SiteKind::YPosB, static_cast<std::int32_t>(end - 5)}}));
    RecordingObserver observer;
    ScanBytes(data, observer);
    EXPECT_EQ(observer.hits, expected);
    // The same through a source read in pieces, as a file is.
    std::vector<std::int64_t> froms;
    SplittableSource source(data, 0, froms);
    RecordingObserver pieces;
    RunScan(source, pieces);
    EXPECT_EQ(pieces.hits, expected);
}

TEST(ScanEngineTwoWorkers, AnAttemptOpenAtTheSeamGoesOnFromTheFirstWorkersState) {
    // 1 MB in two halves: the second worker starts at 512 KB, and the seam where the two
    // workers' matchers are compared lies 64 KB further on.
    constexpr std::size_t kSize = 1u << 20;
    constexpr std::size_t kHalf = kSize / 2;
    constexpr std::size_t kSeam = kHalf + 64 * 1024;
    struct Case {
        const char* what;
        std::size_t runPhase; // (kSeam - run start) % 3: where Y-POS B attempts tile the run
        Bytes afterRun;       // from the seam on
        std::int64_t seamHit; // the hit the model finds around the seam, or -1
        std::size_t froms;    // 1: the halves agree at the seam; 2: a third worker went on
    };
    // A run of 08 from 400 KB to the seam: Y-POS B attempts (08, any byte, then 00 fails on 08)
    // tile it in threes from the run's start, while the second worker tiles it from the half.
    const Case cases[] = {
        // The first worker is two bytes into an attempt at the seam, which 00 91 24 completes:
        // a worker from rest, or in the second's step, loses the hit.
        {"the first worker's attempt completes after the seam",
         2,
         {0x00, 0x91, 0x24},
         kSeam - 2,
         2},
        // The second worker's attempt would complete, the first's fails: no hit.
        {"only the second worker's attempt would complete", 0, {0x77, 0x00, 0x91, 0x24}, -1, 2},
        // Both in step: the second worker's own hits stand.
        {"both workers in step", 1, {0x77, 0x00, 0x91, 0x24}, kSeam - 1, 1},
        {"no run", 3, {}, -1, 1},
    };
    for (const Case& c : cases) {
        Bytes data = Filler(kSize);
        for (std::size_t at = 3001; at + 64 < kSize; at += 20011) {
            const Bytes occurrence = Occurrence(static_cast<SiteKind>(at % kKindCount));
            std::copy(occurrence.begin(), occurrence.end(),
                      data.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (c.runPhase < 3) {
            std::size_t start = 400 * 1024;
            while ((kSeam - start) % 3 != c.runPhase)
                ++start;
            std::fill(data.begin() + static_cast<std::ptrdiff_t>(start - 8),
                      data.begin() + static_cast<std::ptrdiff_t>(start), 0x77);
            std::fill(data.begin() + static_cast<std::ptrdiff_t>(start),
                      data.begin() + static_cast<std::ptrdiff_t>(kSeam), 0x08);
            std::copy(c.afterRun.begin(), c.afterRun.end(),
                      data.begin() + static_cast<std::ptrdiff_t>(kSeam));
        }
        const std::vector<RefHit> expected = ReferenceScan(data);
        const bool seamHit = std::any_of(expected.begin(), expected.end(), [&](const RefHit& h) {
            const auto seam = static_cast<std::int32_t>(kSeam);
            return h.kind == SiteKind::YPosB && h.offset >= seam - 3 && h.offset < seam;
        });
        ASSERT_EQ(seamHit, c.seamHit >= 0) << c.what;
        if (c.seamHit >= 0) {
            ASSERT_NE(std::find(expected.begin(), expected.end(),
                                RefHit{SiteKind::YPosB, static_cast<std::int32_t>(c.seamHit)}),
                      expected.end())
                << c.what;
        }

        std::vector<std::int64_t> froms;
        SplittableSource source(data, 0, froms);
        RecordingObserver observer;
        EXPECT_FALSE(RunScan(source, observer, kAlwaysHalves).aborted) << c.what;
        EXPECT_EQ(observer.hits, expected) << c.what;
        ASSERT_EQ(froms.size(), c.froms) << c.what;
        EXPECT_EQ(froms[0], static_cast<std::int64_t>(kHalf)) << c.what;
        if (c.froms == 2) {
            EXPECT_EQ(froms[1], static_cast<std::int64_t>(kSeam)) << c.what;
        }
    }
}

namespace {

/// A clock that only the test's sources move: reads "take" what the source says, so the
/// engine's judgement of a medium's speed is the test's to set, whatever else the machine does;
/// likewise the free cores it is told of.
class ReadClock {
public:
    void Advance(double seconds) { nanoseconds_ += static_cast<std::int64_t>(seconds * 1e9); }
    ScanOptions Options(ScanOptions::Halves halves = ScanOptions::Halves::WhenFast,
                        int freeCores = 2) {
        return {.halves = halves,
                .readClock =
                    [this] {
                        return std::chrono::steady_clock::time_point(
                            std::chrono::nanoseconds(nanoseconds_.load()));
                    },
                .freeCores = [freeCores] { return freeCores; }};
    }

private:
    std::atomic<std::int64_t> nanoseconds_{0};
};

/// A medium whose reads take, on `clock`, what their bytes need at `fastRate` up to `slowFrom`
/// and at `slowRate` from there on; the slow part also takes that long in fact, as a drive's
/// would. A read that reaches `stallAt` first holds for 300 ms; one that reaches `holdAt` holds
/// until `duringStall` has counted two more (10 s at most). It notes each read's offset and
/// size, how many bytes it has handed out, and what `duringStall` counted while it held.
class PacedSource : public ByteSource {
public:
    struct Pace {
        double fastRate = 4e9;
        std::size_t slowFrom = SIZE_MAX;
        double slowRate = 4e9;
        std::size_t stallAt = SIZE_MAX;
        bool splittable = false;
        std::size_t holdAt = SIZE_MAX;
    };
    struct ReadNote {
        std::size_t offset;
        std::size_t size;
    };
    PacedSource(const Bytes& data, ReadClock& clock, Pace pace, std::size_t begin = 0,
                const std::atomic<int>* duringStall = nullptr)
        : data_(data), clock_(clock), pace_(pace), begin_(begin), at_(begin),
          duringStall_(duringStall) {}

    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size() - at_); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        const std::size_t count = std::min(capacity, data_.size() - at_);
        if (at_ <= pace_.stallAt && pace_.stallAt < at_ + count && !stalled_) {
            stalled_ = true;
            const int before = duringStall_ ? duringStall_->load() : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            countedDuringStall = (duringStall_ ? duringStall_->load() : 0) - before;
        }
        if (at_ <= pace_.holdAt && pace_.holdAt < at_ + count && !held_) {
            held_ = true;
            const int before = duringStall_->load();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (duringStall_->load() - before < 2 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            countedDuringHold = duringStall_->load() - before;
        }
        const bool slow = at_ + count > pace_.slowFrom;
        const double seconds =
            static_cast<double>(count) / (slow ? pace_.slowRate : pace_.fastRate);
        if (slow)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        clock_.Advance(seconds);
        std::memcpy(buffer, data_.data() + at_, count);
        reads.push_back({at_, count});
        at_ += count;
        handedOut += count;
        return count;
    }
    std::unique_ptr<ByteSource> From(std::int64_t offset) override {
        if (!pace_.splittable)
            return nullptr;
        ++froms;
        return std::make_unique<PacedSource>(data_, clock_, pace_,
                                             begin_ + static_cast<std::size_t>(offset));
    }

    std::vector<ReadNote> reads;
    std::atomic<std::size_t> handedOut{0};
    int countedDuringStall = -1;
    int countedDuringHold = -1;
    std::atomic<int> froms{0};

private:
    const Bytes& data_;
    ReadClock& clock_;
    Pace pace_;
    std::size_t begin_;
    std::size_t at_;
    const std::atomic<int>* duringStall_;
    bool stalled_ = false;
    bool held_ = false;
};

/// Asks to abort once `source` has handed out `abortAfter` bytes, noting how many it had then.
class AbortAfterBytes : public WaitingCounter {
public:
    AbortAfterBytes(const PacedSource& source, std::size_t abortAfter)
        : source_(source), abortAfter_(abortAfter) {}
    bool AbortRequested() override {
        if (handedOutAtAbort == 0 && source_.handedOut >= abortAfter_)
            handedOutAtAbort = source_.handedOut;
        return handedOutAtAbort != 0;
    }
    std::size_t handedOutAtAbort = 0;

private:
    const PacedSource& source_;
    std::size_t abortAfter_;
};

} // namespace

TEST(ScanEngineTwoWorkers, OnlyAMediumThatReadsTheFirst8MBFastIsShared) {
    // 80 MB: large enough to share. The first 8 MB decide, at the rate the clock says.
    const Bytes data =
        Concat({Filler(20u << 20), kYPosB, Filler(40u << 20), kColourB, Filler(20u << 20)});
    const std::vector<RefHit> expected = {{SiteKind::YPosB, 20 << 20},
                                          {SiteKind::ColourB, (60 << 20) + 5}};
    struct Case {
        const char* what;
        double rate;
        int froms;
        int freeCores = 2;
    };
    const Case cases[] = {
        {"the page cache at 4 GB/s", 4e9, 1},
        {"an SSD at 1.1 GB/s", 1.1e9, 1},
        {"a disk at 900 MB/s", 0.9e9, 0},
        {"a network share at 100 MB/s", 1e8, 0},
        // A second worker would only share the one free core's time.
        {"the page cache at 4 GB/s with one core free", 4e9, 0, 1},
        {"the page cache at 4 GB/s with no core free", 4e9, 0, 0},
    };
    for (const Case& c : cases) {
        ReadClock clock;
        PacedSource source(data, clock, {.fastRate = c.rate, .splittable = true});
        RecordingObserver observer;
        EXPECT_FALSE(
            RunScan(source, observer, clock.Options(ScanOptions::Halves::WhenFast, c.freeCores))
                .aborted)
            << c.what;
        EXPECT_EQ(source.froms, c.froms) << c.what;
        EXPECT_EQ(observer.hits, expected) << c.what;
        EXPECT_EQ(observer.blocks.size(), (data.size() + 1023) / 1024 + 1) << c.what;
    }
    // Told not to share, a fast medium is read by one worker.
    ReadClock clock;
    PacedSource source(data, clock, {.fastRate = 4e9, .splittable = true});
    RecordingObserver observer;
    RunScan(source, observer, clock.Options(ScanOptions::Halves::Never));
    EXPECT_EQ(source.froms, 0);
    EXPECT_EQ(observer.hits, expected);
}

namespace {

/// Writes the file and waits for the disk to have it: its pages stay in the page cache, clean,
/// with no writeback (another test's sync) to meet a scan.
void WriteSynced(const std::string& path, const Bytes& data) {
    WriteFile(path, data);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fsync(fd);
    ::close(fd);
}

/// A game file read through FileSource, counting the second sources the engine asks for.
class CountingFileSource : public ByteSource {
public:
    explicit CountingFileSource(const std::string& path) : file_(path) {}
    std::int64_t Size() override { return file_.Size(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        return file_.Read(buffer, capacity);
    }
    std::optional<LentBytes> Lend(std::size_t capacity) override {
        if (froms == 0)
            ++readsBeforeFrom;
        return file_.Lend(capacity);
    }
    bool AllInMemory() override { return file_.AllInMemory(); }
    std::unique_ptr<ByteSource> From(std::int64_t offset) override {
        ++froms;
        return file_.From(offset);
    }
    std::atomic<int> froms{0};
    std::atomic<int> readsBeforeFrom{0}; ///< bytes lent by the first worker before the split

private:
    FileSource file_;
};

} // namespace

TEST(ScanEngineTwoWorkers, ACachedFileIsSharedHoweverLongItsReadsTookByTheClock) {
    // Other programs on the cores make reads from the page cache take long by the clock: here
    // each takes 100 ms. Bytes that were all in memory came from no medium, so the file is
    // still shared; read from the disk at that pace, it is not.
    TempDir dir;
    const std::string path = dir / "game.bin";
    const Bytes data =
        Concat({Filler(20u << 20), kYPosB, Filler(40u << 20), kColourB, Filler(20u << 20)});
    const std::vector<RefHit> expected = {{SiteKind::YPosB, 20 << 20},
                                          {SiteKind::ColourB, (60 << 20) + 5}};
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached" : "read from the disk");
        WriteSynced(path, data);
        if (!cached && !DropFromPageCache(path)) {
            std::printf("(the kernel keeps this file system's pages: no read from the disk)\n");
            continue;
        }
        const std::optional<PinnedInPageCache> pinned =
            cached ? std::make_optional<PinnedInPageCache>(path) : std::nullopt;
        if (cached && !pinned->held()) {
            std::printf("(memory cannot be locked here: the kernel may drop pages mid-scan)\n");
            continue;
        }
        std::atomic<std::int64_t> nanoseconds{0};
        ScanOptions options{.readClock =
                                [&] {
                                    nanoseconds += 100'000'000;
                                    return std::chrono::steady_clock::time_point(
                                        std::chrono::nanoseconds(nanoseconds.load()));
                                },
                            .freeCores = [] { return 2; }};
        CountingFileSource source(path);
        RecordingObserver observer;
        const ScanResult result = RunScan(source, observer, options);
        EXPECT_EQ(source.froms, cached ? 1 : 0);
        EXPECT_EQ(observer.hits, expected);
        EXPECT_EQ(result.bytesFed, static_cast<std::int64_t>(data.size()));
    }
}

TEST(ScanEngineTwoWorkers, AFileThePageCacheHoldsWholeIsSharedBeforeItsFirstRead) {
    // Its first reads could only tell that it is in memory, which the kernel says at once; the
    // same file beside no free core, or told not to share, is read by one worker.
    TempDir dir;
    const std::string path = dir / "game.bin";
    const Bytes data =
        Concat({Filler(20u << 20), kYPosB, Filler(40u << 20), kColourB, Filler(20u << 20)});
    WriteSynced(path, data);
    const PinnedInPageCache pinned(path);
    if (!pinned.held()) {
        std::printf("(memory cannot be locked here: the kernel may drop pages mid-scan)\n");
        return;
    }
    {
        FileSource probe(path);
        if (!probe.AllInMemory()) {
            std::printf("(the kernel cannot say what its page cache holds: nothing to show)\n");
            return;
        }
    }
    const std::vector<RefHit> expected = {{SiteKind::YPosB, 20 << 20},
                                          {SiteKind::ColourB, (60 << 20) + 5}};
    struct Case {
        const char* what;
        ScanOptions::Halves halves;
        int freeCores;
        int froms;
    };
    for (const Case& c : {Case{"a free core", ScanOptions::Halves::WhenFast, 2, 1},
                          Case{"no free core", ScanOptions::Halves::WhenFast, 1, 0},
                          Case{"told not to share", ScanOptions::Halves::Never, 2, 0}}) {
        SCOPED_TRACE(c.what);
        CountingFileSource source(path);
        RecordingObserver observer;
        const int cores = c.freeCores;
        const ScanResult result =
            RunScan(source, observer,
                    {.halves = c.halves, .readClock = {}, .freeCores = [cores] { return cores; }});
        EXPECT_EQ(source.froms, c.froms);
        if (c.froms > 0) {
            EXPECT_EQ(source.readsBeforeFrom, 0);
        }
        EXPECT_EQ(observer.hits, expected);
        EXPECT_EQ(result.bytesFed, static_cast<std::int64_t>(data.size()));
        EXPECT_EQ(result.bytesInPlace, static_cast<std::int64_t>(data.size()));
    }
}

TEST(ScanEngine, ReadsGoIntoABufferThatStartsOnACacheLine) {
    // The kernel copies a read into memory that starts off a cache line at a fraction of its
    // speed: every read of a source that lends nothing, from an offset on a 64-byte boundary,
    // lands on one.
    class NotingSource : public ByteSource {
    public:
        explicit NotingSource(const Bytes& data) : data_(data) {}
        std::int64_t Size() override { return static_cast<std::int64_t>(data_.size() - at_); }
        std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
            const std::size_t count = std::min(capacity, data_.size() - at_);
            if (at_ % 64 == 0) {
                ++reads;
                offLine += reinterpret_cast<std::uintptr_t>(buffer) % 64 != 0;
            }
            std::memcpy(buffer, data_.data() + at_, count);
            at_ += count;
            return count;
        }
        int reads = 0;
        int offLine = 0;

    private:
        const Bytes& data_;
        std::size_t at_ = 0;
    };
    const Bytes data = Concat({Filler(3u << 20), kYPosB, Filler(100000)});
    NotingSource source(data);
    RecordingObserver observer;
    RunScan(source, observer);
    EXPECT_EQ(observer.hits, (std::vector<RefHit>{{SiteKind::YPosB, 3 << 20}}));
    EXPECT_GT(source.reads, 10);
    EXPECT_EQ(source.offLine, 0);
}

TEST(ScanEngineSlowMedia, AStalledReadStillLetsTheWindowRepaint) {
    // 4 MB from a fast medium whose read at 1 MB holds for 300 ms: the window is told to wait
    // (and repaints) all through the stall, about every 25 ms.
    Bytes data = Filler(4u << 20);
    for (std::size_t at = 1000; at + 5 < data.size(); at += 300007)
        std::copy(kYPosB.begin(), kYPosB.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    ReadClock clock;
    WaitingCounter observer;
    PacedSource source(data, clock, {.stallAt = 1u << 20}, 0, &observer.waitingCalls);
    EXPECT_FALSE(RunScan(source, observer, clock.Options()).aborted);
    EXPECT_GE(source.countedDuringStall, 3) << "calls to Waiting() during the stall";
    EXPECT_EQ(observer.hits, ReferenceScan(data));
}

TEST(ScanEngineSlowMedia, ReadsShrinkWhenAFastMediumTurnsSlowAndAbortStopsSoon) {
    // 2 MB fast, then 2 MB/s: reads grow to 256 KB, then halve to 16 KB (8 ms each), the size
    // that takes between 2 and 10 ms; an abort 768 KB into the slow part waits at most for the
    // read under way and one more.
    constexpr std::size_t kFast = 2u << 20;
    Bytes data = Filler(4u << 20);
    for (std::size_t at = 1000; at + 5 < data.size(); at += 100003)
        std::copy(kYPosB.begin(), kYPosB.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    ReadClock clock;
    PacedSource source(data, clock, {.slowFrom = kFast, .slowRate = 2 * 1024 * 1024});
    AbortAfterBytes observer(source, kFast + 768 * 1024);
    const ScanResult result = RunScan(source, observer, clock.Options());
    ASSERT_TRUE(result.aborted);

    std::size_t largestFast = 0;
    std::vector<std::size_t> slowSizes;
    for (const PacedSource::ReadNote& read : source.reads)
        if (read.offset + read.size <= kFast)
            largestFast = std::max(largestFast, read.size);
        else
            slowSizes.push_back(read.size);
    EXPECT_EQ(largestFast, 256u * 1024) << "reads grow on a fast medium";
    ASSERT_GE(slowSizes.size(), 6u);
    // Each slow read of more than 16 KB takes over 10 ms and halves the next.
    for (std::size_t i = 1; i < slowSizes.size(); ++i)
        EXPECT_LE(slowSizes[i], std::max<std::size_t>(16 * 1024, slowSizes[i - 1] / 2))
            << "slow read " << i;
    EXPECT_EQ(slowSizes.back(), 16u * 1024);
    EXPECT_LE(source.handedOut - observer.handedOutAtAbort, 2u * 16 * 1024)
        << "bytes read after the abort";
    // What was reported is exactly the model's, up to where the scan stopped.
    std::vector<RefHit> expected;
    for (const RefHit& hit : ReferenceScan(data))
        if (hit.offset + 5 <= result.bytesFed)
            expected.push_back(hit);
    EXPECT_EQ(observer.hits, expected);
}

namespace {

/// AbortAfterBytes that also counts the blocks reported once it has asked to abort.
class CountingAfterAbort : public AbortAfterBytes {
public:
    using AbortAfterBytes::AbortAfterBytes;
    void Progressed(std::int64_t bytes) override {
        if (handedOutAtAbort != 0)
            ++blocksAfterAbort;
        AbortAfterBytes::Progressed(bytes);
    }
    int blocksAfterAbort = 0;
};

} // namespace

TEST(ScanEngineSlowMedia, StaysLiveAndStopsAtTheBlockAbortedOnAt320KBPerSecond) {
    // 512 KB at 320 KB/s, on the read clock and in fact: whole-chunk reads would hold the scan
    // 800 ms at a time. Decided by counts, whatever else the machine does: reads stay at 4 KB
    // (12.5 ms of the medium each); a read held until the window has been told to wait twice
    // is let go by those calls, not by the 10 s limit; once Abort is seen no block is reported
    // and at most the read under way and one more are made. The milliseconds a user feels are
    // measured by bench_slow_media (./dev bench).
    Bytes data = Filler(512 * 1024);
    for (std::size_t at = 1000; at + 5 < data.size(); at += 50000)
        std::copy(kYPosB.begin(), kYPosB.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    ReadClock clock;
    std::atomic<int> waitingCalls{0};
    PacedSource source(data, clock, {.slowFrom = 0, .slowRate = 320 * 1024, .holdAt = 64 * 1024}, 0,
                       &waitingCalls);
    class Observer : public CountingAfterAbort {
    public:
        Observer(const PacedSource& source, std::atomic<int>& calls)
            : CountingAfterAbort(source, 192 * 1024), calls_(calls) {}
        void Waiting() override { ++calls_; }

    private:
        std::atomic<int>& calls_;
    } observer(source, waitingCalls);
    const ScanResult result = RunScan(source, observer, clock.Options());

    ASSERT_TRUE(result.aborted);
    EXPECT_GE(source.countedDuringHold, 2) << "calls to Waiting() while a read held";
    std::size_t largest = 0;
    for (const PacedSource::ReadNote& read : source.reads)
        largest = std::max(largest, read.size);
    EXPECT_LE(largest, 8u * 1024) << "a read of the slow medium, 25 ms at most";
    EXPECT_EQ(observer.blocksAfterAbort, 0);
    ASSERT_FALSE(observer.blocks.empty());
    EXPECT_EQ(result.bytesFed, observer.blocks.back() - 1023) << "the aborted block's first byte";
    EXPECT_LE(source.handedOut - observer.handedOutAtAbort, 2u * 4 * 1024)
        << "bytes read after the abort";
    EXPECT_LT(result.bytesFed, static_cast<std::int64_t>(data.size()));
    // The hits are still exactly the model's, up to where the scan stopped.
    std::vector<RefHit> expected;
    for (const RefHit& hit : ReferenceScan(data))
        if (hit.offset + 5 <= result.bytesFed)
            expected.push_back(hit);
    EXPECT_EQ(observer.hits, expected);
}

TEST(ScanEngineTwoWorkers, ACachedFileIsMatchedWhereItLiesWithTheModelsHits) {
    // Two workers' halves of a window and 4 MB each (72 MB), with sites across the windows each
    // maps the file in, the 256 KB chunks, the half and the end; scanned whole and as a data
    // track that starts off any page. Just written and synced (so that no writeback another test
    // sets off meets the scan) and held in the page cache, every byte is matched where it lies;
    // dropped from the cache first, it is read, with the same hits.
    TempDir dir;
    const std::string path = dir / "game.bin";
    const std::size_t window = PageCacheReader::kWindowSize;
    const std::size_t half = window + (std::size_t{4} << 20);
    Bytes data = Filler(2 * half);
    const std::size_t kinds = kKindCount;
    std::size_t planted = 0;
    for (const std::size_t at :
         {window, half + window, std::size_t{256} << 10, half, half + (std::size_t{2} << 20)}) {
        for (const std::size_t before : {1, 2, 3}) {
            const Bytes site = PatternBytes(static_cast<SiteKind>(planted++ % kinds));
            std::copy(site.begin(), site.end(),
                      data.begin() + static_cast<std::ptrdiff_t>(at - before * 80));
        }
    }
    const Bytes last = PatternBytes(SiteKind::YPosA);
    std::copy(last.begin(), last.end(), data.end() - static_cast<std::ptrdiff_t>(last.size()));
    struct Case {
        const char* what;
        bool cached;
        std::int64_t begin;
    };
    const Case cases[] = {
        {"cached, whole", true, 0},
        {"cached, a data track after 3 sectors", true, 3 * 2352 + 24},
        {"read from the disk", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSynced(path, data);
        if (!c.cached && !DropFromPageCache(path)) {
            std::printf("(the kernel keeps this file system's pages: no read from the disk)\n");
            continue;
        }
        // Held there while the scan runs: a machine short of memory may otherwise drop a few.
        const std::optional<PinnedInPageCache> pinned =
            c.cached ? std::make_optional<PinnedInPageCache>(path) : std::nullopt;
        GameTarget game;
        game.picked = game.file = path;
        game.begin = c.begin;
        game.end = static_cast<std::int64_t>(data.size());
        std::vector<RefHit> expected =
            ReferenceScan(Bytes(data.begin() + static_cast<std::ptrdiff_t>(c.begin), data.end()));
        for (RefHit& hit : expected)
            hit.offset += static_cast<std::int32_t>(c.begin);
        ASSERT_EQ(expected.size(), 16u) << "every planted site is a hit";
        RecordingObserver observer;
        const std::uint64_t refaulted = FilePagesRefaulted();
        const ScanResult result = ScanGame(game, observer);
        EXPECT_EQ(observer.hits, expected);
        EXPECT_EQ(result.bytesFed, game.end - game.begin);
        if (c.cached && pinned->held() && FilePagesRefaulted() == refaulted) {
            EXPECT_EQ(result.bytesInPlace, result.bytesFed);
        } else if (c.cached) {
            // Pages missing when a chunk is lent are read instead, wherever the rest lies.
            std::printf("(the kernel took back pages of a file mid-scan, or memory cannot be "
                        "locked here: bytes matched in place not counted)\n");
        } else {
            EXPECT_LT(result.bytesInPlace, result.bytesFed);
        }
    }
}
