// The command line never harms the files it reads: no output over an input, empty values are
// values, a PPF equals Apply, cut images, the right game, and read-only copies left alone.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// One row of a refusal table. `what` only labels a failure, `args` may hold the placeholders GAME
// and KST, and `message` lists fragments rather than the full text, so the wording around them can
// change freely.
struct Refusal {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> message; // every part must be in the error text
};

// Every test gets a fresh folder with a game and a KST file that fit together, so a plain apply
// would succeed. A refusal therefore comes from what the test itself changed or passed.
class CliInputs : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(game, original);
        WriteText(kst, kKst);
    }
    /// Runs the CLI with GAME and KST standing for the prepared files.
    RunResult Run(std::vector<std::string> args) {
        // Only an argument that equals a placeholder as a whole is replaced, so "--y1=0" or a
        // longer path passes through unchanged. The list is taken by value, which keeps the case
        // tables intact.
        for (std::string& arg : args)
            arg = arg == "GAME" ? game : arg == "KST" ? kst : arg;
        return RunCli(args);
    }
    void ExpectUntouched(const std::string& what) {
        EXPECT_EQ(ReadFile(game), original) << what;
        EXPECT_EQ(ReadText(kst), kKst) << what;
    }
    /// Each case exits 2 with every part of its message, and leaves the folder as it was.
    template <class Cases>
    void ExpectRefusals(const Cases& cases, const std::vector<std::string>& files) {
        // The files are not rewritten between cases, so damage done by one case also shows up in
        // those after it; the first label reported is the one to look at. The folder listing is
        // compared as a whole and in order, which also catches a stray output or temporary file
        // that a refused run left behind.
        for (const auto& c : cases) {
            const RunResult run = Run(c.args);
            EXPECT_EQ(run.status, 2) << c.what << "\n" << run.out;
            for (const std::string& part : c.message)
                EXPECT_NE(run.err.find(part), std::string::npos) << c.what << ": " << run.err;
            ExpectUntouched(c.what);
            EXPECT_EQ(FilesIn(dir.path()), files) << c.what;
        }
    }

    // Must stay the first member: `game` and `kst` are initialised from it in declaration order.
    TempDir dir;
    const std::string game = dir / "game.bin";
    const std::string kst = dir / "game.kst";
    // Offsets are decimal, and each entry ends in "*" and CRLF. They must match the sites placed
    // in `original` below, or plain applies would be refused as meant for another game.
    const std::string kKst = "colour pattern b:1000*\r\ny-pos b:500*\r\n";
    const Bytes original =
        WithSites(Filler(5000, 0x77), {{SiteKind::YPosB, 500}, {SiteKind::ColourB, 1000}});
};

} // namespace

TEST_F(CliInputs, NoOutputOverAnInput) {
    // The folder has to exist for "sub/../game.bin" to resolve. The dotted path and the link both
    // name the game under a different spelling, so comparing path strings would miss them and the
    // check has to look at which file is meant.
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink(game, dir / "link.bin");
    const std::string dotted = dir / "sub/../game.bin";
    const Refusal cases[] = {
        {"--ppf onto the game",
         {"apply", "KST", "GAME", "--pal", "--ppf", "GAME"},
         {"the game file itself", "game.bin"}},
        {"--ppf onto the game through ..",
         {"apply", "KST", "GAME", "--pal", "--ppf", dotted},
         {"the game file itself", dotted}},
        {"--ppf onto a link to the game",
         {"apply", "KST", "GAME", "--pal", "--ppf", dir / "link.bin"},
         {"the game file itself", "link.bin", "game.bin"}},
        {"--ppf onto the KST file",
         {"apply", "KST", "GAME", "--pal", "--ppf", "KST"},
         {"the KST file itself", "game.kst"}},
        {"--backup onto the KST file",
         {"apply", "KST", "GAME", "--pal", "--backup", "KST"},
         {"the KST file itself"}},
        {"--backup onto the game",
         {"apply", "KST", "GAME", "--pal", "--backup", dir / "link.bin"},
         {"the game file itself"}},
        {"the KST file patched as the game",
         {"apply", "KST", "KST", "--pal"},
         {"the KST file itself"}},
    };
    // The link and the folder made above belong to the expected listing; nothing else may appear.
    ExpectRefusals(cases, {"game.bin", "game.kst", "link.bin", "sub"});
}

TEST_F(CliInputs, AKstFileIsNeverWrittenOverTheScannedGame) {
    // A game whose own name ends in .kst: the KST file it would get is the game itself.
    const std::string named = dir / "dump.kst";
    WriteFile(named, original);
    // Calls RunCli directly because this game is not the prepared one. The empty standard output
    // checked below shows that the refusal comes before the first log line, so no time goes into a
    // scan whose result could not be saved.
    const RunResult run = RunCli({"scan", named, "--kst", named});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.err.find("the game file itself"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "refused before the scan";
    EXPECT_EQ(ReadFile(named), original);
}

TEST_F(CliInputs, EmptyValuesAreValues) {
    // An empty value must not be treated as if the option were absent: a lost --ppf, for instance,
    // would turn writing a patch into patching the game in place. For numbers out of range the
    // message also names the byte that would remain: 300 - 256 = 44, and -1 keeps 255.
    const Refusal cases[] = {
        {"--ppf \"\"",
         {"apply", "KST", "GAME", "--pal", "--ppf", ""},
         {"--ppf was given an empty file name"}},
        {"--backup \"\"",
         {"apply", "KST", "GAME", "--pal", "--backup", ""},
         {"--backup was given an empty file name"}},
        {"--kst \"\"", {"scan", "GAME", "--kst", ""}, {"--kst was given an empty file name"}},
        {"--y1 \"\"",
         {"apply", "KST", "GAME", "--pal", "--y1", ""},
         {"'' is not a valid integer value"}},
        {"--y2 \"\"",
         {"apply", "KST", "GAME", "--ntsc", "--y2", ""},
         {"'' is not a valid integer value"}},
        {"--y1 300",
         {"apply", "KST", "GAME", "--pal", "--y1", "300"},
         {"--y1 300 is outside 0 to 255", "low 8 bits, 44"}},
        {"--y2 -1",
         {"apply", "KST", "GAME", "--pal", "--y2=-1"},
         {"--y2 -1 is outside 0 to 255", "low 8 bits, 255"}},
    };
    ExpectRefusals(cases, {"game.bin", "game.kst"});
}

TEST_F(CliInputs, APpfEqualsApplyWhereSitesOverlap) {
    // The Y-POS B site rewrites bytes the colour site wrote, one of them back to its original.
    const Bytes zeros(5000, 0x00);
    WriteFile(game, zeros);
    WriteText(kst, "colour pattern b:1000*\r\ny-pos b:1001*\r\n");
    // The patch has to be made first: it leaves the game alone, so the apply after it starts from
    // the same zeros and the two results can be compared.
    const RunResult ppf =
        Run({"apply", "KST", "GAME", "--pal", "--y1=0", "--force", "--ppf", dir / "game.ppf"});
    ASSERT_EQ(ppf.status, 0) << ppf.err;
    EXPECT_EQ(ReadFile(game), zeros);
    const RunResult apply = Run({"apply", "KST", "GAME", "--pal", "--y1=0", "--force"});
    ASSERT_EQ(apply.status, 0) << apply.err;
    const Bytes applied = ReadFile(game);
    // Byte 1002 is the third byte of the colour site at 1000 and the second of the Y-POS site at
    // 1001. With --y1=0 the later write puts back the original zero. A patch that left out writes
    // equal to the original would keep the colour site's byte here and differ from apply.
    EXPECT_EQ(applied[1002], 0x00) << "the later site's byte wins";
    const Bytes patch = ReadFile(dir / "game.ppf");
    EXPECT_EQ(ApplyPpf(zeros, patch), applied);
    EXPECT_EQ(ApplyPpf(applied, patch, true), zeros) << "the undo data restores the original";
    EXPECT_EQ(patch[57], 0x00) << "no block check for a file that is not a raw image";
}

TEST_F(CliInputs, APpfOfARawImageCarriesTheBlockCheck) {
    // Twenty sectors make a raw image of 47040 bytes, enough to hold the 1024 bytes from 0x9320
    // that the block check copies, which end at 38688.
    Bytes cooked(20 * 2048, 0x77);
    const Bytes yPosB = PatternBytes(SiteKind::YPosB);
    std::copy(yPosB.begin(), yPosB.end(), cooked.begin() + 5 * 2048 + 100);
    const Bytes image = RawImage(cooked);
    WriteFile(game, image);
    // Turns the place in the cooked data into one in the raw image: sector 5 starts at 5 * 2352 =
    // 11760, its user data begins 24 bytes in, and the site lies 100 bytes into that, which gives
    // 11884.
    WriteText(kst, "y-pos b:" + std::to_string(5 * 2352 + 24 + 100) + "*\r\n");
    const RunResult run = Run({"apply", "KST", "GAME", "--pal", "--ppf", dir / "game.ppf"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes patch = ReadFile(dir / "game.ppf");
    // The 60 header bytes are followed by the 1024-byte check block. This must be an ASSERT,
    // because the comparison below would read past the end of a shorter patch.
    ASSERT_GT(patch.size(), 60u + 1024u);
    EXPECT_EQ(patch[56], 0x00) << "image type BIN";
    EXPECT_EQ(patch[57], 0x01) << "block check";
    // 0x9320 is 37664, which is 32 bytes into sector 16 (16 * 2352 = 37632). The block has to hold
    // the bytes of the unpatched image.
    EXPECT_TRUE(std::equal(patch.begin() + 60, patch.begin() + 60 + 1024, image.begin() + 0x9320));
    ASSERT_EQ(Run({"apply", "KST", "GAME", "--pal"}).status, 0);
    EXPECT_EQ(ApplyPpf(image, patch), ReadFile(game));
    Bytes other = image;
    // The flipped byte lies in sector 16, far from the site in sector 5, so it is the block check
    // that has to notice it.
    other[0x9320 + 7] ^= 0xFF;
    EXPECT_THROW(ApplyPpf(other, patch), std::runtime_error) << "another image is refused";
}

TEST_F(CliInputs, ACutRawImageIsStillRawAndItsCutSectorIsRefused) {
    // Sectors 0 to 20, with one site in a sector that stays whole and one in the last sector,
    // which is cut below.
    Bytes cooked(21 * 2048, 0x00);
    const Bytes yPosB = PatternBytes(SiteKind::YPosB);
    std::copy(yPosB.begin(), yPosB.end(), cooked.begin() + 5 * 2048 + 100);
    std::copy(yPosB.begin(), yPosB.end(), cooked.begin() + 20 * 2048 + 100);
    // The literal is split because C, D, 0 and 1 are hex digits: written in one piece, the \x
    // escape would swallow them all.
    const std::string volume = "\x01"
                               "CD001"; // an ISO 9660 volume descriptor, empty
    // Sector 16 is where ISO 9660 puts its first volume descriptor.
    std::copy(volume.begin(), volume.end(), cooked.begin() + 16 * 2048);
    Bytes image = RawImage(cooked);
    // Leaves 48040 bytes, which is no multiple of 2352, so an image cannot be told to be raw by
    // its size alone.
    image.resize(20 * 2352 + 1000); // a cut download: the last sector's first 1000 bytes
    WriteFile(game, image);

    const RunResult info = Run({"info", "GAME"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Kind: raw CD image"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Cut: 1000 bytes beyond the last whole sector"), std::string::npos)
        << info.out;

    // The 124 is again 24 bytes before the user data plus 100 within it. Sector 5 is complete, so
    // the cut at the end of the file must not stop this patch.
    WriteText(kst, "y-pos b:" + std::to_string(5 * 2352 + 124) + "*\r\n");
    const RunResult whole = Run({"apply", "KST", "GAME", "--pal"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("Sector EDC/ECC recomputed: 1 sectors"), std::string::npos)
        << whole.out;
    // Taken after the successful patch: the refused run below is compared with this state, not
    // with the image as first written.
    const Bytes patched = ReadFile(game);
    EXPECT_TRUE(SectorFieldsValid(SectorAt(patched, 5)));

    // This site starts 124 bytes into the cut sector, so its code is still in the file. The end of
    // the sector, with its error correction fields, is gone, so they could not be recomputed after
    // a patch.
    WriteText(kst, "y-pos b:" + std::to_string(20 * 2352 + 124) + "*\r\n");
    const RunResult cut = Run({"apply", "KST", "GAME", "--pal"});
    EXPECT_EQ(cut.status, 2);
    EXPECT_NE(cut.err.find("the image is cut"), std::string::npos) << cut.err;
    EXPECT_EQ(ReadFile(game), patched);
}

TEST_F(CliInputs, AKstFileOfAnotherGameIsRefusedUnlessForced) {
    // The first two entries fit the game; only the third points at plain filler. One foreign site
    // is enough to refuse the whole file, and the two good ones are not patched either.
    WriteText(kst, "colour pattern b:1000*\r\ny-pos b:500*\r\ny-pos c:2000*\r\n");
    const RunResult refused = Run({"apply", "KST", "GAME", "--pal"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("1 of the 3 sites in \"game.kst\" do not hold the code"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("Y-POS C at 2000"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(game), original);
    // Writing a patch goes through the same check, and a refusal must not leave an empty or
    // partial PPF behind.
    EXPECT_EQ(Run({"apply", "KST", "GAME", "--pal", "--ppf", dir / "x.ppf"}).status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.ppf"));

    const RunResult forced = Run({"apply", "KST", "GAME", "--pal", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(ReadFile(game), original);
}

TEST_F(CliInputs, AConvertedGameConvertsBackAndTakesNewYValues) {
    // The order matters: each run works on the output of the one before and none uses --force, so
    // sites that are already converted must still be recognised as holding the code.
    const std::vector<std::vector<std::string>> runs = {
        {"apply", "KST", "GAME", "--pal"},
        {"apply", "KST", "GAME", "--ntsc"},
        {"apply", "KST", "GAME", "--ntsc", "--y1", "12", "--y2", "200"},
        {"apply", "KST", "GAME", "--pal"},
    };
    for (const auto& args : runs) {
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0) << args[3] << ": " << run.err;
    }
    const Bytes bytes = ReadFile(game);
    // Covers bytes 501 to 505, from the second byte of the Y-POS site at 500 onwards. The last run
    // passes no Y values, so the 12 (0x0C) and 200 (0xC8) of the run before must be gone.
    EXPECT_EQ(Bytes(bytes.begin() + 501, bytes.begin() + 506),
              (Bytes{0x30, 0x00, 0x91, 0x24, 0x30}));
    EXPECT_EQ(bytes[1002], 0x01);
}

TEST_F(CliInputs, AtMostTenForeignSitesAreListed) {
    std::string entries;
    // Builds "2000+2010+...+2110", twelve offsets that all point at filler. The tenth is 2090 and
    // the eleventh 2100, which is why the list must stop between those two and report 2 more.
    for (int i = 0; i < 12; ++i)
        entries += (i ? "+" : "") + std::to_string(2000 + 10 * i);
    WriteText(kst, "y-pos a:" + entries + "*\r\n");
    const RunResult run = Run({"apply", "KST", "GAME", "--pal"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("12 of the 12 sites"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Y-POS A at 2090"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Y-POS A at 2100"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("and 2 more"), std::string::npos) << run.err;
}

TEST_F(CliInputs, ReadOnlyWorkLeavesAProtectedCopyAlone) {
    ScratchMount mount("size=1m");
    // The game is tested in two protected forms: without write permission, and on a read-only
    // mount where mounting is allowed.
    std::vector<std::string> games = {game};
    ASSERT_EQ(::chmod(game.c_str(), 0444), 0);
    if (mount.Ok()) {
        // The copy has to be written before the mount turns read-only.
        WriteFile(mount / "game.bin", original);
        ASSERT_TRUE(mount.MakeReadOnly());
        games.push_back(mount / "game.bin");
    }
    for (const std::string& path : games) {
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        HolderProcess emulator(path); // another program reading it does not matter
        EXPECT_EQ(RunCli({"scan", path}).status, 0) << path;
        EXPECT_EQ(RunCli({"info", path}).status, 0) << path;
        // Uses the real `kst` path because RunCli does not replace placeholders. With --ppf the
        // game is only read, so neither the protection nor the holder may cause a refusal.
        const RunResult ppf = RunCli({"apply", kst, path, "--pal", "--ppf", dir / "out.ppf"});
        EXPECT_EQ(ppf.status, 0) << path << ": " << ppf.err;
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // Compares the permission bits as well as the content, so a run that made the file
        // writable for a while and did not restore it would fail here.
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << path;
        EXPECT_EQ(ReadFile(path), original) << path;
    }
    // Comes after the loop so that the file without write permission is checked even where
    // mounting is not allowed.
    if (!mount.Ok())
        GTEST_SKIP() << "the read-only mount case needs the right to mount";
    // Without --ppf the game itself would be patched, so now the read-only file system has to stop
    // the run.
    const RunResult apply = RunCli({"apply", kst, mount / "game.bin", "--pal"});
    EXPECT_EQ(apply.status, 2);
    EXPECT_NE(apply.err.find("not writable (Read-only file system)"), std::string::npos)
        << apply.err;
}

TEST_F(CliInputs, APatchOfAGameHeldOpenNamesTheProgram) {
    // Lives until the end of the test, so the file is held open during the whole run. Reading a
    // held game is fine, as the test above shows; patching it in place is not.
    HolderProcess holder(game);
    const RunResult run = Run({"apply", "KST", "GAME", "--pal"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("held open by another program (sleep, process " +
                           std::to_string(holder.pid()) + ")"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(game), original);
}
