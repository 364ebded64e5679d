/*
 * Checks what is reported about a game file: its format, boot executable, regions and the
 * conversion suggested for it. Region texts are tested alone first, then files from the fixtures,
 * then small discs that genisoimage builds in a temporary directory. The built discs are tested
 * both as cooked 2048-byte images and as raw 2352-byte ones made from them by RawImage, so the
 * same contents must give the same answers in both layouts. The last cases feed in noise, an empty
 * file, a missing file and a directory.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "check/game_check.h"
#include "disc/game_info.h"
#include "disc/game_target.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

TEST(GameInfoTest, RegionTexts) {
    struct Case {
        const char* text;
        Region region;
        const char* name;
    };
    // Two of these texts have spaces in the middle of the area name, as in "Amer  ica" and "Euro
    // pe", and must still match.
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

TEST(GameInfoTest, RealFiles) {
    KESTRIN_REQUIRE_FIXTURE(image, "evoke_psxiso.bin");
    const GameInfo info = InspectGame(image);
    EXPECT_EQ(info.kind, "raw CD image (2352-byte sectors)");
    EXPECT_EQ(info.sectorFormat, "Mode 2 (Form 1 data, XA)");
    EXPECT_EQ(info.bootExecutable, "MAIN.exe");
    EXPECT_EQ(info.exeRegion, Region::NtscJ);
    EXPECT_EQ(info.licenceRegion, Region::NtscU);
    // The two regions of this disc differ, and the one from the executable wins over the one from
    // the licence.
    EXPECT_EQ(EffectiveRegion(info), Region::NtscJ);
    // The suggestion is the last line of the description, and follows the effective region: NTSC-J
    // here, so the offer is PAL.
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
    // The magic at byte 0 is the only content; the zeros after it leave the executable without a
    // region text.
    Bytes exe(4096, 0);
    const std::string magic = "PS-X EXE";
    std::copy(magic.begin(), magic.end(), exe.begin());
    WriteFile(dir / "disc/MAIN.EXE", exe);
    const std::string command = "genisoimage -quiet -o '" + (dir / "whole.iso") + "' '" +
                                (dir / "disc") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes cooked = ReadFile(dir / "whole.iso");
    Bytes cut = cooked;
    // 100 bytes are less than a 2048-byte sector, so the size is no longer a whole number of
    // sectors.
    cut.resize(cut.size() + 100); // a partial sector after the last whole one
    WriteFile(dir / "cut.iso", cut);
    WriteFile(dir / "game.bin", RawImage(cooked));
    WriteFile(dir / "MAIN.EXE", exe);
    // 40000 bytes reach past sector 16 in either layout (17 * 2352 = 39984), so the length alone
    // does not rule out an image.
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
        // One opened target serves the probe, the inspection and the check, so a disagreement
        // can't come from opening the file differently.
        const GameTarget game = OpenGame(dir / c.file);
        EXPECT_EQ(ProbeGameFormat(game), c.format);
        EXPECT_EQ(InspectGame(game).kind, c.kind);
        const GameCheck check(game);
        const bool image = c.format == GameFormat::CookedImage || c.format == GameFormat::RawImage;
        EXPECT_EQ(check.image(), image);
        // A bare executable has no boot file to look up, so its name is expected empty, as for an
        // unknown file.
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
    // 0x4C is where a PS-X executable's header holds its region text.
    std::copy(region.begin(), region.end(), exe.begin() + 0x4C);
    WriteFile(dir / "disc/GAME/SLES_123.45", exe);
    const std::string command = "genisoimage -quiet -o '" + (dir / "game.iso") + "' '" +
                                (dir / "disc") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    Bytes cooked = ReadFile(dir / "game.iso");
    // A licence text in sector 4, as pressed discs carry.
    const std::string licence =
        "          Licensed  by          Sony Computer Entertainment Euro pe ";
    // Sector 4 begins at byte 8192 of a cooked image. ISO 9660 leaves sectors 0 to 15 to the
    // system, so the text overwrites nothing of the file system.
    std::copy(licence.begin(), licence.end(), cooked.begin() + 4 * 2048);
    WriteFile(dir / "game.iso", cooked);
    // The raw image is made after the licence is written in, so that both files carry it.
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
    // 18 sectors keep the volume descriptor in sector 16 but not the directories, which come after
    // the descriptors, so reading fails only once the file has been taken for an image.
    WriteFile(dir / "cut.bin", Bytes(raw.begin(), raw.begin() + 18 * 2352));
    try {
        InspectGame(dir / "cut.bin");
        FAIL() << "a truncated image was read";
    } catch (const IoError& e) {
        // The message must name the file that could not be read.
        EXPECT_NE(std::string(e.what()).find("cut.bin"), std::string::npos) << e.what();
    }
}

TEST(GameInfoTest, GarbageIsUnknownNotACrash) {
    TempDir dir;
    WriteFile(dir / "noise.bin", Filler(70000, 0x5A));
    // rfind with position 0 matches only at the start, so this asks whether the text begins with
    // "unknown".
    EXPECT_EQ(InspectGame(dir / "noise.bin").kind.rfind("unknown", 0), 0u);
    WriteFile(dir / "empty.bin", {});
    // An empty file can be opened, so it is unknown; a path that can't be read as a file throws
    // instead.
    EXPECT_EQ(InspectGame(dir / "empty.bin").kind.rfind("unknown", 0), 0u);
    EXPECT_THROW(InspectGame(dir / "missing.bin"), IoError);
    EXPECT_THROW(InspectGame(dir.path().string()), IoError);
}
