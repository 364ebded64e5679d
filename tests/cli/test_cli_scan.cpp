/*
 * Runs the built command-line program on generated games and on real fixture files, then checks
 * its exit status, its log lines, its messages and the KST file it writes. Expected results are
 * either spelled out byte for byte or derived from ReferenceScan, which serves as the model. The
 * statuses told apart are 0 for hits, 1 for none, 2 for an error and 130 for an interrupted scan.
 * Standard output carries the log alone, while progress and notes belong on standard error. Most
 * tests go through RunCli; the terminal and Ctrl+C tests start the program themselves because they
 * need a pseudo-terminal or the process id of a running scan.
 */
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scan/scan_engine.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Splits at newlines and keeps blank lines, since the log's layout depends on them. A newline at
// the very end adds no extra entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // On a last line without a newline `end` is npos, and substr cuts the oversized count down
        // to what is left.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Checks the shape of the line and not the numbers in it. The length test has to come before the
// compare, because size() - 5 would wrap around on a shorter line.
bool IsDurationLine(const std::string& line) {
    // "Scan duration : S Sec    M Min    H Hour"
    const std::string prefix = "Scan duration : ";
    return line.rfind(prefix, 0) == 0 && line.find(" Sec    ") != std::string::npos &&
           line.find(" Min    ") != std::string::npos && line.size() > 5 &&
           line.compare(line.size() - 5, 5, " Hour") == 0;
}

} // namespace

TEST(CliScan, PrintsTheLogLinesOfAScanWithHits) {
    TempDir dir;
    const std::string game = dir / "My Game (E).bin";
    // The Y-POS B pattern is 5 bytes long: the first copy fills 10 to 14, the single byte sits at
    // 15, and the second copy starts at 16. Those are the two offsets expected below.
    WriteFile(game, Concat({Filler(10),
                            PatternBytes(SiteKind::YPosB),
                            {0x55},
                            PatternBytes(SiteKind::YPosB),
                            Filler(3)}));
    const RunResult run = RunCli({"scan", game});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 8u) << run.out;
    EXPECT_EQ(lines[0], "Scanning My Game (E).bin ...");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Y-POS - B found in (DEC.) 10");
    EXPECT_EQ(lines[3], "Y-POS - B found in (DEC.) 16");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "Scan finished !");
    EXPECT_EQ(lines[6], "");
    EXPECT_TRUE(IsDurationLine(lines[7])) << lines[7];
    // Exact zeros are possible because a file this small is scanned in well under a second.
    EXPECT_EQ(lines[7], "Scan duration : 0 Sec    0 Min    0 Hour");
    EXPECT_EQ(run.err, "") << "no progress bar when standard error is not a terminal";
}

TEST(CliScan, MatchesTheModelOnRealGameFiles) {
    for (const char* name : {"wch376s_main.ps-exe", "yarmico2_psx.exe", "evoke_psxiso.bin"}) {
        KESTRIN_REQUIRE_FIXTURE(path, name);
        const RunResult run = RunCli({"scan", path});
        EXPECT_EQ(run.status, 0) << run.err;
        const auto lines = Lines(run.out);
        std::vector<std::string> hitLines;
        // Each expected line is the label of the hit's kind followed directly by its decimal
        // offset, in the order the model reports the hits.
        for (const auto& hit : ReferenceScan(ReadFile(path)))
            hitLines.push_back(std::string(KindInfo(hit.kind).logLabel) +
                               std::to_string(hit.offset));
        // The six other lines are the heading, three blank ones, the finish and the duration. This
        // must be an ASSERT, because the range taken below would run past the end if hit lines
        // were missing.
        ASSERT_EQ(lines.size(), hitLines.size() + 6) << run.out;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + hitLines.size()),
                  hitLines);
    }
}

TEST(CliScan, NoHitsExitsWithOneAndSaysSo) {
    TempDir dir;
    const std::string game = dir / "empty.bin";
    // A file of zero bytes is a valid game without hits, so it gives status 1 and not the 2 of an
    // error. The six fixed log lines still appear, and the notice goes to standard error, compared
    // to the letter.
    WriteFile(game, {});
    const RunResult run = RunCli({"scan", game});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out).size(), 6u) << run.out;
    EXPECT_EQ(run.err, "End of scan !, but NO COLOUR PATTERN`s or Y-POS found ! sorry .\n");
}

TEST(CliScan, ErrorsExitWithTwoAndNameTheFile) {
    TempDir dir;
    const RunResult missing = RunCli({"scan", dir / "no-such-game.bin"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no-such-game.bin"), std::string::npos) << missing.err;

    const RunResult usage = RunCli({"scan"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("GAME"), std::string::npos) << usage.err;

    const RunResult unknown = RunCli({"frobnicate"});
    EXPECT_EQ(unknown.status, 2);
}

TEST(CliScan, ALeadingDashInAFileNameIsAFileAfterTheDoubleDash) {
    TempDir dir;
    const std::string game = dir / "-odd name.bin";
    WriteFile(game, Concat({Filler(2), PatternBytes(SiteKind::YPosB)}));
    const RunResult run = RunCli({"scan", "--", game});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Scanning -odd name.bin ..."), std::string::npos) << run.out;
}

TEST(CliScan, KstOptionWritesTheHitsWithTheWriter) {
    TempDir dir;
    const std::string game = dir / "game.bin";
    // The second pattern ends at 20 and the filler byte sits at 21, so the colour site starts at
    // 22.
    WriteFile(game, Concat({Filler(10),
                            PatternBytes(SiteKind::YPosB),
                            {0x55},
                            PatternBytes(SiteKind::YPosB),
                            {0x77},
                            PatternBytes(SiteKind::ColourB)}));
    // The name is given with .txt, but the file has to arrive as result.kst: the writer replaces
    // the extension.
    const RunResult run = RunCli({"scan", game, "--kst", dir / "result.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The colour line comes first although its hit was found last. Hits of one kind share a line,
    // joined by "+".
    EXPECT_EQ(ReadText(dir / "result.kst"), "colour pattern b:22*\r\ny-pos b:10+16*\r\n");
    EXPECT_NE(run.err.find(dir / "result.kst"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("KST"), std::string::npos) << "standard output keeps the log's lines";

    for (const char* name : {"wch376s_main.ps-exe", "evoke_psxiso.bin"}) {
        KESTRIN_REQUIRE_FIXTURE(path, name);
        // A name without an extension gets .kst added. Both fixtures use the same name, so the
        // second run must fully replace the first one's file.
        const RunResult fixture = RunCli({"scan", path, "--kst", dir / "fixture"});
        EXPECT_EQ(fixture.status, 0) << fixture.err;
        // One line for each kind, indexed by the enum's value, so a sixth SiteKind would need a
        // larger array and a place in the order below.
        std::array<std::string, 5> lines;
        for (const auto& hit : ReferenceScan(ReadFile(path))) {
            auto& line = lines[static_cast<std::size_t>(hit.kind)];
            // The first hit of a kind starts the line with its key, as in "y-pos b:10"; the later
            // ones add only "+16" and so on.
            line += (line.empty() ? std::string(KindInfo(hit.kind).kstKey) : "+") +
                    std::to_string(hit.offset);
        }
        std::string expected;
        // The order of the lines in a KST file, which differs from the order of the enum. Kinds
        // without hits get no line.
        for (std::size_t k : {0, 3, 1, 2, 4})
            if (!lines[k].empty())
                expected += lines[k] + "*\r\n";
        EXPECT_EQ(ReadText(dir / "fixture.kst"), expected) << name;
    }
}

TEST(CliScan, KstNamesKeepBackslashesAndColons) {
    // Only '/' separates folders on Linux: the KST file lands beside the name given, never on a
    // file named after the part behind a '\\' or ':'.
    const std::pair<const char*, const char*> cases[] = {
        {"x:y.bin", "x:y.kst"},
        {"a\\b.bin", "a\\b.kst"},
    };
    for (const auto& [given, written] : cases) {
        TempDir dir;
        WriteFile(dir / "game.bin", WithSites(Filler(3000), {{SiteKind::YPosB, 100}}));
        // Takes the character behind the separator, so "x:y.bin" gives y.kst and "a\b.bin" gives
        // b.kst. That is the file a program splitting names the Windows way would overwrite.
        const std::string bystander = std::string(given).substr(2, 1) + ".kst";
        WriteText(dir / bystander, "an unrelated file\n");
        const RunResult run = RunCli({"scan", dir / "game.bin", "--kst", dir / given});
        ASSERT_EQ(run.status, 0) << given << ": " << run.err;
        EXPECT_EQ(ReadText(dir / written), "y-pos b:100*\r\n") << given;
        EXPECT_NE(run.err.find("KST file written: " + dir / written), std::string::npos) << run.err;
        EXPECT_EQ(ReadText(dir / bystander), "an unrelated file\n") << given;
        // Repeats the run with --json, so that this way of reporting is held to the same rule for
        // names.
        const RunResult json = RunCli({"scan", "--json", dir / "game.bin", "--kst", dir / given});
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(ReadText(dir / bystander), "an unrelated file\n") << given << " with --json";
    }
}

TEST(CliScan, KstOptionWritesNothingWithoutHits) {
    TempDir dir;
    WriteFile(dir / "plain.bin", Filler(5000));
    const RunResult run = RunCli({"scan", dir / "plain.bin", "--kst", dir / "plain.kst"});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "plain.kst"));
}

TEST(CliScan, AProgressBarOnATerminalOnly) {
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1) is needed to give the program a terminal";
    TempDir dir;
    // Puts the hit right behind 3 MiB of filler, at offset 3 * 1024 * 1024 = 3145728, the number
    // looked for on the screen.
    WriteFile(dir / "game.bin", Concat({Filler(3 * 1024 * 1024), PatternBytes(SiteKind::YPosB)}));
    // script runs the command on a pseudo-terminal and copies what it shows.
    const std::string command = "script -qec \"'" + std::string(KESTRIN_CLI_PATH) + "' scan '" +
                                (dir / "game.bin") + "'\" /dev/null > '" + (dir / "screen.txt") +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string screen = ReadText(dir / "screen.txt");
    EXPECT_NE(screen.find("Scanning ["), std::string::npos) << screen;
    EXPECT_NE(screen.find("100%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Y-POS - B found in (DEC.) 3145728"), std::string::npos) << screen;
}

// Ctrl+C stops a scan between two blocks: the log's abort line, status 130, and no KST file
// from the hits so far. The signal goes the moment the program has its handler in place, long
// before the scan of the largest game the program takes could end.
TEST(CliScan, CtrlCAbortsTheScanWithStatus130) {
    TempDir dir;
    const std::string game = dir / "huge.bin";
    const std::string kst = dir / "huge.kst";
    // The hit at offset 10 is there so that an interrupted scan may already have something to
    // save; without hits no KST file would be written anyway.
    WriteFile(game, WithSites(Filler(1000), {{SiteKind::YPosB, 10}}));
    std::filesystem::resize_file(game, kMaxGameFileSize); // the rest reads as zeros
    const std::string out = dir / "out.txt";

    // Forks by hand because the signal has to be sent while the scan is still running.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child only redirects its output and replaces itself with the program. If exec fails,
        // _exit(127) ends it at once; otherwise the child would carry on as a second copy of the
        // test run.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::execl(KESTRIN_CLI_PATH, KESTRIN_CLI_PATH, "scan", game.c_str(), "--kst", kst.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A signal sent before the handler is in place would simply kill the program. The ten seconds
    // keep the test from hanging: after them the signal goes out regardless, and the checks below
    // report the outcome.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!CatchesSignal(pid, SIGINT) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(pid, SIGINT);
    int status = 0;
    // Waits for the program to end, so the output file is complete when it is read and no zombie
    // process remains.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the handler";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const Bytes printed = ReadFile(out);
    const std::vector<std::string> lines = Lines(std::string(printed.begin(), printed.end()));
    ASSERT_FALSE(lines.empty());
    // The abort line has to be the last one, so neither the finish nor the duration may follow it.
    EXPECT_EQ(lines.back(), "Scan aborted !");
    EXPECT_FALSE(std::filesystem::exists(kst)) << "an aborted scan wrote a KST file";
}
