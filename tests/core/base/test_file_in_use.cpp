/*
 * Asks the kernel, through real files and real second processes, whether a file is free to be
 * written or merely held open by someone else. The tests compare the answer before, during and
 * after another process has the file, then repeat the question for read-only files, read-only file
 * systems and a user who does not own the file. IsFileInUse may change the file's mode on the way
 * to its answer, while IsHeldOpenElsewhere must leave it alone, so the two give different results
 * for the same read-only file system.
 */
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file_in_use.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {} // namespace

TEST(IsFileInUse, AMissingPathIsNotInUse) {
    TempDir dir;
    EXPECT_FALSE(IsFileInUse(dir / "nothing-here.bin"));
}

TEST(IsFileInUse, AFreeFileIsNotInUse) {
    TempDir dir;
    WriteFile(dir / "game.bin", Filler(100));
    EXPECT_FALSE(IsFileInUse(dir / "game.bin"));
}

TEST(IsFileInUse, AFileAnotherProcessHoldsOpenIsInUseUntilItLetsGo) {
    TempDir dir;
    const std::string game = dir / "game.bin";
    WriteFile(game, Filler(100));
    // A reader counts as much as a writer. Each pass starts from the free state the last one ended
    // in, and the file must be free as soon as Stop() returns.
    for (int flags : {O_RDONLY, O_RDWR}) {
        HolderProcess holder(game, flags);
        EXPECT_TRUE(IsFileInUse(game)) << "flags " << flags;
        holder.Stop();
        EXPECT_FALSE(IsFileInUse(game)) << "flags " << flags;
    }
}

TEST(IsFileInUse, AShellHoldingTheFileAsInputCountsToo) {
    TempDir dir;
    const std::string game = dir / "game bin's copy.bin";
    WriteFile(game, Filler(10));
    const pid_t child = ::fork();
    // The descriptor from open and its copy on standard input both survive the exec, so sleep
    // keeps the file open. Should exec fail, _exit ends the child without running the parent's
    // destructors, which would include the one of TempDir.
    if (child == 0) {
        const int fd = ::open(game.c_str(), O_RDONLY);
        ::dup2(fd, STDIN_FILENO);
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until sleep has the file as its input.
    const std::string stdinLink = "/proc/" + std::to_string(child) + "/fd/0";
    // Up to 200 looks 10 ms apart, about two seconds: asked at once, the parent could be ahead of
    // the child's open. Running out of looks is no error here; the expectation below decides.
    for (int i = 0; i < 200; ++i) {
        // readlink writes no terminating zero, so the buffer starts zeroed and its last byte is
        // held back.
        char target[4096] = {};
        if (::readlink(stdinLink.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target) == game)
            break;
        ::usleep(10000);
    }
    EXPECT_TRUE(IsFileInUse(game));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now, so its descriptors are closed; after the kill alone it
    // might still hold the file.
    EXPECT_FALSE(IsFileInUse(game));
}

TEST(IsFileInUse, AReadOnlyFileGetsItsWriteRightBack) {
    TempDir dir;
    const std::string game = dir / "from-cd.bin";
    WriteFile(game, Filler(10));
    ASSERT_EQ(::chmod(game.c_str(), 0444), 0);
    EXPECT_FALSE(IsFileInUse(game));
    struct stat info {};
    ASSERT_EQ(::stat(game.c_str(), &info), 0);
    // The mode bit is tested, not a trial write, because root can write to a 0444 file anyway.
    EXPECT_TRUE(info.st_mode & S_IWUSR);
}

TEST(IsFileInUse, AFileOnAReadOnlyFileSystemIsInUse) {
    ScratchMount mount;
    if (!mount.Ok())
        GTEST_SKIP() << "this test may not mount a file system (it needs root in the sandbox)";
    // The file has to exist before the mount turns read-only.
    WriteFile(mount / "game.bin", Filler(10));
    ASSERT_TRUE(mount.MakeReadOnly());
    EXPECT_TRUE(IsFileInUse(mount / "game.bin"));
}

// A user who does not own the game gets no write lease, so the check looks through /proc for
// other openers instead. Run as such a user, through the command line's in-place Apply: free
// while nobody else has the game open, refused while a program of that user holds it.
TEST(ProbeWriteAccess, AFileTheUserDoesNotOwnIsCheckedThroughTheProcessList) {
    if (::geteuid() != 0 || !HaveTool("setpriv"))
        GTEST_SKIP() << "needs root, to run the command line as another user through setpriv";
    constexpr unsigned kNobody = 65534;
    TempDir dir;
    // The other user has to pass through this directory to reach the game and the KST file.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string game = dir / "game.exe";
    const std::string kst = dir / "game.kst";
    const Bytes original = WithSites(Filler(5000), {{SiteKind::YPosB, 100}});
    WriteFile(game, original);
    WriteText(kst, "y-pos b:100*\r\n");
    ASSERT_EQ(::chmod(game.c_str(), 0666), 0); // root's file, writable by all
    const auto applyAsNobody = [&] {
        return RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           KESTRIN_CLI_PATH, "apply", kst, game, "--ntsc"});
    };

    {
        // The holder runs as the same user as the command line, since an ordinary user cannot read
        // another user's descriptors in /proc.
        HolderProcess holder(game, O_RDONLY, kNobody);
        const RunResult held = applyAsNobody();
        EXPECT_EQ(held.status, 2) << held.out;
        EXPECT_NE(held.err.find("held open by another program (sleep, process " +
                                std::to_string(holder.pid()) + ")"),
                  std::string::npos)
            << held.err;
        // The exit status alone would not show that the refusal came before the first write.
        EXPECT_EQ(ReadFile(game), original) << "patched anyway";
    }

    // The holder ended with the block above, so the same command now goes through.
    const RunResult free = applyAsNobody();
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_NE(ReadFile(game), original) << "not patched";
}

// The look of work that only reads: only another program holding the file counts, and the file's
// mode stays as it was, also for a file this program may not write.
TEST(IsHeldOpenElsewhere, OnlyAnotherOpenerCountsAndNothingIsChanged) {
    TempDir dir;
    const std::string game = dir / "from-cd.bin";
    WriteFile(game, Filler(10));
    ASSERT_EQ(::chmod(game.c_str(), 0444), 0);
    EXPECT_FALSE(IsHeldOpenElsewhere(game));
    {
        HolderProcess holder(game, O_RDONLY);
        EXPECT_TRUE(IsHeldOpenElsewhere(game));
    }
    EXPECT_FALSE(IsHeldOpenElsewhere(game));
    EXPECT_FALSE(IsHeldOpenElsewhere(dir / "nothing-here.bin"));
    struct stat info {};
    ASSERT_EQ(::stat(game.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST(IsHeldOpenElsewhere, AFileOnAReadOnlyFileSystemIsNotHeld) {
    ScratchMount mount;
    if (!mount.Ok())
        GTEST_SKIP() << "this test may not mount a file system (it needs root in the sandbox)";
    WriteFile(mount / "game.bin", Filler(10));
    ASSERT_TRUE(mount.MakeReadOnly());
    EXPECT_FALSE(IsHeldOpenElsewhere(mount / "game.bin"));
    // Here the reason comes out: the file cannot be written, with EROFS as the error, though no
    // process holds it.
    EXPECT_EQ(ReclaimWriteAccess(mount / "game.bin").state, WriteAccess::State::NotWritable);
    EXPECT_EQ(ReclaimWriteAccess(mount / "game.bin").error, EROFS);
}
