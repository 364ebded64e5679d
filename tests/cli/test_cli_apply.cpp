/*
 * Runs the apply and info commands on small made-up games and on a raw CD image, and compares the
 * files afterwards byte for byte. The fixture class gives each test a fresh folder with a
 * 5000-byte game holding three known sites; a test usually writes a KST file naming some of them,
 * runs the program, then reads the game back. Successful runs must change the patch bytes and, in
 * a raw image, the check fields of the sectors concerned. Refused runs must end with status 2 and
 * leave the game as it was.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// The test framework builds a new object for each test, so no test sees a game patched by another.
class CliApply : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(game, original); }
    // Must stay ahead of the two paths: members are initialised in the order they are declared,
    // and both paths are built from the folder.
    TempDir dir;
    const std::string game = dir / "game.bin";
    const std::string kst = dir / "game.kst";
    // The KST texts in the tests refer to these offsets, 10, 500 and 1000, and the error messages
    // quote the size of 5000.
    const Bytes original =
        WithSites(Filler(5000, 0x77),
                  {{SiteKind::YPosC, 10}, {SiteKind::YPosB, 500}, {SiteKind::ColourB, 1000}});
};

} // namespace

TEST_F(CliApply, WritesTheCatalogueBytesAndPrintsEachSite) {
    WriteText(kst, "colour pattern b:1000*\r\ny-pos b:500*\r\n");
    const RunResult run = RunCli({"apply", kst, game, "--ntsc"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The colour site at 1000 is printed before the Y-POS site at 500, so the lines do not follow
    // the offsets. A colour pattern B patch starts 2 bytes after its site, a Y-POS B patch 1 byte
    // after.
    EXPECT_EQ(run.out, "colour pattern B 1000: 00 00 02 20 00 00 00 00 at 1002\n"
                       "Y-POS B 500: 00 00 91 24 00 at 501\n" +
                           kDone + "\n");
    // Built from the original with only 8 + 5 bytes replaced, so a change anywhere else fails,
    // including at the Y-POS C site at 10, which the KST file does not name.
    Bytes expected = original;
    const Bytes colour = {0x00, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00};
    const Bytes yPos = {0x00, 0x00, 0x91, 0x24, 0x00};
    std::copy(colour.begin(), colour.end(), expected.begin() + 1002);
    std::copy(yPos.begin(), yPos.end(), expected.begin() + 501);
    EXPECT_EQ(ReadFile(game), expected);
}

TEST_F(CliApply, PalDefaultsAndTypedYValues) {
    WriteText(kst, "y-pos b:500*\r\n");
    // Reads the game from disk at each call, so it shows what the latest run left.
    auto site = [&] {
        const Bytes bytes = ReadFile(game);
        return Bytes(bytes.begin() + 501, bytes.begin() + 506);
    };
    EXPECT_EQ(RunCli({"apply", kst, game, "--pal"}).status, 0);
    EXPECT_EQ(site(), (Bytes{0x30, 0x00, 0x91, 0x24, 0x30}));
    // Runs on the game the first run already patched, so apply must accept a site that no longer
    // holds its original bytes. 0 and 255 are the ends of the range, given once as a separate
    // argument and once after "=".
    const RunResult typed = RunCli({"apply", kst, game, "--pal", "--y1", "0", "--y2=255"});
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(site(), (Bytes{0x00, 0x00, 0x91, 0x24, 0xFF}));
}

TEST_F(CliApply, BackupFirst) {
    WriteText(kst, "y-pos b:500*\r\n");
    const RunResult run = RunCli({"apply", kst, game, "--pal", "--backup", dir / "game.orig"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The game is patched by now, so a match with the original proves that the copy was taken
    // first.
    EXPECT_EQ(ReadFile(dir / "game.orig"), original);
    EXPECT_NE(ReadFile(game), original);
}

// One refused run: the KST text to write, the options that follow "apply", the KST file and the
// game, and a piece of the expected error.
struct Refusal {
    const char* what;
    std::string kstText;
    std::vector<std::string> extra;
    std::string message;
};

TEST_F(CliApply, RefusalsLeaveTheGameUnchanged) {
    // Two rows put a good entry before a bad one: 10 before x, and a site at 10 before one at
    // 4990, where only 10 bytes remain. The good site must stay unpatched too, so one bad entry
    // stops the whole list.
    const Refusal cases[] = {
        {"letters as a Y value",
         "y-pos a:10*\r\n",
         {"--pal", "--y1", "abc"},
         "'abc' is not a valid integer value"},
        {"a bad entry after a good one",
         "colour pattern b:10+x*\r\n",
         {"--pal"},
         "'x' is not a valid integer value"},
        {"a site past the end",
         "colour pattern b:10*\r\ny-pos c:4990*\r\n",
         {"--pal"},
         "lies outside \"game.bin\" (5000 bytes)"},
        {"a backup onto the game",
         "y-pos c:10*\r\n",
         {"--pal", "--backup", "GAME"},
         "the game file itself"},
        {"no mode", "y-pos c:10*\r\n", {}, "--pal or --ntsc"},
        {"both modes", "y-pos c:10*\r\n", {"--pal", "--ntsc"}, "excludes"},
    };
    for (const auto& c : cases) {
        WriteText(kst, c.kstText);
        std::vector<std::string> args = {"apply", kst, game};
        // "GAME" in a row stands for the path of the game, here used to name it as its own backup.
        for (const auto& arg : c.extra)
            args.push_back(arg == "GAME" ? game : arg);
        const RunResult run = RunCli(args);
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        // The game is not written anew between rows, so once a row has changed it the later rows
        // fail here as well; look at the first failure.
        EXPECT_EQ(ReadFile(game), original) << c.what;
        EXPECT_EQ(run.out.find("SUCCESFUL"), std::string::npos) << c.what;
    }
}

TEST_F(CliApply, MissingFilesAreNamed) {
    const RunResult noKst = RunCli({"apply", dir / "none.kst", game, "--pal"});
    EXPECT_EQ(noKst.status, 2);
    EXPECT_NE(noKst.err.find("none.kst"), std::string::npos) << noKst.err;
    // A valid KST file, so that the missing game is the only thing left to complain about.
    WriteText(kst, "y-pos c:10*\r\n");
    const RunResult noGame = RunCli({"apply", kst, dir / "none.bin", "--pal"});
    EXPECT_EQ(noGame.status, 2);
    EXPECT_NE(noGame.err.find("none.bin"), std::string::npos) << noGame.err;
    // A game opened for writing in a mode that creates files would leave an empty one here.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.bin"));
}

TEST_F(CliApply, RawImagesGetTheirSectorFieldsBackAndAPpfReproducesIt) {
    KESTRIN_REQUIRE_FIXTURE(fixture, "evoke_psxiso.bin");
    const Bytes image = ReadFile(fixture);
    WriteFile(dir / "evoke.bin", image);
    ASSERT_EQ(RunCli({"scan", dir / "evoke.bin", "--kst", kst}).status, 0);

    // --ppf leaves the image as it is.
    const RunResult ppf =
        RunCli({"apply", kst, dir / "evoke.bin", "--pal", "--ppf", dir / "evoke.ppf"});
    EXPECT_EQ(ppf.status, 0) << ppf.err;
    EXPECT_NE(ppf.out.find("PPF patch written"), std::string::npos) << ppf.out;
    EXPECT_EQ(ReadFile(dir / "evoke.bin"), image);

    const RunResult run = RunCli({"apply", kst, dir / "evoke.bin", "--pal"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Sector EDC/ECC recomputed: 2 sectors"), std::string::npos) << run.out;
    const Bytes patched = ReadFile(dir / "evoke.bin");
    // Sites at 74280 (sector 31) and 98466 (sector 41): only those sectors differ.
    for (std::size_t s = 0; s < image.size() / 2352; ++s) {
        // A raw sector is 2352 bytes: 74280 / 2352 gives sector 31 and 98466 / 2352 gives sector
        // 41. Both must differ, and every other sector must be identical.
        const bool same = std::equal(patched.begin() + s * 2352, patched.begin() + (s + 1) * 2352,
                                     image.begin() + s * 2352);
        EXPECT_EQ(same, s != 31 && s != 41) << "sector " << s;
    }

    // The PPF applied to the original gives the same image.
    EXPECT_EQ(ApplyPpf(image, ReadFile(dir / "evoke.ppf")), patched);

    // --no-edc: the sites only.
    WriteFile(dir / "plain.bin", image);
    const RunResult noEdc = RunCli({"apply", kst, dir / "plain.bin", "--pal", "--no-edc"});
    EXPECT_EQ(noEdc.status, 0) << noEdc.err;
    const Bytes plain = ReadFile(dir / "plain.bin");
    // An upper bound, not an exact count: a patch byte equal to the one it replaces does not show
    // as a difference.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < image.size(); ++i)
        differing += plain[i] != image[i];
    EXPECT_LE(differing, 13u) << "at most the 8 + 5 patch bytes";
    // In a Mode 2 Form 1 sector the data ends at 24 + 2048 = 2072 and the EDC and ECC fill the
    // rest. That part of sector 31 must still be the old one, although its data has changed.
    EXPECT_TRUE(std::equal(plain.begin() + 31 * 2352 + 2072, plain.begin() + 32 * 2352,
                           image.begin() + 31 * 2352 + 2072));
}

TEST_F(CliApply, InfoNamesKindBootFileAndRegion) {
    KESTRIN_REQUIRE_FIXTURE(fixture, "evoke_psxiso.bin");
    const RunResult run = RunCli({"info", fixture});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Kind: raw CD image (2352-byte sectors)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Boot executable: MAIN.exe"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Region: NTSC-J"), std::string::npos) << run.out;
    // The image is NTSC, so the option suggested is the one for the other standard.
    EXPECT_NE(run.out.find("To convert it: --pal"), std::string::npos) << run.out;
    const RunResult missing = RunCli({"info", dir / "nothing.bin"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("nothing.bin"), std::string::npos);
}

TEST_F(CliApply, BackupAndPpfDoNotGoTogether) {
    WriteText(kst, "y-pos c:10*\r\n");
    const RunResult run =
        RunCli({"apply", kst, game, "--pal", "--ppf", dir / "x.ppf", "--backup", dir / "x.bak"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(ReadFile(game), original);
    // A backup is made before patching, so its absence shows that the pair of options was refused
    // before any work began.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.bak"));
}
