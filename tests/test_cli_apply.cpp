/*
 * Runs the command line program and checks its exit status, its output and the bytes it leaves in
 * the game file. The fixture writes a fresh 5000-byte game to a temporary directory; the tests add
 * a .kst list of sites, call apply through Cli and read the game back. A refusal has to give
 * status 2, explain itself on the error stream and leave the game as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

const std::string kDone =
    "Patching was SUCCESFUL !!!    If the Y-Position of the screen is wrong try changing the "
    "numbers !!!";

RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), KESTRIN_CLI_PATH);
    return RunProgram(args);
}

class CliApply : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(game, original); }
    TempDir dir;
    const std::string game = dir / "game.bin";
    const std::string kst = dir / "game.kst";
    const Bytes original = Filler(5000, 0x77);
};

} // namespace

TEST_F(CliApply, WritesTheCatalogueBytesAndPrintsEachSite) {
    WriteText(kst, "colour pattern b:1000*\r\ny-pos b:500*\r\n");
    // The output follows the order of the list, not of the offsets: the site at 1000 is printed
    // before the one at 500. The colour patch starts 2 bytes into its site, the Y-POS patch 1
    // byte.
    const RunResult run = Cli({"apply", kst, game, "--ntsc"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "colour pattern B 1000: 00 00 02 20 00 00 00 00 at 1002\n"
                       "Y-POS B 500: 00 00 90 24 00 at 501\n" +
                           kDone + "\n");
    Bytes expected = original;
    const Bytes colour = {0x00, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00};
    const Bytes yPos = {0x00, 0x00, 0x90, 0x24, 0x00};
    std::copy(colour.begin(), colour.end(), expected.begin() + 1002);
    std::copy(yPos.begin(), yPos.end(), expected.begin() + 501);
    EXPECT_EQ(ReadFile(game), expected);
}

TEST_F(CliApply, PalDefaultsAndTypedYValues) {
    WriteText(kst, "y-pos b:500*\r\n");
    auto site = [&] {
        const Bytes bytes = ReadFile(game);
        return Bytes(bytes.begin() + 501, bytes.begin() + 506);
    };
    EXPECT_EQ(Cli({"apply", kst, game, "--pal"}).status, 0);
    EXPECT_EQ(site(), (Bytes{0x30, 0x00, 0x90, 0x24, 0x30}));
    // This run patches a game that is already patched. Only the low byte of a Y value is stored:
    // 256 is 0x100 and gives 00, and -1 gives FF.
    const RunResult typed = Cli({"apply", kst, game, "--pal", "--y1", "256", "--y2=-1"});
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(site(), (Bytes{0x00, 0x00, 0x90, 0x24, 0xFF}));
}

TEST_F(CliApply, BackupFirst) {
    WriteText(kst, "y-pos b:500*\r\n");
    const RunResult run = Cli({"apply", kst, game, "--pal", "--backup", dir / "game.orig"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The backup must hold the bytes from before the patch, so the copy has to be made before the
    // first write.
    EXPECT_EQ(ReadFile(dir / "game.orig"), original);
    EXPECT_NE(ReadFile(game), original);
}

struct Refusal {
    const char* what;
    std::string kstText;
    std::vector<std::string> extra;
    std::string message;
};

TEST_F(CliApply, RefusalsLeaveTheGameUnchanged) {
    const Refusal cases[] = {
        {"letters as a Y value", "y-pos a:10*\r\n", {"--pal", "--y1", "abc"},
         "'abc' is not a valid integer value"},
        {"a bad entry after a good one", "colour pattern b:10+x*\r\n", {"--pal"},
         "'x' is not a valid integer value"},
        {"a site past the end", "colour pattern b:10*\r\ny-pos c:4990*\r\n", {"--pal"},
         "lies outside \"game.bin\" (5000 bytes)"},
        {"a backup onto the game", "y-pos c:10*\r\n", {"--pal", "--backup", "GAME"},
         "the game file itself"},
        {"no mode", "y-pos c:10*\r\n", {}, "--pal or --ntsc"},
        {"both modes", "y-pos c:10*\r\n", {"--pal", "--ntsc"}, "excludes"},
    };
    for (const auto& c : cases) {
        WriteText(kst, c.kstText);
        std::vector<std::string> args = {"apply", kst, game};
        // The game's path is known only at run time, so the table uses the word GAME for it.
        for (const auto& arg : c.extra)
            args.push_back(arg == "GAME" ? game : arg);
        const RunResult run = Cli(args);
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        // Two cases put a good entry before the bad one, so this fails if sites are written before
        // the whole list has been checked.
        EXPECT_EQ(ReadFile(game), original) << c.what;
        EXPECT_EQ(run.out.find("SUCCESFUL"), std::string::npos) << c.what;
    }
}

TEST_F(CliApply, MissingFilesAreNamed) {
    const RunResult noKst = Cli({"apply", dir / "none.kst", game, "--pal"});
    EXPECT_EQ(noKst.status, 2);
    EXPECT_NE(noKst.err.find("none.kst"), std::string::npos) << noKst.err;
    WriteText(kst, "y-pos c:10*\r\n");
    const RunResult noGame = Cli({"apply", kst, dir / "none.bin", "--pal"});
    EXPECT_EQ(noGame.status, 2);
    EXPECT_NE(noGame.err.find("none.bin"), std::string::npos) << noGame.err;
    // Opening the game for writing must not create it when it is missing.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.bin"));
}
