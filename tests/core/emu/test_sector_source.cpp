// The emulated drive's sectors: where a sector's 2048 data bytes stand in each kind of image
// (Mode 1 and Mode 2 raw images, cooked images whose raw form is made up around the data), from
// memory and from a file opened read-only with a conversion's bytes laid over it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "emu/sector_source.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// 2048 bytes that differ from every shifted copy of themselves, so data read from the wrong
/// place in a sector never matches.
Bytes SectorData(std::uint8_t seed) {
    Bytes data(kCookedSectorSize);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 256 + seed);
    return data;
}

/// A raw sector of the given mode: sync, header (00:02:00 and on), for Mode 2 a Form 1
/// subheader, then `data` where that mode keeps it.
Bytes RawSector(std::uint8_t mode, const Bytes& data, std::uint32_t lba) {
    Bytes sector(kRawSectorSize, 0);
    std::copy(kSectorSync.begin(), kSectorSync.end(), sector.begin());
    sector[12] = 0x00;                              // minute (BCD)
    sector[13] = 0x02;                              // second (BCD)
    sector[14] = static_cast<std::uint8_t>(lba);    // frame, below 10 here
    sector[15] = mode;                              // mode
    const std::size_t dataAt = mode == 1 ? 16 : 24; // Mode 2: 8 bytes of subheader first
    if (mode == 2)
        sector[18] = sector[22] = 0x08; // submode: data, Form 1
    std::copy(data.begin(), data.end(), sector.begin() + static_cast<std::ptrdiff_t>(dataAt));
    return sector;
}

Bytes RawImageOf(std::uint8_t mode, std::initializer_list<Bytes> sectors) {
    Bytes image;
    std::uint32_t lba = 0;
    for (const Bytes& data : sectors) {
        const Bytes sector = RawSector(mode, data, lba++);
        image.insert(image.end(), sector.begin(), sector.end());
    }
    return image;
}

struct ImageCase {
    const char* name;
    Bytes image;
    bool raw;
};

} // namespace

// Each kind of image gives back the data of its second sector, and nothing past its end.
TEST(SectorSource, EachKindOfImageGivesItsSectorsData) {
    const Bytes first = SectorData(1);
    const Bytes second = SectorData(2);
    const ImageCase cases[] = {
        {"MODE1/2352 image", RawImageOf(1, {first, second}), true},
        {"MODE2/2352 image", RawImageOf(2, {first, second}), true},
        {"cooked image", Concat({first, second}), false},
    };
    for (const ImageCase& c : cases) {
        emu::MemorySectorSource disc(c.image, c.raw, c.name);
        EXPECT_EQ(disc.SectorCount(), 2u) << c.name;
        EXPECT_EQ(disc.ReadData(1), second) << c.name;
        EXPECT_EQ(disc.ReadData(0), first) << c.name;
        EXPECT_TRUE(disc.ReadData(2).empty()) << c.name << ": past the end";
    }
}

// A cooked sector is handed to the drive as the raw Mode 2 Form 1 sector it stands for: sync,
// header with the sector's address two seconds into the disc, data subheader, then the data.
TEST(SectorSource, CookedSectorsAreMadeUpAsRawOnes) {
    Bytes cooked(20 * kCookedSectorSize, 0);
    const Bytes data = SectorData(9);
    std::copy(data.begin(), data.end(), cooked.begin() + 17 * 2048);
    emu::MemorySectorSource disc(cooked, false, "disc.iso");
    std::array<std::uint8_t, kRawSectorSize> sector{};
    ASSERT_TRUE(disc.ReadSector(17, sector));
    EXPECT_TRUE(std::equal(kSectorSync.begin(), kSectorSync.end(), sector.begin()));
    EXPECT_EQ(sector[12], 0x00) << "minute";
    EXPECT_EQ(sector[13], 0x02) << "second";
    EXPECT_EQ(sector[14], 0x17) << "frame 17, in BCD";
    EXPECT_EQ(sector[15], 2) << "Mode 2";
    EXPECT_EQ(sector[18], 0x08) << "submode: data";
    EXPECT_EQ(sector[22], 0x08) << "submode, its copy";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), sector.begin() + 24));
    EXPECT_FALSE(disc.ReadSector(20, sector)) << "past the end";
}

// A file image: its data track from `begin`, a conversion's bytes laid over what is read, and
// the file itself neither written nor changed in its permissions.
TEST(SectorSource, FileImagesReadTheirTrackWithThePatchLaidOver) {
    TempDir dir;
    const std::string path = dir / "game.bin";
    const Bytes lead(1000, 0xEE); // bytes before the data track
    const Bytes image = Concat({lead, RawImageOf(1, {SectorData(3), SectorData(4)})});
    WriteFile(path, image);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Two bytes at the start of the second sector's data.
    const std::int64_t patchAt = 1000 + 2352 + 16;
    emu::FileSectorSource disc(path, 1000, static_cast<std::int64_t>(image.size()), true,
                               {{patchAt, {0xAB, 0xCD}}});
    EXPECT_EQ(disc.SectorCount(), 2u);
    EXPECT_EQ(disc.name(), path);
    Bytes expected = SectorData(4);
    expected[0] = 0xAB;
    expected[1] = 0xCD;
    EXPECT_EQ(disc.ReadData(1), expected);
    EXPECT_EQ(disc.ReadData(0), SectorData(3));
    EXPECT_TRUE(disc.ReadData(2).empty());
    EXPECT_EQ(ReadFile(path), image) << "the file is only read";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
}
