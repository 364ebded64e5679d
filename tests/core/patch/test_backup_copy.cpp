/*
 * Copies real files in temporary folders, and once a slowed-down source, and checks what is left
 * on disk after a success, an abort, a refusal and a failure. An observer notes the size and the
 * running totals the copy reports, and can ask it to stop after a chosen number of reports. An
 * aborted copy keeps the part written so far, while a failed one must leave an older backup as it
 * was. Random bytes come from fixed seeds, so the expected contents can be made again instead of
 * being kept.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "patch/backup_copy.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Notes what the copy reports and asks for an abort by counting reports, which puts the stop at an
// exact block however fast the machine is.
class RecordingCopy : public CopyObserver {
public:
    // -1 means that Started() was never called; 0 would not do, as an empty game reports that
    // size.
    std::int64_t size = -1;
    // Running totals, not the size of each block: 5000 bytes give 2048, 4096, 5000 and a closing
    // 5000.
    std::vector<std::int64_t> blocks;
    int abortAtBlock = 0;
    void Started(std::int64_t sourceSize) override { size = sourceSize; }
    void Progressed(std::int64_t bytes) override { blocks.push_back(bytes); }
    // Yes only while exactly abortAtBlock reports are noted. The default 0 means no abort as long
    // as the copy reports a block before it first asks.
    bool AbortRequested() override { return static_cast<int>(blocks.size()) == abortAtBlock; }
};

// The same size and seed give the same bytes each time, and a different seed tells an old backup
// from the game.
Bytes Random(std::size_t size, unsigned seed = 1) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

} // namespace

TEST(BackupCopy, CopiesByteForByteInTwoKilobyteBlocks) {
    struct Case {
        std::size_t size;
        std::vector<std::int64_t> blocks;
    };
    // The last total comes twice because the read that finds the end is reported too. 5000 bytes
    // make two full blocks and one of 904, then the repeat; an empty file has just the closing 0.
    const Case cases[] = {
        {0, {0}},
        {2048, {2048, 2048}},
        {5000, {2048, 4096, 5000, 5000}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const Bytes game = Random(c.size);
        WriteFile(dir / "game.bin", game);
        RecordingCopy observer;
        const CopyResult result =
            CopyFileWithProgress(dir / "game.bin", dir / "game.bak", observer);
        EXPECT_FALSE(result.aborted);
        EXPECT_EQ(result.bytesCopied, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(observer.size, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(observer.blocks, c.blocks);
        EXPECT_EQ(ReadFile(dir / "game.bak"), game);
    }
    // A large file, across the copy's 1 MB chunks.
    const Bytes big = Random(3 * 1024 * 1024 + 77, 9);
    WriteFile(dir / "big.bin", big);
    RecordingCopy observer;
    CopyFileWithProgress(dir / "big.bin", dir / "big.bak", observer);
    EXPECT_EQ(ReadFile(dir / "big.bak"), big);
    // 3,145,805 bytes round up to 1537 blocks, and the closing report makes 1538.
    EXPECT_EQ(observer.blocks.size(), (big.size() + 2047) / 2048 + 1);
    // The cases reuse one pair of names, so four files are expected, and a working file left
    // behind by the copy would show up as a fifth.
    EXPECT_EQ(FilesIn(dir.path()),
              (std::vector<std::string>{"big.bak", "big.bin", "game.bak", "game.bin"}));
}

TEST(BackupCopy, AnAbortKeepsThePartialCopy) {
    TempDir dir;
    const Bytes game = Random(3 * 1024 * 1024);
    WriteFile(dir / "game.bin", game);
    // 700 blocks are 1,433,600 bytes, past the first 1 MB chunk, so the abort is also tried in the
    // middle of a later chunk.
    for (int abortAt : {1, 2, 700}) {
        RecordingCopy observer;
        observer.abortAtBlock = abortAt;
        const CopyResult result =
            CopyFileWithProgress(dir / "game.bin", dir / "game.bak", observer);
        EXPECT_TRUE(result.aborted);
        EXPECT_EQ(result.bytesCopied, abortAt * 2048);
        // The block reported just before the abort was seen is part of the copy. Each round
        // replaces the partial copy of the round before.
        EXPECT_EQ(ReadFile(dir / "game.bak"), Bytes(game.begin(), game.begin() + abortAt * 2048));
    }
    // An abort noticed after the final, empty read: the copy is whole but counts as aborted.
    WriteFile(dir / "small.bin", Random(100));
    RecordingCopy late;
    late.abortAtBlock = 2;
    EXPECT_TRUE(CopyFileWithProgress(dir / "small.bin", dir / "small.bak", late).aborted);
    EXPECT_EQ(ReadFile(dir / "small.bak").size(), 100u);
}

TEST(BackupCopy, AnExistingBackupIsReplaced) {
    TempDir dir;
    WriteFile(dir / "game.bin", Random(4000));
    // Longer than the game, so a copy that wrote over the old bytes without cutting off the rest
    // would leave a tail and fail.
    WriteFile(dir / "old.bak", Random(90000, 5));
    RecordingCopy observer;
    CopyFileWithProgress(dir / "game.bin", dir / "old.bak", observer);
    EXPECT_EQ(ReadFile(dir / "old.bak"), ReadFile(dir / "game.bin"));
}

TEST(BackupCopy, TheGameFileItselfIsRefusedWhateverThePath) {
    TempDir dir;
    const Bytes game = Random(10000);
    WriteFile(dir / "game.bin", game);
    std::filesystem::create_hard_link(dir / "game.bin", dir / "hard.bin");
    std::filesystem::create_symlink(dir / "game.bin", dir / "soft.bin");
    std::filesystem::create_directory(dir / "sub");
    // Only the first path equals the game's as text. The others reach the same file through a
    // second directory entry, a symbolic link and a "..", so comparing the paths' text would not
    // find them.
    const std::string paths[] = {dir / "game.bin", dir / "hard.bin", dir / "soft.bin",
                                 dir / "sub/../game.bin"};
    for (const auto& backup : paths) {
        RecordingCopy observer;
        try {
            CopyFileWithProgress(dir / "game.bin", backup, observer);
            FAIL() << backup << " was accepted";
        } catch (const IoError& e) {
            EXPECT_NE(std::string(e.what()).find("the game file itself"), std::string::npos);
        }
        // Checked after every path: opening the game as the target and emptying it would destroy
        // it before a byte was read.
        EXPECT_EQ(ReadFile(dir / "game.bin"), game);
        EXPECT_EQ(observer.size, -1) << "nothing was started";
    }
    EXPECT_EQ(FilesIn(dir.path()),
              (std::vector<std::string>{"game.bin", "hard.bin", "soft.bin", "sub"}));
}

TEST(BackupCopy, ClearErrorsForMissingFiles) {
    TempDir dir;
    RecordingCopy observer;
    // Both failures are ENOENT, so it is the path in the error that tells a missing game from a
    // missing backup folder.
    ExpectIoError([&] { CopyFileWithProgress(dir / "missing.bin", dir / "x.bak", observer); },
                  dir / "missing.bin", ENOENT);
    WriteFile(dir / "game.bin", Random(10));
    ExpectIoError(
        [&] { CopyFileWithProgress(dir / "game.bin", dir / "no/such/folder.bak", observer); },
        dir / "no/such/folder.bak", ENOENT);
}

TEST(BackupCopy, AFullDiskRemovesTheIncompleteCopyAndKeepsAnOlderBackup) {
    ScratchMount disk("size=256k");
    if (!disk.Ok())
        GTEST_SKIP() << "this test may not mount a file system";
    TempDir dir;
    const Bytes game = Random(1024 * 1024);
    WriteFile(dir / "game.bin", game);
    const Bytes older = Random(50000, 4);
    // Fits on the 256 KB disk, but leaves too little room for the 1 MB copy. It must still be
    // readable after the failure, so the new copy may not write over it before it is complete.
    WriteFile(disk / "game.bak", older);
    RecordingCopy observer;
    try {
        CopyFileWithProgress(dir / "game.bin", disk / "game.bak", observer);
        FAIL() << "a 1 MB copy fitted on a 256 KB disk";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("game.bak"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(disk / "game.bak"), older);
    EXPECT_EQ(FilesIn(std::filesystem::path(disk / "")), (std::vector<std::string>{"game.bak"}));
    EXPECT_EQ(ReadFile(dir / "game.bin"), game);
}

TEST(BackupCopy, AGameShortenedDuringTheCopyIsAnErrorAndLeavesNoBackup) {
    // Another program cuts the game to 4 KB once the copy has begun: whether the copy writes
    // from the page cache's pages (the game was just written) or reads them (they were dropped
    // first), it fails naming the game, and no partial backup takes the backup's place.
    TempDir dir;
    const std::string game = dir / "game.bin";
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached" : "read from the disk");
        // Written again each round, since the round before cut the game to 4096 bytes.
        WriteFile(game, Random(3 * 1024 * 1024));
        WriteFile(dir / "game.bak", Random(100, 3));
        if (!cached && !DropFromPageCache(game)) {
            std::printf("(the kernel keeps this file system's pages: no read from the disk)\n");
            continue;
        }
        // Cuts the game from inside the copy's first report, on the copy's own thread, so the cut
        // always comes at the same point and never races with the reads.
        struct Shortening : RecordingCopy {
            std::string path;
            void Progressed(std::int64_t bytes) override {
                // No block has been noted yet only at the first report, so the cut is made once.
                if (blocks.empty()) {
                    EXPECT_EQ(::truncate(path.c_str(), 4096), 0);
                }
                RecordingCopy::Progressed(bytes);
            }
        } observer;
        observer.path = game;
        ExpectIoErrorSaying([&] { CopyFileWithProgress(game, dir / "game.bak", observer); }, game,
                            "it is shorter than it was a moment ago");
        EXPECT_EQ(ReadFile(dir / "game.bak"), Random(100, 3));
        EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"game.bak", "game.bin"}));
    }
}

TEST(BackupCopySlowMedia, StaysLiveAndStopsAtTheBlockAbortedOnAt320KBPerSecond) {
    // 512 KB at 320 KB/s: today's 1 MB reads would hold the window 1.6 s. Decided by counts,
    // whatever else the machine does: the copy reads on the window's own thread, so it stays
    // live by reading 4 KB at a time (12.5 ms of the medium) and telling the window between
    // any two reads; once Abort is seen, no block is handed out and nothing more is read. The
    // milliseconds a user feels are measured by bench_slow_media (./dev bench).
    enum class Event { Read, Call, Abort };
    // The source and the observer write to one log, which puts reads and calls in a single order
    // that can be checked afterwards.
    struct Log {
        std::vector<Event> events;
        std::vector<std::size_t> readSizes;
    } log;
    class LoggedSource : public ByteSource {
    public:
        LoggedSource(Bytes data, Log& log) : slow_(std::move(data), 320 * 1024), log_(log) {}
        std::int64_t Size() override { return slow_.Size(); }
        std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
            const std::size_t count = slow_.Read(buffer, capacity);
            // Noted once the slow read has returned, including a read that gives 0 bytes.
            log_.events.push_back(Event::Read);
            log_.readSizes.push_back(count);
            return count;
        }

    private:
        SlowSource slow_;
        Log& log_;
    };
    class LoggedCopy : public RecordingCopy {
    public:
        explicit LoggedCopy(Log& log) : log_(log) {}
        void Progressed(std::int64_t bytes) override {
            log_.events.push_back(Event::Call);
            RecordingCopy::Progressed(bytes);
        }
        // Counts the same as a block: what matters is that the window hears something between two
        // reads, not that new bytes were written.
        void Waiting() override { log_.events.push_back(Event::Call); }
        bool AbortRequested() override {
            if (blocks.size() < 96) // 192 KB
                return false;
            // The answer stays Yes from here on, but the event is logged once, so it marks the
            // moment of the abort.
            if (!asked_)
                log_.events.push_back(Event::Abort);
            asked_ = true;
            return true;
        }

    private:
        Log& log_;
        bool asked_ = false;
    };
    TempDir dir;
    const Bytes game = Random(512 * 1024);
    LoggedSource source(game, log);
    LoggedCopy observer(log);
    const CopyResult result = CopyWithProgress(source, dir / "game.bak", observer);

    ASSERT_TRUE(result.aborted);
    ASSERT_FALSE(log.readSizes.empty());
    // 8 KB at 320 KB/s take 25 ms; the bound leaves room above the 4 KB reads named at the top of
    // the test.
    EXPECT_LE(*std::max_element(log.readSizes.begin(), log.readSizes.end()), 8u * 1024)
        << "a read of the slow medium, 25 ms at most";
    for (std::size_t i = 1; i < log.events.size(); ++i)
        EXPECT_FALSE(log.events[i] == Event::Read && log.events[i - 1] == Event::Read)
            << "two reads without a word to the window, at event " << i;
    const auto abort = std::find(log.events.begin(), log.events.end(), Event::Abort);
    ASSERT_NE(abort, log.events.end());
    // Counting starts at the abort itself, so whatever was read or reported before it is not held
    // against the copy.
    EXPECT_EQ(std::count(abort, log.events.end(), Event::Read), 0) << "reads after the abort";
    EXPECT_EQ(std::count(abort, log.events.end(), Event::Call), 0) << "blocks after the abort";
    // The partial copy holds exactly the blocks handed out, the one aborted on included.
    const Bytes copy = ReadFile(dir / "game.bak");
    EXPECT_EQ(static_cast<std::int64_t>(copy.size()), result.bytesCopied);
    // 96 blocks are 196,608 bytes of the 524,288 in the source, so the copy really stopped part of
    // the way through.
    EXPECT_EQ(copy.size(), 96u * 2048);
    EXPECT_EQ(static_cast<std::int64_t>(copy.size()), observer.blocks.back());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), game.begin()));
}
