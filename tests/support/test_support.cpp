/*
 * Builds the images, patches' results and files that tests compare against, and controls the
 * processes, mounts and cached pages around them. Disc data flows one way: WithSites plants
 * catalogue patterns in plain data, RawImage wraps it in raw sectors, and WriteFile puts it on
 * disk; MakeCueDisc chains all three. ApplyPpf works on such an image in memory. The classes that
 * hold a folder, a mapping, a child process or a mount release it in their destructors, so a test
 * must keep the object alive as long as it uses the resource.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/errors.h"

namespace kestrin::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the path is taken from the same
    // buffer afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away its own write permission on the folder, which would stop the
    // removal of its entries, so the owner's rights come back first. Only the folder itself is
    // changed, not those below it. Errors go to a code, since a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed too, so this one check covers the open and the write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string FixturePath(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(KESTRIN_FIXTURES_DIR) / name;
    return std::filesystem::exists(path) ? path.string() : std::string();
}

Bytes PatternBytes(SiteKind kind) {
    const auto pattern = KindInfo(kind).pattern;
    return Bytes(pattern.begin(), pattern.end());
}

Bytes Filler(std::size_t count, std::uint8_t fill) {
    return Bytes(count, fill);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The view points into the image, which must outlive it and hold at least index + 1 whole sectors.
SectorView SectorAt(const Bytes& image, std::size_t index) {
    return SectorView(image.data() + index * kRawSectorSize, kRawSectorSize);
}

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The kernel does not drop pages that still wait to be written, so the file is synced before the
// advice. The advice is no promise either: the mapping is there to ask mincore which pages stayed.
// Mapping alone does not read them in.
bool DropFromPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    struct stat status {};
    ::fstat(fd, &status);
    const auto size = static_cast<std::size_t>(status.st_size);
    // An empty file cannot be mapped, so it counts as not dropped.
    void* map = size == 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    // One status byte per 4096-byte page, rounded up: 4097 bytes need two. Bit 0 of each says
    // whether the page is in memory.
    std::vector<unsigned char> resident((size + 4095) / 4096);
    const bool dropped =
        map != MAP_FAILED && ::mincore(map, size, resident.data()) == 0 &&
        std::none_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
    if (map != MAP_FAILED)
        ::munmap(map, size);
    ::close(fd);
    return dropped;
}

// The mapping outlives the descriptor, which can be closed at once. When mlock fails the mapping
// stays for the destructor to release, and held_ stays false, as it does for an empty file or one
// that cannot be opened.
PinnedInPageCache::PinnedInPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        size_ = static_cast<std::size_t>(status.st_size);
        void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            map_ = map;
            held_ = ::mlock(map_, size_) == 0;
        }
    }
    ::close(fd);
}

PinnedInPageCache::~PinnedInPageCache() {
    if (map_ != nullptr)
        ::munmap(map_, size_); // unlocks too
}

std::uint64_t FilePagesRefaulted() {
    std::ifstream vmstat("/proc/vmstat");
    std::string name;
    std::uint64_t value = 0;
    // The file is a run of name and number pairs; a failed read, or a file that did not open, ends
    // the loop and gives 0.
    while (vmstat >> name >> value)
        if (name == "workingset_refault_file")
            return value;
    return 0;
}

/// A raw Mode 2 Form 1 image of the given 2048-byte sectors, with our own EDC and ECC.
Bytes RawImage(const Bytes& cooked) {
    // Input that is not a multiple of 2048 gets a last sector padded with zeros; empty input gives
    // an empty image.
    Bytes image;
    for (std::size_t lba = 0; lba * 2048 < cooked.size(); ++lba) {
        Bytes sector(kRawSectorSize, 0);
        // The sync field: a zero, ten 0xFF bytes and another zero.
        std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
        const std::size_t address = lba + 150; // two seconds of lead-in
        auto bcd = [](std::size_t v) {
            return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
        };
        // Minute, second and frame, 75 frames to the second, in BCD. Sector 16 has address 166,
        // which gives 00 02 16.
        sector[12] = bcd(address / 75 / 60);
        sector[13] = bcd(address / 75 % 60);
        sector[14] = bcd(address % 75);
        sector[15] = 2;
        // The four-byte subheader is stored twice, at 16 and at 20, so both copies of the submode
        // are set.
        sector[18] = sector[22] = 0x08; // submode: data, Form 1
        // User data starts at byte 24, after sync, header and subheader; hence the sector * 2352 +
        // 24 in the site offsets.
        std::copy(cooked.begin() + static_cast<std::ptrdiff_t>(lba * 2048),
                  cooked.begin() +
                      static_cast<std::ptrdiff_t>(std::min(cooked.size(), (lba + 1) * 2048)),
                  sector.begin() + 24);
        // Must come last, since the EDC and ECC are computed from the bytes filled in above.
        RecomputeSectorFields(
            std::span<std::uint8_t, kRawSectorSize>(sector.data(), kRawSectorSize),
            SectorFormat::Mode2Form1, false);
        image.insert(image.end(), sector.begin(), sector.end());
    }
    return image;
}

HolderProcess::HolderProcess(const std::string& path, int flags, std::optional<unsigned> user) {
    int ready[2];
    // Close-on-exec shuts the child's write end when sleep starts. A child that exits early shuts
    // it as well, so the constructor does not wait forever on a failure.
    if (::pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        // The groups go before the user id: once that is given up, the process may no longer
        // change them.
        if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
                     ::setresuid(*user, *user, *user) != 0))
            ::_exit(127);
        const int fd = ::open(path.c_str(), flags);
        if (fd < 0 || ::dup2(fd, 0) < 0)
            ::_exit(127);
        ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The pipe closes when sleep starts, with the file already open as its input.
    ::close(ready[1]);
    // Nothing is ever written: read returns 0 when the last write end closes, which is why the
    // parent closed its own first. Only an interrupted read is tried again.
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
}

HolderProcess::~HolderProcess() {
    Stop();
}

void HolderProcess::Stop() {
    // Also guards against a failed fork, as kill with -1 would signal every process the test may
    // reach. Resetting the pid makes a second Stop, or the destructor after Stop, do nothing.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::size_t SlowSource::Read(std::uint8_t* buffer, std::size_t capacity) {
    // At the end of the data this is 0, so there is no wait and the caller sees the end. Otherwise
    // 1000 bytes at a rate of 500 take two seconds.
    const std::size_t count = std::min(capacity, data_.size() - at_);
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(count) / rate_));
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), count, buffer);
    at_ += count;
    return count;
}

// An exception of another type is not caught here and reaches the test itself.
void ExpectIoError(const std::function<void()>& action, const std::string& path, int error) {
    try {
        action();
        ADD_FAILURE() << "no IoError for " << path;
    } catch (const IoError& e) {
        EXPECT_EQ(e.path(), path) << e.what();
        EXPECT_EQ(e.errorNumber(), error) << e.what();
    }
}

void ExpectIoErrorSaying(const std::function<void()>& action, const std::string& path,
                         const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no IoError for " << path;
    } catch (const IoError& e) {
        EXPECT_EQ(e.path(), path) << e.what();
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

OffsetLists MakeLists(const std::array<Entries, kKindCount>& entries) {
    OffsetLists lists;
    for (std::size_t k = 0; k < kKindCount; ++k)
        for (const std::string& entry : entries[k])
            lists[k].Add(entry);
    return lists;
}

OffsetLists MakeLists(std::initializer_list<std::pair<SiteKind, Entries>> kinds) {
    std::array<Entries, kKindCount> entries;
    for (const auto& [kind, kindEntries] : kinds) {
        auto& list = entries[static_cast<std::size_t>(kind)];
        // Entries are appended, so a kind named twice keeps both groups in order.
        list.insert(list.end(), kindEntries.begin(), kindEntries.end());
    }
    return MakeLists(entries);
}

// Works on its own copy. Each pattern must fit between its offset and the end, since nothing grows
// the buffer; where sites overlap, the later one wins.
Bytes WithSites(Bytes bytes, std::initializer_list<std::pair<SiteKind, std::size_t>> sites) {
    for (const auto& [kind, offset] : sites) {
        const Bytes pattern = PatternBytes(kind);
        std::copy(pattern.begin(), pattern.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return bytes;
}

namespace {

std::string Drain(int fd) {
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        // End of file and a read error both end the text here.
        if (count <= 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return text;
}

} // namespace

RunResult RunProgram(const std::vector<std::string>& argv, std::int64_t fileSizeLimit) {
    // Output goes to files rather than pipes, so a chatty child can never block.
    char outName[] = "/tmp/kestrin-out-XXXXXX";
    char errName[] = "/tmp/kestrin-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        // The ignored signal and the limit both survive exec. The limit also covers the files that
        // take the program's output and errors.
        if (fileSizeLimit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit),
                               static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        // execvp needs a null after the last argument, and argv must at least name the program.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    RunResult result;
    // A program that could not be started gives 127, one killed by a signal gives -1. The child
    // shared these files' positions, so they are rewound before reading.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    result.out = Drain(outFd);
    result.err = Drain(errFd);
    ::close(outFd);
    ::close(errFd);
    ::unlink(outName);
    ::unlink(errName);
    return result;
}

RunResult RunCli(std::vector<std::string> args, std::int64_t fileSizeLimit) {
    args.insert(args.begin(), KESTRIN_CLI_PATH);
    return RunProgram(args, fileSizeLimit);
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A folder is listed in no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes ApplyPpf(Bytes image, const Bytes& ppf, bool undo) {
    EXPECT_EQ(std::string(ppf.begin(), ppf.begin() + 5), "PPF30");
    EXPECT_EQ(ppf[5], 0x02);
    const bool blockCheck = ppf[57] != 0;
    const bool hasUndo = ppf[58] != 0;
    // Records start at 60, or at 1084 when the 1024-byte check block comes first.
    std::size_t at = 60 + (blockCheck ? 1024 : 0);
    // A patcher refuses an image whose bytes at 0x9320 are not the ones the patch was made on.
    if (blockCheck &&
        (image.size() < 0x9320 + 1024 ||
         !std::equal(ppf.begin() + 60, ppf.begin() + 60 + 1024, image.begin() + 0x9320)))
        throw std::runtime_error("the PPF's block check does not match this image");
    // A record is an eight-byte little-endian offset, a length byte, the new bytes and, with undo
    // data, as many old ones. A length of 4 takes 13 bytes, or 17 with undo. Undoing needs a patch
    // that carries the old bytes.
    while (at < ppf.size()) {
        std::uint64_t offset = 0;
        for (int i = 0; i < 8; ++i)
            offset |= static_cast<std::uint64_t>(ppf[at + i]) << (8 * i);
        const std::size_t length = ppf[at + 8];
        const std::uint8_t* data = &ppf[at + 9];
        const std::uint8_t* old = data + length;
        for (std::size_t i = 0; i < length; ++i)
            image[offset + i] = undo ? old[i] : data[i];
        at += 9 + length * (hasUndo ? 2 : 1);
    }
    return image;
}

} // namespace kestrin::test

#include <sys/mount.h>

namespace kestrin::test {

ScratchMount::ScratchMount(const std::string& options) {
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

ScratchMount::~ScratchMount() {
    // This body runs before dir_ is destroyed, so the mount is gone when the folder is removed.
    // Detaching works even while a file on it is still open.
    if (mounted_)
        ::umount2(dir_.path().c_str(), MNT_DETACH);
}

// A remount keeps the files already there. The kernel refuses it while one is open for writing,
// and the result is then false.
bool ScratchMount::MakeReadOnly() {
    return mounted_ &&
           ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

} // namespace kestrin::test

namespace kestrin::test {

CueDisc MakeCueDisc(const TempDir& dir, CueDisc::Layout layout) {
    CueDisc disc;
    Bytes cooked(20 * 2048, 0x00);
    // The literal is split because a hex escape takes every hex digit that follows, and C, D, 0
    // and 1 are all hex digits.
    const std::string volume = "\x01"
                               "CD001";
    // ISO 9660 puts its first volume descriptor in sector 16.
    std::copy(volume.begin(), volume.end(), cooked.begin() + 16 * 2048);
    disc.data = RawImage(WithSites(
        cooked, {{SiteKind::YPosB, 5 * 2048 + 100}, {SiteKind::ColourB, 9 * 2048 + 500}}));
    // The same site in raw terms: 10340 in the plain data becomes 11884 in the image.
    disc.yPosB = 5 * 2352 + 24 + 100;
    disc.colourB = 9 * 2352 + 24 + 500;
    // Two sectors of silence in the file before the audio (INDEX 00), then noise.
    Bytes audio(2 * 2352, 0x00);
    // A fixed seed gives the same noise on every run. The byte is taken from bit 16 up, as the low
    // bits of such a generator repeat quickly.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < 10 * 2352; ++i) {
        noise = noise * 1103515245u + 12345u;
        audio.push_back(static_cast<std::uint8_t>(noise >> 16));
    }
    audio = WithSites(audio, {{SiteKind::YPosB, 4 * 2352 + 7}, {SiteKind::ColourB, 8 * 2352 + 3}});
    disc.audio = audio;
    disc.cue = dir / "Game (Europe) [SLES-123.45].cue";
    if (layout == CueDisc::Layout::OneFile) {
        disc.dataBin = disc.audioBin = dir / "Game (Europe) [SLES-123.45].bin";
        WriteFile(disc.dataBin, Concat({disc.data, disc.audio}));
        // The audio follows 20 data sectors, or 47040 bytes, so the planted pattern is at 56455.
        // The cue's indexes count from the start of the shared file too: silence at frame 20,
        // sound at 22.
        disc.audioYPosB = static_cast<std::int64_t>(disc.data.size()) + 4 * 2352 + 7;
        WriteText(disc.cue, "\xEF\xBB\xBFREM made by the tests\r\n"
                            "FILE \"Game (Europe) [SLES-123.45].bin\" BINARY\r\n"
                            "  TRACK 01 MODE2/2352\r\n"
                            "    INDEX 01 00:00:00\r\n"
                            "  TRACK 02 AUDIO\r\n"
                            "    FLAGS DCP\r\n"
                            "    INDEX 00 00:00:20\r\n"
                            "    INDEX 01 00:00:22\r\n");
    } else {
        disc.dataBin = dir / "Game (Europe) [SLES-123.45] (Track 1).bin";
        disc.audioBin = dir / "Game (Europe) [SLES-123.45] (Track 2).bin";
        WriteFile(disc.dataBin, disc.data);
        WriteFile(disc.audioBin, disc.audio);
        // The audio has its own file, so offsets and indexes start again from 0. The PREGAP in
        // this cue is time that no file holds.
        disc.audioYPosB = 4 * 2352 + 7;
        // Lower-case names, as some tools write them; LF line ends.
        WriteText(disc.cue, "CATALOG 0000000000000\n"
                            "FILE \"game (europe) [sles-123.45] (track 1).bin\" BINARY\n"
                            "  TRACK 01 MODE2/2352\n"
                            "    INDEX 01 00:00:00\n"
                            "FILE \"game (europe) [sles-123.45] (track 2).bin\" BINARY\n"
                            "  TRACK 02 AUDIO\n"
                            "    PREGAP 00:02:00\n"
                            "    INDEX 00 00:00:00\n"
                            "    INDEX 01 00:00:02\n");
    }
    return disc;
}

bool CatchesSignal(int pid, int signal) {
    // Signal n is bit n - 1 of the hexadecimal mask: 15 is bit 14, or 0x4000. A process that is
    // gone has no status file, which gives false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace kestrin::test
