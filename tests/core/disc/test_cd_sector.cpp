#include <cstdlib>

#include <gtest/gtest.h>

#include "disc/cd_sector.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// A short Video CD made by vcdimager from an MPEG that ffmpeg makes: Mode 2 sectors of both
/// forms with their EDC and ECC written by a program other than ours.
std::string MakeVideoCd(const TempDir& dir) {
    const std::string mpeg = dir / "clip.mpg";
    const std::string command =
        "cd '" + dir.path().string() +
        "' && ffmpeg -loglevel error -f lavfi -i "
        "testsrc=duration=1:size=352x240:rate=30 -f lavfi -i sine=duration=1 -target ntsc-vcd "
        "clip.mpg && vcdimager -t vcd2 -c vcd.cue -b vcd.bin clip.mpg >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    return dir / "vcd.bin";
}

} // namespace

TEST(CdSector, EdcIsTheCdRomCrc) {
    const std::string check = "123456789";
    EXPECT_EQ(ComputeEdc(std::span<const std::uint8_t>(
                  reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
              0x6EC2EDC4u);
    EXPECT_EQ(ComputeEdc({}), 0u);
}

TEST(CdSector, EverySectorOfAnImageMadeByVcdimagerVerifiesAndIsRebuiltExactly) {
    if (!HaveTool("ffmpeg") || !HaveTool("vcdimager"))
        GTEST_SKIP() << "ffmpeg and vcdimager are needed; ./dev test installs them";
    TempDir dir;
    const std::string path = MakeVideoCd(dir);
    ASSERT_FALSE(path.empty()) << "ffmpeg or vcdimager failed";
    const Bytes image = ReadFile(path);
    ASSERT_EQ(image.size() % kRawSectorSize, 0u);
    std::size_t form1 = 0, form2 = 0, form2WithEdc = 0;
    for (std::size_t s = 0; s < image.size() / kRawSectorSize; ++s) {
        const SectorView sector = SectorAt(image, s);
        const SectorFormat format = ClassifySector(sector);
        ASSERT_TRUE(format == SectorFormat::Mode2Form1 || format == SectorFormat::Mode2Form2) << s;
        EXPECT_TRUE(SectorFieldsValid(sector)) << "sector " << s;
        form1 += format == SectorFormat::Mode2Form1;
        form2 += format == SectorFormat::Mode2Form2;

        // Wipe the fields and compute them again: they must come back byte for byte.
        Bytes copy(sector.begin(), sector.end());
        const bool hadEdc = format == SectorFormat::Mode2Form2 &&
                            (copy[2348] | copy[2349] | copy[2350] | copy[2351]) != 0;
        form2WithEdc += hadEdc;
        const std::size_t fieldsFrom = format == SectorFormat::Mode2Form1 ? 2072 : 2348;
        std::fill(copy.begin() + static_cast<std::ptrdiff_t>(fieldsFrom), copy.end(), 0);
        RecomputeSectorFields(std::span<std::uint8_t, kRawSectorSize>(copy.data(), kRawSectorSize),
                              format, hadEdc);
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), sector.begin())) << "sector " << s;

        // One flipped byte of data must not verify.
        if (format == SectorFormat::Mode2Form1 || hadEdc) {
            Bytes flipped(sector.begin(), sector.end());
            flipped[100] ^= 0x01;
            EXPECT_FALSE(SectorFieldsValid(SectorView(flipped.data(), kRawSectorSize))) << s;
        }
    }
    EXPECT_GT(form1, 100u);
    EXPECT_GT(form2, 100u);
    EXPECT_GT(form2WithEdc, 100u);
}

TEST(CdSector, Mode1SectorsRoundTrip) {
    Bytes sector(kRawSectorSize, 0);
    std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
    sector[12] = 0x00;
    sector[13] = 0x02;
    sector[14] = 0x16;
    sector[15] = 1;
    for (std::size_t i = 16; i < 2064; ++i)
        sector[i] = static_cast<std::uint8_t>(i * 7);
    const std::span<std::uint8_t, kRawSectorSize> view(sector.data(), kRawSectorSize);
    ASSERT_EQ(ClassifySector(view), SectorFormat::Mode1);
    RecomputeSectorFields(view, SectorFormat::Mode1, false);
    EXPECT_TRUE(SectorFieldsValid(view));
    sector[13] ^= 1; // Mode 1 ECC covers the header
    EXPECT_FALSE(SectorFieldsValid(view));
    sector[13] ^= 1;
    // The EDC field, little endian at 2064, is the EDC of bytes 0 to 2063: sync, header, data.
    const std::uint32_t edc = ComputeEdc(std::span<const std::uint8_t>(sector.data(), 2064));
    EXPECT_EQ(sector[2064] | sector[2065] << 8 | sector[2066] << 16 |
                  static_cast<std::uint32_t>(sector[2067]) << 24,
              edc);
}

TEST(CdSector, TheLicenceSectorsOfTheFixtureImageVerify) {
    KESTRIN_REQUIRE_FIXTURE(path, "evoke_psxiso.bin");
    const Bytes image = ReadFile(path);
    // Its builder wrote the licence sectors whole but left filler in the fields of the others.
    for (std::size_t s = 0; s < 7; ++s)
        EXPECT_TRUE(SectorFieldsValid(SectorAt(image, s))) << s;
    EXPECT_FALSE(SectorFieldsValid(SectorAt(image, 16)));
}
