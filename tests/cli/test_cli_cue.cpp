// The images users hold, through the command line: cue sheets of both layouts, packed images
// refused with the way out, and convert for many games at once.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "disc/cue_sheet.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

using Layout = CueDisc::Layout;

// Builds both hit lines as one string, Y-POS before colour, so a find() on it succeeds only when
// the log holds them next to each other in that order. The newline after each number also stops
// 123 from matching the start of 1234.
std::string HitLines(const CueDisc& disc) {
    return "Y-POS - B found in (DEC.) " + std::to_string(disc.yPosB) + "\n" +
           "Colour pattern - B found in (DEC.) " + std::to_string(disc.colourB) + "\n";
}

/// The log's hit lines ("... found in ..."), in order.
std::vector<std::string> HitLinesIn(const std::string& log) {
    // Unlike HitLines, which gives text to search for, this gathers the hit lines the log really
    // has. Comparing the whole list therefore also catches an extra hit. getline drops the
    // newline, so expected strings are written without one.
    std::vector<std::string> hits;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" found in ") != std::string::npos)
            hits.push_back(line);
    return hits;
}

// Runs each TEST_P below once per layout, on a fresh disc in its own folder, so a test may patch
// the bins without affecting another.
class CliCue : public ::testing::TestWithParam<Layout> {
protected:
    // Must stay declared before disc: members are initialised in declaration order, and disc's
    // initialiser builds its files in this folder.
    TempDir dir;
    const CueDisc disc = MakeCueDisc(dir, GetParam());
    // Counts back from the end of the bin, so the same code serves an audio track with its own
    // file and one that follows the data track in a shared file. The bin must be at least as long
    // as disc.audio, or the start iterator would fall before the buffer.
    Bytes AudioNow() const {
        const Bytes bytes = ReadFile(disc.audioBin);
        return Bytes(bytes.end() - static_cast<std::ptrdiff_t>(disc.audio.size()), bytes.end());
    }
};

} // namespace

TEST_P(CliCue, ScanFindsTheDataTrackOnlyWithOffsetsInItsBin) {
    // The name is passed without an extension and read back below as game.kst, so the test also
    // pins that scan adds the suffix.
    const RunResult run = RunCli({"scan", disc.cue, "--kst", dir / "game"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Scanning Game (Europe) [SLES-123.45].cue ...")
        << "the log names the file the user picked";
    EXPECT_NE(run.out.find(HitLines(disc)), std::string::npos) << run.out;
    // Looks for the bare digits of the audio offset anywhere in the log, so a mention in any
    // wording would fail, not just a hit line.
    EXPECT_EQ(run.out.find(std::to_string(disc.audioYPosB)), std::string::npos)
        << "nothing from the audio track";
    // The KST file lists the colour pattern first, while the log lists Y-POS first. Each entry
    // ends in an asterisk and CRLF, and the comparison is exact, so a change of order or line
    // ending shows up here.
    EXPECT_EQ(ReadText(dir / "game.kst"), "colour pattern b:" + std::to_string(disc.colourB) +
                                              "*\r\ny-pos b:" + std::to_string(disc.yPosB) +
                                              "*\r\n");
}

TEST_P(CliCue, ApplyPatchesTheDataTrackInPlaceAndLeavesTheAudio) {
    WriteText(dir / "game.kst", "colour pattern b:" + std::to_string(disc.colourB) +
                                    "*\r\ny-pos b:" + std::to_string(disc.yPosB) + "*\r\n");
    // The PPF is made while the bin is still unpatched, because the in-place run below changes the
    // very bytes it is computed from. Both runs take the same KST file and options, which is what
    // lets their results be compared at the end.
    const RunResult ppf =
        RunCli({"apply", dir / "game.kst", disc.cue, "--pal", "--ppf", dir / "game.ppf"});
    ASSERT_EQ(ppf.status, 0) << ppf.err;
    const Bytes before = ReadFile(disc.dataBin);

    const RunResult run =
        RunCli({"apply", dir / "game.kst", disc.cue, "--pal", "--backup", dir / "game.bak"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Sector EDC/ECC recomputed: 2 sectors"), std::string::npos) << run.out;
    const Bytes after = ReadFile(disc.dataBin);
    EXPECT_EQ(ReadFile(dir / "game.bak"), before) << "the backup is the data track's bin";
    EXPECT_EQ(AudioNow(), disc.audio) << "the audio is untouched";
    // The two sites lie in sectors 5 and 9 of the 20 data sectors, which is why the log must count
    // 2 recomputed sectors. All 20 must have valid fields afterwards.
    for (std::size_t s = 0; s < 20; ++s) {
        EXPECT_TRUE(SectorFieldsValid(SectorAt(after, s))) << s;
        const bool same = std::equal(SectorAt(after, s).begin(), SectorAt(after, s).end(),
                                     SectorAt(before, s).begin());
        // Checks both directions at once: sectors 5 and 9 must differ from the earlier bytes, and
        // the other 18 must be identical. A patch that rewrote fields in an unpatched sector would
        // fail here even if the new fields were valid.
        EXPECT_EQ(same, s != 5 && s != 9) << s;
    }
    // Equality over the whole bin means the PPF has to carry the recomputed EDC/ECC bytes as well
    // as the patch bytes.
    EXPECT_EQ(ApplyPpf(before, ReadFile(dir / "game.ppf")), after)
        << "the PPF's offsets are in the data track's bin";
}

TEST_P(CliCue, ASiteOutsideTheDataTrackIsRefused) {
    // The entry is a genuine Y-POS B offset, but one belonging to the audio track. --force is
    // given to show that it does not lift this refusal, and both tracks are compared afterwards
    // because the exit status alone would not reveal a partial write.
    WriteText(dir / "game.kst", "y-pos b:" + std::to_string(disc.audioYPosB) + "*\r\n");
    const Bytes before = ReadFile(disc.dataBin);
    const RunResult run = RunCli({"apply", dir / "game.kst", disc.cue, "--pal", "--force"});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(ReadFile(disc.dataBin), before);
    EXPECT_EQ(AudioNow(), disc.audio);
}

TEST_P(CliCue, InfoReadsTheDataTrack) {
    const RunResult run = RunCli({"info", disc.cue});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Kind: raw CD image (2352-byte sectors)"), std::string::npos) << run.out;
}

// The last argument names the instances after their layout instead of 0 and 1, so a failing run
// says which layout broke. GoogleTest needs these names to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(BothLayouts, CliCue,
                         ::testing::Values(Layout::OneFile, Layout::FilePerTrack),
                         [](const auto& info) {
                             return info.param == Layout::OneFile ? "OneFile" : "FilePerTrack";
                         });

// With the OneFile layout the data bin also holds the audio track. Given without its sheet, the
// audio pattern is reported by scan, and it is apply that turns the site down, in contrast to the
// sheet tests above where scan leaves it out.
TEST(CliCueRawBin, ARawBinGivenDirectlyIsScannedWholeAndAnAudioSiteIsNamed) {
    TempDir dir;
    const CueDisc disc = MakeCueDisc(dir, Layout::OneFile);
    const RunResult scan = RunCli({"scan", disc.dataBin});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("Y-POS - B found in (DEC.) " + std::to_string(disc.audioYPosB)),
              std::string::npos)
        << "a .bin given directly keeps the whole-file scan";
    WriteText(dir / "game.kst", "y-pos b:" + std::to_string(disc.audioYPosB) + "*\r\n");
    const Bytes before = ReadFile(disc.dataBin);
    const RunResult apply = RunCli({"apply", dir / "game.kst", disc.dataBin, "--pal"});
    EXPECT_EQ(apply.status, 2);
    EXPECT_NE(apply.err.find("lies in an audio sector"), std::string::npos) << apply.err;
    EXPECT_NE(apply.err.find("a false hit"), std::string::npos) << apply.err;
    EXPECT_EQ(ReadFile(disc.dataBin), before);
}

// Compares a data track that starts part-way into its file with the same track at byte 0. Sector
// borders have to be counted from the track's start, and KST and PPF offsets from the file's
// start; mixing the two would show as different bytes or a failed PPF comparison.
TEST(CliCueSheets, ADataTrackAfterAPregapOrAudioKeepsItsSectorsWhole) {
    TempDir scratch;
    const CueDisc disc = MakeCueDisc(scratch, Layout::FilePerTrack); // its data track's sectors
    struct Case {
        const char* what;
        Bytes lead; // the file's bytes before the data track
        std::string sheet;
    };
    // The INDEX 01 times agree with the lead sizes, the last field counting sectors: 00:00:02
    // follows 2 sectors (4704 bytes) and 00:00:03 follows 3 sectors (7056 bytes). Change a lead
    // and its sheet together.
    const Case cases[] = {
        {"a pregap of zeros", Bytes(2 * 2352, 0x00),
         "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 00 00:00:00\n"
         "INDEX 01 00:00:02\n"},
        {"audio before the data", Filler(3 * 2352, 0x5A),
         "FILE \"game.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\n"
         "INDEX 01 00:00:03\n"},
    };
    // Moves both track offsets by the bytes that precede the track. With a lead of 4704, a site at
    // track offset 100 is listed as 4804; a shift of 0 gives the list for the bare image.
    auto kst = [](std::int64_t shift, const CueDisc& d) {
        return "colour pattern b:" + std::to_string(d.colourB + shift) +
               "*\r\ny-pos b:" + std::to_string(d.yPosB + shift) + "*\r\n";
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto lead = static_cast<std::ptrdiff_t>(c.lead.size());
        const Bytes image = Concat({c.lead, disc.data});
        WriteFile(dir / "game.bin", image);
        WriteText(dir / "game.cue", c.sheet);
        WriteText(dir / "game.kst", kst(lead, disc));
        // The same data track given bare: what Apply makes of it is the measure.
        WriteFile(dir / "bare.bin", disc.data);
        WriteText(dir / "bare.kst", kst(0, disc));
        // Patches bare.bin in place, so from here on the file holds the expected result rather
        // than the input. A failure ends the test, as there would be nothing to measure against.
        ASSERT_EQ(RunCli({"apply", dir / "bare.kst", dir / "bare.bin", "--pal"}).status, 0);

        const RunResult ppf = RunCli(
            {"apply", dir / "game.kst", dir / "game.cue", "--pal", "--ppf", dir / "game.ppf"});
        ASSERT_EQ(ppf.status, 0) << c.what << ": " << ppf.err;
        const RunResult run = RunCli({"apply", dir / "game.kst", dir / "game.cue", "--pal"});
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_NE(run.out.find("Sector EDC/ECC recomputed: 2 sectors"), std::string::npos)
            << c.what << ": " << run.out;
        const Bytes after = ReadFile(dir / "game.bin");
        // Cutting off the lead makes sector s of this buffer sector s of the track, which is what
        // SectorAt needs for the loop below.
        const Bytes track(after.begin() + lead, after.end());
        EXPECT_EQ(Bytes(after.begin(), after.begin() + lead), c.lead) << c.what;
        EXPECT_EQ(track, ReadFile(dir / "bare.bin")) << c.what << ": patched as the bare image";
        for (std::size_t s = 0; s < track.size() / 2352; ++s)
            EXPECT_TRUE(SectorFieldsValid(SectorAt(track, s))) << c.what << ", sector " << s;
        EXPECT_EQ(ApplyPpf(image, ReadFile(dir / "game.ppf")), after)
            << c.what << ": the PPF holds the recomputed fields too";

        // A site in sector 5's correction fields is refused, --force or not, also for a PPF.
        WriteText(dir / "ecc.kst", "y-pos b:" + std::to_string(lead + 5 * 2352 + 2200) + "*\r\n");
        // For the pregap case the entry is 4704 + 5 * 2352 + 2200 = 18664. Byte 2200 of a raw
        // sector falls in the ECC area, bytes 2076 to 2351 in Mode 1 and Mode 2 Form 1. The second
        // argument list asks for a PPF, so the refusal must come before that file is created as
        // well.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"apply", dir / "ecc.kst", dir / "game.cue", "--pal",
                                       "--force"},
              std::vector<std::string>{"apply", dir / "ecc.kst", dir / "game.cue", "--pal",
                                       "--force", "--ppf", dir / "ecc.ppf"}}) {
            const RunResult refused = RunCli(args);
            EXPECT_EQ(refused.status, 2) << c.what << ": " << refused.out;
            for (const std::string part : {"correction fields", "sector 5", "\"game.cue\"",
                                           "\"game.bin\"", "Nothing was written"})
                EXPECT_NE(refused.err.find(part), std::string::npos)
                    << c.what << ": " << refused.err;
            // Compared with the already patched bytes, not the original image, since the
            // successful apply above has changed the file.
            EXPECT_EQ(ReadFile(dir / "game.bin"), after) << c.what;
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "ecc.ppf")) << c.what;
    }
}

// Through a sheet the scan covers the data track and nothing after it, wherever the track
// starts in its file: the audio after it holds the same patterns, and none of them may be
// reported. The bytes before the track are 150 sectors (the usual two seconds), more than the
// distance from the track's end to the audio's patterns.
TEST(CliCueSheets, TheScanEndsWithTheDataTrackWhereverItStarts) {
    // The leads here are 150 * 2352 = 352800 bytes. The data track's 20 sectors then end at sector
    // 170, byte 399840, where the sheets place the audio's INDEX 00. An end computed as 20 sectors
    // from byte 0, or a length taken as counted from the file's start, would give a different set
    // of hits.
    TempDir scratch;
    const CueDisc disc = MakeCueDisc(scratch, Layout::OneFile); // its data and audio tracks
    struct Case {
        const char* what;
        Bytes lead; // the file's bytes before the data track
        std::string sheet;
    };
    // The data track's 20 sectors start at 00:02:00 and the audio's pregap at 00:02:20.
    const Case cases[] = {
        {"a pregap of zeros (INDEX 00)", Bytes(150 * 2352, 0x00),
         "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 00 00:00:00\n"
         "INDEX 01 00:02:00\nTRACK 02 AUDIO\nINDEX 00 00:02:20\nINDEX 01 00:02:22\n"},
        {"audio before the data", Filler(150 * 2352, 0x5A),
         "FILE \"game.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\n"
         "INDEX 01 00:02:00\nTRACK 03 AUDIO\nINDEX 00 00:02:20\nINDEX 01 00:02:22\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto lead = static_cast<std::int64_t>(c.lead.size());
        WriteFile(dir / "game.bin", Concat({c.lead, disc.data, disc.audio}));
        WriteText(dir / "game.cue", c.sheet);
        const RunResult run = RunCli({"scan", dir / "game.cue", "--kst", dir / "game.kst"});
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        // The full list is compared, so one additional line from the audio fails the test even
        // when the two expected lines are present.
        EXPECT_EQ(HitLinesIn(run.out),
                  (std::vector<std::string>{
                      "Y-POS - B found in (DEC.) " + std::to_string(lead + disc.yPosB),
                      "Colour pattern - B found in (DEC.) " + std::to_string(lead + disc.colourB)}))
            << c.what << ": the data track's sites, nothing from the audio after it";
        EXPECT_EQ(ReadText(dir / "game.kst"),
                  "colour pattern b:" + std::to_string(lead + disc.colourB) +
                      "*\r\ny-pos b:" + std::to_string(lead + disc.yPosB) + "*\r\n")
            << c.what;
    }
}

// A MODE1/2048 track has no sector fields to stop a patch at its end: a site whose patch
// would run past the track's last byte is refused as a whole, even with --force, and the audio
// after it keeps every byte.
TEST(CliCueSheets, APatchThatWouldCrossTheDataTracksEndIsRefused) {
    TempDir scratch;
    const CueDisc disc = MakeCueDisc(scratch, Layout::OneFile); // its audio
    const PatchSiteKind& yPosB = KindInfo(SiteKind::YPosB);
    // 8192 bytes, so the track's last byte is 8191. The sheet's second track begins at 00:00:04,
    // sector 4, and the audio bytes are joined on at exactly this offset.
    const std::int64_t trackEnd = 4 * 2048; // four cooked sectors, then the audio
    // The entry whose patch ends exactly at the track's last byte.
    const std::int64_t lastFitting = trackEnd - yPosB.patchOffset - yPosB.patchLength;
    struct Case {
        const char* what;
        std::int64_t entry;
        bool written;
    };
    // A patch covers patchLength bytes starting at entry + patchOffset. For lastFitting its final
    // byte is 8191; one entry later it is 8192, the first audio byte. In the third case only the
    // patch's first byte is still inside the track, so checking the start alone would wrongly let
    // it through.
    const Case cases[] = {
        {"a patch ending at the track's last byte", lastFitting, true},
        {"a patch crossing the track's end by one byte", lastFitting + 1, false},
        {"a patch starting at the track's last byte", trackEnd - 1 - yPosB.patchOffset, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Bytes image = Concat({Filler(trackEnd), disc.audio});
        WriteFile(dir / "game.bin", image);
        WriteText(dir / "game.cue", "FILE \"game.bin\" BINARY\nTRACK 01 MODE1/2048\n"
                                    "INDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:04\n");
        WriteText(dir / "game.kst", "y-pos b:" + std::to_string(c.entry) + "*\r\n");
        const RunResult run =
            RunCli({"apply", dir / "game.kst", dir / "game.cue", "--pal", "--force"});
        const Bytes after = ReadFile(dir / "game.bin");
        // Stands before the branch so that it holds for the written patch as well as for the
        // refused ones.
        EXPECT_EQ(Bytes(after.begin() + trackEnd, after.end()), disc.audio)
            << c.what << ": the audio keeps every byte";
        if (c.written) {
            EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
            EXPECT_NE(after, image) << c.what;
            continue;
        }
        EXPECT_EQ(run.status, 2) << c.what << ": " << run.out;
        // The range in the message is inclusive, hence 8191 for a track of 8192 bytes.
        for (const std::string part :
             {"outside the data track", "\"game.cue\"", "bytes 0 to 8191", "Nothing was written"})
            EXPECT_NE(run.err.find(part), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(after, image) << c.what << ": nothing is written";
    }
}

TEST(CliCueSheets, BadSheetsNameTheSheetAndTheLine) {
    TempDir dir;
    const CueDisc disc = MakeCueDisc(dir, Layout::FilePerTrack);
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> message;
    };
    const Case cases[] = {
        // A missing file is reported on its FILE line, the one to fix, not on its TRACK line.
        {"a missing bin",
         "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
         {"bad.cue", "line 1:", "gone.bin", "is not in"}},
        {"a missing second bin",
         "REM two files\nFILE \"x.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "FILE \"gone.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
         {"bad.cue", "line 5:", "gone.bin", "of track 2", "is not in"}},
        {"a malformed line",
         "FILE \"x.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:61:00\n",
         {"bad.cue", "line 3", "00:61:00"}},
        {"a track kind we cannot patch",
         "FILE \"x.bin\" BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n",
         {"bad.cue", "line 2", "MODE2/2336", "cannot be patched"}},
        {"an unknown command",
         "FILE \"x.bin\" BINARY\nTRAK 01 AUDIO\n",
         {"bad.cue", "line 2", "'TRAK'"}},
        {"an empty track number",
         "FILE \"x.bin\" BINARY\nTRACK \"\" AUDIO\n",
         {"bad.cue", "line 2", "TRACK wants a number"}},
        {"only audio",
         "FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
         {"bad.cue", "no data track"}},
    };
    // This file has to exist before the loop: otherwise the sheets that name x.bin could fail for
    // a missing file and never reach the fault they are about. It is 10 raw sectors long.
    WriteFile(dir / "x.bin", Filler(10 * 2352));
    for (const Case& c : cases) {
        WriteText(dir / "bad.cue", c.text);
        // Both commands are run because each has to read the sheet before it can do anything, and
        // each must report the fault on the error stream with its normal output left empty.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"scan", dir / "bad.cue"},
              std::vector<std::string>{"info", dir / "bad.cue"}}) {
            const RunResult run = RunCli(args);
            EXPECT_EQ(run.status, 2) << c.what;
            EXPECT_EQ(run.out, "") << c.what << ": nothing is scanned";
            for (const std::string& part : c.message)
                EXPECT_NE(run.err.find(part), std::string::npos) << c.what << ": " << run.err;
        }
    }
}

// The rule under test: an exact name is taken whatever else is in the folder; failing that, a name
// differing only by case is taken if there is just one; with several, the sheet is refused.
TEST(CliCueSheets, ANameMatchingFilesOnlyByCaseIsTakenOnlyWhenItIsOne) {
    // Each file holds Y-POS B at its own offset, so the hit tells which one was read.
    struct Case {
        const char* what;
        const char* named;              // in the sheet's FILE line
        std::vector<std::string> files; // in the folder, the offsets 100, 200, 300 in order
        std::int64_t hit;               // the offset scanned; 0: refused
    };
    const Case cases[] = {
        {"the exact name wins over another case", "Game.bin", {"GAME.BIN", "Game.bin"}, 200},
        {"the exact name wins over two", "game.bin", {"Game.bin", "GAME.BIN", "game.bin"}, 300},
        {"one file in another case", "game.bin", {"GAME.BIN"}, 100},
        {"two files in other cases", "game.bin", {"Game.bin", "GAME.BIN"}, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::size_t offset = 100;
        // A file's place in the list fixes its offset. In the second case game.bin is third and so
        // holds its pattern at 300, and a hit at 100 or 200 would show that another file was read.
        for (const std::string& name : c.files) {
            WriteFile(dir / name, WithSites(Filler(3000), {{SiteKind::YPosB, offset}}));
            offset += 100;
        }
        // Where case is ignored, Game.bin and GAME.BIN are one file, so the folder ends up with
        // fewer files than were written and the cases cannot be set up. The count has to be taken
        // before game.cue is added to the folder.
        if (FilesIn(dir.path()).size() != c.files.size())
            GTEST_SKIP() << "this file system ignores case";
        WriteText(dir / "game.cue", "FILE \"" + std::string(c.named) +
                                        "\" BINARY\nTRACK 01 MODE1/2048\n"
                                        "INDEX 01 00:00:00\n");
        const RunResult scan = RunCli({"scan", dir / "game.cue"});
        // Real offsets start at 100, which leaves 0 free to mark the refused case.
        if (c.hit > 0) {
            ASSERT_EQ(scan.status, 0) << c.what << ": " << scan.err;
            EXPECT_NE(scan.out.find("Y-POS - B found in (DEC.) " + std::to_string(c.hit)),
                      std::string::npos)
                << c.what << ": " << scan.out;
            continue;
        }
        EXPECT_EQ(scan.status, 2) << c.what;
        EXPECT_EQ(scan.out, "") << c.what << ": nothing is scanned";
        for (const std::string part :
             {"game.cue", "line 1:", "\"game.bin\"", "\"GAME.BIN\"", "\"Game.bin\"", "case"})
            EXPECT_NE(scan.err.find(part), std::string::npos) << c.what << ": " << scan.err;
        WriteText(dir / "game.kst", "y-pos b:100*\r\n");
        // Entry 100 is where Game.bin has its pattern, so a tool that silently picked that file
        // would have a matching site to patch. The two comparisons below show that neither
        // candidate was touched.
        const RunResult apply =
            RunCli({"apply", dir / "game.kst", dir / "game.cue", "--pal", "--force"});
        EXPECT_EQ(apply.status, 2) << c.what;
        EXPECT_EQ(ReadFile(dir / "Game.bin"), WithSites(Filler(3000), {{SiteKind::YPosB, 100}}))
            << c.what << ": nothing is written";
        EXPECT_EQ(ReadFile(dir / "GAME.BIN"), WithSites(Filler(3000), {{SiteKind::YPosB, 200}}))
            << c.what << ": nothing is written";
    }
}

TEST(CliPacked, PackedImagesAreRefusedWithTheWayOut) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string head;
        std::string wayOut;
    };
    // Heads with a zero byte are built with an explicit length, because a std::string made from a
    // plain literal stops at the first zero: "\0PBP" would come out empty and the file would lose
    // its signature.
    const Case cases[] = {
        {"game.chd", "MComprHD", "chdman extractcd -i \"game.chd\" -o \"game.cue\""},
        {"game.ecm", std::string("ECM\0", 4), "unecm"},
        {"EBOOT.PBP", std::string("\0PBP", 4), "extract the disc image"},
        {"game.7z", "7z\xBC\xAF\x27\x1C", "unpack it first"},
        {"game.zip", "PK\x03\x04", "unpack it first"},
        {"game.rar", "Rar!\x1A\x07\x01", "unpack it first"},
        {"game.bin.gz", "\x1F\x8B\x08", "unpack it first"},
    };
    for (const Case& c : cases) {
        // The four fixed bytes of Y-POS B can stand in compressed data: they must never be hit.
        const Bytes bytes = Concat({Bytes(c.head.begin(), c.head.end()), Filler(100),
                                    PatternBytes(SiteKind::YPosB), Filler(100)});
        // The entry in game.kst points exactly at the pattern, after the head and 100 filler
        // bytes: 8 + 100 = 108 for game.chd. Apply therefore cannot be refusing for want of a
        // match; it has to recognise the file as packed.
        WriteFile(dir / c.name, bytes);
        WriteText(dir / "game.kst", "y-pos b:" + std::to_string(c.head.size() + 100) + "*\r\n");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"scan", dir / c.name},
              std::vector<std::string>{"info", dir / c.name},
              std::vector<std::string>{"apply", dir / "game.kst", dir / c.name, "--pal"},
              std::vector<std::string>{"convert", "--pal", dir / c.name}}) {
            const RunResult run = RunCli(args);
            EXPECT_EQ(run.status, 2) << c.name << " " << args[0];
            // The streams are joined because convert reports a game's failure in its normal
            // output, while the other commands use the error stream.
            const std::string text = run.err + run.out;
            EXPECT_NE(text.find(c.wayOut), std::string::npos) << c.name << ": " << text;
            EXPECT_EQ(text.find("found in"), std::string::npos) << c.name;
            EXPECT_EQ(ReadFile(dir / c.name), bytes) << c.name;
        }
    }
    // A sheet whose data file is packed is refused the same way.
    WriteText(dir / "packed.cue",
              "FILE \"game.ecm\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    // game.ecm is still in the folder from the loop above, so the sheet's file is found and the
    // refusal is about its packing, not about a missing file.
    const RunResult run = RunCli({"scan", dir / "packed.cue"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("unecm"), std::string::npos) << run.err;
}

// Two folders get the same games: one goes through convert, the other through scan and then apply.
// Comparing the files at the end relies on MakeCueDisc producing the same bytes in both folders.
TEST(CliConvert, EqualsScanThenApplyOnEachGame) {
    TempDir dir;
    TempDir twin;
    const CueDisc disc = MakeCueDisc(dir, Layout::FilePerTrack);
    const CueDisc same = MakeCueDisc(twin, Layout::FilePerTrack);
    // Site offsets count from the start of the file, with the 8-byte signature included, so the
    // patterns lie at bytes 1000 and 2000 of a 4008-byte file.
    const Bytes exe =
        WithSites(Concat({Bytes{'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'}, Filler(4000)}),
                  {{SiteKind::YPosA, 1000}, {SiteKind::ColourA, 2000}});
    WriteFile(dir / "main.exe", exe);
    WriteFile(twin / "main.exe", exe);

    // Both games go in one call, so --ntsc and --y1 must reach each of them. The manual apply
    // below repeats the same options, without which the bytes could not agree.
    const RunResult run = RunCli({"convert", "--ntsc", "--y1", "7", dir / "main.exe", disc.cue});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(dir / "main.exe" + ": converted to NTSC, 2 sites written (Y-POS A: 1, "
                                              "colour pattern A: 1)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(disc.cue + ": converted to NTSC, 2 sites written (colour pattern B: "
                                      "1, Y-POS B: 1), 2 sectors' EDC/ECC recomputed"),
              std::string::npos)
        << run.out;

    // The same by hand in the twin folder.
    for (const std::string& game : {twin / "main.exe", same.cue}) {
        // hand.kst is reused for both games, so each apply has to run before the next scan
        // replaces the list.
        ASSERT_EQ(RunCli({"scan", game, "--kst", twin / "hand"}).status, 0);
        const RunResult apply = RunCli({"apply", twin / "hand.kst", game, "--ntsc", "--y1", "7"});
        ASSERT_EQ(apply.status, 0) << apply.err;
    }
    EXPECT_EQ(ReadFile(dir / "main.exe"), ReadFile(twin / "main.exe"));
    EXPECT_EQ(ReadFile(disc.dataBin), ReadFile(same.dataBin));
    EXPECT_EQ(ReadFile(disc.audioBin), disc.audio);
}

// Mixes a missing file, a file without sites and a good disc in one call. The failure comes first
// to show that the remaining games are still handled. The exit statuses seen here are 2 when a
// game failed, 1 when there was nothing to patch and 0 when the game was converted.
TEST(CliConvert, PpfsBesideTheImagesAndEveryOutcomeCounted) {
    TempDir dir;
    const CueDisc disc = MakeCueDisc(dir, Layout::FilePerTrack);
    WriteFile(dir / "plain.exe", Filler(3000));
    const Bytes data = ReadFile(disc.dataBin);

    const RunResult run =
        RunCli({"convert", "--pal", "--ppf", dir / "missing.bin", dir / "plain.exe", disc.cue});
    EXPECT_EQ(run.status, 2) << "one game failed" << run.out;
    EXPECT_NE(run.out.find(dir / "missing.bin" + ": failed: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(dir / "plain.exe" + ": no patch sites"), std::string::npos) << run.out;
    // The PPF takes its name from the data track's bin, hence "(Track 1)", and not from the sheet
    // given on the command line.
    const std::string ppf = dir / "Game (Europe) [SLES-123.45] (Track 1).ppf";
    EXPECT_NE(run.out.find(disc.cue + ": PPF to PAL written to " + ppf), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadFile(disc.dataBin), data) << "--ppf leaves the images untouched";
    // Nothing has created none.kst, so this apply must fail. The disc thus stays unpatched for the
    // convert with a backup below.
    ASSERT_EQ(RunCli({"apply", dir / "none.kst", disc.cue, "--pal"}).status, 2);

    const RunResult noSites = RunCli({"convert", "--pal", dir / "plain.exe"});
    EXPECT_EQ(noSites.status, 1);
    const RunResult backup = RunCli({"convert", "--pal", "--backup-suffix", ".orig", disc.cue});
    EXPECT_EQ(backup.status, 0) << backup.out;
    // The suffix is added to the bin's full name, extension included, and the copy holds the bytes
    // from before the conversion.
    EXPECT_EQ(ReadFile(disc.dataBin + ".orig"), data);
    EXPECT_EQ(ApplyPpf(data, ReadFile(ppf)), ReadFile(disc.dataBin)) << "the PPF equals convert";

    // An empty suffix would make the backup's name the same as the image's own, so it has to be
    // rejected as an option.
    const RunResult empty = RunCli({"convert", "--pal", "--backup-suffix", "", disc.cue});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("--backup-suffix was given an empty suffix"), std::string::npos)
        << empty.err;
}

namespace {

/// The offsets of a scan's hit lines, in order.
std::vector<std::int64_t> HitOffsetsIn(const std::string& log) {
    std::vector<std::int64_t> offsets;
    // Takes the number after the last space of each line. Hit lines contain " found in ", so a
    // space is always there; std::stoll throws if the last word does not begin with a number.
    for (const std::string& line : HitLinesIn(log))
        offsets.push_back(std::stoll(line.substr(line.rfind(' ') + 1)));
    return offsets;
}

} // namespace

// A bare .bin whose data sectors come after audio or a pregap, as a dump without its cue sheet
// holds a disc: a raw image by its sectors wherever they begin, whose data is scanned, told
// about and patched as through a sheet, while the sectors before it are never touched.
TEST(CliBareRawImage, DataAfterAudioOrAPregapIsARawImageWhereverItBegins) {
    KESTRIN_REQUIRE_FIXTURE(evoke, "evoke_psxiso.bin");
    const Bytes whole = ReadFile(evoke);
    // 60 * 2352 = 141120 bytes are taken, so the fixture must be at least that long for the end
    // iterator to be valid.
    const Bytes data(whole.begin(), whole.begin() + 60 * 2352); // 60 raw Mode 2 sectors
    // 30 sectors of sound that happen to hold two patterns, as the audio did.
    Bytes audio;
    // A linear congruential generator with a fixed seed, so every run gets the same bytes.
    // Unsigned arithmetic wraps at 32 bits by definition, and bits 16 to 23 are used because the
    // lowest bits of such a generator repeat after short periods.
    std::uint32_t noise = 2024;
    for (std::size_t i = 0; i < 30 * 2352; ++i) {
        noise = noise * 1103515245u + 12345u;
        audio.push_back(static_cast<std::uint8_t>(noise >> 16));
    }
    audio = WithSites(audio, {{SiteKind::YPosB, 12 * 2352 + 1410}, {SiteKind::ColourB, 29634}});
    struct Case {
        const char* what;
        Bytes lead;            // the file's bytes before the data sectors
        std::int64_t leadSite; // a site in them, as a KST file made elsewhere may list
    };
    const Case cases[] = {
        {"30 audio sectors", audio, 12 * 2352 + 1410},
        {"a pregap of 150 zero sectors", Bytes(150 * 2352, 0x00), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto lead = static_cast<std::int64_t>(c.lead.size());
        const Bytes image = Concat({c.lead, data});
        WriteFile(dir / "game.bin", image);
        WriteFile(dir / "bare.bin", data); // the same data from byte 0: the measure

        const RunResult info = RunCli({"info", dir / "game.bin"});
        ASSERT_EQ(info.status, 0) << info.err;
        const RunResult bareInfo = RunCli({"info", dir / "bare.bin"});
        // For the audio lead the second line reads "from sector 30 (byte 70560)"; for the pregap
        // it is sector 150, byte 352800. The third is the bare image's output from "Boot
        // executable:" to its end, so everything told from there on must be the same for both
        // files. If that text were absent, substr would throw.
        for (const std::string& line : {std::string("Kind: raw CD image (2352-byte sectors)\n"),
                                        "Data sectors: from sector " + std::to_string(lead / 2352) +
                                            " (byte " + std::to_string(lead) + ")",
                                        bareInfo.out.substr(bareInfo.out.find("Boot executable:"))})
            EXPECT_NE(info.out.find(line), std::string::npos) << line << " in\n" << info.out;

        // Both scans have to run before either file is patched, since apply rewrites the images in
        // place and the hits are wanted from the original data.
        const RunResult bareScan = RunCli({"scan", dir / "bare.bin", "--kst", dir / "bare"});
        const RunResult scan = RunCli({"scan", dir / "game.bin", "--kst", dir / "game"});
        ASSERT_EQ(scan.status, 0) << scan.err;
        std::vector<std::int64_t> shifted = HitOffsetsIn(bareScan.out);
        // Without this check two scans that found nothing would compare as equal and the test
        // would prove nothing.
        ASSERT_FALSE(shifted.empty()) << bareScan.out;
        for (std::int64_t& offset : shifted)
            offset += lead;
        EXPECT_EQ(HitOffsetsIn(scan.out), shifted) << "the data's hits, none from before it";

        ASSERT_EQ(RunCli({"apply", dir / "bare.kst", dir / "bare.bin", "--ntsc"}).status, 0);
        const RunResult apply = RunCli({"apply", dir / "game.kst", dir / "game.bin", "--ntsc"});
        ASSERT_EQ(apply.status, 0) << apply.err;
        EXPECT_NE(apply.out.find("Sector EDC/ECC recomputed:"), std::string::npos) << apply.out;
        const Bytes after = ReadFile(dir / "game.bin");
        EXPECT_EQ(Bytes(after.begin(), after.begin() + lead), c.lead) << "the lead is untouched";
        const Bytes patched(after.begin() + lead, after.end());
        EXPECT_EQ(patched, ReadFile(dir / "bare.bin")) << "patched as the same data at byte 0";
        // Fields are checked only in sectors that were changed; the rest are already known to
        // equal the source data. The count must end above zero, or the loop would have checked no
        // sector at all.
        int changed = 0;
        for (std::size_t s = 0; s < 60; ++s) {
            if (std::equal(SectorAt(patched, s).begin(), SectorAt(patched, s).end(),
                           SectorAt(data, s).begin()))
                continue;
            ++changed;
            EXPECT_TRUE(SectorFieldsValid(SectorAt(patched, s))) << "patched sector " << s;
        }
        EXPECT_GT(changed, 0);

        // A site before the data is refused, naming its sector; nothing is written.
        WriteText(dir / "lead.kst", "y-pos b:" + std::to_string(c.leadSite) + "*\r\n");
        // The expected sector number is counted from the start of the file: 29634 / 2352 gives
        // sector 12 for the audio case, and 1000 / 2352 gives sector 0 for the pregap. The
        // zero-filled pregap is expected to be described as an audio sector too.
        const RunResult refused =
            RunCli({"apply", dir / "lead.kst", dir / "game.bin", "--ntsc", "--force"});
        EXPECT_EQ(refused.status, 2) << refused.out;
        for (const std::string& part :
             {std::string("lies in an audio sector"),
              "sector " + std::to_string(c.leadSite / 2352) + " of \"game.bin\"",
              std::string("Nothing was written")})
            EXPECT_NE(refused.err.find(part), std::string::npos) << refused.err;
        EXPECT_EQ(ReadFile(dir / "game.bin"), after);
    }
}
