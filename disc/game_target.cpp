#include "disc/game_target.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/safe_file.h"
#include "disc/cd_sector.h"
#include "disc/cue_sheet.h"
#include "disc/psx_exe.h"

namespace kestrin {

namespace {

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view signature) {
    return bytes.size() >= signature.size() &&
           std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}

std::string Stem(const std::string& path) {
    return std::filesystem::path(path).stem().string();
}

} // namespace

void RefusePackedImage(const std::string& path, std::span<const std::uint8_t> head) {
    using namespace std::string_view_literals;
    const std::string stem = Stem(path);
    std::string reason;
    if (StartsWith(head, "MComprHD"sv)) {
        reason = "it is a CHD image, which is compressed; unpack it first with chdman (Debian "
                 "package mame-tools): chdman extractcd -i \"" +
                 ExtractFileName(path) + "\" -o \"" + stem + ".cue\"";
    } else if (StartsWith(head, "ECM\0"sv)) {
        reason = "it is an ECM image, with its error correction stripped; restore the .bin with "
                 "an ECM decoder such as unecm first";
    } else if (StartsWith(head, "\0PBP"sv)) {
        reason = "it is a PBP (PSP eboot) image; extract the disc image from it first";
    } else if (StartsWith(head, "7z\xBC\xAF\x27\x1C"sv) || StartsWith(head, "PK\x03\x04"sv) ||
               StartsWith(head, "PK\x05\x06"sv) || StartsWith(head, "Rar!\x1A\x07"sv) ||
               StartsWith(head, "\x1F\x8B"sv)) {
        reason = "it is an archive (7z, zip, rar or gzip); unpack it first and pick the game "
                 "file or .cue inside";
    } else {
        return;
    }
    throw IoError(path, "Cannot use", reason + ". Nothing was scanned or written");
}

namespace {

struct DataFile {
    std::int64_t size = 0;
    bool startsRaw = false; ///< its first sectors are raw ones
};

bool IsIsoImage(const OpenFile& file) {
    constexpr auto kVolume = static_cast<std::int64_t>(16 * kCookedSectorSize);
    if (file.size() < kVolume + static_cast<std::int64_t>(kCookedSectorSize))
        return false;
    const std::vector<std::uint8_t> volume = file.ReadAt(kVolume, 6);
    return IsPrimaryVolumeDescriptor(volume);
}

/// Checks the file that holds a game's data (the gate, and no packed image).
DataFile CheckDataFile(const std::string& path) {
    CheckGameFile(path);
    const OpenFile file(path, O_RDONLY, "Cannot open");
    const std::vector<std::uint8_t> head = file.ReadAt(
        0, static_cast<std::size_t>(std::min<std::int64_t>(file.size(), kRawImageProbeSize)));
    RefusePackedImage(path, head);
    return {file.size(), LooksLikeRawImage(head)};
}

/// Where the raw data sectors of a bare file begin when they do not begin at its first byte:
/// a dump may hold audio or a pregap before its data track, which only a cue sheet would
/// place. Looks at whole sectors from the start, kRawDataSearchSectors of them at most, a run
/// at a time; an executable or an ISO image is none, and is not read further.
std::optional<std::int64_t> FindRawDataStart(const std::string& path) {
    constexpr auto kSector = static_cast<std::int64_t>(kRawSectorSize);
    constexpr std::int64_t kRun = 64;
    const OpenFile file(path, O_RDONLY, "Cannot open");
    const std::vector<std::uint8_t> head =
        file.ReadAt(0, static_cast<std::size_t>(std::min<std::int64_t>(file.size(), 8)));
    if (HasExeSignature(head) || IsIsoImage(file))
        return std::nullopt;
    const std::int64_t sectors = std::min(file.size() / kSector, kRawDataSearchSectors);
    for (std::int64_t first = 1; first < sectors; first += kRun) {
        // The run reaches a sector beyond its last, which a data start's second sector may be.
        const std::int64_t runEnd = std::min(file.size(), (first + kRun + 1) * kSector);
        const std::vector<std::uint8_t> run =
            file.ReadAt(first * kSector, static_cast<std::size_t>(runEnd - first * kSector));
        const std::span<const std::uint8_t> bytes(run);
        for (std::int64_t s = first; s < std::min(first + kRun, sectors); ++s) {
            const auto at = static_cast<std::size_t>((s - first) * kSector);
            const std::span<const std::uint8_t> probe =
                bytes.subspan(at, std::min(kRawImageProbeSize, bytes.size() - at));
            if (LooksLikeRawImage(probe) &&
                ClassifySector(probe.first<kRawSectorSize>()) != SectorFormat::NotData)
                return s * kSector;
        }
    }
    return std::nullopt;
}

} // namespace

GameTarget OpenGame(const std::string& path) {
    GameTarget target;
    target.picked = path;
    if (!IsCueSheetName(path)) {
        target.file = path;
        const DataFile data = CheckDataFile(path);
        target.end = data.size;
        target.rawSectors = data.startsRaw;
        if (!target.rawSectors) {
            // Sites are file offsets still; only the sectors from the data's start are the game.
            if (const std::optional<std::int64_t> start = FindRawDataStart(path)) {
                target.begin = *start;
                target.rawSectors = true;
            }
        }
        return target;
    }
    CheckGameFile(path);
    const CueSheet sheet = ReadCueSheet(path);
    const CueTrack& track = DataTrack(sheet);
    const std::int64_t size = CheckDataFile(track.file).size;
    target.sheet = true;
    // The track's kind, not the file's first bytes: a pregap or audio may come before it.
    target.rawSectors = track.kind == TrackKind::Mode1Raw || track.kind == TrackKind::Mode2Raw;
    target.file = track.file;
    target.begin = track.begin;
    target.end = track.end < 0 ? size : std::min(track.end, size);
    if (target.begin >= target.end)
        throw IoError(path, "Cannot use the cue sheet",
                      "line " + std::to_string(track.line) + ": track " +
                          std::to_string(track.number) + " lies beyond the end of \"" +
                          ExtractFileName(track.file) + "\"");
    return target;
}

std::vector<InputFile> InputsBesideTheGame(const GameTarget& game) {
    if (!game.sheet)
        return {};
    return {{game.picked, "the cue sheet"}};
}

std::vector<InputFile> GameInputs(const GameTarget& game) {
    std::vector<InputFile> inputs = {{game.file, "the game file"}};
    for (InputFile& input : InputsBesideTheGame(game))
        inputs.push_back(std::move(input));
    return inputs;
}

std::string GameDataFile(const std::string& path) {
    if (!IsCueSheetName(path))
        return path;
    return DataTrack(ReadCueSheet(path)).file;
}

} // namespace kestrin
