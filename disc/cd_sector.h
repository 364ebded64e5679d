#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrin {

/// A raw CD sector as it stands in a .bin image: sync, header, subheader, user data and the
/// error detection (EDC) and correction (ECC) fields.
inline constexpr std::size_t kRawSectorSize = 2352;

/// The user data of a Mode 1 or Mode 2 Form 1 sector, and a sector of an ISO image.
inline constexpr std::size_t kCookedSectorSize = 2048;

/// The 12 bytes every raw data sector starts with.
inline constexpr std::array<std::uint8_t, 12> kSectorSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

/// Where a raw sector's parts start: the header (minute, second, frame in BCD, then the mode),
/// a Mode 2 sector's subheader, and the user data of Mode 1 and of Mode 2.
inline constexpr std::size_t kSectorHeaderAt = 12;
inline constexpr std::size_t kSectorModeAt = 15;
inline constexpr std::size_t kSubheaderAt = 16;
inline constexpr std::size_t kMode1DataAt = 16;
inline constexpr std::size_t kMode2DataAt = 24;

enum class SectorFormat { NotData, Mode1, Mode2Form1, Mode2Form2 };

/// What a raw sector's sync pattern, mode byte and subheader say it is.
SectorFormat ClassifySector(std::span<const std::uint8_t, kRawSectorSize> sector);

/// The user data of a sector of this format: [begin, end) within the sector.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};
ByteRange UserData(SectorFormat format);

/// The CD's error detection code: CRC-32 with x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1,
/// bits reflected, starting from 0.
std::uint32_t ComputeEdc(std::span<const std::uint8_t> bytes);

/// Recomputes the sector's EDC and ECC for its format: Mode 1 EDC and ECC over the header and
/// data; Mode 2 Form 1 EDC over subheader and data, ECC with the header taken as zero; Mode 2
/// Form 2 the EDC only, and only when `form2HadEdc` (a zero EDC means "none" there).
void RecomputeSectorFields(std::span<std::uint8_t, kRawSectorSize> sector, SectorFormat format,
                           bool form2HadEdc);

/// True when the sector's EDC (and for Mode 1 and Form 1 its ECC) are right. A Form 2 sector
/// with a zero EDC counts as right.
bool SectorFieldsValid(std::span<const std::uint8_t, kRawSectorSize> sector);

/// True when `bytes` start with the 12-byte sync pattern of a raw sector.
bool StartsWithSync(std::span<const std::uint8_t> bytes);

/// How many of a file's first bytes LooksLikeRawImage wants to see: two sectors.
inline constexpr std::size_t kRawImageProbeSize = 2 * kRawSectorSize;

/// True when the file looks like a raw image by its sectors, whatever its size: it holds at
/// least one whole sector, and its first sector, and its second where there is one, start with
/// the sync pattern. `firstBytes` are the file's first kRawImageProbeSize bytes, or all of a
/// shorter file.
bool LooksLikeRawImage(std::span<const std::uint8_t> firstBytes);

/// How many whole sectors from its start a bare file is searched for raw data sectors that
/// begin after audio or a pregap: a minute of a disc, beyond the two seconds of a pregap.
/// True when `sector` (the data of sector 16, or its first bytes) is an ISO 9660 primary volume
/// descriptor: type 1 and "CD001". The one test of what an ISO image is.
bool IsPrimaryVolumeDescriptor(std::span<const std::uint8_t> sector);

inline constexpr std::int64_t kRawDataSearchSectors = 75 * 60;

} // namespace kestrin
