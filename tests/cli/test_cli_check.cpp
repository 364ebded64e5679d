// kestrin-cli check, run as a user runs it: the report, its JSON, the exit statuses, bad options,
// and that the game file is only ever read.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/emu_programs.h"
#include "tests/support/png_reader.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

TEST(CliCheck, ReportsTheOriginalAndTheConvertedDisplay) {
    KESTRIN_REQUIRE_FIXTURE(game, "wch376s_main.ps-exe");
    const RunResult run = RunCli({"check", "--pal", game});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Original: display set"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Display lines: 16..256 (240 lines), centred"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Converted to PAL (Y 48/48"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Display lines: 72..305 (233 lines), 25 lines low"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("The converted game sets PAL with 233 lines shown."), std::string::npos)
        << run.out;
}

TEST(CliCheck, JsonHasTheFieldsScriptsUse) {
    KESTRIN_REQUIRE_FIXTURE(game, "evoke_psxiso.bin");
    const RunResult run = RunCli({"check", "--pal", "--json", game});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(object["file"], game);
    EXPECT_EQ(object["boot_file"], "MAIN.exe");
    for (const char* part : {"original", "converted"}) {
        std::vector<std::string> keys;
        for (const auto& item : object[part].items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"outcome", "reason", "instructions", "frames",
                                                  "standard", "width", "interlaced",
                                                  "display_lines", "lines", "offset_from_centre"}))
            << part;
        EXPECT_EQ(object[part]["outcome"], "display set");
        EXPECT_TRUE(object[part]["reason"].is_null());
        // A display counts as set once it has stayed unchanged for 60 frames.
        EXPECT_GE(object[part]["frames"].get<int>(), 60) << part;
    }
    EXPECT_EQ(object["original"]["standard"], "NTSC");
    EXPECT_EQ(object["original"]["display_lines"], nlohmann::ordered_json::array({16, 256}));
    EXPECT_EQ(object["original"]["offset_from_centre"], 0);
    EXPECT_EQ(object["converted"]["standard"], "PAL");
    EXPECT_EQ(object["converted"]["display_lines"], nlohmann::ordered_json::array({72, 305}));
    EXPECT_EQ(object["converted"]["lines"], 233);
    EXPECT_EQ(object["converted"]["width"], 320);
    EXPECT_EQ(object["converted"]["interlaced"], false);
    EXPECT_EQ(object["converted"]["offset_from_centre"], 25);
    EXPECT_EQ(object["centring"],
              nlohmann::ordered_json::parse(R"({"y1": 19, "y2": 16, "display_lines": [43, 283],
                                                "source": "run", "note": null})"));
}

TEST(CliCheck, JsonStaysValidForANameThatIsNotUtf8) {
    KESTRIN_REQUIRE_FIXTURE(fixture, "wch376s_main.ps-exe");
    TempDir dir;
    const std::string game = dir / "caf\xE9.exe";
    WriteFile(game, ReadFile(fixture));
    const RunResult run = RunCli({"check", "--pal", "--json", game});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(object["file"], dir / "caf\xEF\xBF\xBD.exe");
    EXPECT_EQ(object["file_bytes"], nlohmann::ordered_json(Bytes(game.begin(), game.end())));
}

TEST(CliCheck, TellsTheValuesThatCentreThePicture) {
    KESTRIN_REQUIRE_FIXTURE(game, "wch376s_main.ps-exe");
    struct Case {
        const char* mode;
        std::string line;
    };
    const Case cases[] = {
        {"--pal", "Centring: --y1 19 --y2 16 centre the picture: lines 43..283\n"},
        {"--ntsc", "Centring: --y1 19 --y2 16 centre the picture: lines 16..256\n"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunCli({"check", c.mode, game});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << c.mode << ": " << run.out;
    }
    // Without a Y-POS site there is nothing to move.
    TempDir dir;
    WriteFile(dir / "START.EXE", StartupProgram("ntsc_event"));
    const RunResult none = RunCli({"check", "--pal", "--json", dir / "START.EXE"});
    EXPECT_TRUE(nlohmann::ordered_json::parse(none.out)["centring"].is_null()) << none.out;
}

TEST(CliCheck, AGameConvertedBeforeIsCheckedWithItsConvertedSites) {
    // Converted to PAL with the window's 48/48, then checked for the way back: the colour site
    // is found in its converted form, and the way back centres from where the game is now.
    KESTRIN_REQUIRE_FIXTURE(fixture, "wch376s_main.ps-exe");
    TempDir dir;
    const std::string game = dir / "game.exe";
    WriteFile(game, ReadFile(fixture));
    ASSERT_EQ(RunCli({"convert", "--pal", "--no-check", game}).status, 0);
    const RunResult run = RunCli({"check", "--ntsc", game});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Original: display set"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Display lines: 72..305 (233 lines), 25 lines low"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("(Y 0/0, 2 sites from Kestrin's scan"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The converted game sets NTSC"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Centring: --y1 48 --y2 16 centre the picture: lines 16..256"),
              std::string::npos)
        << run.out;
}

TEST(CliCheck, AGameWithoutSitesFailsToConvert) {
    TempDir dir;
    WriteFile(dir / "START.EXE", StartupProgram("ntsc_event"));
    const RunResult run = RunCli({"check", "--pal", dir / "START.EXE"});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.out.find("The conversion fails for this game: it still sets NTSC."),
              std::string::npos)
        << run.out;
}

// Without a site there is nothing to convert: the report says so once, instead of a converted
// run of 0 sites, a converted game that "sets" its own standard and a centring line that gives
// the same reason again. The game as it is decides the status.
TEST(CliCheck, AGameWithoutSitesSaysOnceThatThereIsNothingToConvert) {
    TempDir dir;
    WriteFile(dir / "START.EXE", StartupProgram("ntsc_event"));
    struct Case {
        const char* mode;
        int status;
        const char* verdict;
    } cases[] = {
        {"--pal", 3, "The conversion fails for this game: it still sets NTSC.\n"},
        {"--ntsc", 0, "The game already sets NTSC with 240 lines shown.\n"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunCli({"check", c.mode, dir / "START.EXE"});
        EXPECT_EQ(run.status, c.status) << c.mode << ": " << run.out << run.err;
        const std::string nothing =
            "Nothing to convert: Kestrin's scan finds no patch sites in this game.\n";
        const std::size_t at = run.out.find(nothing);
        ASSERT_NE(at, std::string::npos) << c.mode << ": " << run.out;
        EXPECT_EQ(run.out.substr(at), nothing + c.verdict) << c.mode;
        for (const char* absent :
             {"Converted to", "0 sites", "The converted game", "Centring:", "Y-POS"})
            EXPECT_EQ(run.out.find(absent), std::string::npos) << c.mode << ": " << run.out;

        const RunResult json = RunCli({"check", c.mode, "--json", dir / "START.EXE"});
        EXPECT_EQ(json.status, c.status) << c.mode;
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(json.out);
        EXPECT_EQ(object["sites"], 0) << c.mode;
        EXPECT_EQ(object["converted"], object["original"]) << c.mode;
        EXPECT_TRUE(object["centring"].is_null()) << c.mode;
    }
}

TEST(CliCheck, ARunThatNeverSettlesIsInconclusive) {
    TempDir dir;
    WriteFile(dir / "START.EXE", StartupProgram("never_displays"));
    const RunResult run =
        RunCli({"check", "--ntsc", "--budget", "2000000", "--json", dir / "START.EXE"});
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    const nlohmann::json object = nlohmann::json::parse(run.out);
    EXPECT_EQ(object["converted"]["outcome"], "inconclusive");
    EXPECT_EQ(object["converted"]["instructions"], 2000000);
    EXPECT_NE(object["converted"]["reason"].get<std::string>().find("budget spent"),
              std::string::npos);
}

TEST(CliCheck, AKstFilesSitesAreCheckedInsteadOfTheScan) {
    KESTRIN_REQUIRE_FIXTURE(game, "wch376s_main.ps-exe");
    TempDir dir;
    ASSERT_EQ(RunCli({"scan", "--kst", dir / "wch.kst", game}).status, 0);
    const RunResult run = RunCli({"check", "--pal", "--kst", dir / "wch.kst", "--json", game});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json object = nlohmann::json::parse(run.out);
    EXPECT_EQ(object["converted"]["display_lines"], nlohmann::json::array({72, 305}));

    // An empty KST file converts nothing, and says so.
    WriteText(dir / "empty.kst", "");
    const RunResult empty = RunCli({"check", "--pal", "--kst", dir / "empty.kst", game});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("empty.kst"), std::string::npos) << empty.err;
}

TEST(CliCheck, BadOptionsAndFilesAreRefusedWithAMessage) {
    KESTRIN_REQUIRE_FIXTURE(game, "wch376s_main.ps-exe");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"check", "--pal", "--budget", "", game}, "--budget was given an empty number"},
        {{"check", "--pal", "--kst", "", game}, "--kst was given an empty file name"},
        {{"check", "--pal", "--budget", "many", game}, "--budget 'many' is not a number"},
        {{"check", "--pal", "--y1", "300", game}, "--y1 300 is outside 0 to 255"},
        {{"check", "--pal", "/nonexistent/GAME.EXE"}, "/nonexistent/GAME.EXE"},
        {{"check", "--pal", "--ntsc", game}, "excludes"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunCli(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST(CliCheck, AFileThatIsNoGameIsInconclusiveWithTheReason) {
    TempDir dir;
    WriteFile(dir / "notes.txt", Filler(5000));
    const RunResult run = RunCli({"check", "--pal", dir / "notes.txt"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.out.find("neither a PS-X executable nor a CD image"), std::string::npos)
        << run.out;
}

TEST(CliCheck, TheGameIsOnlyRead) {
    KESTRIN_REQUIRE_FIXTURE(fixture, "wch376s_main.ps-exe");
    TempDir dir;
    const std::string game = dir / "GAME.EXE";
    const Bytes before = ReadFile(fixture);
    WriteFile(game, before);
    ASSERT_EQ(chmod(game.c_str(), 0444), 0);
    const RunResult run = RunCli({"check", "--pal", game});
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(game.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(ReadFile(game), before);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"GAME.EXE"});
}

// Ctrl+C stops a run that would otherwise go on for a very long time: status 130. The signal
// goes once the program catches it, and again until the program ends, so one that lands before
// the command's own handler is in place does not matter.
TEST(CliCheck, CtrlCStopsTheRunWithStatus130) {
    TempDir dir;
    WriteFile(dir / "START.EXE", StartupProgram("never_displays"));
    const std::string game = dir / "START.EXE";
    const std::string err = dir / "err.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::execl(KESTRIN_CLI_PATH, KESTRIN_CLI_PATH, "check", "--pal", "--budget", "1000000000000",
                game.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!CatchesSignal(pid, SIGINT) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        ::kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the handler";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(ReadText(err).find("Stopped by Ctrl+C."), std::string::npos) << ReadText(err);
}

// A KST file's sites outside the game are refused as apply refuses them, with apply's message,
// before anything runs: a check must not pass a KST file that apply would not write.
TEST(CliCheck, KstSitesOutsideTheGameAreRefusedAsApplyRefusesThem) {
    KESTRIN_REQUIRE_FIXTURE(fixture, "evoke_MAIN.EXE"); // 49,152 bytes
    TempDir dir;
    const std::string game = dir / "MAIN.EXE";
    const Bytes before = ReadFile(fixture);
    WriteFile(game, before);
    for (const char* entry : {"49149", "-50", "99999999"}) {
        const std::string kst = dir / "far.kst";
        WriteText(kst, std::string("colour pattern b:") + entry + "*\r\n");
        const RunResult check = RunCli({"check", "--pal", "--kst", kst, game});
        const RunResult apply = RunCli({"apply", "--pal", kst, game});
        EXPECT_EQ(check.status, 2) << entry << ": " << check.out << check.err;
        EXPECT_EQ(apply.status, 2) << entry << ": " << apply.err;
        EXPECT_NE(check.err.find("site " + std::string(entry) + " lies outside"), std::string::npos)
            << entry << ": " << check.err;
        EXPECT_EQ(check.err, apply.err) << entry;
        EXPECT_EQ(check.out.find("Original:"), std::string::npos) << entry << ": " << check.out;
    }
    EXPECT_EQ(ReadFile(game), before);
}

// The KST file's name is shown as the File: line shows the game's: control bytes escaped, so a
// name cannot move the terminal's cursor or change its colours.
TEST(CliCheck, TheKstFilesNameIsShownWithItsControlBytesEscaped) {
    KESTRIN_REQUIRE_FIXTURE(game, "wch376s_main.ps-exe");
    TempDir dir;
    const std::string kst = dir / "red\x1B[31m.kst";
    ASSERT_EQ(RunCli({"scan", "--kst", kst, game}).status, 0);
    const RunResult run = RunCli({"check", "--pal", "--kst", kst, game});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1B'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("from the sites of " + dir.path().string() + "/red\\x1b[31m.kst"),
              std::string::npos)
        << run.out;
}

// A complete executable whose text is larger than RAM: the bytes are all there, they just
// cannot be loaded.
TEST(CliCheck, ATextLargerThanRamIsSaidNotToFitInRam) {
    TempDir dir;
    Bytes exe = MakePsxExe(Filler(3192832, 0));
    ASSERT_EQ(exe.size(), 0x800u + 3192832u);
    WriteFile(dir / "BIG.EXE", exe);
    const RunResult run = RunCli({"check", "--pal", dir / "BIG.EXE"});
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_NE(run.out.find("its text (3192832 bytes by its header) does not fit in the 2 MB of "
                           "RAM (2097152 bytes)"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("runs past the end"), std::string::npos) << run.out;
}

// An executable that reads its files from its disc, checked alone, polls a drive that has no
// disc: the reason says so, so that a user checks the disc image rather than the executable.
TEST(CliCheck, AnExecutableCheckedAloneThatReadsItsDiscIsSaidToPollTheCdrom) {
    KESTRIN_REQUIRE_FIXTURE(game, "libagmv_main.exe"); // reads INTRO.DAT from its disc
    const RunResult run = RunCli({"check", "--ntsc", "--budget", "30000000", game});
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_NE(
        run.out.find("Original: inconclusive (budget spent: 30000000 instructions before "
                     "the display settled; the start was waiting for the CD-ROM, which has no "
                     "disc ("),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Inconclusive: the converted game's display could not be seen (budget "
                           "spent: 30000000 instructions before the display settled; the start "
                           "was waiting for the CD-ROM, which has no disc ("),
              std::string::npos)
        << run.out;
}

// The same start on a disc image of its own, without the file it reads: the drive is there, so
// the reason points at the image (or at the machine), not at a missing disc.
TEST(CliCheck, AStartStuckOnTheDriveOfAnImageIsSaidToWaitForTheCdrom) {
    KESTRIN_REQUIRE_FIXTURE(exe, "libagmv_main.exe");
    if (!HaveTool("genisoimage"))
        GTEST_SKIP() << "genisoimage is needed; ./dev test installs it";
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "disc");
    WriteText(dir / "disc/SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\n");
    WriteFile(dir / "disc/MAIN.EXE", ReadFile(exe));
    const std::string command = "genisoimage -quiet -o '" + (dir / "game.iso") + "' '" +
                                (dir / "disc") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const RunResult run =
        RunCli({"check", "--ntsc", "--budget", "30000000", "--json", dir / "game.iso"});
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    const std::string reason =
        nlohmann::json::parse(run.out)["original"]["reason"].get<std::string>();
    EXPECT_NE(reason.find("; the start was waiting for the CD-ROM ("), std::string::npos) << reason;
    EXPECT_NE(reason.find("a file it looks for may be missing from the image"), std::string::npos)
        << reason;
    EXPECT_EQ(reason.find("no disc"), std::string::npos) << reason;
}

// The picture: the original NTSC start's TV (704 x 526) left, the converted PAL one's (704 x 628)
// right, each with its frame line round the standard's visible window; its name in the report
// and the JSON, and nothing else written beside it.
TEST(CliCheck, ThePictureIsWrittenAndNamed) {
    KESTRIN_REQUIRE_FIXTURE(game, "wch376s_main.ps-exe");
    TempDir dir;
    const std::string picture = dir / "tv.png";
    const RunResult run = RunCli({"check", "--pal", "--picture", picture, game});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Picture: " + picture + " (the original left, the converted right)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"tv.png"});
    const std::optional<PngPicture> png = ReadPng(picture);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 704 + 16 + 704);
    EXPECT_EQ(png->height, 628);
    const std::vector<int> frame = {255, 196, 0};
    EXPECT_EQ(png->At(31, 31), frame);         // NTSC: above line 16
    EXPECT_EQ(png->At(100, 512), frame);       // below line 255
    EXPECT_EQ(png->At(720 + 31, 37), frame);   // PAL: above line 19
    EXPECT_EQ(png->At(720 + 100, 614), frame); // below line 306

    const RunResult json = RunCli({"check", "--pal", "--json", "--picture", picture, game});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(json.out)["picture"], picture);
    const RunResult without = RunCli({"check", "--pal", "--json", game});
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_TRUE(nlohmann::ordered_json::parse(without.out)["picture"].is_null());
    EXPECT_EQ(without.out.find("tv.png"), std::string::npos);
}

// What a check would write over is refused before it runs, and so is a picture without a name
// or a frame count without a picture; the game stays as it was and nothing is left beside it.
TEST(CliCheck, APictureOverAnInputOrWithoutANameIsRefused) {
    KESTRIN_REQUIRE_FIXTURE(fixture, "wch376s_main.ps-exe");
    TempDir dir;
    const std::string game = dir / "GAME.EXE";
    const Bytes original = ReadFile(fixture);
    WriteFile(game, original);
    ASSERT_EQ(::symlink(game.c_str(), (dir / "link.png").c_str()), 0);
    ASSERT_EQ(::link(game.c_str(), (dir / "hard.png").c_str()), 0);
    WriteText(dir / "game.kst", "y-pos b:100*\r\n");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--picture", ""}, "--picture was given an empty file name"},
        {{"--picture", game}, "it is the game file itself"},
        {{"--picture", dir / "link.png"}, "it is the game file itself"},
        {{"--picture", dir / "hard.png"}, "it is the game file itself"},
        {{"--kst", dir / "game.kst", "--picture", dir / "game.kst"}, "it is the KST file itself"},
        {{"--picture-frame", "5"}, "--picture"},
        {{"--picture", dir / "tv.png", "--picture-frame", ""},
         "--picture-frame was given an empty"},
        {{"--picture", dir / "tv.png", "--picture-frame", "soon"},
         "--picture-frame 'soon' is not a number from 0 to 18000"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"check", "--pal"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(game);
        const RunResult run = RunCli(args);
        EXPECT_EQ(run.status, 2) << c.message << "\n" << run.out;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Original:"), std::string::npos) << c.message; // before any run
    }
    EXPECT_EQ(ReadFile(game), original);
    EXPECT_EQ(FilesIn(dir.path()),
              (std::vector<std::string>{"GAME.EXE", "game.kst", "hard.png", "link.png"}));
}

// A picture that cannot be written says so, names it and leaves neither a new file nor a
// half-written one, and an older picture of that name as it was: a disk that fills up while the
// PNG is written, and a folder that cannot be written at all.
TEST(CliCheck, APictureThatCannotBeWrittenLeavesNothingBehind) {
    KESTRIN_REQUIRE_FIXTURE(game, "wch376s_main.ps-exe");
    TempDir dir;
    const std::string picture = dir / "tv.png";
    WriteText(picture, "an older picture");
    const RunResult full = RunCli({"check", "--pal", "--picture", picture, game}, 1000);
    EXPECT_EQ(full.status, 2) << full.out;
    EXPECT_NE(full.err.find(picture), std::string::npos) << full.err;
    EXPECT_EQ(ReadText(picture), "an older picture");
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"tv.png"});

    ScratchMount mount;
    if (!mount.Ok())
        GTEST_SKIP() << "this test may not mount a file system (it needs root in the sandbox)";
    ASSERT_TRUE(mount.MakeReadOnly());
    const RunResult readOnly = RunCli({"check", "--pal", "--picture", mount / "tv.png", game});
    EXPECT_EQ(readOnly.status, 2) << readOnly.out;
    EXPECT_NE(readOnly.err.find(mount / "tv.png"), std::string::npos) << readOnly.err;
    EXPECT_EQ(readOnly.out.find("Original:"), std::string::npos); // said before the runs
}
