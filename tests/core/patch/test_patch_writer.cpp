/*
 * Checks that offset lists and settings become exact byte changes in a game file, and that nothing
 * changes when a site is refused. Each entry is a decimal position, and the patch starts a fixed
 * distance after it that depends on the kind. The first tests work on a plain 4096-byte file that
 * is rewritten before each test. The last ones use raw images of 2352-byte sectors, where a patch
 * must stay inside the user data and the sector's check fields are renewed unless the settings
 * turn that off.
 */
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "disc/cd_sector.h"
#include "patch/patch_writer.h"
#include "tests/support/raw_image_patch.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

PatchSettings Settings(TargetMode mode, std::string y1 = "48", std::string y2 = "48") {
    return {mode, std::move(y1), std::move(y2), true};
}

// Gives each test its own folder and game file. The member dir must stay declared before game,
// since members are initialised in that order and game is built from dir.
class PatchWriter : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(game, original); }
    /// Only the bytes at [from, from + patch.size()) changed, to `patch`.
    void ExpectPatchedAt(std::size_t from, const Bytes& patch) {
        // Starts from the original bytes, not from the file's last state, so a second patch in the
        // same test passes only if it covers the whole range of the first.
        Bytes expected = original;
        std::copy(patch.begin(), patch.end(), expected.begin() + static_cast<std::ptrdiff_t>(from));
        EXPECT_EQ(ReadFile(game), expected);
    }
    TempDir dir;
    const std::string game = dir / "game.bin";
    const Bytes original = Filler(4096, 0x77);
};

} // namespace

TEST_F(PatchWriter, ColourPatternBFollowsTheTargetMode) {
    // Entry 1000 plus this kind's offset of 2 gives 1002. The first patch byte is 00 for NTSC and
    // 01 for PAL. "x" and "y" are not numbers, yet they pass because no Y-POS site uses them.
    ApplyPatches(game, MakeLists({{SiteKind::ColourB, {"1000"}}}),
                 Settings(TargetMode::Ntsc, "x", "y"));
    ExpectPatchedAt(1002, {0x00, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00});
    ApplyPatches(game, MakeLists({{SiteKind::ColourB, {"1000"}}}), Settings(TargetMode::Pal));
    ExpectPatchedAt(1002, {0x01, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00});
}

TEST_F(PatchWriter, EachKindAtItsOwnPatchOffset) {
    struct Case {
        SiteKind kind;
        std::size_t at;
        Bytes patch;
    };
    // From entry 500 the patch starts 1 byte on for Y-POS B, 8 for Y-POS A and C, and 54 for
    // colour pattern A. The default "48" is 0x30, the first and last byte of the Y-POS patches.
    const Case cases[] = {
        {SiteKind::YPosB, 501, {0x30, 0x00, 0x91, 0x24, 0x30}},
        {SiteKind::YPosA, 508, {0x30, 0x00, 0x90, 0x24, 0x30}},
        {SiteKind::YPosC, 508, {0x30, 0x00, 0x91, 0x24, 0x30}},
        {SiteKind::ColourA, 554, {0x01, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        // The kinds write to different ranges, so the previous patch must be undone first.
        WriteFile(game, original);
        const auto sites =
            ApplyPatches(game, MakeLists({{c.kind, {"500"}}}), Settings(TargetMode::Pal)).sites;
        ASSERT_EQ(sites.size(), 1u);
        EXPECT_EQ(sites[0].position, static_cast<std::int64_t>(c.at));
        ExpectPatchedAt(c.at, c.patch);
    }
}

// Just the low byte is kept: 256 (0x100) gives 00, -1 gives FF and 300 (0x12C) gives 2C.
TEST_F(PatchWriter, YValuesAreCutToEightBits) {
    ApplyPatches(game, MakeLists({{SiteKind::YPosB, {"500"}}}),
                 Settings(TargetMode::Ntsc, "256", "-1"));
    ExpectPatchedAt(501, {0x00, 0x00, 0x91, 0x24, 0xFF});
    ApplyPatches(game, MakeLists({{SiteKind::YPosB, {"500"}}}),
                 Settings(TargetMode::Ntsc, "+300", "21"));
    ExpectPatchedAt(501, {0x2C, 0x00, 0x91, 0x24, 0x15});
}

TEST_F(PatchWriter, YPosBAndCWithoutYPosAGetTheTypedValues) {
    // Y-POS C twice: written twice, same bytes.
    const OffsetLists lists =
        MakeLists({{SiteKind::YPosB, {"100"}}, {SiteKind::YPosC, {"2000", "2000"}}});
    // 21 and 22 are 0x15 and 0x16. Duplicates are not merged, hence three sites: one at 100 + 1
    // and two at 2000 + 8.
    const auto sites = ApplyPatches(game, lists, Settings(TargetMode::Pal, "21", "22")).sites;
    EXPECT_EQ(sites.size(), 3u);
    Bytes expected = original;
    const Bytes patch = {0x15, 0x00, 0x91, 0x24, 0x16};
    std::copy(patch.begin(), patch.end(), expected.begin() + 101);
    std::copy(patch.begin(), patch.end(), expected.begin() + 2008);
    EXPECT_EQ(ReadFile(game), expected);
}

TEST_F(PatchWriter, SitesComeInCatalogueOrder) {
    const OffsetLists lists = MakeLists(
        {{SiteKind::YPosC, {"10"}}, {SiteKind::ColourB, {"20"}}, {SiteKind::YPosB, {"30", "5"}}});
    std::vector<SiteKind> kinds;
    std::vector<std::string> entries;
    // Kinds come out in catalogue order however the lists were given, but entries of one kind keep
    // their own order: 30 stays ahead of 5.
    for (const auto& site : PlanPatches(lists, Settings(TargetMode::Pal), 4096, "game.bin")) {
        kinds.push_back(site.kind);
        entries.push_back(site.entry);
    }
    EXPECT_EQ(kinds, (std::vector<SiteKind>{SiteKind::ColourB, SiteKind::YPosB, SiteKind::YPosB,
                                            SiteKind::YPosC}));
    EXPECT_EQ(entries, (std::vector<std::string>{"20", "30", "5", "10"}));
}

TEST_F(PatchWriter, LettersInTheYValuesMatterOnlyWithYPosSites) {
    ApplyPatches(game, MakeLists({{SiteKind::ColourA, {"100"}}}),
                 Settings(TargetMode::Pal, "abc", ""));
    ExpectPatchedAt(154, {0x01, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00});
}

struct RefusalCase {
    const char* what;
    OffsetLists lists;
    PatchSettings settings;
    std::string message;
};

// Where a list mixes a valid site with a bad one, the valid one comes first, so checking and
// writing site by site would leave its patch in the file. The whole plan must be accepted before
// the first byte is written.
TEST_F(PatchWriter, RefusalsWriteNothing) {
    OffsetLists colourThenYPos = MakeLists({{SiteKind::ColourB, {"100"}}});
    colourThenYPos[1].Add("200");
    OffsetLists goodThenBad = MakeLists({{SiteKind::ColourB, {"100", "12x"}}});
    OffsetLists goodThenPastEnd = MakeLists({{SiteKind::YPosB, {"100", "4091"}}});
    // The reported range is that of the patch, not of the entry. 4091 + 1 = 4092, and five bytes
    // from there end at 4096, one past the last index. For -60, adding 54 gives -6, and eight
    // bytes from there end at 1.
    const RefusalCase cases[] = {
        {"letters in Edit1 with a Y-POS A site", colourThenYPos, Settings(TargetMode::Pal, "abc"),
         "'abc' is not a valid integer value"},
        {"an entry that is not a number", goodThenBad, Settings(TargetMode::Pal),
         "'12x' is not a valid integer value"},
        {"an empty entry", MakeLists({{SiteKind::YPosC, {""}}}), Settings(TargetMode::Pal),
         "'' is not a valid integer value"},
        {"an entry beyond 32 bits", MakeLists({{SiteKind::YPosC, {"2147483648"}}}),
         Settings(TargetMode::Pal), "'2147483648' is not a valid integer value"},
        {"a patch reaching past the end", goodThenPastEnd, Settings(TargetMode::Pal),
         "The Y-POS B site 4091 lies outside \"game.bin\" (4096 bytes): its patch would cover "
         "bytes 4092 to 4096. Nothing was written."},
        {"a negative position", MakeLists({{SiteKind::ColourA, {"-60"}}}),
         Settings(TargetMode::Pal),
         "The colour pattern A site -60 lies outside \"game.bin\" (4096 bytes): its patch would "
         "cover bytes -6 to 1. Nothing was written."},
    };
    for (const auto& c : cases) {
        try {
            ApplyPatches(game, c.lists, c.settings);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
        EXPECT_EQ(ReadFile(game), original) << c.what;
    }
    // The last site that fits exactly is written.
    ApplyPatches(game, MakeLists({{SiteKind::YPosB, {"4090"}}}), Settings(TargetMode::Pal));
    ExpectPatchedAt(4091, {0x30, 0x00, 0x91, 0x24, 0x30});
}

TEST_F(PatchWriter, NoSiteLeavesTheFileAlone) {
    // With no sites the game file is not needed, so a missing path is no error here, unlike in the
    // next test.
    EXPECT_TRUE(ApplyPatches(dir / "not-even-there.bin", OffsetLists{}, Settings(TargetMode::Pal))
                    .sites.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "not-even-there.bin"));
}

TEST_F(PatchWriter, AMissingOrReadOnlyGameGivesAClearError) {
    ExpectIoError(
        [&] {
            ApplyPatches(dir / "gone.bin", MakeLists({{SiteKind::ColourB, {"1"}}}),
                         Settings(TargetMode::Pal));
        },
        dir / "gone.bin", ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.bin")) << "the game file is never created";

    ScratchMount disk;
    if (!disk.Ok())
        GTEST_SKIP() << "this test may not mount a file system";
    WriteFile(disk / "cd.bin", original);
    ASSERT_TRUE(disk.MakeReadOnly());
    EXPECT_THROW(ApplyPatches(disk / "cd.bin", MakeLists({{SiteKind::ColourB, {"1"}}}),
                              Settings(TargetMode::Pal)),
                 IoError);
    EXPECT_EQ(ReadFile(disk / "cd.bin"), original);
}

TEST(PatchWriterText, DescribeSite) {
    PlannedSite site{SiteKind::YPosB, "500", 501,
                     MakePatch(SiteKind::YPosB, TargetMode::Pal, 48, 48)};
    EXPECT_EQ(DescribeSite(site), "Y-POS B 500: 30 00 91 24 30 at 501");
}

TEST(StrToIntTest, DecimalThirtyTwoBitWithAnOptionalSign) {
    // The limit depends on the sign: 2147483648 is refused as a positive number but accepted after
    // a minus.
    const std::pair<const char*, std::int32_t> good[] = {
        {"0", 0},
        {"48", 48},
        {"-1", -1},
        {"+300", 300},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& [text, value] : good)
        EXPECT_EQ(StrToInt(text), value) << text;
    // One sign at most, then digits only. The last text exceeds 64 bits too, so checking the range
    // after adding up in a wider integer would not be enough.
    for (const char* text : {"", "+", "-", "--5", "+-5", " 5", "5 ", "12x", "0x10", "1e3",
                             "2147483648", "-2147483649", "99999999999999999999999"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "'" << text << "' was taken";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

TEST_F(RawImagePatch, OnlyTouchedSectorsChangeAndAllStillVerify) {
    const PatchPlan plan =
        ApplyPatches(game,
                     MakeLists({{SiteKind::YPosB, {std::to_string(yPosBAt)}},
                                {SiteKind::ColourB, {std::to_string(colourBAt)}}}),
                     {TargetMode::Ntsc, "0", "0", true});
    EXPECT_TRUE(plan.rawImage);
    EXPECT_EQ(plan.sectorsFixed, 2u);
    const Bytes patched = ReadFile(game);
    ASSERT_EQ(patched.size(), original.size());
    // The two sites lie in sectors 5 and 9, counted from 0. Those must differ from the original
    // and still have matching check fields; the other 18 must be the same byte for byte.
    for (std::size_t s = 0; s < 20; ++s) {
        EXPECT_TRUE(SectorFieldsValid(SectorAt(patched, s))) << s;
        const bool same = std::equal(SectorAt(patched, s).begin(), SectorAt(patched, s).end(),
                                     SectorAt(original, s).begin());
        EXPECT_EQ(same, s != 5 && s != 9) << s;
    }
    EXPECT_EQ(Bytes(patched.begin() + yPosBAt + 1, patched.begin() + yPosBAt + 6),
              (Bytes{0x00, 0x00, 0x91, 0x24, 0x00}));
}

TEST_F(RawImagePatch, NoEdcLeavesTheFieldsAsTheyWere) {
    ApplyPatches(game, MakeLists({{SiteKind::YPosB, {std::to_string(yPosBAt)}}}),
                 {TargetMode::Pal, "48", "48", false});
    const Bytes patched = ReadFile(game);
    EXPECT_FALSE(SectorFieldsValid(SectorAt(patched, 5)));
    // In a Form 1 sector the EDC starts at 2072 (12 sync, 4 header, 8 subheader, 2048 data) and
    // the ECC runs on to the end. These 280 bytes stay as they were, so they no longer match the
    // patched data.
    EXPECT_TRUE(std::equal(patched.begin() + 5 * 2352 + 2072, patched.begin() + 6 * 2352,
                           original.begin() + 5 * 2352 + 2072));
}

TEST_F(RawImagePatch, ASiteOutsideTheUserDataIsRefused) {
    struct Case {
        std::int64_t entry;
        const char* what;
    };
    // A Y-POS C patch covers 5 bytes, starting 8 after the entry, while user data covers bytes 24
    // to 2071 of a sector. Entry +2 gives bytes 10 to 14; +14 gives 22 to 26, of which two are
    // still subheader; +2070 gives 2078 to 2082.
    const Case cases[] = {
        {3 * 2352 + 2, "in the sync"},
        {3 * 2352 + 14, "over the header and subheader"},
        {3 * 2352 + 2070, "over the EDC"},
        {3 * 2352 + 2300, "in the ECC"},
    };
    for (const auto& c : cases) {
        try {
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

// A Form 2 sector's EDC field may be zero, which means the sector has none: Apply keeps it
// zero, as it changes no byte nobody asked to change, and recomputes it only where there is one.
TEST(RawImageForm2, AZeroEdcStaysZeroAndAnEdcIsRecomputed) {
    const PatchSiteKind& yPosB = KindInfo(SiteKind::YPosB);
    // Sector 1 starts at 2352; 24 bytes of sync, header and subheader and 100 of user data follow,
    // which gives 2476.
    const std::int64_t site = 1 * 2352 + 24 + 100; // in sector 1, which the cases make Form 2
    for (const bool hasEdc : {false, true}) {
        const std::string what = hasEdc ? "with an EDC" : "with a zero EDC";
        TempDir dir;
        Bytes image = RawImage(Filler(3 * 2048));
        const std::span<std::uint8_t, kRawSectorSize> sector(image.data() + 2352, kRawSectorSize);
        // The subheader is stored twice, at 16 to 19 and 20 to 23, so both copies of the submode
        // byte are set. The span is a view, so this changes image itself.
        sector[18] = sector[22] = 0x20; // submode: Form 2
        const Bytes pattern = PatternBytes(SiteKind::YPosB);
        std::copy(pattern.begin(), pattern.end(), image.begin() + site);
        // Form 2 user data runs on to byte 2347: over what was Form 1's EDC and ECC.
        std::fill(image.begin() + 2352 + 2072, image.begin() + 2352 + 2348, 0x3C);
        // Bytes 2348 to 2351 are the Form 2 EDC, zero at first in both cases. It may be computed
        // only once the pattern and user data are in place, since it depends on them.
        std::fill(image.begin() + 2352 + 2348, image.begin() + 2 * 2352, 0x00);
        if (hasEdc)
            RecomputeSectorFields(sector, SectorFormat::Mode2Form2, true);
        ASSERT_EQ(ClassifySector(sector), SectorFormat::Mode2Form2);
        WriteFile(dir / "game.bin", image);

        const PatchPlan plan =
            ApplyPatches(dir / "game.bin", MakeLists({{SiteKind::YPosB, {std::to_string(site)}}}),
                         {TargetMode::Pal, "48", "48", true});
        // The sector is counted even when its zero EDC was left alone.
        EXPECT_EQ(plan.sectorsFixed, 1u) << what;
        const Bytes after = ReadFile(dir / "game.bin");
        ASSERT_EQ(after.size(), image.size());
        const auto patchAt = site + yPosB.patchOffset;
        EXPECT_NE(Bytes(after.begin() + patchAt, after.begin() + patchAt + yPosB.patchLength),
                  Bytes(image.begin() + patchAt, image.begin() + patchAt + yPosB.patchLength))
            << what << ": the site is written";

        // What Apply may change: the patch's bytes, and the EDC only where the sector has one.
        Bytes expected = image;
        // The patch bytes are taken from the result itself, so the comparison below is about the
        // other bytes; it would not notice a wrong patch value.
        std::copy(after.begin() + patchAt, after.begin() + patchAt + yPosB.patchLength,
                  expected.begin() + patchAt);
        // Must follow the copy, because the EDC has to match the patched data.
        if (hasEdc)
            RecomputeSectorFields(
                std::span<std::uint8_t, kRawSectorSize>(expected.data() + 2352, kRawSectorSize),
                SectorFormat::Mode2Form2, true);
        EXPECT_EQ(after, expected) << what;
        if (!hasEdc) {
            EXPECT_EQ(Bytes(after.begin() + 2352 + 2348, after.begin() + 2 * 2352), Bytes(4, 0x00))
                << "a zero EDC stays zero";
        }
        // Holds in both cases, as a zero EDC counts as valid in Form 2.
        EXPECT_TRUE(SectorFieldsValid(SectorAt(after, 1))) << what;
    }
}
