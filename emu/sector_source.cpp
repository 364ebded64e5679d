/*
 * Hands out disc sectors in raw form, whether the image is raw or cooked. Both sources check `lba`
 * first, then copy a raw sector as it is or pass a cooked one's data to MakeRawSector, which
 * builds the sync, header and subheader around it. ReadData goes the other way: it calls the
 * virtual ReadSector and cuts the data back out, so it serves both alike.
 */
#include "emu/sector_source.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

#include "base/errors.h"

namespace kestrin::emu {

namespace {

// Sector 0 of the data track lies two seconds into the disc.
constexpr std::uint32_t kLeadInSectors = 150;

// Packs two decimal digits into a byte: 59 becomes 0x59. `value` must be below 100.
std::uint8_t Bcd(std::uint32_t value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

} // namespace

std::vector<std::uint8_t> SectorSource::ReadData(std::uint32_t lba) {
    std::vector<std::uint8_t> sector(kRawSectorSize);
    if (!ReadSector(lba, std::span<std::uint8_t, kRawSectorSize>(sector.data(), kRawSectorSize)))
        return {};
    // Mode 1 keeps its data right after the header, Mode 2 after the subheader.
    const std::size_t at = sector[kSectorModeAt] == 1 ? kMode1DataAt : kMode2DataAt;
    return {sector.begin() + static_cast<std::ptrdiff_t>(at),
            sector.begin() + static_cast<std::ptrdiff_t>(at + kCookedSectorSize)};
}

void MakeRawSector(std::uint32_t lba, std::span<const std::uint8_t> data,
                   std::span<std::uint8_t, kRawSectorSize> sector) {
    // Clearing first leaves zeros wherever nothing is written below, also behind `data` shorter
    // than 2048 bytes.
    std::fill(sector.begin(), sector.end(), 0);
    std::copy(kSectorSync.begin(), kSectorSync.end(), sector.begin());
    // Sector 4500 lies at position 4650, which is 62 seconds: minute 1, second 2, frame 0.
    const std::uint32_t position = lba + kLeadInSectors;
    sector[kSectorHeaderAt] = Bcd(position / 75 / 60);
    sector[kSectorHeaderAt + 1] = Bcd(position / 75 % 60);
    sector[kSectorHeaderAt + 2] = Bcd(position % 75);
    sector[kSectorModeAt] = 2;
    sector[kSubheaderAt + 2] = sector[kSubheaderAt + 6] = 0x08; // submode: data
    std::memcpy(sector.data() + kMode2DataAt, data.data(),
                std::min(data.size(), kCookedSectorSize));
}

FileSectorSource::FileSectorSource(const std::string& path, std::int64_t begin, std::int64_t end,
                                   bool raw, std::vector<BytePatch> patches)
    : file_(path, O_RDONLY, "Cannot open"), begin_(begin), raw_(raw), patches_(std::move(patches)) {
    // An `end` past the file is cut to its size, and a `begin` past that gives no sectors instead
    // of a negative size. The division below drops a partial last sector.
    const std::int64_t size = std::max<std::int64_t>(0, std::min(end, file_.size()) - begin);
    sectors_ = static_cast<std::uint32_t>(
        size / static_cast<std::int64_t>(raw ? kRawSectorSize : kCookedSectorSize));
}

bool FileSectorSource::ReadSector(std::uint32_t lba,
                                  std::span<std::uint8_t, kRawSectorSize> sector) {
    if (lba >= sectors_)
        return false;
    const std::size_t length = raw_ ? kRawSectorSize : kCookedSectorSize;
    const std::int64_t at =
        begin_ + static_cast<std::int64_t>(lba) * static_cast<std::int64_t>(length);
    std::vector<std::uint8_t> bytes = file_.ReadAt(at, length);
    // Patches carry file offsets, as `at` does, and go on before a cooked sector is wrapped. The
    // loop covers just the overlap: in a sector spanning 2048 to 4096, ten bytes patched at 4090
    // change the last six, and the next sector's read takes the other four. Where patches overlap,
    // the later one wins.
    for (const BytePatch& patch : patches_) {
        const std::int64_t patchEnd = patch.offset + static_cast<std::int64_t>(patch.bytes.size());
        const std::int64_t from = std::max(patch.offset, at);
        const std::int64_t to = std::min(patchEnd, at + static_cast<std::int64_t>(length));
        for (std::int64_t i = from; i < to; ++i)
            bytes[static_cast<std::size_t>(i - at)] =
                patch.bytes[static_cast<std::size_t>(i - patch.offset)];
    }
    if (raw_)
        std::copy(bytes.begin(), bytes.end(), sector.begin());
    else
        MakeRawSector(lba, bytes, sector);
    return true;
}

MemorySectorSource::MemorySectorSource(std::vector<std::uint8_t> bytes, bool raw, std::string name)
    : bytes_(std::move(bytes)), raw_(raw), name_(std::move(name)) {}

std::uint32_t MemorySectorSource::SectorCount() const {
    return static_cast<std::uint32_t>(bytes_.size() / (raw_ ? kRawSectorSize : kCookedSectorSize));
}

bool MemorySectorSource::ReadSector(std::uint32_t lba,
                                    std::span<std::uint8_t, kRawSectorSize> sector) {
    if (lba >= SectorCount())
        return false;
    if (raw_) {
        std::memcpy(sector.data(), bytes_.data() + std::size_t{lba} * kRawSectorSize,
                    kRawSectorSize);
        return true;
    }
    MakeRawSector(lba,
                  std::span<const std::uint8_t>(
                      bytes_.data() + std::size_t{lba} * kCookedSectorSize, kCookedSectorSize),
                  sector);
    return true;
}

} // namespace kestrin::emu
