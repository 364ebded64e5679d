#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disc/game_target.h"

namespace kestrin {

/// The television standard a game is made for, as its region texts name it.
enum class Region { Unknown, Pal, NtscU, NtscJ };

/// "PAL", "NTSC-U", "NTSC-J" or "unknown".
std::string_view RegionName(Region region);

/// What a game's data holds, told from its first bytes.
enum class GameFormat : std::uint8_t {
    Executable,  ///< a PS-X EXE
    RawImage,    ///< a CD image of 2352-byte sectors
    CookedImage, ///< a CD image of 2048-byte sectors: an ISO 9660 volume at sector 16
    Unknown,     ///< neither an executable nor a CD image
};

/// The format of a game already resolved and checked (OpenGame): the one test that InspectGame
/// and the check share. A raw image is what the game's resolution found (`rawSectors`).
/// Throws IoError when the file cannot be read.
GameFormat ProbeGameFormat(const GameTarget& game);

/// What a game file is, as far as converting it is concerned.
struct GameInfo {
    std::string kind;           ///< "PS-X executable", "ISO image (2048-byte sectors)", ...
    bool image = false;         ///< a CD image, raw or of 2048-byte sectors
    std::string sectorFormat;   ///< raw images: the data sectors' mode and form
    std::string bootExecutable; ///< images: the file SYSTEM.CNF boots, or PSX.EXE
    std::string exeRegionText;  ///< the executable's region text at 0x4C, as it stands
    Region exeRegion = Region::Unknown;
    std::optional<Region> licenceRegion;    ///< images: from the licence text in sector 4
    std::int64_t bytesBeyondLastSector = 0; ///< raw images: a cut or padded last sector
    /// A bare raw image whose data sectors begin after audio or a pregap: their first byte.
    std::int64_t dataBegin = 0;
};

/// Reads as much of the file as needed to tell its kind, boot executable and region. Files that
/// are neither executables nor images get the kind "unknown". Throws IoError when the file
/// cannot be read, or an image is truncated or its file system is damaged.
GameInfo InspectGame(const std::string& path);

/// InspectGame on a game already resolved and checked (OpenGame).
GameInfo InspectGame(const GameTarget& game);

/// InspectGame on a file's bytes already in memory; `name` names it in messages.
GameInfo InspectGameBytes(std::span<const std::uint8_t> bytes, const std::string& name);

/// One 2048-byte logical sector of a CD image by its number (for a raw image, the user data of
/// its 2352-byte sector); throws IoError past the image's end.
using LogicalSectorReader = std::function<std::vector<std::uint8_t>(std::uint32_t lba)>;

/// A file on an image's ISO 9660 file system: its path, first sector and size in bytes.
struct IsoFile {
    std::string path;
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
};

/// Looks `path` up on the image's file system ("cdrom:\\DIR\\NAME.EXE;1": device and version
/// are ignored, and case); nullopt when it is not there. `name` names the image in messages.
/// Throws IoError when the image has no ISO 9660 file system or it is damaged.
std::optional<IsoFile> FindIsoFile(const LogicalSectorReader& read, const std::string& name,
                                   const std::string& path);

/// The executable the image boots, as InspectGame finds it: SYSTEM.CNF's BOOT line, or PSX.EXE
/// without a SYSTEM.CNF; nullopt when that file is not on the disc. Throws IoError as
/// FindIsoFile does.
std::optional<IsoFile> FindBootExecutable(const LogicalSectorReader& read, const std::string& name);

/// The region that decides the conversion: the executable's, else the licence sector's.
Region EffectiveRegion(const GameInfo& info);

/// The game's serial ("SLES_123.45") when the boot executable's name is one; "" otherwise.
std::string Serial(const GameInfo& info);

/// True when the licence sector and the executable name different known regions.
bool RegionsDisagree(const GameInfo& info);

/// "--pal" for an NTSC game, "--ntsc" for a PAL one, "" when the region is unknown.
std::string ConvertWith(const GameInfo& info);

/// The info command's lines: kind, sector format, boot executable, region, target mode. Text
/// from the disc has its control bytes escaped (EscapeControlBytes), so the lines are safe to
/// print on a terminal.
std::vector<std::string> DescribeGame(const GameInfo& info);

/// The region a region text names; Unknown when it names none.
Region RegionFromText(const std::string& text);

} // namespace kestrin
