/*
 * Writes byte patterns to a file, opens it, and checks whether raw sectors are found, at which
 * byte they begin and where the data ends.
 */
#include <gtest/gtest.h>

#include "disc/game_target.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

TEST(GameTargetTest, ARawImageIsKnownByItsSectorsWhereverItsDataBegins) {
    // Four raw Mode 2 sectors of our own, placed after whatever a dump may hold before them.
    const Bytes sectors = RawImage(Filler(4 * 2048, 0x00));
    Bytes sound;
    // A generator with a fixed seed gives the same noise on every run. Bits 16 to 23 are taken
    // because the low bits of such a generator repeat after short periods.
    std::uint32_t noise = 7;
    for (std::size_t i = 0; i < 3 * 2352; ++i) {
        noise = noise * 1103515245u + 12345u;
        sound.push_back(static_cast<std::uint8_t>(noise >> 16));
    }
    // One sector less than the search window, so the first data sector is the last one looked at;
    // pastTheSearch is one sector longer and puts it just outside.
    const Bytes lastSearched(kRawDataSearchSectors * 2352 - 2352, 0x00);
    const Bytes pastTheSearch(kRawDataSearchSectors * 2352, 0x00);
    Bytes exe = Concat({Filler(2352, 0x00), sectors}); // sectors from its second on
    // The magic at byte 0 must win over the raw sectors that follow from byte 2352.
    std::copy_n("PS-X EXE", 8, exe.begin());
    struct Case {
        const char* what;
        Bytes bytes;
        bool raw;
        std::int64_t begin;
    };
    const Case cases[] = {
        // what                                 bytes                                  raw  begin
        {"data from byte 0", sectors, true, 0},
        {"after 3 sectors of sound", Concat({sound, sectors}), true, 3 * 2352},
        {"after a pregap of 150 zero sectors", Concat({Bytes(150 * 2352), sectors}), true,
         150 * 2352},
        {"one sector, after sound", Concat({sound, Bytes(sectors.begin(), sectors.begin() + 2352)}),
         true, 3 * 2352},
        {"in the last sector searched", Concat({lastSearched, sectors}), true,
         static_cast<std::int64_t>(lastSearched.size())},
        {"beyond the sectors searched", Concat({pastTheSearch, sectors}), false, 0},
        {"off the sector grid", Concat({Filler(100, 0x00), sectors}), false, 0},
        {"a lone sync pattern, not a sector",
         Concat({sound, Bytes(sectors.begin(), sectors.begin() + 16), sound}), false, 0},
        {"sectors inside an executable", exe, false, 0},
        {"sound alone", sound, false, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir / "game.bin", c.bytes);
        const GameTarget game = OpenGame(dir / "game.bin");
        EXPECT_EQ(game.rawSectors, c.raw) << c.what;
        // When no raw sectors are found, begin stays 0 even if some lie further on.
        EXPECT_EQ(game.begin, c.begin) << c.what;
        EXPECT_EQ(game.end, static_cast<std::int64_t>(c.bytes.size())) << c.what;
        EXPECT_FALSE(game.sheet) << c.what;
    }
}
