#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/line_list.h"
#include "base/safe_file.h"
#include "disc/cd_sector.h"
#include "scan/catalogue.h"
#include "tests/support/reference_scan.h"

namespace kestrin::test {

using Bytes = std::vector<std::uint8_t>;

/// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
Bytes ReadFile(const std::string& path);
std::string ReadText(const std::string& path);

/// A fixture from the shared folder beside the repository, or "" when it is not there.
std::string FixturePath(const std::string& name);

#define KESTRIN_REQUIRE_FIXTURE(var, name)                                                         \
    const std::string var = ::kestrin::test::FixturePath(name);                                    \
    if (var.empty())                                                                               \
        GTEST_SKIP() << "the shared fixtures folder is not beside the repository";

/// One pattern's bytes as they stand in the catalogue (wildcards as 0x2A).
Bytes PatternBytes(SiteKind kind);

/// n bytes of value `fill`.
Bytes Filler(std::size_t count, std::uint8_t fill = 0x77);

Bytes Concat(std::initializer_list<Bytes> parts);

using SectorView = std::span<const std::uint8_t, kRawSectorSize>;

/// Sector `index` of a raw image.
SectorView SectorAt(const Bytes& image, std::size_t index);

/// A raw Mode 2 Form 1 image of the given 2048-byte sectors, with our own EDC and ECC.
Bytes RawImage(const Bytes& cooked);

/// True when the program is on the PATH.
bool HaveTool(const char* name);

/// Drops the file's pages from the page cache, so that it is read from the disk again; false
/// when the kernel kept some (a file system in memory keeps them all).
bool DropFromPageCache(const std::string& path);

/// Holds a file's pages in the page cache while it lives (mlock of a mapping of the whole file),
/// so that a busy machine cannot take back some of a file a test just wrote. held() is false
/// where locking memory is not allowed: then the kernel may still drop pages at any time.
class PinnedInPageCache {
public:
    explicit PinnedInPageCache(const std::string& path);
    ~PinnedInPageCache();
    PinnedInPageCache(const PinnedInPageCache&) = delete;
    PinnedInPageCache& operator=(const PinnedInPageCache&) = delete;
    bool held() const { return held_; }

private:
    void* map_ = nullptr;
    std::size_t size_ = 0;
    bool held_ = false;
};

/// File pages the kernel has read again after taking them back, over every file
/// (workingset_refault_file in /proc/vmstat); 0 where the kernel does not count them. When it
/// grows while a test scans a file held by PinnedInPageCache, pages of that file may have gone
/// too: some kernels' proactive reclaim (DAMON's pageout) takes back pages mlock should hold.
std::uint64_t FilePagesRefaulted();

/// What Apply says when it has patched the game, in the window's box and on the command line.
inline const std::string kDone =
    "Patching was SUCCESFUL !!!    If the Y-Position of the screen is wrong try changing the "
    "numbers !!!";

/// A list's entries as a KST file holds them: offsets in decimal, or anything else a file may
/// hold ("12x", "").
using Entries = std::vector<std::string>;

/// Offset lists holding each kind's entries, in catalogue order: colour B, Y-POS A, colour A,
/// Y-POS B, Y-POS C.
OffsetLists MakeLists(const std::array<Entries, kKindCount>& entries);
/// Offset lists holding these kinds' entries, the others empty: {{SiteKind::YPosB, {"100"}}}.
OffsetLists MakeLists(std::initializer_list<std::pair<SiteKind, Entries>> kinds);

/// `bytes` with each kind's pattern written at its offset, as a game's code holds it.
Bytes WithSites(Bytes bytes, std::initializer_list<std::pair<SiteKind, std::size_t>> sites);

/// Runs a program and collects its exit status, standard output and standard error.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};
/// With `fileSizeLimit` of 0 or more, the program may write no file beyond that many bytes
/// (RLIMIT_FSIZE, with SIGXFSZ ignored so that such a write fails with EFBIG): a full disk for
/// that program alone, without privileges.
RunResult RunProgram(const std::vector<std::string>& argv, std::int64_t fileSizeLimit = -1);

/// A child process, `sleep`, that holds `path` open as its standard input (as `sleep 60 <file`
/// would) from the moment the constructor returns until Stop or the end of the test. With
/// `user`, it runs as that user and group id, without privileges (the test must be root).
class HolderProcess {
public:
    explicit HolderProcess(const std::string& path, int flags = 0 /* O_RDONLY */,
                           std::optional<unsigned> user = std::nullopt);
    ~HolderProcess();
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;
    int pid() const { return pid_; }
    void Stop();

private:
    int pid_ = -1;
};

/// A medium that delivers `bytesPerSecond`, as an optical drive or a slow share does: each read
/// takes as long as its bytes need.
class SlowSource : public ByteSource {
public:
    SlowSource(Bytes data, double bytesPerSecond) : data_(std::move(data)), rate_(bytesPerSecond) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override;

private:
    Bytes data_;
    double rate_;
    std::size_t at_ = 0;
};

/// Runs `action`, which must throw an IoError that names `path` with the system's `error`
/// (errno): checked by the error's fields, not its wording.
void ExpectIoError(const std::function<void()>& action, const std::string& path, int error);
/// The same, for an IoError whose message holds `text` rather than a system error number.
void ExpectIoErrorSaying(const std::function<void()>& action, const std::string& path,
                         const std::string& text);

/// True once process `pid` catches `signal` with a handler of its own (/proc's SigCgt mask):
/// from then on the signal reaches the program's handler, not the default action.
bool CatchesSignal(int pid, int signal);

/// Runs the built kestrin-cli with these arguments.
RunResult RunCli(std::vector<std::string> args, std::int64_t fileSizeLimit = -1);

/// The names in a folder, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& folder);

/// Applies a PPF 3.0 patch as an emulator or patcher would, from the format's description;
/// with `undo`, puts the old bytes back instead. Throws when its block check does not match.
Bytes ApplyPpf(Bytes image, const Bytes& ppf, bool undo = false);

} // namespace kestrin::test

namespace kestrin::test {

/// A small tmpfs that a test fills and then makes read-only. Mounting needs privileges:
/// Ok() is false where the test may not mount, and the test then skips.
class ScratchMount {
public:
    explicit ScratchMount(const std::string& options = "size=1m");
    ~ScratchMount();
    bool Ok() const { return mounted_; }
    std::string operator/(const std::string& name) const { return dir_.path() / name; }
    bool MakeReadOnly();

private:
    TempDir dir_;
    bool mounted_ = false;
};

} // namespace kestrin::test

namespace kestrin::test {

/// A PlayStation disc as users hold it: a cue sheet with a Mode 2 data track (20 sectors of our
/// own sector code, an empty ISO 9660 volume, a Y-POS B site in sector 5 and a colour pattern B
/// site in sector 9) and an audio track of noise that holds the same patterns, which must never
/// be reported or written.
struct CueDisc {
    enum class Layout { OneFile, FilePerTrack };
    std::string cue;
    std::string dataBin;    ///< the file that holds the data track
    std::string audioBin;   ///< the file that holds the audio track (the same in OneFile)
    Bytes data;             ///< the data track's bytes
    Bytes audio;            ///< the audio track's bytes, its pregap in the file included
    std::int64_t yPosB = 0; ///< the data sites' offsets in dataBin
    std::int64_t colourB = 0;
    std::int64_t audioYPosB = 0; ///< a planted pattern in the audio, as an offset in audioBin
};
CueDisc MakeCueDisc(const TempDir& dir, CueDisc::Layout layout);

} // namespace kestrin::test
