// Centring the converted picture: values found by running the converted start, on games whose
// picture is known by construction and on real games.
#include <gtest/gtest.h>

#include "check/centring.h"
#include "tests/support/emu_programs.h"
#include "tests/support/game_sites.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// The converted start with these values, checked again from scratch.
Placement PlacedWith(GameCheck& game, TargetMode mode, std::int32_t y1, std::int32_t y2) {
    const DisplayReport report = game.RunConverted(mode, y1, y2, emu::RunLimits{});
    EXPECT_EQ(report.outcome, CheckOutcome::DisplaySet) << report.reason;
    EXPECT_TRUE(report.display.has_value());
    EXPECT_EQ(report.display->pal(), mode == TargetMode::Pal);
    return PlaceDisplay(*report.display);
}

} // namespace

TEST(Centring, ValuesPutEachBuiltPictureOnTheStandardsMiddleLine) {
    struct Case {
        const char* program;
        TargetMode mode;
        std::int32_t y1, y2;
        std::uint32_t first, last;
    };
    // Y1 moves the PAL branch (own value 19, plus 24 lines), Y2 the NTSC one (own value 16);
    // the other keeps the game's own value. PAL's middle line is 163, NTSC's 136.
    const Case cases[] = {
        {"ntsc_240", TargetMode::Pal, 19, 16, 43, 283},
        {"ntsc_224", TargetMode::Pal, 27, 16, 51, 275},
        {"ntsc_256", TargetMode::Pal, 11, 16, 35, 291},
        {"ntsc_240", TargetMode::Ntsc, 19, 16, 16, 256},
        {"ntsc_224", TargetMode::Ntsc, 19, 24, 24, 248},
        {"ntsc_256", TargetMode::Ntsc, 19, 8, 8, 264},
        {"pal_256", TargetMode::Ntsc, 19, 8, 8, 264},
        {"pal_256", TargetMode::Pal, 11, 16, 35, 291},
        // The game keeps a Y of its own, which the centre allows for.
        {"own_y", TargetMode::Pal, 11, 16, 43, 283},
        {"own_y", TargetMode::Ntsc, 19, 8, 16, 256},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir / (std::string(c.program) + ".exe");
        WriteFile(path, MakePsxExe(ReadFile(std::string(KESTRIN_MIPS_DIR) + "/centring_" +
                                            c.program + ".bin")));
        GameCheck game(path);
        const std::vector<SiteHit> sites = SitesOf(game);
        ASSERT_EQ(sites.size(), 2u) << c.program << ": the colour pattern B and Y-POS A sites";
        const Centring centring = FindCentring(game, sites, c.mode, emu::RunLimits{});
        const std::string what =
            std::string(c.program) + (c.mode == TargetMode::Pal ? " to PAL" : " to NTSC");
        ASSERT_TRUE(centring.found) << what << ": " << centring.note;
        EXPECT_EQ(centring.source, CentringSource::Run) << what;
        EXPECT_EQ(centring.y1, c.y1) << what;
        EXPECT_EQ(centring.y2, c.y2) << what;
        ASSERT_TRUE(centring.display.has_value()) << what;
        EXPECT_EQ(centring.display->firstLine(), c.first) << what;
        EXPECT_EQ(centring.display->lastLine(), c.last) << what;
        EXPECT_EQ(PlacedWith(game, c.mode, centring.y1, centring.y2).offsetFromCentre, 0) << what;
    }
}

TEST(Centring, AValueBeyondWhatAYValueReachesIsClampedAndSaid) {
    // The game's own Y of 100 puts even Y2 = 0 84 lines low on NTSC.
    TempDir dir;
    const std::string path = dir / "far.exe";
    WriteFile(path, MakePsxExe(ReadFile(std::string(KESTRIN_MIPS_DIR) + "/centring_far_y.bin")));
    GameCheck game(path);
    const Centring centring = FindCentring(game, SitesOf(game), TargetMode::Ntsc, emu::RunLimits{});
    ASSERT_TRUE(centring.found) << centring.note;
    EXPECT_EQ(centring.y2, 0);
    EXPECT_NE(centring.note.find("0 to 255"), std::string::npos) << centring.note;
    EXPECT_EQ(centring.display->firstLine(), 100u);
}

// Two games at the edges of the rule: one whose own Y1 (250) leaves no room above it, so the
// probe steps down; one whose library cuts the top of a picture placed above line 50, so a
// value that shows more lines need not be one that centres the picture.
TEST(Centring, TheEdgesOfTheProbeAndOfALibrarysCutAreCentred) {
    struct Case {
        const char* program;
        std::int32_t y1, y2;
        std::uint32_t first, last;
    } cases[] = {
        // Own values 250/240 put the picture at 49..289, 6 lines low.
        {"own_y1_high", 244, 240, 43, 283},
        // 43..283 would be centred, but the library starts it at line 50: the centred picture
        // keeps 229 of its lines, the one line low that the middle's rounding allows.
        {"cut_top", 15, 16, 50, 279},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir / (std::string(c.program) + ".exe");
        WriteFile(path, MakePsxExe(ReadFile(std::string(KESTRIN_MIPS_DIR) + "/centring_" +
                                            c.program + ".bin")));
        GameCheck game(path);
        const std::vector<SiteHit> sites = SitesOf(game);
        ASSERT_EQ(sites.size(), 2u) << c.program;
        const Centring centring = FindCentring(game, sites, TargetMode::Pal, emu::RunLimits{});
        ASSERT_TRUE(centring.found) << c.program << ": " << centring.note;
        EXPECT_EQ(centring.source, CentringSource::Run) << c.program;
        EXPECT_EQ(centring.y1, c.y1) << c.program;
        EXPECT_EQ(centring.y2, c.y2) << c.program;
        EXPECT_TRUE(centring.note.empty()) << c.program << ": " << centring.note;
        ASSERT_TRUE(centring.display.has_value()) << c.program;
        EXPECT_EQ(centring.display->firstLine(), c.first) << c.program;
        EXPECT_EQ(centring.display->lastLine(), c.last) << c.program;
        EXPECT_LE(
            std::abs(PlacedWith(game, TargetMode::Pal, centring.y1, centring.y2).offsetFromCentre),
            1)
            << c.program;
    }
}

TEST(Centring, WithSeveralYPosSitesTheOneThatSetsTheDisplayDecides) {
    TempDir dir;
    const std::string path = dir / "two.exe";
    WriteFile(path,
              MakePsxExe(ReadFile(std::string(KESTRIN_MIPS_DIR) + "/centring_two_sites.bin")));
    GameCheck game(path);
    const std::vector<SiteHit> sites = SitesOf(game);
    std::vector<std::int64_t> yPos;
    for (const SiteHit& site : sites)
        if (site.kind == SiteKind::YPosA)
            yPos.push_back(site.offset);
    ASSERT_EQ(yPos.size(), 2u);
    // The routine the game calls comes first; the spare one's own values (0x30, 0x08) differ.
    const Centring centring = FindCentring(game, sites, TargetMode::Pal, emu::RunLimits{});
    ASSERT_TRUE(centring.found) << centring.note;
    EXPECT_EQ(centring.y1, 19);
    EXPECT_EQ(centring.y2, 16);
    EXPECT_EQ(centring.display->firstLine(), 43u);
    EXPECT_NE(centring.note.find("Y-POS A site at " + std::to_string(yPos[0]) +
                                 ", which the run shows setting the display"),
              std::string::npos)
        << centring.note;
}

TEST(Centring, WithoutAConclusiveRunTheGamesOwnValuesStandIn) {
    // A budget too small for any start to settle.
    TempDir dir;
    const std::string path = dir / "game.exe";
    WriteFile(path, MakePsxExe(ReadFile(std::string(KESTRIN_MIPS_DIR) + "/centring_ntsc_240.bin")));
    GameCheck game(path);
    emu::RunLimits tiny;
    tiny.instructionBudget = 1000;
    const Centring centring = FindCentring(game, SitesOf(game), TargetMode::Pal, tiny);
    ASSERT_TRUE(centring.found);
    EXPECT_EQ(centring.source, CentringSource::GameValues);
    EXPECT_EQ(centring.y1, 0x13);
    EXPECT_EQ(centring.y2, 0x10);
    EXPECT_FALSE(centring.display.has_value());
    EXPECT_NE(DescribeCentring(centring).find("the game's own values"), std::string::npos);

    // A game without a Y-POS site has no values at all.
    const Centring none = FindCentring(game, {{SiteKind::ColourB, 0}}, TargetMode::Pal, tiny);
    EXPECT_FALSE(none.found);
    EXPECT_NE(DescribeCentring(none).find("cannot be changed"), std::string::npos);
    // One reason, given once.
    EXPECT_EQ(DescribeCentring(none),
              "The picture's position cannot be changed: the game has no Y-POS site.");
}

TEST(Centring, RealGamesAreCentredWithinALineWhenCheckedAgain) {
    struct Case {
        const char* fixture;
        TargetMode mode;
    };
    const Case cases[] = {
        {"evoke_psxiso.bin", TargetMode::Pal},     {"wch376s_main.ps-exe", TargetMode::Pal},
        {"yarmico2_psx.exe", TargetMode::Pal},     {"evoke_psxiso.bin", TargetMode::Ntsc},
        {"wch376s_main.ps-exe", TargetMode::Ntsc},
    };
    for (const Case& c : cases) {
        KESTRIN_REQUIRE_FIXTURE(path, c.fixture);
        GameCheck game(path);
        const Centring centring = FindCentring(game, SitesOf(game), c.mode, emu::RunLimits{});
        ASSERT_TRUE(centring.found) << c.fixture << ": " << centring.note;
        EXPECT_EQ(centring.source, CentringSource::Run) << c.fixture;
        const Placement placed = PlacedWith(game, c.mode, centring.y1, centring.y2);
        EXPECT_LE(std::abs(placed.offsetFromCentre), 1) << c.fixture;
        EXPECT_EQ(placed.lines, 240) << c.fixture;
    }
}
