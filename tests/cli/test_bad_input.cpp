// Bad input through the command line: each gets a clear message naming the file, and nothing
// is written.
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// One row of the table below: the arguments of a run and a piece of the error text it must bring.
// All rows share one set of prepared files, so a run that changed one of them would disturb the
// rows after it.
struct BadInput {
    const char* what;
    // Handed to RunCli as they stand, so the rows spell out real paths.
    std::vector<std::string> args; // GAME and KST stand for the prepared files
    std::string message;           // part of the error text
};

} // namespace

TEST(BadInput, ClearMessageAndNothingWritten) {
    TempDir dir;
    // The pattern is 5 bytes long, so the game has 100 + 5 + 100 = 205 bytes, the size quoted in
    // the message for past.kst.
    const Bytes game = Concat({Filler(100), PatternBytes(SiteKind::YPosB), Filler(100)});
    WriteFile(dir / "game.bin", game);
    std::filesystem::create_directory(dir / "folder.bin");
    // Opening a pipe for reading normally waits for a writer, and none comes here: a program that
    // simply opened it would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0644), 0);
    const int fd = ::open((dir / "huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    // Sets the size to exactly 2^31 = 2147483648 bytes, the smallest that "2 GiB or more" covers,
    // without writing any data. The shift is done in 64 bits because 2^31 does not fit in an int.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{1} << 31), 0);
    ::close(fd);
    WriteText(dir / "empty.kst", "");
    WriteText(dir / "good.kst", "y-pos b:100*\r\n");
    // 1024 * 1024 = 1048576 digits. The message has to give that count instead of the whole
    // number, which the limit of 1000 characters below enforces.
    WriteText(dir / "long.kst", "y-pos b:" + std::string(1024 * 1024, '7') + "*\r\n");
    // 4294967296 is 2^32, one more than the largest unsigned 32-bit value.
    WriteText(dir / "range.kst", "y-pos b:4294967296*\r\n");
    // A Y-POS B patch is 5 bytes starting one byte after its site, so site 203 would need bytes
    // 204 to 208, and the last byte of the game is 204. The entry before it, 100, fits.
    WriteText(dir / "past.kst", "y-pos b:100+203*\r\n");
    ASSERT_EQ(::mkfifo((dir / "pipe.kst").c_str(), 0644), 0);

    const BadInput cases[] = {
        {"a folder as the game to scan", {"scan", dir / "folder.bin"}, "it is a folder"},
        {"a folder as the game to patch",
         {"apply", dir / "good.kst", dir / "folder.bin", "--pal"},
         "it is a folder"},
        {"a pipe to scan", {"scan", dir / "pipe.bin"}, "a device or a pipe"},
        {"a pipe to patch",
         {"apply", dir / "good.kst", dir / "pipe.bin", "--pal"},
         "a device or a pipe"},
        {"a device to scan", {"scan", "/dev/zero"}, "a device or a pipe"},
        {"a device to patch",
         {"apply", dir / "good.kst", "/dev/null", "--pal"},
         "a device or a pipe"},
        {"a pipe as the KST file",
         {"apply", dir / "pipe.kst", dir / "game.bin", "--pal"},
         "not a regular file"},
        {"2 GiB to scan", {"scan", dir / "huge.bin"}, "2 GiB or more"},
        {"2 GiB to patch", {"apply", dir / "good.kst", dir / "huge.bin", "--pal"}, "2 GiB or more"},
        {"an empty KST file",
         {"apply", dir / "empty.kst", dir / "game.bin", "--pal"},
         "holds no patch sites"},
        {"a KST line of 1 MB",
         {"apply", dir / "long.kst", dir / "game.bin", "--pal"},
         "... (1048576 characters)' is not a valid integer value"},
        {"an entry beyond 32 bits",
         {"apply", dir / "range.kst", dir / "game.bin", "--pal"},
         "'4294967296' is not a valid integer value"},
        {"a game shorter than a site",
         {"apply", dir / "past.kst", dir / "game.bin", "--pal"},
         "lies outside \"game.bin\" (205 bytes)"},
        {"a backup onto a folder",
         {"apply", dir / "good.kst", dir / "game.bin", "--pal", "--backup", dir / "folder.bin"},
         "folder.bin"},
    };
    for (const auto& c : cases) {
        const RunResult run = RunCli(c.args);
        EXPECT_EQ(run.status, 2) << c.what << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_LT(run.err.size(), 1000u) << c.what << ": the message stays short";
        // Compared after each row, also where the game named is another file, so the first row
        // that touches game.bin is the one reported.
        EXPECT_EQ(ReadFile(dir / "game.bin"), game) << c.what;
        EXPECT_EQ(run.out.find("SUCCESFUL"), std::string::npos) << c.what;
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "huge.bin"), std::uintmax_t{1} << 31);
    // A backup put inside the folder, instead of being refused, would show up here.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.bin"));
}

TEST(BadInput, OddFileNamesWork) {
    TempDir dir;
    const Bytes game = Concat({Filler(100), PatternBytes(SiteKind::YPosB), Filler(100)});
    for (const std::string name :
         {"my game (E) [v1.1].bin", "it's \"quoted\".bin", "Pokémon Ölé.bin",
          "-starts-with-a-dash.bin", "$(touch pwned) `x`.bin"}) {
        const std::string path = dir / name;
        WriteFile(path, game);
        // Each name ends in a four-character ".bin", so this swaps the last extension only: "my
        // game (E) [v1.1].bin" gives "my game (E) [v1.1].kst", with the dot in "v1.1" left alone.
        const std::string kst = dir / (name.substr(0, name.size() - 4) + ".kst");
        // The value of --kst is the game's own path, yet the sites land beside it under the .kst
        // extension, and the game is still there to be patched afterwards.
        const RunResult scan = RunCli({"scan", "--kst", path, "--", path});
        EXPECT_EQ(scan.status, 0) << name << ": " << scan.err;
        EXPECT_NE(scan.out.find("Scanning " + name + " ..."), std::string::npos) << scan.out;
        EXPECT_EQ(ReadText(kst), "y-pos b:100*\r\n") << name;
        const RunResult apply = RunCli({"apply", "--pal", "--", kst, path});
        EXPECT_EQ(apply.status, 0) << name << ": " << apply.err;
        const Bytes patched = ReadFile(path);
        // The site is at 100 and its patch begins at 101. The first and last bytes are the two Y
        // values, 0x30 = 48 each, the defaults for --pal.
        EXPECT_EQ(Bytes(patched.begin() + 101, patched.begin() + 106),
                  (Bytes{0x30, 0x00, 0x91, 0x24, 0x30}))
            << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned")) << "names are never run";
}

// A full disk without privileges: the program may write no file beyond a size limit.
TEST(BadInput, AFullDiskKeepsOlderFilesWholeAndLeavesNoPartOne) {
    TempDir dir;
    // 300 * 1024 = 307200 bytes, well over the 65536 that the first run may write to one file, so
    // copying the game to the backup has to fail partway.
    const Bytes game = WithSites(Filler(300 * 1024), {{SiteKind::YPosB, 100}});
    WriteFile(dir / "game.bin", game);
    WriteText(dir / "game.kst", "y-pos b:100*\r\n");
    WriteText(dir / "game.bak", "an older backup");
    const RunResult backup =
        RunCli({"apply", dir / "game.kst", dir / "game.bin", "--pal", "--backup", dir / "game.bak"},
               64 * 1024);
    EXPECT_EQ(backup.status, 2) << backup.out;
    EXPECT_NE(backup.err.find("game.bak"), std::string::npos) << backup.err;
    // The system's text for a write beyond the file size limit; it shows that the run failed for
    // the intended reason.
    EXPECT_NE(backup.err.find("File too large"), std::string::npos) << backup.err;
    // Holds only if the copy does not go straight into the old backup, which would lose its text
    // before the limit is met.
    EXPECT_EQ(ReadText(dir / "game.bak"), "an older backup");
    EXPECT_EQ(ReadFile(dir / "game.bin"), game) << "no patch after a failed backup";

    // A KST file of many hits, bigger than the limit, over an older one.
    Bytes many = Filler(64 * 1024);
    const Bytes yPosB = PatternBytes(SiteKind::YPosB);
    // A site takes 6 bytes, the 5 of the pattern and one more that the patch reaches, so steps of
    // 7 keep the sites apart. They run from 10 to 65523, 9360 in all: even at two characters an
    // entry the list would far exceed 4096 bytes.
    for (std::size_t at = 10; at + 6 < many.size(); at += 7)
        std::copy(yPosB.begin(), yPosB.end(), many.begin() + static_cast<std::ptrdiff_t>(at));
    WriteFile(dir / "many.bin", many);
    WriteText(dir / "many.kst", "y-pos b:10*\r\n");
    // The game is larger than the limit too, but a scan only reads it; the limit concerns what
    // this run writes, many.kst.
    const RunResult kst = RunCli({"scan", dir / "many.bin", "--kst", dir / "many.bin"}, 4096);
    EXPECT_EQ(kst.status, 2);
    EXPECT_NE(kst.err.find("many.kst"), std::string::npos) << kst.err;
    EXPECT_EQ(ReadText(dir / "many.kst"), "y-pos b:10*\r\n");
    // Covers both failed runs: a leftover from either would be an extra name in this list.
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"game.bak", "game.bin", "game.kst",
                                                             "many.bin", "many.kst"}))
        << "no temporary file is left";
}
