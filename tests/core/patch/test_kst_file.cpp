/*
 * Tests how five lists of offsets are named, written and read back as .kst text. The lists are
 * passed in one fixed catalogue order, while the text puts Y-POS B ahead of Y-POS A, so list index
 * and line position differ. Reader tests write raw text to a temporary folder and compare the
 * resulting lists. Writer tests compare exact text, file names and what is left in the folder
 * after a failure. A round trip on generated lists ties the two halves together.
 */
#include <cerrno>
#include <filesystem>
#include <random>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "patch/kst_file.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Index k is the catalogue position, so one array comparison checks all five lists at once,
// including those that must have stayed empty.
std::array<Entries, 5> EntriesOf(const OffsetLists& lists) {
    std::array<Entries, 5> entries;
    for (std::size_t k = 0; k < 5; ++k)
        entries[k] = lists[k].Lines();
    return entries;
}

std::array<Entries, 5> ParseText(const std::string& text) {
    TempDir dir;
    WriteText(dir / "in.kst", text);
    LineList scratch;
    OffsetLists lists;
    ReadKstFile(dir / "in.kst", scratch, lists);
    return EntriesOf(lists);
}

} // namespace

// The base is what follows the last '/', cut at its last dot: "save.game.txt" gives "save.game",
// while the dot in the folder "odd.dir" plays no part. A name whose only dot comes first has an
// empty base.
TEST(FileBaseName, NameRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"game.bin", "game"},
        {"notes", "notes"},
        {"save.game.txt", "save.game"},
        {".kst", ""},
        {"/home/me/games/game.bin", "game"},
        {"/home/me/odd.dir/notes", "notes"},
        // Only '/' separates folders: '\\' and ':' are name characters on Linux.
        {"C:\\games\\target.bin", "C:\\games\\target"},
        {"C:target.bin", "C:target"},
        {"x:y.bin", "x:y"},
        {"a\\b.bin", "a\\b"},
        {"/home/me/a\\b:c.bin", "a\\b:c"},
        {"/home/me/My Game (E) [SLES-00001].bin", "My Game (E) [SLES-00001]"},
        {"", ""},
        {"/home/me/", ""},
    };
    for (const auto& [path, base] : cases)
        EXPECT_EQ(FileBaseName(path), base) << path;
    EXPECT_EQ(KstFileName("game.bin"), "game.kst");
    EXPECT_EQ(KstFileName("/x/.kst"), ".kst");
}

TEST(KstWriter, BackslashAndColonStayInTheName) {
    TempDir dir;
    const OffsetLists lists = MakeLists({{{"103944"}, {}, {}, {}, {}}});
    const std::pair<const char*, const char*> cases[] = {
        {"x:y.bin", "x:y.kst"},
        {"a\\b.bin", "a\\b.kst"},
        {"C:\\games\\target.bin", "C:\\games\\target.kst"},
    };
    for (const auto& [chosen, written] : cases) {
        EXPECT_EQ(KstFilePath(dir / chosen), dir / written) << chosen;
        EXPECT_EQ(WriteKstFile(dir / chosen, lists, {}), dir / written) << chosen;
    }
    EXPECT_EQ(FilesIn(dir.path()),
              (std::vector<std::string>{"C:\\games\\target.kst", "a\\b.kst", "x:y.kst"}))
        << "no y.kst, b.kst or target.kst beside them";
}

TEST(KstWriter, WorkedExample) {
    // Lists 0, 2 and 3 are filled, and list 3 comes out second. '+' separates entries, one '*'
    // ends the line, and an empty list gives no line at all.
    const OffsetLists lists = MakeLists({{{"103944"}, {}, {"204800"}, {"98312", "142056"}, {}}});
    EXPECT_EQ(FormatKst(lists), "colour pattern b:103944*\r\n"
                                "y-pos b:98312+142056*\r\n"
                                "colour pattern a:204800*\r\n");
}

TEST(KstWriter, LineOrderPutsYPosBBeforeYPosA) {
    const OffsetLists lists = MakeLists({{{"1"}, {"2", "3"}, {"4"}, {"5"}, {"6", "7", "8"}}});
    EXPECT_EQ(FormatKst(lists), "colour pattern b:1*\r\n"
                                "y-pos b:5*\r\n"
                                "y-pos a:2+3*\r\n"
                                "colour pattern a:4*\r\n"
                                "y-pos c:6+7+8*\r\n");
    EXPECT_EQ(FormatKst(MakeLists({})), "");
    EXPECT_EQ(FormatKst(MakeLists({{{}, {}, {}, {}, {"12"}}})), "y-pos c:12*\r\n");
}

TEST(KstWriter, WritesIntoTheChosenFolderUnderTheDerivedName) {
    TempDir dir;
    const OffsetLists lists = MakeLists({{{"103944"}, {}, {}, {}, {}}});
    EXPECT_EQ(WriteKstFile(dir / "game.bin", lists, {}), dir / "game.kst");
    EXPECT_EQ(ReadFile(dir / "game.kst"),
              Bytes({'c', 'o', 'l', 'o', 'u', 'r', ' ', 'p', 'a', 't', 't', 'e',  'r',
                     'n', ' ', 'b', ':', '1', '0', '3', '9', '4', '4', '*', 0x0D, 0x0A}));
    EXPECT_EQ(WriteKstFile(dir / "save.game.txt", lists, {}), dir / "save.game.kst");
    EXPECT_EQ(WriteKstFile(dir / ".kst", lists, {}), dir / ".kst");
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{".kst", "game.kst", "save.game.kst"}))
        << "no temporary file is left behind";

    // An existing file is replaced, and gets ordinary permissions.
    WriteText(dir / "notes.kst", "old content that is longer than the new one\r\n");
    WriteKstFile(dir / "notes", lists, {});
    // The old text was longer, so writing over it without truncation would leave its tail behind
    // the new line.
    EXPECT_EQ(ReadText(dir / "notes.kst"), "colour pattern b:103944*\r\n");
    // umask cannot be read without setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the file must have mode 0666 & ~022 = 0644; a private mode such as 0600 would fail
    // here.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(dir / "notes.kst").permissions()),
              0666 & ~mask);
}

struct ReadCase {
    const char* what;
    std::string text;
    std::array<Entries, 5> expected; // catalogue order: B, Y-POS A, A, Y-POS B, Y-POS C
};

TEST(KstReader, LineRules) {
    // An entry is kept only once a '+' or '*' follows it, so "12+34" gives just "12". The first
    // character after a separator is not itself tested as one: "1++2*" gives "1" and "+2". A '*'
    // ends its entry but also begins the next, hence "*2" from "1*2*". Directly after the key a
    // '*' does count, and gives one empty entry.
    const ReadCase cases[] = {
        {"worked example",
         "colour pattern b:103944*\r\ny-pos b:98312+142056*\r\ncolour pattern a:204800*\r\n",
         {{{"103944"}, {}, {"204800"}, {"98312", "142056"}, {}}}},
        {"colour key alone", "colour pattern b:\r\n", {}},
        {"y-pos key alone", "y-pos a:\r\n", {}},
        {"capital C", "Colour pattern b:1*\r\n", {}},
        {"key not at the start", " y-pos a:1*\r\n", {}},
        {"trailing plus", "y-pos c:12+\r\n", {{{}, {}, {}, {}, {"12"}}}},
        {"no separator after the last", "y-pos a:12+34\r\n", {{{}, {"12"}, {}, {}, {}}}},
        {"star alone", "y-pos a:*\r\n", {{{}, {""}, {}, {}, {}}}},
        {"short line after a good one", "y-pos a:5*\r\nabc\r\n", {{{}, {"5"}, {}, {}, {}}}},
        {"same key twice appends in file order",
         "y-pos b:1+2*\r\ny-pos a:9*\r\ny-pos b:3*\r\n",
         {{{}, {"9"}, {}, {"1", "2", "3"}, {}}}},
        {"blank lines and foreign text", "\r\n\r\nhello world\r\nkestrin\r\n", {}},
        {"empty file", "", {}},
        {"last line without an end", "y-pos c:7*", {{{}, {}, {}, {}, {"7"}}}},
        {"lone LF line ends", "y-pos a:1*\ny-pos c:2*\n", {{{}, {"1"}, {}, {}, {"2"}}}},
        {"lone CR line ends", "y-pos a:1*\ry-pos c:2*\r", {{{}, {"1"}, {}, {}, {"2"}}}},
        {"mixed line ends", "y-pos a:1*\r\n\ny-pos c:2*\r\r\n", {{{}, {"1"}, {}, {}, {"2"}}}},
        {"the character after a plus is not a plus",
         "y-pos b:1++2*\r\n",
         {{{}, {}, {}, {"1", "+2"}, {}}}},
        {"a star starts the next entry", "y-pos b:1*2*\r\n", {{{}, {}, {}, {"1", "*2"}, {}}}},
        {"entries are not checked",
         "colour pattern a:abc+-5*\r\n",
         {{{}, {}, {"abc", "-5"}, {}, {}}}},
        {"upper-case key", "Y-POS A:1*\r\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseText(c.text), c.expected) << c.what;
}

TEST(KstReader, LoadsEveryLineWholeIntoTheScratchList) {
    TempDir dir;
    WriteText(dir / "in.kst", "y-pos a:5*\r\nabc\nlast");
    // The scratch list is emptied before the load, whereas the offset lists keep what they had and
    // grow at the end. A caller that wants just the file's entries must pass empty lists.
    LineList scratch;
    scratch.Add("left from before");
    OffsetLists lists;
    lists[1].Add("kept");
    ReadKstFile(dir / "in.kst", scratch, lists);
    EXPECT_EQ(scratch.Lines(), (std::vector<std::string>{"y-pos a:5*", "abc", "last"}));
    EXPECT_EQ(lists[1].Lines(), (std::vector<std::string>{"kept", "5"})) << "the reader appends";
}

TEST(KstFile, WriteThenReadGivesTheSameLists) {
    std::mt19937 random(7);
    TempDir dir;
    for (int round = 0; round < 60; ++round) {
        std::array<Entries, 5> entries;
        for (auto& list : entries) {
            // Shape 0 gives an empty list, 1 a single entry, 2 up to 19 and 3 up to 19999, so edge
            // cases turn up as often as long lists.
            const int shape = static_cast<int>(random() % 4);
            const std::size_t count = shape == 0   ? 0
                                      : shape == 1 ? 1
                                      : shape == 2 ? random() % 20
                                                   : random() % 20000;
            for (std::size_t i = 0; i < count; ++i)
                list.push_back(std::to_string(random() % 0x80000000u));
        }
        // The name round.bin makes the writer produce round.kst, which each later round replaces;
        // a short list after a long one must leave no old tail.
        WriteKstFile(dir / "round.bin", MakeLists(entries), {});
        LineList scratch;
        OffsetLists lists;
        ReadKstFile(dir / "round.kst", scratch, lists);
        ASSERT_EQ(EntriesOf(lists), entries) << "round " << round;
    }
}

TEST(KstReader, HugeAndBinaryFiles) {
    TempDir dir;
    // One 100 MB line holding a single entry.
    std::string line = "y-pos c:" + std::string(100 * 1024 * 1024, '9') + "*\r\n";
    WriteText(dir / "huge.kst", line);
    line.clear();
    LineList scratch;
    OffsetLists lists;
    ReadKstFile(dir / "huge.kst", scratch, lists);
    ASSERT_EQ(lists[4].Count(), 1u);
    EXPECT_EQ(lists[4][0].size(), 100u * 1024 * 1024);

    // Binary noise: no crash, and only lines that start with a key give entries.
    std::mt19937 random(3);
    Bytes noise(1 << 20);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
    // Gives the noise one line that is sure to start with a key. List 3 may gain entries from it
    // and is therefore left out of the sum below.
    const std::string key = "y-pos b:";
    noise.insert(noise.begin(), key.begin(), key.end());
    WriteFile(dir / "noise.kst", noise);
    OffsetLists noiseLists;
    ReadKstFile(dir / "noise.kst", scratch, noiseLists);
    EXPECT_EQ(noiseLists[0].Count() + noiseLists[1].Count() + noiseLists[2].Count() +
                  noiseLists[4].Count(),
              0u);
}

TEST(KstReader, AFileThatCannotBeOpenedIsNamedInTheError) {
    TempDir dir;
    LineList scratch;
    OffsetLists lists;
    ExpectIoError([&] { ReadKstFile(dir / "gone.kst", scratch, lists); }, dir / "gone.kst", ENOENT);
    // A folder does exist, so this is a different failure from ENOENT; just the error type is
    // checked.
    EXPECT_THROW(ReadKstFile(dir.path().string(), scratch, lists), IoError);
}

TEST(KstWriter, AFullDiskKeepsTheOldFileAndLeavesNoHalfFile) {
    ScratchMount disk("size=64k");
    if (!disk.Ok())
        GTEST_SKIP() << "this test may not mount a file system";
    const std::string old = "colour pattern b:1*\r\n";
    WriteText(disk / "game.kst", old);
    // Fill the disk.
    Bytes block(4096, 0);
    const std::string filler = disk / "filler";
    {
        std::FILE* f = std::fopen(filler.c_str(), "wb");
        // stdio buffers its output, so the flush is needed for a full disk to show up in the loop
        // condition.
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    // 50000 seven-digit entries, each with a separator, take 400000 bytes. That is more than the
    // whole 65536-byte disk, so the write fails even if the filler left a little room.
    Entries many;
    for (int i = 0; i < 50000; ++i)
        many.push_back(std::to_string(1000000 + i));
    // The error must name game.kst, the file the caller asked for, and not a temporary name.
    ExpectIoError(
        [&] {
            WriteKstFile(disk / "game.bin", MakeLists({{many, {}, {}, {}, {}}}), {});
        },
        disk / "game.kst", ENOSPC);
    // Holds only if the old file is left alone until the new text has been written in full.
    EXPECT_EQ(ReadText(disk / "game.kst"), old);
    EXPECT_EQ(FilesIn(std::filesystem::path(disk / "")),
              (std::vector<std::string>{"filler", "game.kst"}));
}

TEST(KstWriter, AFolderThatCannotBeWrittenGivesAClearError) {
    ScratchMount disk;
    if (!disk.Ok())
        GTEST_SKIP() << "this test may not mount a file system";
    // On a read-only mount even root gets EROFS, whereas permission bits would not stop root.
    ASSERT_TRUE(disk.MakeReadOnly());
    ExpectIoError(
        [&] {
            WriteKstFile(disk / "game.bin", MakeLists({{{"5"}, {}, {}, {}, {}}}), {});
        },
        disk / "game.kst", EROFS);
}
