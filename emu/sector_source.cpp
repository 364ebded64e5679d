#include "emu/sector_source.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

#include "base/errors.h"

namespace kestrin::emu {

namespace {

constexpr std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Sector 0 of the data track lies two seconds into the disc.
constexpr std::uint32_t kLeadInSectors = 150;

std::uint8_t Bcd(std::uint32_t value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

} // namespace

std::vector<std::uint8_t> SectorSource::ReadData(std::uint32_t lba) {
    std::vector<std::uint8_t> sector(kSectorBytes);
    if (!ReadSector(lba, std::span<std::uint8_t, kSectorBytes>(sector.data(), kSectorBytes)))
        return {};
    // Mode 1 keeps its data right after the header, Mode 2 after the subheader.
    const std::size_t at = sector[15] == 1 ? 16 : kMode2DataAt;
    return {sector.begin() + static_cast<std::ptrdiff_t>(at),
            sector.begin() + static_cast<std::ptrdiff_t>(at + kSectorDataBytes)};
}

void MakeRawSector(std::uint32_t lba, std::span<const std::uint8_t> data,
                   std::span<std::uint8_t, kSectorBytes> sector) {
    std::fill(sector.begin(), sector.end(), 0);
    std::memcpy(sector.data(), kSync, sizeof kSync);
    const std::uint32_t position = lba + kLeadInSectors;
    sector[12] = Bcd(position / 75 / 60);
    sector[13] = Bcd(position / 75 % 60);
    sector[14] = Bcd(position % 75);
    sector[15] = 2;
    sector[18] = sector[22] = 0x08; // subheader: data
    std::memcpy(sector.data() + kMode2DataAt, data.data(), std::min(data.size(), kSectorDataBytes));
}

FileSectorSource::FileSectorSource(const std::string& path, std::int64_t begin, std::int64_t end,
                                   bool raw, std::vector<BytePatch> patches)
    : file_(path, O_RDONLY, "Cannot open"), begin_(begin), raw_(raw), patches_(std::move(patches)) {
    const std::int64_t size = std::max<std::int64_t>(0, std::min(end, file_.size()) - begin);
    sectors_ = static_cast<std::uint32_t>(
        size / static_cast<std::int64_t>(raw ? kSectorBytes : kSectorDataBytes));
}

bool FileSectorSource::ReadSector(std::uint32_t lba, std::span<std::uint8_t, kSectorBytes> sector) {
    if (lba >= sectors_)
        return false;
    const std::size_t length = raw_ ? kSectorBytes : kSectorDataBytes;
    const std::int64_t at =
        begin_ + static_cast<std::int64_t>(lba) * static_cast<std::int64_t>(length);
    std::vector<std::uint8_t> bytes = file_.ReadAt(at, length);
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
    return static_cast<std::uint32_t>(bytes_.size() / (raw_ ? kSectorBytes : kSectorDataBytes));
}

bool MemorySectorSource::ReadSector(std::uint32_t lba,
                                    std::span<std::uint8_t, kSectorBytes> sector) {
    if (lba >= SectorCount())
        return false;
    if (raw_) {
        std::memcpy(sector.data(), bytes_.data() + std::size_t{lba} * kSectorBytes, kSectorBytes);
        return true;
    }
    MakeRawSector(lba,
                  std::span<const std::uint8_t>(bytes_.data() + std::size_t{lba} * kSectorDataBytes,
                                                kSectorDataBytes),
                  sector);
    return true;
}

} // namespace kestrin::emu
