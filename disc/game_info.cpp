/*
 * Tells what a game file is and which region it belongs to, and finds files in a disc image's ISO
 * 9660 file system. GameFile gives bounds-checked bytes from disk or memory, and IsoImage turns
 * them, or a caller's sector reader, into 2048-byte logical sectors, so the directory code need
 * not know the sector layout. Inspect has FormatOf settle the format, then fills a GameInfo from
 * the executable's header or, for an image, through the root directory, the boot file and the
 * licence sector. The functions after it work from that GameInfo alone, up to the lines of text
 * DescribeGame builds. The finders for single files share the same directory walk.
 */
#include "disc/game_info.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <span>

#include "base/errors.h"
#include "base/little_endian.h"
#include "base/safe_file.h"
#include "base/shown_text.h"
#include "disc/cd_sector.h"
#include "disc/game_target.h"
#include "disc/psx_exe.h"

namespace kestrin {

namespace {

// Counted in logical sectors from the start of the game's data: sector 16 is byte 37,632 of a raw
// image and byte 32,768 of a cooked one.
constexpr std::uint32_t kVolumeDescriptorLba = 16;
constexpr std::uint32_t kLicenceLba = 4;
// The primary volume descriptor's root directory record.
constexpr std::size_t kRootRecordAt = 156;
// A directory record: its extent, its size, its flags, its name.
constexpr std::size_t kRecordExtentAt = 2;
// ISO 9660 stores the extent and the size twice, little-endian first and then big-endian. These
// offsets point at the little-endian copies, as Le32 expects.
constexpr std::size_t kRecordSizeAt = 10;
constexpr std::size_t kRecordFlagsAt = 25;
constexpr std::uint8_t kRecordFlagDirectory = 0x02;
constexpr std::size_t kRecordNameLengthAt = 32;
constexpr std::size_t kRecordNameAt = 33;
// The 33 bytes before the name plus one byte of name. The root record in the volume descriptor has
// exactly this length.
constexpr std::size_t kShortestRecord = 34; // with a one-byte name
// A PS-X executable's header: the region text.
constexpr std::size_t kExeRegionTextAt = 0x4C;
constexpr std::size_t kExeRegionTextLength = 60;
constexpr std::size_t kLicenceTextLength = 200;

/// Where `lba`'s bytes start in an image of `sectorSize`-byte sectors.
constexpr std::int64_t SectorStart(std::uint32_t lba, std::size_t sectorSize) {
    // Widened before multiplying: sector numbers come from the disc and can be any 32-bit value,
    // and times 2352 that no longer fits 32 bits.
    return static_cast<std::int64_t>(lba) * static_cast<std::int64_t>(sectorSize);
}

/// Reads bytes of a game, from a file opened for reading or from memory, bounds checked.
class GameFile {
public:
    /// The bytes [begin, end) of the file at `path`.
    GameFile(const std::string& path, std::int64_t begin, std::int64_t end)
        : file_(std::make_unique<OpenFile>(path, O_RDONLY, "Cannot open")), path_(path),
          base_(begin), size_(std::min(end, file_->size()) - begin) {}
    // Keeps a view, not a copy: the bytes must outlive this object. file_ stays null, which is how
    // Read tells the two sources apart.
    GameFile(std::span<const std::uint8_t> bytes, std::string name)
        : bytes_(bytes), path_(std::move(name)), size_(static_cast<std::int64_t>(bytes.size())) {}

    std::int64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    /// Exactly `count` bytes at `offset`; IoError "truncated" when the file ends before.
    std::vector<std::uint8_t> Read(std::int64_t offset, std::size_t count) const {
        // The limit is the game's own range, not the whole file, so a read cannot run on into
        // audio that follows the data in the same file.
        if (offset < 0 || offset + static_cast<std::int64_t>(count) > size())
            throw IoError(path(), "Cannot read", "it is truncated or its file system is damaged");
        // Callers count from the start of the game's data. In a game that begins at byte 352,800,
        // offset 37,632 is byte 390,432 of the file.
        if (file_)
            return file_->ReadAt(base_ + offset, count);
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
        return {begin, begin + static_cast<std::ptrdiff_t>(count)};
    }

private:
    // Must stay declared before size_: members are initialised in the order of declaration, and
    // the constructor for a path asks file_ for its size to compute size_.
    std::unique_ptr<OpenFile> file_;
    std::span<const std::uint8_t> bytes_;
    std::string path_;
    std::int64_t base_ = 0;
    std::int64_t size_ = 0;
};

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // A field that does not fit reads as 0 instead of throwing.
    if (at + 4 > bytes.size())
        return 0;
    return static_cast<std::uint32_t>(LoadLittleEndian(&bytes[at], 4));
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Stops at the first zero byte, shows other unprintable bytes as dots and drops spaces at the end
// but not at the start. A range that reaches past the bytes is cut short, so a small header gives
// a shorter or empty text.
std::string PrintableText(const std::vector<std::uint8_t>& bytes, std::size_t from,
                          std::size_t count) {
    std::string text;
    for (std::size_t i = from; i < std::min(bytes.size(), from + count); ++i) {
        if (bytes[i] == 0)
            break;
        text += std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

/// The logical sectors of an ISO 9660 image, raw or cooked.
class IsoImage {
public:
    // The reader holds a reference to the file, so the GameFile must outlive the IsoImage.
    IsoImage(const GameFile& file, bool raw)
        : read_([&file, raw](std::uint32_t lba) { return ReadLogicalSector(file, raw, lba); }),
          path_(file.path()) {}
    // Sectors come from the caller's reader; the name serves only for error messages.
    IsoImage(LogicalSectorReader read, std::string name)
        : read_(std::move(read)), path_(std::move(name)) {}

    std::vector<std::uint8_t> Sector(std::uint32_t lba) const { return read_(lba); }

    /// A logical sector of the image file: where a raw sector holds its user data.
    static std::vector<std::uint8_t> ReadLogicalSector(const GameFile& file, bool raw,
                                                       std::uint32_t lba) {
        if (!raw)
            return file.Read(SectorStart(lba, kCookedSectorSize), kCookedSectorSize);
        const std::vector<std::uint8_t> sector =
            file.Read(SectorStart(lba, kRawSectorSize), kRawSectorSize);
        const SectorFormat format = ClassifySector(
            std::span<const std::uint8_t, kRawSectorSize>(sector.data(), kRawSectorSize));
        // Anything but Mode 1 is read where a Mode 2 Form 1 sector, what PlayStation discs
        // hold, has its data.
        const std::size_t begin =
            UserData(format == SectorFormat::Mode1 ? format : SectorFormat::Mode2Form1).begin;
        // The cut is 2048 bytes long whatever the format, so callers see sectors of one size:
        // bytes 16 to 2063 of a Mode 1 sector, 24 to 2071 of any other.
        return {sector.begin() + static_cast<std::ptrdiff_t>(begin),
                sector.begin() + static_cast<std::ptrdiff_t>(begin + kCookedSectorSize)};
    }

    /// The first `limit` bytes of the file at extent `lba` of `size` bytes.
    std::vector<std::uint8_t> File(std::uint32_t lba, std::uint32_t size, std::size_t limit) const {
        std::vector<std::uint8_t> bytes;
        // The size comes from a directory record and may be wrong; the limit bounds how much is
        // read for it.
        const std::size_t wanted = std::min<std::size_t>(size, limit);
        // Ends once enough bytes are there, so a reader has to return bytes or throw. For 2049
        // wanted bytes it reads two sectors, and the resize below cuts the 4096 bytes back to
        // 2049.
        for (std::uint32_t i = 0; bytes.size() < wanted; ++i) {
            const auto sector = Sector(lba + i);
            bytes.insert(bytes.end(), sector.begin(), sector.end());
        }
        bytes.resize(wanted);
        return bytes;
    }

    struct Entry {
        std::uint32_t lba = 0;
        std::uint32_t size = 0;
        bool directory = false;
    };

    /// Looks a name up in a directory, ignoring case and the ";1" version.
    bool Find(const Entry& directory, const std::string& name, Entry& found) const {
        // Only the disc's names lose their version below, so a caller must pass the name without
        // one; BootPath and FindIsoFile cut it off.
        const std::string wanted = Upper(name);
        // Rounded up: a directory of 2049 bytes takes (2049 + 2047) / 2048 = 2 sectors. The cap of
        // 64 sectors, 131,072 bytes, keeps a damaged size from causing a huge number of reads.
        const std::uint32_t sectors = std::min<std::uint32_t>(
            (directory.size + kCookedSectorSize - 1) / kCookedSectorSize, 64);
        for (std::uint32_t s = 0; s < sectors; ++s) {
            const auto sector = Sector(directory.lba + s);
            std::size_t at = 0;
            // Makes sure the length byte and the name length byte at offset 32 both lie inside the
            // sector before they are read.
            while (at + kRecordNameAt < sector.size()) {
                const std::size_t length = sector[at];
                // Directory records do not cross sector borders, so the search goes on at the
                // start of the next sector.
                if (length == 0)
                    break; // the rest of this sector is padding
                // Besides keeping the record inside the sector, the minimum guarantees that each
                // pass moves on by at least 34 bytes.
                if (length < kShortestRecord || at + length > sector.size())
                    throw IoError(path_, "Cannot read", "its file system is damaged");
                const std::size_t nameLength = sector[at + kRecordNameLengthAt];
                if (kRecordNameAt + nameLength > length)
                    throw IoError(path_, "Cannot read", "its file system is damaged");
                std::string entryName(reinterpret_cast<const char*>(&sector[at + kRecordNameAt]),
                                      nameLength);
                // "SYSTEM.CNF;1" becomes "SYSTEM.CNF". Without a semicolon, find gives npos and
                // the whole name is kept.
                entryName = Upper(entryName.substr(0, entryName.find(';')));
                if (entryName == wanted) {
                    const std::vector<std::uint8_t> record(
                        sector.begin() + static_cast<std::ptrdiff_t>(at),
                        sector.begin() + static_cast<std::ptrdiff_t>(at + length));
                    // FindPath passes one object as both directory and found, so this write must
                    // come after the last use of directory; the return right below sees to that.
                    found = {Le32(record, kRecordExtentAt), Le32(record, kRecordSizeAt),
                             (record[kRecordFlagsAt] & kRecordFlagDirectory) != 0};
                    return true;
                }
                at += length;
            }
        }
        return false;
    }

    /// Follows a path of '\' or '/' separated names from the root.
    bool FindPath(const Entry& root, const std::string& path, Entry& found) const {
        Entry current = root;
        std::size_t start = 0;
        int depth = 0;
        while (start <= path.size() && depth++ < 16) {
            const std::size_t end = path.find_first_of("\\/", start);
            const std::string part =
                path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Each part is looked up in the entry found for the part before, and current is
            // overwritten with the result. Empty parts, from a leading or doubled separator, are
            // passed over.
            if (!part.empty() && !Find(current, part, current))
                return false;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // Written only on success: when a part is missing, the caller's entry keeps its old value.
        found = current;
        return true;
    }

private:
    LogicalSectorReader read_;
    std::string path_;
};

/// The boot file named by SYSTEM.CNF's BOOT line ("cdrom:\DIR\SLES_123.45;1"), without device
/// and version; empty when there is none.
std::string BootPath(const std::vector<std::uint8_t>& systemCnf) {
    const std::string text(systemCnf.begin(), systemCnf.end());
    std::size_t at = 0;
    while (at < text.size()) {
        // CR LF yields an empty line between the two characters, which has no "=" and is skipped
        // below.
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const auto equals = line.find('=');
        std::string key = line.substr(0, equals);
        // Lets "BOOT = ..." match as well as "BOOT=...".
        key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
        if (equals == std::string::npos || Upper(key) != "BOOT")
            continue;
        std::string value = line.substr(equals + 1);
        // The steps for " cdrom:\SLES_123.45;1": drop the leading blank, drop the device up to the
        // colon, cut at the semicolon to get "\SLES_123.45", then drop the leading separator. For
        // a value of nothing but blanks find_first_not_of gives npos, and erase empties it.
        value.erase(0, value.find_first_not_of(" \t"));
        const auto colon = value.find(':');
        if (colon != std::string::npos)
            value = value.substr(colon + 1);
        value = value.substr(0, value.find_first_of("; \t"));
        value.erase(0, value.find_first_not_of("\\/"));
        // The first BOOT line decides, even when its value turns out empty.
        return value;
    }
    return {};
}

// Expects bytes that begin with an executable's header; both callers have tested the signature
// before.
void ReadExeRegion(const std::vector<std::uint8_t>& head, GameInfo& info) {
    info.exeRegionText = PrintableText(head, kExeRegionTextAt, kExeRegionTextLength);
    info.exeRegion = RegionFromText(info.exeRegionText);
}

/// The root directory of the image's ISO 9660 file system; IoError when it has none.
IsoImage::Entry RootDirectory(const IsoImage& iso, const std::string& name) {
    const auto volume = iso.Sector(kVolumeDescriptorLba);
    // The size test, 156 + 34 = 190 bytes, comes first so that the root record can be copied
    // without running past the sector.
    if (volume.size() < kRootRecordAt + kShortestRecord || !IsPrimaryVolumeDescriptor(volume))
        throw IoError(name, "Cannot read", "it has no ISO 9660 file system");
    const auto rootAt = volume.begin() + kRootRecordAt;
    const std::vector<std::uint8_t> rootRecord(rootAt, rootAt + kShortestRecord);
    return {Le32(rootRecord, kRecordExtentAt), Le32(rootRecord, kRecordSizeAt), true};
}

/// What the image boots: the path SYSTEM.CNF's BOOT line names (or PSX.EXE when there is no
/// SYSTEM.CNF), and whether that file is on the disc.
struct BootEntry {
    // Set without found when SYSTEM.CNF names a file that is missing or is a directory;
    // InspectImage reports that case. Empty when there is no name to report.
    std::string path;
    IsoImage::Entry entry{};
    bool found = false;
};

BootEntry FindBootEntry(const IsoImage& iso, const IsoImage::Entry& root) {
    BootEntry boot;
    IsoImage::Entry cnf{};
    // PSX.EXE is tried only when SYSTEM.CNF is absent. A SYSTEM.CNF without a usable BOOT line
    // leaves the path empty and found false.
    if (iso.Find(root, "SYSTEM.CNF", cnf)) {
        // At most the first 4096 bytes, two sectors, are searched for the BOOT line.
        boot.path = BootPath(iso.File(cnf.lba, cnf.size, 4096));
        boot.found = !boot.path.empty() && iso.FindPath(root, boot.path, boot.entry) &&
                     !boot.entry.directory;
    } else if (iso.Find(root, "PSX.EXE", boot.entry)) {
        boot.path = "PSX.EXE";
        boot.found = true;
    }
    return boot;
}

// Throws IoError when the image has no ISO 9660 file system, since RootDirectory does; the later
// steps all depend on the root.
void InspectImage(const GameFile& file, bool raw, GameInfo& info) {
    const IsoImage iso(file, raw);
    const IsoImage::Entry root = RootDirectory(iso, file.path());
    const BootEntry boot = FindBootEntry(iso, root);
    // A missing boot file keeps its name, followed by a note. Serial cuts at the first space, so
    // it still finds the serial in such a text.
    if (boot.found)
        info.bootExecutable = boot.path;
    else if (!boot.path.empty())
        info.bootExecutable = boot.path + " (not found on the disc)";
    if (boot.found && boot.entry.size > 0) {
        // One sector is enough: the region text ends at byte 76 + 60 = 136 of the header.
        const auto head = iso.File(boot.entry.lba, boot.entry.size, kCookedSectorSize);
        if (HasExeSignature(head))
            ReadExeRegion(head, info);
    }
    // The value is set even if the text names no region, and is then Unknown; an empty optional
    // means that the sector was not read.
    if (file.size() > SectorStart(kLicenceLba + 1, raw ? kRawSectorSize : kCookedSectorSize))
        info.licenceRegion =
            RegionFromText(PrintableText(iso.Sector(kLicenceLba), 0, kLicenceTextLength));
}

} // namespace

std::string_view RegionName(Region region) {
    switch (region) {
    case Region::Pal:
        return "PAL";
    case Region::NtscU:
        return "NTSC-U";
    case Region::NtscJ:
        return "NTSC-J";
    case Region::Unknown:
        break;
    }
    // Reached for Unknown. The switch has no default, so compilers can warn when a new Region has
    // no case.
    return "unknown";
}

Region RegionFromText(const std::string& text) {
    // Licence texts are laid out in fixed columns that split words ("Amer  ica", "Euro pe").
    std::string upper = Upper(text);
    // PrintableText leaves the inner spaces in, so they have to go here before any word can be
    // found.
    upper.erase(std::remove(upper.begin(), upper.end(), ' '), upper.end());
    if (upper.find("EUROPE") != std::string::npos)
        return Region::Pal;
    if (upper.find("AMERICA") != std::string::npos)
        return Region::NtscU;
    // "INC." is a weak sign and is tested last: a text with both "AMERICA" and "INC." counts as
    // NTSC-U.
    if (upper.find("JAPAN") != std::string::npos || upper.find("INC.") != std::string::npos)
        return Region::NtscJ;
    return Region::Unknown;
}

namespace {

/// The first bytes of a game's data, as many as its format is told by.
std::vector<std::uint8_t> Head(const GameFile& file) {
    // Up to 4704 bytes, two raw sectors. The smaller of the two sizes is asked for because Read
    // throws rather than return fewer bytes.
    return file.Read(
        0, static_cast<std::size_t>(std::min<std::int64_t>(file.size(), kRawImageProbeSize)));
}

/// The one place a game's format is told: an executable by its signature, a raw image as its
/// resolution found it (`raw`), a cooked image by the volume descriptor at sector 16. A cooked
/// image cut short of a whole last sector is still one.
GameFormat FormatOf(const GameFile& file, std::span<const std::uint8_t> head, bool raw) {
    if (HasExeSignature(head))
        return GameFormat::Executable;
    // Inspect relies on this size test: it views the head as one full raw sector without checking
    // again.
    if (raw && head.size() >= kRawSectorSize)
        return GameFormat::RawImage;
    // Asks for 17 * 2048 = 34,816 bytes, so that sector 16 is whole and the read cannot throw on a
    // small file. Eight bytes are enough for the type and "CD001".
    if (file.size() >= SectorStart(kVolumeDescriptorLba + 1, kCookedSectorSize)) {
        const auto volume = file.Read(SectorStart(kVolumeDescriptorLba, kCookedSectorSize), 8);
        if (IsPrimaryVolumeDescriptor(volume))
            return GameFormat::CookedImage;
    }
    return GameFormat::Unknown;
}

// An unknown format comes back as a kind that says so, but an image whose file system cannot be
// read ends in the IoError from InspectImage.
GameInfo Inspect(const GameFile& file, bool raw) {
    GameInfo info;
    const auto head = Head(file);
    const GameFormat format = FormatOf(file, head, raw);
    if (format == GameFormat::Executable) {
        info.kind = "PS-X executable";
        ReadExeRegion(head, info);
        return info;
    }
    if (format == GameFormat::RawImage) {
        info.kind = "raw CD image (2352-byte sectors)";
        info.image = true;
        // A file of 1,000,000 bytes holds 425 whole sectors, 999,600 bytes, and leaves 400.
        info.bytesBeyondLastSector = file.size() % static_cast<std::int64_t>(kRawSectorSize);
        const SectorFormat format = ClassifySector(
            std::span<const std::uint8_t, kRawSectorSize>(head.data(), kRawSectorSize));
        // Sector 16 holds the volume descriptor, so it tells more about the data than the first
        // sector does. A short image falls back on the head; both choices hold at least one raw
        // sector, as the span below requires.
        const auto pvd =
            file.size() > SectorStart(kVolumeDescriptorLba + 1, kRawSectorSize)
                ? file.Read(SectorStart(kVolumeDescriptorLba, kRawSectorSize), kRawSectorSize)
                : head;
        const SectorFormat dataFormat = ClassifySector(
            std::span<const std::uint8_t, kRawSectorSize>(pvd.data(), kRawSectorSize));
        // The first sector's format is shown only when the other one is not a data sector.
        const SectorFormat shown = dataFormat != SectorFormat::NotData ? dataFormat : format;
        info.sectorFormat = shown == SectorFormat::Mode1        ? "Mode 1"
                            : shown == SectorFormat::Mode2Form1 ? "Mode 2 (Form 1 data, XA)"
                            : shown == SectorFormat::Mode2Form2 ? "Mode 2 (Form 2)"
                                                                : "not a data track";
        InspectImage(file, true, info);
        return info;
    }
    if (format == GameFormat::CookedImage) {
        info.kind = "ISO image (2048-byte sectors)";
        info.image = true;
        InspectImage(file, false, info);
        return info;
    }
    info.kind = "unknown (neither a PS-X executable nor a CD image)";
    return info;
}

} // namespace

GameInfo InspectGame(const std::string& path) {
    return InspectGame(OpenGame(path));
}

GameInfo InspectGame(const GameTarget& game) {
    // The temporary GameFile lives until the end of this statement, which covers the whole
    // inspection.
    GameInfo info = Inspect(GameFile(game.file, game.begin, game.end), game.rawSectors);
    // Filled in for a bare file only; for a game from a sheet it keeps its default, and
    // DescribeGame then prints no line on skipped sectors.
    if (!game.sheet)
        info.dataBegin = game.begin;
    return info;
}

GameInfo InspectGameBytes(std::span<const std::uint8_t> bytes, const std::string& name) {
    const GameFile file(bytes, name);
    // There is no GameTarget to say whether the sectors are raw, so the bytes themselves are
    // asked.
    return Inspect(file, LooksLikeRawImage(Head(file)));
}

// Uses the same test as Inspect, so the two cannot disagree on a format. It does not look into the
// file system, so a raw image without one still gets its format.
GameFormat ProbeGameFormat(const GameTarget& game) {
    const GameFile file(game.file, game.begin, game.end);
    return FormatOf(file, Head(file), game.rawSectors);
}

std::optional<IsoFile> FindIsoFile(const LogicalSectorReader& read, const std::string& name,
                                   const std::string& path) {
    const IsoImage iso(read, name);
    // "cdrom:\DIR\FILE.DAT;1" becomes "DIR\FILE.DAT" in these three steps: device, version,
    // leading separators.
    std::string wanted = path.substr(path.find(':') == std::string::npos ? 0 : path.find(':') + 1);
    wanted = wanted.substr(0, wanted.find(';'));
    wanted.erase(0, wanted.find_first_not_of("\\/"));
    IsoImage::Entry entry{};
    // A path that is empty after the cuts ends here, before any sector is read. A missing file or
    // a directory gives nullopt, but an image without a file system throws from RootDirectory.
    if (wanted.empty() || !iso.FindPath(RootDirectory(iso, name), wanted, entry) || entry.directory)
        return std::nullopt;
    return IsoFile{wanted, entry.lba, entry.size};
}

std::optional<IsoFile> FindBootExecutable(const LogicalSectorReader& read,
                                          const std::string& name) {
    const IsoImage iso(read, name);
    // A boot name whose file is not on the disc gives nullopt, like no name at all; InspectGame is
    // the one that reports the difference.
    const BootEntry boot = FindBootEntry(iso, RootDirectory(iso, name));
    if (!boot.found)
        return std::nullopt;
    return IsoFile{boot.path, boot.entry.lba, boot.entry.size};
}

// The executable's own text outranks the licence sector, which counts only when the former gives
// no region.
Region EffectiveRegion(const GameInfo& info) {
    if (info.exeRegion != Region::Unknown)
        return info.exeRegion;
    return info.licenceRegion.value_or(Region::Unknown);
}

std::string Serial(const GameInfo& info) {
    // Removes the note InspectImage adds for a missing file; the next line removes the folders.
    // Without a separator, npos + 1 is 0 and the whole name stays.
    std::string name = info.bootExecutable.substr(0, info.bootExecutable.find(' '));
    name = name.substr(name.find_last_of("\\/") + 1);
    // Four letters, an underscore or dash, three digits, a dot, two digits: SLES_123.45.
    if (name.size() != 11 || (name[4] != '_' && name[4] != '-') || name[8] != '.')
        return {};
    // Positions 0 to 3 must be letters, 5 to 7 and 9 to 10 digits; 4 and 8 were checked above. A
    // name like PSX.EXE fails on its length already and gives an empty serial.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool letter = i < 4 && std::isalpha(c);
        const bool digit = (i > 4 && i != 8) && std::isdigit(c);
        if (i != 4 && i != 8 && !letter && !digit)
            return {};
    }
    return Upper(name);
}

bool RegionsDisagree(const GameInfo& info) {
    // An unknown region on either side is no disagreement. When the result is true, licenceRegion
    // therefore holds a value, and DescribeGame dereferences it on that ground.
    const Region licence = info.licenceRegion.value_or(Region::Unknown);
    return info.exeRegion != Region::Unknown && licence != Region::Unknown &&
           info.exeRegion != licence;
}

// Names the option for the other video standard than the game's own, and is empty when the region
// is unknown. DescribeGame compares the exact strings, so the two must change together.
std::string ConvertWith(const GameInfo& info) {
    switch (EffectiveRegion(info)) {
    case Region::Pal:
        return "--ntsc";
    case Region::NtscU:
    case Region::NtscJ:
        return "--pal";
    case Region::Unknown:
        break;
    }
    return {};
}

std::vector<std::string> DescribeGame(const GameInfo& info) {
    std::vector<std::string> lines = {"Kind: " + info.kind};
    if (!info.sectorFormat.empty())
        lines.push_back("Sector format: " + info.sectorFormat);
    if (info.dataBegin > 0) {
        // A game whose data begins at byte 352,800 starts at sector 150, after 150 sectors of
        // something else.
        const std::int64_t sector = info.dataBegin / static_cast<std::int64_t>(kRawSectorSize);
        lines.push_back("Data sectors: from sector " + std::to_string(sector) + " (byte " +
                        std::to_string(info.dataBegin) + "); the " + std::to_string(sector) +
                        " sectors before them are audio or a pregap, never searched or patched");
    }
    if (info.bytesBeyondLastSector > 0)
        lines.push_back("Cut: " + std::to_string(info.bytesBeyondLastSector) +
                        " bytes beyond the last whole sector (a cut or padded image)");
    // The boot name is the disc's bytes: a terminal must show them, not act on them.
    if (info.image)
        lines.push_back("Boot executable: " + (info.bootExecutable.empty()
                                                   ? std::string("none found")
                                                   : EscapeControlBytes(info.bootExecutable)));
    // Needs no escaping, unlike the boot name: Serial lets through only letters, digits and its
    // fixed separators.
    if (!Serial(info).empty())
        lines.push_back("Serial: " + Serial(info));
    // For an executable the line appears even with an empty text, so that a missing region shows.
    // PrintableText has already put dots for unprintable bytes.
    if (!info.exeRegionText.empty() || info.kind == "PS-X executable")
        lines.push_back("Executable region text: \"" + info.exeRegionText + "\" (" +
                        std::string(RegionName(info.exeRegion)) + ")");
    if (info.licenceRegion)
        lines.push_back("Licence sector region: " + std::string(RegionName(*info.licenceRegion)));
    if (RegionsDisagree(info))
        lines.push_back("Note: the licence sector says " +
                        std::string(RegionName(*info.licenceRegion)) + " but the executable says " +
                        std::string(RegionName(info.exeRegion)) + "; the executable decides");
    lines.push_back("Region: " + std::string(RegionName(EffectiveRegion(info))));
    // The final line is there for any game, so an unknown region still ends with advice on what to
    // do.
    const std::string with = ConvertWith(info);
    if (with == "--ntsc")
        lines.push_back("To convert it: --ntsc (PAL to NTSC)");
    else if (with == "--pal")
        lines.push_back("To convert it: --pal (NTSC to PAL)");
    else
        lines.push_back("To convert it: unknown region; choose --pal or --ntsc yourself");
    return lines;
}

} // namespace kestrin
