#include "disc/cd_sector.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/little_endian.h"

namespace kestrin {

namespace {

// Byte positions within a raw sector.
constexpr std::size_t kMode1Edc = 2064; // after 2048 bytes of data at 16
constexpr std::size_t kForm1Edc = 2072; // after subheader and 2048 bytes of data at 24
constexpr std::size_t kForm2Edc = 2348; // after subheader and 2324 bytes of data at 24
constexpr std::size_t kEccP = 2076;     // 172 bytes of P parity
constexpr std::size_t kEccQ = 2248;     // 104 bytes of Q parity
constexpr std::uint8_t kSubmodeForm2 = 0x20;

constexpr std::array<std::uint32_t, 256> MakeEdcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ ((value & 1) ? 0xD8018001u : 0u); // the polynomial, reflected
        table[i] = value;
    }
    return table;
}
constexpr auto kEdcTable = MakeEdcTable();

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1: multiplication by x, and its inverse on a + x·a.
struct GaloisTables {
    std::array<std::uint8_t, 256> timesX{};
    std::array<std::uint8_t, 256> divideByXPlusOne{};
};
constexpr GaloisTables MakeGaloisTables() {
    GaloisTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t doubled = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
        t.timesX[i] = static_cast<std::uint8_t>(doubled);
        t.divideByXPlusOne[i ^ doubled] = static_cast<std::uint8_t>(i);
    }
    return t;
}
constexpr auto kGalois = MakeGaloisTables();

/// One family of Reed-Solomon code words over the 2064 bytes (1032 words of two bytes) that
/// start at the header: `majors` code words of `minors` bytes each, the bytes of a code word
/// `step` apart (wrapping), successive code words `majorStep` apart. Two parity bytes per code
/// word go to `parity[major]` and `parity[major + majors]`.
void ComputeParity(const std::uint8_t* data, std::size_t majors, std::size_t minors,
                   std::size_t majorStep, std::size_t step, std::uint8_t* parity) {
    const std::size_t size = majors * minors;
    for (std::size_t major = 0; major < majors; ++major) {
        std::size_t index = (major >> 1) * majorStep + (major & 1);
        std::uint8_t a = 0;
        std::uint8_t b = 0;
        for (std::size_t minor = 0; minor < minors; ++minor) {
            const std::uint8_t value = data[index];
            index += step;
            if (index >= size)
                index -= size;
            a ^= value;
            b ^= value;
            a = kGalois.timesX[a];
        }
        a = kGalois.divideByXPlusOne[kGalois.timesX[a] ^ b];
        parity[major] = a;
        parity[major + majors] = a ^ b;
    }
}

/// P then Q parity over header, data and EDC; for Mode 2 the header counts as zero.
void ComputeEcc(std::uint8_t* sector, bool zeroHeader) {
    std::uint8_t header[4];
    std::memcpy(header, sector + kSectorHeaderAt, 4);
    if (zeroHeader)
        std::memset(sector + kSectorHeaderAt, 0, 4);
    ComputeParity(sector + kSectorHeaderAt, 86, 24, 2, 86, sector + kEccP);
    ComputeParity(sector + kSectorHeaderAt, 52, 43, 86, 88, sector + kEccQ);
    std::memcpy(sector + kSectorHeaderAt, header, 4);
}

} // namespace

SectorFormat ClassifySector(std::span<const std::uint8_t, kRawSectorSize> sector) {
    if (!std::equal(kSectorSync.begin(), kSectorSync.end(), sector.begin()))
        return SectorFormat::NotData;
    switch (sector[kSectorModeAt]) {
    case 1:
        return SectorFormat::Mode1;
    case 2:
        return (sector[kSubheaderAt + 2] & kSubmodeForm2) ? SectorFormat::Mode2Form2
                                                          : SectorFormat::Mode2Form1;
    default:
        return SectorFormat::NotData;
    }
}

ByteRange UserData(SectorFormat format) {
    switch (format) {
    case SectorFormat::Mode1:
        return {kMode1DataAt, kMode1DataAt + kCookedSectorSize};
    case SectorFormat::Mode2Form1:
        return {kMode2DataAt, kMode2DataAt + kCookedSectorSize};
    case SectorFormat::Mode2Form2:
        return {kMode2DataAt, kMode2DataAt + 2324};
    case SectorFormat::NotData:
        break;
    }
    return {0, 0};
}

std::uint32_t ComputeEdc(std::span<const std::uint8_t> bytes) {
    std::uint32_t edc = 0;
    for (const std::uint8_t b : bytes)
        edc = (edc >> 8) ^ kEdcTable[(edc ^ b) & 0xFF];
    return edc;
}

void RecomputeSectorFields(std::span<std::uint8_t, kRawSectorSize> sector, SectorFormat format,
                           bool form2HadEdc) {
    std::uint8_t* s = sector.data();
    switch (format) {
    case SectorFormat::Mode1:
        StoreLittleEndian(s + kMode1Edc, ComputeEdc({s, kMode1Edc}), 4);
        std::memset(s + kMode1Edc + 4, 0, 8); // the reserved bytes
        ComputeEcc(s, false);
        break;
    case SectorFormat::Mode2Form1:
        StoreLittleEndian(s + kForm1Edc, ComputeEdc({s + kSubheaderAt, kForm1Edc - kSubheaderAt}),
                          4);
        ComputeEcc(s, true);
        break;
    case SectorFormat::Mode2Form2:
        if (form2HadEdc)
            StoreLittleEndian(s + kForm2Edc,
                              ComputeEdc({s + kSubheaderAt, kForm2Edc - kSubheaderAt}), 4);
        break;
    case SectorFormat::NotData:
        break;
    }
}

bool SectorFieldsValid(std::span<const std::uint8_t, kRawSectorSize> sector) {
    const SectorFormat format = ClassifySector(sector);
    if (format == SectorFormat::NotData)
        return false;
    const bool form2HadEdc =
        format == SectorFormat::Mode2Form2 && LoadLittleEndian(sector.data() + kForm2Edc, 4) != 0;
    std::array<std::uint8_t, kRawSectorSize> copy;
    std::copy(sector.begin(), sector.end(), copy.begin());
    RecomputeSectorFields(copy, format, form2HadEdc);
    return std::equal(copy.begin(), copy.end(), sector.begin());
}

bool StartsWithSync(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kSectorSync.size() &&
           std::equal(kSectorSync.begin(), kSectorSync.end(), bytes.begin());
}

bool LooksLikeRawImage(std::span<const std::uint8_t> firstBytes) {
    // A cut download or a padded dump keeps its sectors: the size is no test.
    if (firstBytes.size() < kRawSectorSize || !StartsWithSync(firstBytes))
        return false;
    return firstBytes.size() < 2 * kRawSectorSize ||
           StartsWithSync(firstBytes.subspan(kRawSectorSize));
}

bool IsPrimaryVolumeDescriptor(std::span<const std::uint8_t> sector) {
    return sector.size() >= 6 && sector[0] == 1 && std::memcmp(&sector[1], "CD001", 5) == 0;
}

} // namespace kestrin
