/*
 * Checks the EDC and ECC arithmetic of raw CD sectors, the patching of games inside 2352-byte
 * sector images, the PPF files made from a patch plan, and the recognition of a game's format,
 * region and boot executable. The patch tests place known patterns at known offsets in a temporary
 * file, run PreparePatches or ApplyPatches on it, and compare the file with a copy kept in memory.
 * Where a PPF is compared with a direct patch, the plan has to be prepared first, while the file
 * still holds the original bytes.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "check/game_check.h"
#include "disc/cd_sector.h"
#include "disc/game_info.h"
#include "disc/game_target.h"
#include "patch/patch_writer.h"
#include "patch/ppf.h"
#include "tests/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// A short Video CD made by vcdimager from an MPEG that ffmpeg makes: Mode 2 sectors of both
/// forms with their EDC and ECC written by a program other than ours.
std::string MakeVideoCd(const TempDir& dir) {
    const std::string mpeg = dir / "clip.mpg";
    // The && chain gives a nonzero status as soon as one step fails, and the caller then gets an
    // empty path. The cd is needed because the tools are given bare file names, which keeps the
    // clip and the image inside the temporary directory.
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

// 0x6EC2EDC4 is the well-known check value of this CRC for the nine ASCII digits, so a wrong
// polynomial or bit order shows at once. The empty input must give 0, which rules out a final
// inversion of a zero start.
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
        // Four zero bytes mean that a Form 2 sector carries no EDC. The flag tells the
        // recomputation so; filling one in would break the byte-for-byte comparison.
        const bool hadEdc = format == SectorFormat::Mode2Form2 &&
                            (copy[2348] | copy[2349] | copy[2350] | copy[2351]) != 0;
        form2WithEdc += hadEdc;
        // Form 1 user data ends at 24 + 2048 = 2072, Form 2 data at 24 + 2324 = 2348. The wipe
        // therefore clears 280 bytes of EDC and ECC in the first case and the 4 EDC bytes in the
        // second.
        const std::size_t fieldsFrom = format == SectorFormat::Mode2Form1 ? 2072 : 2348;
        std::fill(copy.begin() + static_cast<std::ptrdiff_t>(fieldsFrom), copy.end(), 0);
        RecomputeSectorFields(std::span<std::uint8_t, kRawSectorSize>(copy.data(), kRawSectorSize),
                              format, hadEdc);
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), sector.begin())) << "sector " << s;

        // One flipped byte of data must not verify.
        if (format == SectorFormat::Mode2Form1 || hadEdc) {
            // Byte 100 is user data in both forms. A Form 2 sector without an EDC is left out
            // because nothing in it could reveal the change.
            Bytes flipped(sector.begin(), sector.end());
            flipped[100] ^= 0x01;
            EXPECT_FALSE(SectorFieldsValid(SectorView(flipped.data(), kRawSectorSize))) << s;
        }
    }
    // Without these lower bounds, an image that lacked one kind of sector would pass without
    // testing it.
    EXPECT_GT(form1, 100u);
    EXPECT_GT(form2, 100u);
    EXPECT_GT(form2WithEdc, 100u);
}

TEST(CdSector, Mode1SectorsRoundTrip) {
    Bytes sector(kRawSectorSize, 0);
    // The sync pattern is 00, ten times FF, 00. The fill covers bytes 1 to 10, while bytes 0 and
    // 11 keep the zero they were created with.
    std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
    // The address is minute, second and frame in BCD, 00:02:16. Sector 0 is at 00:02:00, so this
    // is sector 16.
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
    // The top byte is widened to unsigned 32 bits before its shift; left as an int, a value of
    // 0x80 or more would reach the sign bit.
    EXPECT_EQ(sector[2064] | sector[2065] << 8 | sector[2066] << 16 |
                  static_cast<std::uint32_t>(sector[2067]) << 24,
              edc);
}

TEST(GameInfoTest, RegionTexts) {
    struct Case {
        const char* text;
        Region region;
        const char* name;
    };
    // Some texts have spaces inside a word, as in "Amer  ica" and "Euro pe", so RegionFromText has
    // to recognise an area in spite of the gaps; a plain search for the whole word would miss
    // these.
    const Case cases[] = {
        {"Sony Computer Entertainment Inc. for Japan area", Region::NtscJ, "NTSC-J"},
        // the Japanese licence names no area
        {"Sony Computer Entertainment Inc.", Region::NtscJ, "NTSC-J"},
        {"Sony Computer Entertainment Amer  ica", Region::NtscU, "NTSC-U"},
        {"Sony Computer Entertainment Inc. for Euro pe area", Region::Pal, "PAL"},
        {"YAREXE - v4 Jan 2023", Region::Unknown, "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RegionFromText(c.text), c.region) << c.text;
        EXPECT_EQ(RegionName(c.region), c.name);
    }
}

TEST(CdSector, TheLicenceSectorsOfTheFixtureImageVerify) {
    KESTRIN_REQUIRE_FIXTURE(path, "evoke_psxiso.bin");
    const Bytes image = ReadFile(path);
    // Its builder wrote the licence sectors whole but left filler in the fields of the others.
    for (std::size_t s = 0; s < 7; ++s)
        EXPECT_TRUE(SectorFieldsValid(SectorAt(image, s))) << s;
    // A sector that must fail shows that the verifier can say no; one that accepted everything
    // would pass the loop above.
    EXPECT_FALSE(SectorFieldsValid(SectorAt(image, 16)));
}

class RawImagePatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Twenty sectors of data with a Y-POS B occurrence in sector 5 and colour pattern B in
        // sector 9; image offsets are sector * 2352 + 24 + data offset.
        Bytes cooked(20 * 2048, 0x77);
        const Bytes yPosB = PatternBytes(SiteKind::YPosB);
        // In the cooked data the pattern starts at 5 * 2048 + 100 = 10340. Once RawImage has
        // wrapped each 2048-byte block in a sector, the same byte sits at 5 * 2352 + 24 + 100 =
        // 11884, which is yPosBAt.
        std::copy(yPosB.begin(), yPosB.end(), cooked.begin() + 5 * 2048 + 100);
        const Bytes colourB = PatternBytes(SiteKind::ColourB);
        std::copy(colourB.begin(), colourB.end(), cooked.begin() + 9 * 2048 + 500);
        original = RawImage(cooked);
        WriteFile(game, original);
    }
    const std::int64_t yPosBAt = 5 * 2352 + 24 + 100;
    const std::int64_t colourBAt = 9 * 2352 + 24 + 500;
    // Members are initialised in the order of their declaration, so dir must stay above game,
    // whose initialiser builds a path from it.
    TempDir dir;
    const std::string game = dir / "game.bin";
    Bytes original;
};

TEST_F(RawImagePatch, OnlyTouchedSectorsChangeAndAllStillVerify) {
    const PatchPlan plan =
        ApplyPatches(game,
                     MakeLists({{SiteKind::YPosB, {std::to_string(yPosBAt)}},
                                {SiteKind::ColourB, {std::to_string(colourBAt)}}}),
                     {TargetMode::Ntsc, "0", "0", true});
    EXPECT_TRUE(plan.rawImage);
    // One site in sector 5 and one in sector 9 make two sectors whose fields must be redone. The
    // loop below then requires that these two, and no others, differ from the original.
    EXPECT_EQ(plan.sectorsFixed, 2u);
    const Bytes patched = ReadFile(game);
    ASSERT_EQ(patched.size(), original.size());
    for (std::size_t s = 0; s < 20; ++s) {
        EXPECT_TRUE(SectorFieldsValid(SectorAt(patched, s))) << s;
        const bool same = std::equal(SectorAt(patched, s).begin(), SectorAt(patched, s).end(),
                                     SectorAt(original, s).begin());
        EXPECT_EQ(same, s != 5 && s != 9) << s;
    }
    // This kind's patch starts one byte after the site and is five bytes long. Its first and last
    // bytes carry the two Y values, both 0 here.
    EXPECT_EQ(Bytes(patched.begin() + yPosBAt + 1, patched.begin() + yPosBAt + 6),
              (Bytes{0x00, 0x00, 0x91, 0x24, 0x00}));
}

TEST_F(RawImagePatch, NoEdcLeavesTheFieldsAsTheyWere) {
    ApplyPatches(game, MakeLists({{SiteKind::YPosB, {std::to_string(yPosBAt)}}}),
                 {TargetMode::Pal, "48", "48", false});
    const Bytes patched = ReadFile(game);
    // With the last setting false the data changes but the stored EDC and ECC do not, so sector 5
    // stops verifying. Bytes 2072 to 2351 of the sector must equal the original ones.
    EXPECT_FALSE(SectorFieldsValid(SectorAt(patched, 5)));
    EXPECT_TRUE(std::equal(patched.begin() + 5 * 2352 + 2072, patched.begin() + 6 * 2352,
                           original.begin() + 5 * 2352 + 2072));
}

TEST_F(RawImagePatch, ASiteOutsideTheUserDataIsRefused) {
    struct Case {
        std::int64_t entry;
        const char* what;
    };
    // User data spans bytes 24 to 2071 of sector 3. The entry at 2070 starts inside it but runs
    // into the EDC after two bytes, so testing only the first byte of a site would let it through.
    const Case cases[] = {
        {3 * 2352 + 2, "in the sync"},
        {3 * 2352 + 14, "over the header and subheader"},
        {3 * 2352 + 2070, "over the EDC"},
        {3 * 2352 + 2300, "in the ECC"},
    };
    for (const auto& c : cases) {
        try {
            // A valid site is listed together with the bad one, so writing sites as they are
            // checked could leave the file half patched. Every site has to be checked before the
            // first write.
            ApplyPatches(game,
                         MakeLists({{SiteKind::YPosB, {std::to_string(yPosBAt)}},
                                    {SiteKind::YPosC, {std::to_string(c.entry)}}}),
                         {TargetMode::Pal, "48", "48", true});
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const SiteOutOfRangeError& e) {
            EXPECT_NE(std::string(e.what()).find("sector 3"), std::string::npos) << e.what();
        }
        EXPECT_EQ(ReadFile(game), original) << c.what << ": nothing may be written";
    }
}

TEST_F(RawImagePatch, ThePpfReproducesApplyByteForByte) {
    const OffsetLists lists = MakeLists({{SiteKind::YPosB, {std::to_string(yPosBAt)}},
                                         {SiteKind::ColourB, {std::to_string(colourBAt)}}});
    const PatchSettings settings{TargetMode::Pal, "21", "22", true};
    // The plan must be made while the file is still untouched: its changes hold the old bytes
    // beside the new ones, and the old ones become the undo data of the PPF.
    const PatchPlan plan = PreparePatches(game, lists, settings);
    EXPECT_EQ(ReadFile(game), original) << "preparing writes nothing";
    WritePpfFile(dir / "game.ppf", MakePpf(plan.changes, "Kestrin 2000 test"), {});
    const Bytes ppf = ReadFile(dir / "game.ppf");
    EXPECT_EQ(std::string(ppf.begin() + 6, ppf.begin() + 56),
              "Kestrin 2000 test" + std::string(33, ' '));
    EXPECT_EQ(ppf[56], 0x00) << "image type BIN";
    EXPECT_EQ(ppf[58], 0x01) << "undo data";

    ApplyPatches(game, lists, settings);
    const Bytes applied = ReadFile(game);
    // This holds only if the plan's changes include the recomputed EDC and ECC as well as the
    // patch bytes; otherwise sectors 5 and 9 would differ.
    EXPECT_EQ(ApplyPpf(original, ppf), applied);
    EXPECT_EQ(ApplyPpf(applied, ppf, true), original) << "the undo data restores the original";
}

// A Form 2 sector's EDC field may be zero, which means the sector has none: Apply keeps it
// zero, as it changes no byte nobody asked to change, and recomputes it only where there is one.
TEST(RawImageForm2, AZeroEdcStaysZeroAndAnEdcIsRecomputed) {
    const PatchSiteKind& yPosB = KindInfo(SiteKind::YPosB);
    const std::int64_t site = 1 * 2352 + 24 + 100; // in sector 1, which the cases make Form 2
    for (const bool hasEdc : {false, true}) {
        const std::string what = hasEdc ? "with an EDC" : "with a zero EDC";
        TempDir dir;
        Bytes image = RawImage(Filler(3 * 2048));
        const std::span<std::uint8_t, kRawSectorSize> sector(image.data() + 2352, kRawSectorSize);
        // The subheader is stored twice, in bytes 16 to 19 and 20 to 23, so the submode is at 18
        // and again at 22. Bit 0x20 marks Form 2.
        sector[18] = sector[22] = 0x20; // submode: Form 2
        const Bytes pattern = PatternBytes(SiteKind::YPosB);
        std::copy(pattern.begin(), pattern.end(), image.begin() + site);
        // Form 2 user data runs on to byte 2347: over what was Form 1's EDC and ECC.
        std::fill(image.begin() + 2352 + 2072, image.begin() + 2352 + 2348, 0x3C);
        std::fill(image.begin() + 2352 + 2348, image.begin() + 2 * 2352, 0x00);
        if (hasEdc)
            RecomputeSectorFields(sector, SectorFormat::Mode2Form2, true);
        ASSERT_EQ(ClassifySector(sector), SectorFormat::Mode2Form2);
        WriteFile(dir / "game.bin", image);

        const PatchPlan plan =
            ApplyPatches(dir / "game.bin", MakeLists({{SiteKind::YPosB, {std::to_string(site)}}}),
                         {TargetMode::Pal, "48", "48", true});
        // The touched sector is counted in both cases, even when its EDC stays zero.
        EXPECT_EQ(plan.sectorsFixed, 1u) << what;
        const Bytes after = ReadFile(dir / "game.bin");
        ASSERT_EQ(after.size(), image.size());
        const auto patchAt = site + yPosB.patchOffset;
        EXPECT_NE(Bytes(after.begin() + patchAt, after.begin() + patchAt + yPosB.patchLength),
                  Bytes(image.begin() + patchAt, image.begin() + patchAt + yPosB.patchLength))
            << what << ": the site is written";

        // What Apply may change: the patch's bytes, and the EDC only where the sector has one.
        Bytes expected = image;
        // The patch bytes are taken from the result itself, so the comparison does not judge their
        // values; it proves that nothing else changed apart from a recomputed EDC.
        std::copy(after.begin() + patchAt, after.begin() + patchAt + yPosB.patchLength,
                  expected.begin() + patchAt);
        if (hasEdc)
            RecomputeSectorFields(
                std::span<std::uint8_t, kRawSectorSize>(expected.data() + 2352, kRawSectorSize),
                SectorFormat::Mode2Form2, true);
        EXPECT_EQ(after, expected) << what;
        if (!hasEdc) {
            EXPECT_EQ(Bytes(after.begin() + 2352 + 2348, after.begin() + 2 * 2352), Bytes(4, 0x00))
                << "a zero EDC stays zero";
        }
        EXPECT_TRUE(SectorFieldsValid(SectorAt(after, 1))) << what;
    }
}

TEST(PpfFile, RecordsHoldOnlyChangedBytesInRunsOfAtMost255) {
    ByteChange change;
    change.offset = 0x1'0000'0010; // beyond 32 bits
    change.before.assign(600, 0x00);
    change.after = change.before;
    // Bytes 10 to 599 change, except 300. That leaves a run of 290 bytes from 10 and one of 299
    // bytes from 301. A record's length has to fit in one byte, so they split into 255 + 35 and
    // 255 + 44.
    for (std::size_t i = 10; i < 600; ++i)
        change.after[i] = 0xAA;
    change.after[300] = 0x00; // unchanged in the middle
    const Bytes ppf = MakePpf({change}, std::string(80, 'x'));
    ASSERT_GE(ppf.size(), 60u);
    EXPECT_EQ(std::string(ppf.begin() + 6, ppf.begin() + 56), std::string(50, 'x'));
    Bytes image(0x1'0000'0010 % 4096 + 1000, 0);
    // Read the records back.
    std::vector<std::pair<std::uint64_t, std::size_t>> records;
    // A record is an 8-byte little-endian offset, a length byte n, and then n new and n undo
    // bytes, so the next one starts 9 + 2n further on. The first, with n = 255, takes 519 bytes
    // and puts the second at 579.
    for (std::size_t at = 60; at < ppf.size();) {
        std::uint64_t offset = 0;
        for (int i = 0; i < 8; ++i)
            offset |= static_cast<std::uint64_t>(ppf[at + i]) << (8 * i);
        records.push_back({offset, ppf[at + 8]});
        at += 9 + 2 * ppf[at + 8];
    }
    const std::uint64_t base = 0x1'0000'0010;
    EXPECT_EQ(records,
              (std::vector<std::pair<std::uint64_t, std::size_t>>{
                  {base + 10, 255}, {base + 265, 35}, {base + 301, 255}, {base + 556, 44}}));
}

TEST_F(RawImagePatch, ThePpfOfAnExecutableHoldsTheSites) {
    // Outside a raw image an entry is a plain file offset: 100 bytes of filler put the pattern at
    // 100. This copy in memory stays unpatched, as the PPF has to be applied to the old bytes.
    Bytes exe = Concat({Filler(100), PatternBytes(SiteKind::YPosB), Filler(100)});
    WriteFile(dir / "main.exe", exe);
    const OffsetLists lists = MakeLists({{SiteKind::YPosB, {"100"}}});
    const PatchPlan plan =
        PreparePatches(dir / "main.exe", lists, {TargetMode::Pal, "48", "48", true});
    EXPECT_FALSE(plan.rawImage);
    const Bytes ppf = MakePpf(plan.changes, "x");
    ApplyPatches(dir / "main.exe", lists, {TargetMode::Pal, "48", "48", true});
    EXPECT_EQ(ApplyPpf(exe, ppf), ReadFile(dir / "main.exe"));
}

TEST(GameInfoTest, RealFiles) {
    KESTRIN_REQUIRE_FIXTURE(image, "evoke_psxiso.bin");
    const GameInfo info = InspectGame(image);
    EXPECT_EQ(info.kind, "raw CD image (2352-byte sectors)");
    EXPECT_EQ(info.sectorFormat, "Mode 2 (Form 1 data, XA)");
    EXPECT_EQ(info.bootExecutable, "MAIN.exe");
    EXPECT_EQ(info.exeRegion, Region::NtscJ);
    EXPECT_EQ(info.licenceRegion, Region::NtscU);
    // The two sources disagree on this disc: the executable says Japan, the licence sectors
    // America. The executable's region decides, and the conversion advice follows from it.
    EXPECT_EQ(EffectiveRegion(info), Region::NtscJ);
    EXPECT_EQ(DescribeGame(info).back(), "To convert it: --pal (NTSC to PAL)");

    KESTRIN_REQUIRE_FIXTURE(exe, "evoke_MAIN.EXE");
    EXPECT_EQ(InspectGame(exe).kind, "PS-X executable");
    EXPECT_EQ(InspectGame(exe).exeRegionText, "Sony Computer Entertainment Inc. for Japan area");
    KESTRIN_REQUIRE_FIXTURE(yarexe, "yarmico2_psx.exe");
    EXPECT_EQ(InspectGame(yarexe).exeRegion, Region::Unknown)
        << "a Net Yaroze header names no region";
}

// info and check tell a game's format through one test, so they agree on every file: an image
// whose last sector is cut short is still an image to both, with its boot executable found.
TEST(GameInfoTest, InfoAndCheckTellTheSameFormat) {
    if (!HaveTool("genisoimage"))
        GTEST_SKIP() << "genisoimage is needed; ./dev test installs it";
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "disc");
    WriteText(dir / "disc/SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n");
    Bytes exe(4096, 0);
    const std::string magic = "PS-X EXE";
    std::copy(magic.begin(), magic.end(), exe.begin());
    WriteFile(dir / "disc/MAIN.EXE", exe);
    const std::string command = "genisoimage -quiet -o '" + (dir / "whole.iso") + "' '" +
                                (dir / "disc") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes cooked = ReadFile(dir / "whole.iso");
    Bytes cut = cooked;
    cut.resize(cut.size() + 100); // a partial sector after the last whole one
    WriteFile(dir / "cut.iso", cut);
    WriteFile(dir / "game.bin", RawImage(cooked));
    WriteFile(dir / "MAIN.EXE", exe);
    // At 40000 bytes the text reaches beyond sector 16, where an ISO 9660 image has its volume
    // descriptor, in either sector size: that sector ends at 34816 or at 39984. The file must thus
    // be turned down for its content, not its length.
    WriteFile(dir / "notes.txt", Bytes(40000, 'x'));

    struct Case {
        const char* file;
        GameFormat format;
        const char* kind;
    } cases[] = {
        {"whole.iso", GameFormat::CookedImage, "ISO image (2048-byte sectors)"},
        {"cut.iso", GameFormat::CookedImage, "ISO image (2048-byte sectors)"},
        {"game.bin", GameFormat::RawImage, "raw CD image (2352-byte sectors)"},
        {"MAIN.EXE", GameFormat::Executable, "PS-X executable"},
        {"notes.txt", GameFormat::Unknown, "unknown (neither a PS-X executable nor a CD image)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const GameTarget game = OpenGame(dir / c.file);
        EXPECT_EQ(ProbeGameFormat(game), c.format);
        EXPECT_EQ(InspectGame(game).kind, c.kind);
        const GameCheck check(game);
        const bool image = c.format == GameFormat::CookedImage || c.format == GameFormat::RawImage;
        EXPECT_EQ(check.image(), image);
        EXPECT_EQ(check.bootFile(), image ? "MAIN.EXE" : "");
    }
}

TEST(GameInfoTest, AGeneratedPalDiscCookedAndRaw) {
    if (!HaveTool("genisoimage"))
        GTEST_SKIP() << "genisoimage is needed; ./dev test installs it";
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "disc/GAME");
    WriteText(dir / "disc/SYSTEM.CNF", "BOOT = cdrom:\\GAME\\SLES_123.45;1\r\nTCB = 4\r\n");
    Bytes exe(4096, 0);
    const std::string magic = "PS-X EXE";
    const std::string region = "Sony Computer Entertainment Inc. for Europe area";
    std::copy(magic.begin(), magic.end(), exe.begin());
    std::copy(region.begin(), region.end(), exe.begin() + 0x4C);
    WriteFile(dir / "disc/GAME/SLES_123.45", exe);
    const std::string command = "genisoimage -quiet -o '" + (dir / "game.iso") + "' '" +
                                (dir / "disc") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    Bytes cooked = ReadFile(dir / "game.iso");
    // A licence text in sector 4, as pressed discs carry.
    const std::string licence =
        "          Licensed  by          Sony Computer Entertainment Euro pe ";
    // ISO 9660 leaves the first 16 sectors to the system, so text written at 4 * 2048 = 8192
    // overwrites no file or directory.
    std::copy(licence.begin(), licence.end(), cooked.begin() + 4 * 2048);
    WriteFile(dir / "game.iso", cooked);
    WriteFile(dir / "game.bin", RawImage(cooked));

    for (const std::string& path : {dir / "game.iso", dir / "game.bin"}) {
        const GameInfo info = InspectGame(path);
        SCOPED_TRACE(path);
        EXPECT_EQ(info.bootExecutable, "GAME\\SLES_123.45");
        EXPECT_EQ(info.exeRegion, Region::Pal);
        EXPECT_EQ(info.licenceRegion, Region::Pal);
        EXPECT_EQ(DescribeGame(info).back(), "To convert it: --ntsc (PAL to NTSC)");
    }
    EXPECT_EQ(InspectGame(dir / "game.iso").kind, "ISO image (2048-byte sectors)");

    // Truncated: a clear error, never a crash.
    const Bytes raw = ReadFile(dir / "game.bin");
    // Sectors 0 to 17 remain, so the volume descriptor in sector 16 is still there while the boot
    // executable's data is cut off. The failure has to surface as an IoError that names the file.
    WriteFile(dir / "cut.bin", Bytes(raw.begin(), raw.begin() + 18 * 2352));
    try {
        InspectGame(dir / "cut.bin");
        FAIL() << "a truncated image was read";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("cut.bin"), std::string::npos) << e.what();
    }
}

TEST(GameInfoTest, GarbageIsUnknownNotACrash) {
    TempDir dir;
    WriteFile(dir / "noise.bin", Filler(70000, 0x5A));
    // A search from position 0 backwards can match only at the start, so the result 0 means that
    // the kind begins with "unknown", whatever explanation follows.
    EXPECT_EQ(InspectGame(dir / "noise.bin").kind.rfind("unknown", 0), 0u);
    WriteFile(dir / "empty.bin", {});
    EXPECT_EQ(InspectGame(dir / "empty.bin").kind.rfind("unknown", 0), 0u);
    // A path that cannot be read as a file is an error, unlike a readable file whose content is
    // not recognised.
    EXPECT_THROW(InspectGame(dir / "missing.bin"), IoError);
    EXPECT_THROW(InspectGame(dir.path().string()), IoError);
}
