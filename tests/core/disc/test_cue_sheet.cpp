/*
 * Parses two cue sheets given as text and checks the file, byte range and kind of their tracks.
 */
#include <gtest/gtest.h>

#include "disc/cue_sheet.h"

using namespace kestrin;

TEST(CueSheetParser, PlacesTracksInTheirFiles) {
    const CueSheet sheet = ParseCueSheet(
        "\xEF\xBB\xBFREM GENRE Game\r\nCATALOG 0000000000000\r\nPERFORMER \"Someone\"\r\n"
        "TITLE \"A Game\"\r\nFILE game.bin BINARY\r\n  TRACK 01 MODE2/2352\r\n"
        "    ISRC ABCDE1234567\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
        "    PREGAP 00:02:00\r\n    INDEX 00 00:01:00\r\n    INDEX 01 00:03:00\r\n"
        "  TRACK 03 AUDIO\r\n    INDEX 01 00:04:00\r\n    POSTGAP 00:00:10\r\n"
        "FILE \"other file.wav\" WAVE\r\n  TRACK 04 AUDIO\r\n    INDEX 01 00:00:00\r\n",
        "x.cue");
    ASSERT_EQ(sheet.tracks.size(), 4u);
    EXPECT_EQ(sheet.tracks[0].file, "game.bin");
    EXPECT_EQ(sheet.tracks[0].begin, 0);
    EXPECT_EQ(sheet.tracks[0].end, 75 * 2352) << "the data ends where track 2's INDEX 00 is";
    // INDEX 01 at 3 seconds is 225 sectors, so byte 529200; the 2 second PREGAP adds nothing,
    // since a cue sheet's PREGAP is not stored in the file.
    EXPECT_EQ(sheet.tracks[1].begin, 3 * 75 * 2352);
    EXPECT_EQ(sheet.tracks[1].end, 4 * 75 * 2352);
    // No later index in game.bin ends track 3, so its end is -1 in spite of the POSTGAP.
    EXPECT_EQ(sheet.tracks[2].end, -1);
    EXPECT_EQ(sheet.tracks[3].file, "other file.wav");
    EXPECT_EQ(sheet.tracks[3].begin, 0);
    // Track 1 is the only one of the four that is not AUDIO.
    EXPECT_EQ(DataTrack(sheet).number, 1);

    const CueSheet cooked =
        ParseCueSheet("FILE \"game.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                      "TRACK 02 AUDIO\nINDEX 01 00:00:10\n",
                      "y.cue");
    EXPECT_EQ(cooked.tracks[0].kind, TrackKind::Mode1Cooked);
    EXPECT_EQ(cooked.tracks[0].end, 10 * 2048) << "a cooked track counts 2048 bytes a sector";
}
