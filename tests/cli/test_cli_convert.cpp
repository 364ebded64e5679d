// convert as users run it again and again: a converted game converts back and takes new Y
// values, a game is called converted only when its video mode changed, and no output of the
// command lands on a game, a backup or a patch that it did not just make.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/emu_programs.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

Bytes At(const Bytes& bytes, std::size_t offset, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

/// True when the file at `path` holds `lead` and then zeros up to `size` bytes in all.
bool HoldsLeadThenZeros(const std::string& path, const Bytes& lead, std::uintmax_t size) {
    if (std::filesystem::file_size(path) != size)
        return false;
    std::ifstream file(path, std::ios::binary);
    Bytes head(lead.size());
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    if (head != lead)
        return false;
    std::vector<char> block(1 << 20);
    while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount())
        if (std::any_of(block.begin(), block.begin() + file.gcount(), [](char b) { return b; }))
            return false;
    return true;
}

/// The copy a backup is written to before it takes its name: ".NAME.XXXXXX" beside it.
std::optional<std::filesystem::path> CopyUnderWay(const TempDir& dir, const std::string& backup) {
    const std::string prefix = "." + std::filesystem::path(backup).filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with(prefix))
            return entry.path();
    return std::nullopt;
}

/// A game built from tests/mips/centring_game.c (`variant`): it sets its display through the
/// routines Kestrin patches, colour pattern B and Y-POS A, as a PS-X EXE.
Bytes CentringGame(const std::string& variant) {
    return MakePsxExe(ReadFile(std::string(KESTRIN_MIPS_DIR) + "/centring_" + variant + ".bin"));
}

} // namespace

// Without the check, convert writes what it always wrote: 48/48 for PAL, 0/0 for NTSC, or the
// values given, whatever the game's start would make of them.
TEST(CliConvert, RealGamesConvertBackAndForthAndTakeNewYValues) {
    struct Case {
        const char* fixture;
        std::size_t colourPatch; ///< where the mode byte lies
        std::size_t yPosPatch;
        std::uint8_t reg; ///< the Y-POS ADDIU's register byte, as found
        const char* sites;
    };
    const Case cases[] = {
        {"yarmico2_psx.exe", 188174 + 54, 103012 + 8, 0x91, "(colour pattern A: 1, Y-POS C: 1)"},
        {"wch376s_main.ps-exe", 6274 + 2, 13560 + 8, 0x90, "(colour pattern B: 1, Y-POS A: 1)"},
        {"evoke_psxiso.bin", 98466 + 2, 74280 + 8, 0x90, "(colour pattern B: 1, Y-POS A: 1)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        KESTRIN_REQUIRE_FIXTURE(fixture, c.fixture);
        const std::string game = dir / c.fixture;
        WriteFile(game, ReadFile(fixture));
        struct Step {
            std::vector<std::string> options;
            std::string line;
            std::uint8_t mode, y1, y2;
        };
        const Step steps[] = {
            {{"--pal"}, "converted to PAL, 2 sites written ", 0x01, 48, 48},
            {{"--ntsc"}, "converted to NTSC, 2 sites written ", 0x00, 0, 0},
            {{"--ntsc"}, "converted to NTSC, 2 sites written ", 0x00, 0, 0},
            {{"--pal", "--y1", "19", "--y2", "16"},
             "converted to PAL, 2 sites written ",
             0x01,
             19,
             16},
        };
        for (const Step& step : steps) {
            std::vector<std::string> args = {"convert", "--no-check"};
            args.insert(args.end(), step.options.begin(), step.options.end());
            args.push_back(game);
            const RunResult run = RunCli(args);
            EXPECT_EQ(run.status, 0) << c.fixture << ": " << run.out << run.err;
            EXPECT_TRUE(Has(run.out, step.line + c.sites)) << c.fixture << ": " << run.out;
            const Bytes bytes = ReadFile(game);
            EXPECT_EQ(bytes[c.colourPatch], step.mode) << c.fixture;
            EXPECT_EQ(At(bytes, c.yPosPatch, 5), (Bytes{step.y1, 0x00, c.reg, 0x24, step.y2}))
                << c.fixture;
        }
    }
}

TEST(CliConvert, OnlyAChangedVideoModeCountsAsConverted) {
    TempDir dir;
    const std::string yPosOnly = dir / "ypos.exe";
    const Bytes original = WithSites(Filler(3000), {{SiteKind::YPosB, 500}});
    WriteFile(yPosOnly, original);
    const RunResult refused = RunCli({"convert", "--pal", yPosOnly});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_TRUE(Has(refused.out, yPosOnly + ": the video mode could not be changed (no "
                                            "video-mode routine found); nothing was written "
                                            "(--force writes its 1 Y-POS site)"))
        << refused.out;
    EXPECT_EQ(ReadFile(yPosOnly), original);

    const RunResult forced = RunCli({"convert", "--pal", "--force", yPosOnly});
    EXPECT_EQ(forced.status, 1) << forced.out << forced.err;
    EXPECT_TRUE(Has(forced.out, "the video mode could not be changed (no video-mode routine "
                                "found); Y-POS sites, 1 site written (Y-POS B: 1)"))
        << forced.out;
    EXPECT_EQ(At(ReadFile(yPosOnly), 501, 5), (Bytes{0x30, 0x00, 0x91, 0x24, 0x30}));

    const std::string colour = dir / "colour.exe";
    WriteFile(colour, WithSites(Filler(3000), {{SiteKind::ColourB, 700}}));
    const RunResult one = RunCli({"convert", "--ntsc", colour});
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    EXPECT_TRUE(Has(one.out, colour + ": converted to NTSC, 1 site written (colour pattern B: 1)"))
        << one.out;
}

TEST(CliConvert, AGameConvertedWithTheOldYPosFormIsRepaired) {
    // Y-POS C and colour pattern A as earlier versions left them after --pal: $s0 in the ADDIU.
    TempDir dir;
    const std::string game = dir / "game.exe";
    Bytes bytes = WithSites(Filler(4000), {{SiteKind::YPosC, 1000}, {SiteKind::ColourA, 2000}});
    const Bytes oldYPos = {0x30, 0x00, 0x90, 0x24, 0x30};
    const Bytes palColour = {0x01, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00};
    std::copy(oldYPos.begin(), oldYPos.end(), bytes.begin() + 1008);
    std::copy(palColour.begin(), palColour.end(), bytes.begin() + 2054);
    WriteFile(game, bytes);
    WriteText(dir / "game.kst", "colour pattern a:2000*\r\ny-pos c:1000*\r\n");

    // The same KST file applies again over the old form and writes the found register.
    const RunResult apply = RunCli({"apply", dir / "game.kst", game, "--pal"});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(At(ReadFile(game), 1008, 5), (Bytes{0x30, 0x00, 0x91, 0x24, 0x30}));

    // convert finds both sites in their old forms too.
    WriteFile(game, bytes);
    const RunResult convert = RunCli({"convert", "--ntsc", game});
    EXPECT_EQ(convert.status, 0) << convert.out << convert.err;
    EXPECT_TRUE(Has(convert.out, "converted to NTSC, 2 sites written (colour pattern A: 1, "
                                 "Y-POS C: 1)"))
        << convert.out;
    const Bytes converted = ReadFile(game);
    EXPECT_EQ(At(converted, 1008, 5), (Bytes{0x00, 0x00, 0x91, 0x24, 0x00}));
    EXPECT_EQ(converted[2054], 0x00);
}

TEST(CliConvert, OverlappingSitesConvertBackWithTheSameKstFile) {
    // A Y-POS B inside colour pattern A's stretch of anything: its Y2 lands on a fixed byte.
    TempDir dir;
    const std::string game = dir / "game.exe";
    WriteFile(game, WithSites(Filler(3000), {{SiteKind::ColourA, 1000}, {SiteKind::YPosB, 1039}}));
    WriteText(dir / "game.kst", "colour pattern a:1000*\r\ny-pos b:1039*\r\n");
    for (const char* mode : {"--pal", "--ntsc", "--pal"}) {
        const RunResult run = RunCli({"apply", dir / "game.kst", game, mode, "--y2", "99"});
        EXPECT_EQ(run.status, 0) << mode << ": " << run.err;
    }
    const Bytes bytes = ReadFile(game);
    EXPECT_EQ(bytes[1044], 99);
    EXPECT_EQ(bytes[1054], 0x01);
}

TEST(CliConvert, NoOutputLandsOnAGameOrOnAnotherOutput) {
    TempDir dir;
    const Bytes game = WithSites(Filler(3000), {{SiteKind::ColourB, 700}});
    const Bytes other = WithSites(Filler(3100, 0x55), {{SiteKind::ColourB, 900}});
    struct Case {
        const char* what;
        std::vector<std::string> files; ///< made from `game`, the last from `other`
        std::vector<std::string> args;
        std::string failed; ///< the line of the game that must fail
        std::string kept;   ///< a file that must not be replaced
        std::string naming; ///< the other file the message names
    };
    const Case cases[] = {
        {"a backup over the second game",
         {"a", "a.exe"},
         {"--backup-suffix", ".exe", "a", "a.exe"},
         "a",
         "a.exe",
         "a.exe"},
        {"a patch over the second game",
         {"x.bin", "x.ppf"},
         {"--ppf", "x.bin", "x.ppf"},
         "x.bin",
         "x.ppf",
         "x.ppf"},
        {"two patches of one name",
         {"SCUS_941.63", "SCUS_941.64"},
         {"--ppf", "SCUS_941.63", "SCUS_941.64"},
         "SCUS_941.64",
         "SCUS_941.64",
         "SCUS_941.63"},
    };
    for (const Case& c : cases) {
        TempDir work;
        for (std::size_t i = 0; i < c.files.size(); ++i)
            WriteFile(work / c.files[i], i + 1 == c.files.size() ? other : game);
        std::vector<std::string> args = {"convert", "--pal"};
        for (const std::string& arg : c.args)
            args.push_back(
                std::find(c.files.begin(), c.files.end(), arg) != c.files.end() ? work / arg : arg);
        const Bytes kept = ReadFile(work / c.kept);
        const RunResult run = RunCli(args);
        EXPECT_EQ(run.status, 2) << c.what << ": " << run.out;
        const std::size_t line = run.out.find(work / c.failed + ": failed: ");
        ASSERT_NE(line, std::string::npos) << c.what << ": " << run.out;
        const std::string failure = run.out.substr(line, run.out.find('\n', line) - line);
        EXPECT_TRUE(Has(failure, work / c.naming)) << c.what << ": " << failure;
        EXPECT_TRUE(Has(failure, "Nothing was written")) << c.what << ": " << failure;
        // Converted in place at most (a game of the command), never replaced by another's copy.
        const Bytes after = ReadFile(work / c.kept);
        EXPECT_EQ(after.size(), kept.size()) << c.what;
        EXPECT_EQ(At(after, 0, 100), At(kept, 0, 100)) << c.what;
    }
}

TEST(CliConvert, TwoGamesWhosePatchIsOneFileThroughALinkAreRefused) {
    // D/link is D: both games would write D/x.ppf, the second over the first's patch.
    TempDir dir;
    std::filesystem::create_directory(dir / "D");
    std::filesystem::create_directory_symlink(dir / "D", dir / "D/link");
    const Bytes game = WithSites(Filler(3000), {{SiteKind::ColourB, 700}});
    const Bytes other = WithSites(Filler(3100, 0x55), {{SiteKind::ColourB, 900}});
    WriteFile(dir / "D/x.bin", game);
    WriteFile(dir / "D/x.exe", other);
    const RunResult run =
        RunCli({"convert", "--pal", "--ppf", "--overwrite", dir / "D/x.bin", dir / "D/link/x.exe"});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_TRUE(Has(run.out, dir / "D/link/x.exe: failed: ")) << run.out;
    EXPECT_TRUE(Has(run.out, "the patch of \"" + dir / "D/x.bin" + "\" goes there too")) << run.out;
    // The first game's patch is the one written, and the second game is unchanged.
    EXPECT_TRUE(Has(run.out, dir / "D/x.bin: PPF to PAL written to " + dir / "D/x.ppf")) << run.out;
    EXPECT_EQ(ReadFile(dir / "D/x.exe"), other);
}

TEST(CliConvert, AnExistingBackupOrPatchIsNeverReplacedUnasked) {
    TempDir dir;
    const std::string game = dir / "g.bin";
    const Bytes original = WithSites(Filler(3000), {{SiteKind::ColourB, 700}});
    WriteFile(game, original);
    ASSERT_EQ(RunCli({"convert", "--pal", "--backup-suffix", ".orig", game}).status, 0);
    const Bytes pal = ReadFile(game);

    // The clean backup holds other bytes than the PAL game now: kept, and nothing is written.
    const RunResult again = RunCli({"convert", "--ntsc", "--backup-suffix", ".orig", game});
    EXPECT_EQ(again.status, 2) << again.out;
    EXPECT_TRUE(Has(again.out, "--overwrite")) << again.out;
    EXPECT_EQ(ReadFile(game + ".orig"), original);
    EXPECT_EQ(ReadFile(game), pal);

    // A backup that already holds the game's bytes serves as its backup.
    WriteFile(game + ".same", pal);
    const RunResult same = RunCli({"convert", "--ntsc", "--backup-suffix", ".same", game});
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_TRUE(Has(same.out, "backup " + game + ".same (already held these bytes)")) << same.out;
    EXPECT_EQ(ReadFile(game + ".same"), pal);
    const Bytes ntsc = ReadFile(game);

    // A patch file of that name (a translation, say) stays unless --overwrite is given.
    const Bytes translation = Filler(40, 0x33);
    WriteFile(dir / "g.ppf", translation);
    EXPECT_EQ(RunCli({"convert", "--pal", "--ppf", game}).status, 2);
    EXPECT_EQ(ReadFile(dir / "g.ppf"), translation);
    const RunResult overwrite = RunCli({"convert", "--pal", "--ppf", "--overwrite", game});
    EXPECT_EQ(overwrite.status, 0) << overwrite.out;
    EXPECT_NE(ReadFile(dir / "g.ppf"), translation);
    const RunResult backupOverwrite =
        RunCli({"convert", "--pal", "--backup-suffix", ".orig", "--overwrite", game});
    EXPECT_EQ(backupOverwrite.status, 0) << backupOverwrite.out;
    EXPECT_EQ(ReadFile(game + ".orig"), ntsc);
}

TEST(CliConvert, CentreWritesTheValuesThatCentreThePictureOrRefuses) {
    KESTRIN_REQUIRE_FIXTURE(fixture, "yarmico2_psx.exe");
    TempDir dir;
    const std::string game = dir / "yarmico2.exe";
    WriteFile(game, ReadFile(fixture));
    const RunResult centred = RunCli({"convert", "--pal", "--centre", game});
    EXPECT_EQ(centred.status, 0) << centred.out << centred.err;
    EXPECT_TRUE(Has(centred.out, "converted to PAL: PAL, lines 43..283, centred; 2 sites written "
                                 "(colour pattern A: 1, Y-POS C: 1); Y 19/16 centre the picture"))
        << centred.out;
    EXPECT_EQ(At(ReadFile(game), 103012 + 8, 5), (Bytes{19, 0x00, 0x91, 0x24, 16}));
    // The start as written sets PAL on those lines: a second conversion leaves it as it is.
    const Bytes centredBytes = ReadFile(game);
    const RunResult again = RunCli({"convert", "--pal", game});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out,
              game + ": already PAL (its start sets PAL, lines 43..283): nothing written\n");
    EXPECT_EQ(ReadFile(game), centredBytes);

    // The same through apply and its KST file, back to NTSC.
    WriteText(dir / "y.kst", "colour pattern a:188174*\r\ny-pos c:103012*\r\n");
    const RunResult apply = RunCli({"apply", dir / "y.kst", game, "--ntsc", "--centre"});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_TRUE(Has(apply.out, "Centred: Y 19/16 written: the picture now sits at lines 16..256 "
                               "(centred)"))
        << apply.out;

    // Chosen values and --centre exclude each other.
    EXPECT_EQ(RunCli({"convert", "--pal", "--centre", "--y1", "3", game}).status, 2);

    // Without a start that runs, nothing is centred silently: the game is refused untouched.
    const std::string code = dir / "code.bin";
    const Bytes codeBytes =
        WithSites(Filler(3000), {{SiteKind::ColourB, 700}, {SiteKind::YPosA, 1500}});
    WriteFile(code, codeBytes);
    const RunResult refused = RunCli({"convert", "--pal", "--centre", code});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_TRUE(Has(refused.out, code + ": failed: --centre cannot centre")) << refused.out;
    EXPECT_EQ(ReadFile(code), codeBytes);

    // A game without a Y-POS site converts as before and says its position stays.
    const std::string colour = dir / "colour.bin";
    WriteFile(colour, WithSites(Filler(3000), {{SiteKind::ColourB, 700}}));
    const RunResult noYPos = RunCli({"convert", "--pal", "--centre", colour});
    EXPECT_EQ(noYPos.status, 0) << noYPos.out;
    EXPECT_TRUE(Has(noYPos.out, "no Y-POS site, so the picture's position cannot be changed"))
        << noYPos.out;
}

// Ctrl+C while a game's backup is being copied does not cut the copy short: the backup ends
// equal to the game as it was, that game is converted, the games after it are not touched, and
// the message names the game it stopped at. The test stops the program while its copy is
// under way (the copy file is there and shorter than the game), sends Ctrl+C, and lets it go
// on; a copy that ended before the program could be stopped is tried again with a larger game.
TEST(CliConvert, CtrlCDuringABackupCopyFinishesThatGameAndStopsThere) {
    const Bytes lead = WithSites(Filler(4096), {{SiteKind::ColourB, 700}, {SiteKind::YPosB, 2000}});
    const Bytes second = WithSites(Filler(3000, 0x55), {{SiteKind::ColourB, 900}});
    bool stoppedDuringTheCopy = false;
    for (const std::uintmax_t size :
         {std::uintmax_t{64} << 20, std::uintmax_t{512} << 20, std::uintmax_t{1536} << 20}) {
        TempDir dir;
        const std::string first = dir / "first.bin";
        const std::string later = dir / "second.bin";
        WriteFile(first, lead);
        std::filesystem::resize_file(first, size); // the rest reads as zeros
        WriteFile(later, second);
        const std::string out = dir / "out.txt";
        const std::string err = dir / "err.txt";

        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
            ::execl(KESTRIN_CLI_PATH, KESTRIN_CLI_PATH, "convert", "--pal", "--backup-suffix",
                    ".bak", first.c_str(), later.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        bool ended = false;
        while (!ended) {
            if (const auto copy = CopyUnderWay(dir, first + ".bak")) {
                ::kill(pid, SIGSTOP);
                ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
                ended = !WIFSTOPPED(status);
                std::error_code gone;
                const std::uintmax_t copied = std::filesystem::file_size(*copy, gone);
                stoppedDuringTheCopy = !ended && !gone && copied < size;
                if (stoppedDuringTheCopy)
                    ::kill(pid, SIGINT); // delivered when the program goes on
                ::kill(pid, SIGCONT);
                break;
            }
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!ended) {
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        }
        if (!stoppedDuringTheCopy)
            continue;

        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the handler";
        EXPECT_EQ(WEXITSTATUS(status), 130) << ReadText(err);
        EXPECT_TRUE(HoldsLeadThenZeros(first + ".bak", lead, size))
            << "the backup holds the game as it was, whole";
        EXPECT_FALSE(CopyUnderWay(dir, first + ".bak")) << "no copy file is left behind";
        EXPECT_TRUE(Has(ReadText(out), first + ": converted to PAL, 2 sites written"))
            << ReadText(out);
        const std::string message = ReadText(err);
        EXPECT_TRUE(Has(message, "Ctrl+C")) << message;
        EXPECT_TRUE(Has(message, first)) << "names the game it stopped at: " << message;
        EXPECT_FALSE(Has(message, later)) << message;
        EXPECT_FALSE(Has(ReadText(out), later)) << ReadText(out);
        EXPECT_EQ(ReadFile(later), second) << "the game after it is not touched";
        EXPECT_FALSE(std::filesystem::exists(later + ".bak"));
        break;
    }
    EXPECT_TRUE(stoppedDuringTheCopy)
        << "every copy ended before the program could be stopped during it";
}

// Each game's start is run before it is written. Converted to PAL, the fixtures' pictures (NTSC,
// lines 16..256) are centred on PAL's middle line; a second conversion finds the written start
// setting PAL there already and leaves it, and an NTSC game asked for NTSC is left as it is.
TEST(CliConvert, ACheckedConversionCentresThePictureAndLeavesAGameAlreadySoAsItIs) {
    struct Case {
        const char* fixture;
        std::size_t yPosPatch; ///< where Y1 lies; Y2 four bytes on
    };
    // yarmico2_psx.exe, whose runs are slow, is converted so once, with --centre (above).
    const Case cases[] = {
        {"evoke_psxiso.bin", 74280 + 8},
        {"evoke_MAIN.EXE", 15680 + 8},
        {"wch376s_main.ps-exe", 13560 + 8},
    };
    TempDir dir;
    for (const Case& c : cases) {
        KESTRIN_REQUIRE_FIXTURE(fixture, c.fixture);
        const Bytes original = ReadFile(fixture);
        const std::string game = dir / c.fixture;
        WriteFile(game, original);
        const RunResult pal = RunCli({"convert", "--pal", game});
        EXPECT_EQ(pal.status, 0) << c.fixture << ": " << pal.out << pal.err;
        EXPECT_TRUE(Has(pal.out, game + ": converted to PAL: PAL, lines 43..283, centred; 2 "
                                        "sites written ("))
            << pal.out;
        EXPECT_TRUE(Has(pal.out, "; Y 19/16 centre the picture\n")) << pal.out;
        const Bytes converted = ReadFile(game);
        EXPECT_EQ(converted[c.yPosPatch], 19) << c.fixture;
        EXPECT_EQ(converted[c.yPosPatch + 4], 16) << c.fixture;

        const RunResult again = RunCli({"convert", "--pal", game});
        EXPECT_EQ(again.status, 0) << c.fixture << ": " << again.out << again.err;
        EXPECT_EQ(again.out,
                  game + ": already PAL (its start sets PAL, lines 43..283): nothing written\n");
        EXPECT_EQ(ReadFile(game), converted) << c.fixture;
        WriteFile(game, original);
        const RunResult ntsc = RunCli({"convert", "--ntsc", game});
        EXPECT_EQ(ntsc.status, 0) << c.fixture << ": " << ntsc.out << ntsc.err;
        EXPECT_EQ(ntsc.out,
                  game + ": already NTSC (its start sets NTSC, lines 16..256): nothing written\n");
        EXPECT_EQ(ReadFile(game), original) << c.fixture;
    }
}

// What the check leaves and what --force writes all the same: a converted picture too short to
// count as one (150 lines), and a game already in the standard that is to take other Y values.
// A run that cannot tell (here: its budget spent at once) leaves the game written as before.
TEST(CliConvert, TheCheckRefusesOrLeavesAGameAndForceWritesIt) {
    struct Case {
        const char* what;
        const char* variant;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> parts; ///< of the game's line, after "GAME: "
        bool written;
    };
    const Case cases[] = {
        {"a short picture",
         "ntsc_150",
         {"--pal"},
         3,
         {"refused: the converted start sets PAL, lines 88..238, centred: it shows only 150 "
          "lines; nothing written (--force writes it anyway)\n"},
         false},
        {"a short picture, forced",
         "ntsc_150",
         {"--pal", "--force"},
         0,
         {"converted to PAL: PAL, lines 88..238, centred; 2 sites written (colour pattern B: "
          "1, Y-POS A: 1); Y ",
          "; written with --force although the converted start sets PAL, lines 88..238, "
          "centred: it shows only 150 lines\n"},
         true},
        {"already NTSC",
         "ntsc_240",
         {"--ntsc"},
         0,
         {"already NTSC (its start sets NTSC, lines 16..256): nothing written\n"},
         false},
        {"already NTSC, forced to other Y values",
         "ntsc_240",
         {"--ntsc", "--force", "--y1", "40", "--y2", "40"},
         0,
         {"converted to NTSC: NTSC, lines 40..280, 24 lines low, 24 lines cut at the bottom; 2 "
          "sites written (colour pattern B: 1, Y-POS A: 1)\n"},
         true},
        {"a run that cannot tell",
         "ntsc_240",
         {"--pal", "--budget", "1000"},
         0,
         {"converted to PAL, 2 sites written (colour pattern B: 1, Y-POS A: 1); not checked: "},
         true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string game = dir / "game.exe";
        const Bytes original = CentringGame(c.variant);
        WriteFile(game, original);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(game);
        const RunResult run = RunCli(args);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.out << run.err;
        EXPECT_TRUE(run.out.starts_with(game + ": " + c.parts.front()))
            << c.what << ": " << run.out;
        for (const std::string& part : c.parts)
            EXPECT_TRUE(Has(run.out, part)) << c.what << ": " << run.out;
        EXPECT_EQ(ReadFile(game) != original, c.written) << c.what;
    }
}

// --json gives, for each game, what became of it, the sites written with the Y values, and the
// runs exactly as check --json has them; then how many games had each outcome.
TEST(CliConvert, JsonTellsEachGamesOutcomeSitesAndRunsAsCheckTellsThem) {
    TempDir dir;
    const std::string game = dir / "game.exe";
    const std::string shortPicture = dir / "short.exe";
    const std::string plain = dir / "plain.exe";
    WriteFile(game, CentringGame("ntsc_240"));
    WriteFile(shortPicture, CentringGame("ntsc_150"));
    WriteFile(plain, Filler(3000));
    const RunResult check = RunCli({"check", "--pal", "--json", game});
    ASSERT_EQ(check.status, 0) << check.err;
    const nlohmann::ordered_json checked = nlohmann::ordered_json::parse(check.out);
    const RunResult scan = RunCli({"scan", "--json", game});
    ASSERT_EQ(scan.status, 0) << scan.err;
    nlohmann::ordered_json hits = nlohmann::ordered_json::array();
    const nlohmann::ordered_json scanned = nlohmann::ordered_json::parse(scan.out);
    for (const auto& hit : scanned["hits"])
        hits.push_back({{"kind", hit["kind"]}, {"offset", hit["offset"]}});
    ASSERT_EQ(hits.size(), 2u) << scan.out;

    const RunResult run = RunCli({"convert", "--pal", "--json", game, shortPicture, plain});
    EXPECT_EQ(run.status, 3) << "a refused game outranks one with no sites: " << run.err;
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(run.out);
    ASSERT_EQ(object["games"].size(), 3u) << run.out;
    const nlohmann::ordered_json& converted = object["games"][0];
    std::vector<std::string> keys;
    for (const auto& item : converted.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "outcome", "message", "standard", "y1", "y2",
                                              "sites", "original", "converted", "centring"}));
    EXPECT_EQ(converted["file"], game);
    EXPECT_EQ(converted["outcome"], "converted");
    EXPECT_EQ(converted["standard"], "PAL");
    EXPECT_TRUE(converted["message"].get<std::string>().starts_with(
        "converted to PAL: PAL, lines 43..283, centred; 2 sites written"))
        << converted["message"];
    EXPECT_EQ(converted["sites"], hits);
    for (const char* run : {"original", "converted", "centring"})
        EXPECT_EQ(converted[run], checked[run]) << run;
    EXPECT_EQ(converted["y1"], checked["centring"]["y1"]);
    EXPECT_EQ(converted["y2"], checked["centring"]["y2"]);
    EXPECT_EQ(converted["centring"]["display_lines"], nlohmann::ordered_json::array({43, 283}));

    const nlohmann::ordered_json& refused = object["games"][1];
    EXPECT_EQ(refused["outcome"], "refused");
    EXPECT_EQ(refused["sites"], nlohmann::ordered_json::array());
    EXPECT_TRUE(refused["y1"].is_null());
    EXPECT_EQ(refused["converted"]["lines"], 150);
    EXPECT_EQ(ReadFile(shortPicture), CentringGame("ntsc_150"));

    const nlohmann::ordered_json& none = object["games"][2];
    EXPECT_EQ(none["outcome"], "not converted");
    EXPECT_EQ(none["message"], "no patch sites");
    for (const char* run : {"original", "converted", "centring"})
        EXPECT_TRUE(none[run].is_null()) << run;

    EXPECT_EQ(object["outcomes"],
              nlohmann::ordered_json::parse(R"({"converted": 1, "converted without a check": 0,
                  "already": 0, "refused": 1, "not converted": 1, "failed": 0, "stopped": 0})"));
}

// Several games end with a line per outcome, and the worst outcome decides the status: a failed
// game outranks a refused one, which outranks one without sites. One game has no such lines.
TEST(CliConvert, SeveralGamesEndWithALinePerOutcomeAndTheWorstStatus) {
    struct Case {
        std::vector<std::string> games; ///< of: ntsc, pal, short, plain, missing
        int status;
        std::string summary; ///< the lines after the games' lines
    };
    const Case cases[] = {
        {{"ntsc", "pal"},
         0,
         "Converted and checked: 1 game\nAlready PAL, nothing written: 1 game\n"},
        {{"ntsc", "plain"},
         1,
         "Converted and checked: 1 game\nNot converted (no patch sites, or no video-mode "
         "routine): 1 game\n"},
        {{"short", "plain", "pal"},
         3,
         "Already PAL, nothing written: 1 game\nRefused by the check, nothing written: 1 game\n"
         "Not converted (no patch sites, or no video-mode routine): 1 game\n"},
        {{"short", "missing"},
         2,
         "Refused by the check, nothing written: 1 game\nFailed: 1 game\n"},
        {{"short"}, 3, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir / "ntsc", CentringGame("ntsc_240"));
        WriteFile(dir / "pal", CentringGame("pal_256"));
        WriteFile(dir / "short", CentringGame("ntsc_150"));
        WriteFile(dir / "plain", Filler(3000));
        std::vector<std::string> args = {"convert", "--pal"};
        for (const std::string& name : c.games)
            args.push_back(dir / name);
        const RunResult run = RunCli(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const std::string last = dir / c.games.back();
        const std::size_t line = run.out.find(last + ": ");
        ASSERT_NE(line, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(run.out.find('\n', line) + 1), c.summary) << run.out;
    }
}

// Ctrl+C while a game's start runs stops the command there: that game is not written, nor are
// the games after it. The command runs on a terminal so that it draws its bars; the signal is
// sent once the check's bar is drawn, on a game whose display never settles.
TEST(CliConvert, CtrlCDuringTheCheckWritesNothingForThatGameAndStops) {
    TempDir dir;
    const std::string first = dir / "restless.exe";
    const std::string later = dir / "later.exe";
    const Bytes restless = CentringGame("restless");
    const Bytes laterBytes = CentringGame("ntsc_240");
    WriteFile(first, restless);
    WriteFile(later, laterBytes);
    const std::string out = dir / "out.txt";
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        ::execl(KESTRIN_CLI_PATH, KESTRIN_CLI_PATH, "convert", "--pal", "--budget", "1000000000000",
                first.c_str(), later.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string shown; // what the command drew on its terminal: its bars and messages
    bool sent = false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break; // the command ended and closed the terminal
        shown.append(buffer, static_cast<std::size_t>(got));
        if (!sent && Has(shown, "Running the original [")) {
            ::kill(pid, SIGINT);
            sent = true;
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(terminal);
    ASSERT_TRUE(sent) << "the check's bar was never drawn: " << shown;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the handler";
    EXPECT_EQ(WEXITSTATUS(status), 130) << shown;
    const std::string lines = ReadText(out);
    EXPECT_EQ(lines, first + ": stopped during its check; nothing was written\n");
    EXPECT_TRUE(Has(shown, "Stopped by Ctrl+C; the games after " + first + " were not touched."))
        << shown;
    EXPECT_EQ(ReadFile(first), restless);
    EXPECT_EQ(ReadFile(later), laterBytes);
}
