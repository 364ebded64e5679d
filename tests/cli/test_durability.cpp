// What reaches the disk, and in which order, when the command line writes: a KST file, a backup
// and a PPF file are flushed under their temporary names before they take the real one, and a
// patched game is flushed after its last write. Read off the system calls the program makes, as
// strace sees them; a crash or a power cut between two calls is what the order guards against.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <span>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// One system call as strace prints it with -y: file descriptors carry their paths.
struct Call {
    std::string name;
    std::string arguments;
};

class Durability : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("strace"))
            GTEST_SKIP() << "strace is needed; ./dev test installs it";
        if (RunProgram({"strace", "-o", "/dev/null", "true"}).status != 0)
            GTEST_SKIP() << "this machine does not let strace follow a program";
        WriteFile(game, WithSites(Filler(9000), {{SiteKind::YPosB, 100}, {SiteKind::YPosC, 4000}}));
        // In the sanitizer build, the leak check cannot run under a tracer and would fail the
        // program at its end; every other test of the command line still has it.
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string withoutLeakCheck =
            (options != nullptr && *options != '\0' ? std::string(options) + ":" : std::string()) +
            "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", withoutLeakCheck.c_str(), 1);
    }

    /// Runs the command line under strace and returns its file calls in order.
    std::vector<Call> Traced(const std::vector<std::string>& args) {
        const std::string log = dir / "trace.log";
        std::vector<std::string> argv = {
            "strace",
            "-f",
            "-y",
            "-s",
            "4096",
            "-o",
            log,
            "-e",
            "trace=openat,write,pwrite64,fsync,fdatasync,close,rename,renameat,renameat2",
            KESTRIN_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult run = RunProgram(argv);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<Call> calls;
        std::ifstream in(log);
        // "1234 fsync(3</tmp/x/.game.kst.Ab12Cd>) = 0", also "<unfinished ...>" for a call that
        // another thread's call interrupts; "<... resumed>" lines add nothing to the order.
        const std::regex line(R"(^\d+\s+(\w+)\((.*)$)");
        for (std::string text; std::getline(in, text);) {
            std::smatch match;
            if (std::regex_search(text, match, line))
                calls.push_back({match[1], match[2]});
        }
        return calls;
    }

    using Names = std::span<const std::string_view>;
    /// The calls that write a file's bytes, at its position or at an offset.
    static constexpr std::array<std::string_view, 2> kWrites = {"write", "pwrite64"};
    static constexpr std::array<std::string_view, 1> kFlush = {"fsync"};

    static bool Is(const Call& call, Names names, const std::string& text) {
        return std::find(names.begin(), names.end(), call.name) != names.end() &&
               call.arguments.find(text) != std::string::npos;
    }
    /// Where the first call from `from` on, named one of `names`, whose arguments hold `text`
    /// stands; -1 when none.
    static long Find(const std::vector<Call>& calls, Names names, const std::string& text,
                     long from = 0) {
        for (auto i = static_cast<std::size_t>(from); i < calls.size(); ++i)
            if (Is(calls[i], names, text))
                return static_cast<long>(i);
        return -1;
    }
    /// Where the last such call stands; -1 when none.
    static long FindLast(const std::vector<Call>& calls, Names names, const std::string& text) {
        for (auto i = static_cast<long>(calls.size()) - 1; i >= 0; --i)
            if (Is(calls[static_cast<std::size_t>(i)], names, text))
                return i;
        return -1;
    }

    /// The temporary file renamed to `target`: its path, and where the rename stands.
    static std::pair<std::string, long> RenamedTo(const std::vector<Call>& calls,
                                                  const std::string& target) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const Call& call = calls[i];
            const std::string quotedTarget = "\"" + target + "\"";
            if (call.name.rfind("rename", 0) != 0 ||
                call.arguments.find(quotedTarget) == std::string::npos)
                continue;
            const auto open = call.arguments.find('"');
            const auto close = call.arguments.find('"', open + 1);
            return {call.arguments.substr(open + 1, close - open - 1), static_cast<long>(i)};
        }
        return {"", -1};
    }

    /// The temporary file behind `target` was written, flushed, and only then renamed.
    static void ExpectFlushedBeforeRename(const std::vector<Call>& calls,
                                          const std::string& target) {
        SCOPED_TRACE(target);
        const auto [temporary, rename] = RenamedTo(calls, target);
        ASSERT_GE(rename, 0) << "no rename to the file";
        ASSERT_NE(temporary, target);
        const std::string fd = "<" + temporary + ">";
        const long firstWrite = Find(calls, kWrites, fd);
        const long flush = Find(calls, kFlush, fd);
        ASSERT_GE(firstWrite, 0) << "the temporary file was never written";
        ASSERT_GE(flush, 0) << "the temporary file was never flushed";
        EXPECT_LT(firstWrite, flush);
        EXPECT_LT(flush, rename);
        EXPECT_EQ(Find(calls, kWrites, fd, flush + 1), -1) << "written after its flush";
    }

    TempDir dir;
    const std::string game = dir / "game.exe";
    const std::string kst = dir / "game.kst";
};

} // namespace

TEST_F(Durability, AKstFileIsFlushedBeforeItTakesItsName) {
    WriteText(kst, "an older KST file\r\n");
    const auto calls = Traced({"scan", game, "--kst", kst});
    ExpectFlushedBeforeRename(calls, kst);
    const Bytes written = ReadFile(kst);
    EXPECT_NE(std::string(written.begin(), written.end()).find("y-pos c:4000"), std::string::npos);
}

TEST_F(Durability, TheBackupIsWholeOnDiskBeforeTheGameIsPatchedAndTheGameIsFlushedLast) {
    WriteText(kst, "y-pos b:100*\r\ny-pos c:4000*\r\n");
    const std::string backup = dir / "game.exe.bak";
    const auto calls = Traced({"apply", kst, game, "--pal", "--backup", backup});
    ExpectFlushedBeforeRename(calls, backup);

    const std::string gameFd = "<" + game + ">";
    const long lastWrite = FindLast(calls, kWrites, gameFd);
    ASSERT_GE(lastWrite, 0) << "the game was never written";
    const long renameOfBackup = RenamedTo(calls, backup).second;
    const long firstWrite = Find(calls, kWrites, gameFd);
    EXPECT_LT(renameOfBackup, firstWrite) << "the game was patched before its backup was whole";
    const long flush = Find(calls, kFlush, gameFd, lastWrite + 1);
    EXPECT_GT(flush, lastWrite) << "the patched game is not flushed after its last write";
}

TEST_F(Durability, APpfFileIsFlushedBeforeItTakesItsName) {
    WriteText(kst, "y-pos b:100*\r\n");
    const std::string ppf = dir / "game.ppf";
    const auto calls = Traced({"apply", kst, game, "--pal", "--ppf", ppf});
    ExpectFlushedBeforeRename(calls, ppf);
    EXPECT_EQ(Find(calls, kWrites, "<" + game + ">"), -1) << "making a PPF file wrote to the game";
}
