// A conversion of several games planned and run without the command line: which file each game
// writes, two names of one file seen as one, and a game converted through a host whose answers
// are given in advance.
#include <filesystem>

#include <gtest/gtest.h>

#include "patch/convert_plan.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// Answers from its fields and counts what it is asked.
class ScriptedConvertHost : public ConvertHost {
public:
    PatchSettings settings;
    int copies = 0;
    int settingsAsked = 0;

    // Foreign sites are declined, so a conversion that met one would not be waved through by this
    // host.
    bool ConfirmForeignSites(const SiteCheck&, const std::string&) override { return false; }
    CopyResult RunBackupCopy(const std::function<CopyResult(CopyObserver&)>& copy) override {
        ++copies;
        // Never aborts, so a backup that is begun runs to its end or throws.
        struct Quiet : CopyObserver {
            void Progressed(std::int64_t) override {}
            bool AbortRequested() override { return false; }
        } observer;
        return copy(observer);
    }
    PatchSettings Settings(const GameTarget&, const OffsetLists&, std::string&) override {
        // Counted so that a test can show that a game left alone never gets as far as its
        // settings.
        ++settingsAsked;
        return settings;
    }
    std::string ConvertedDisplay() const override { return seen; }
    // One entry for each write, holding its number of sites, so an empty list means that no write
    // was reported.
    void Written(const PatchPlan& plan) override { written.push_back(plan.sites.size()); }

    std::string seen;                 ///< what the host says it saw the converted start set
    std::vector<std::size_t> written; ///< the sites of each write it was told of
};

} // namespace

// Plans two games at a time. Where both outputs are one file, the first game keeps it and the
// second is refused with a message naming the first; otherwise the later game would overwrite what
// the earlier one had written.
TEST(ConvertPlan, TwoNamesOfOneOutputFileAreOneFile) {
    const Bytes game = WithSites(Filler(3000), {{SiteKind::ColourB, 700}});
    struct Case {
        const char* what;
        std::vector<std::string> games; ///< under the work folder, which holds D/ and E/
        bool ppf;
        const char* suffix;     ///< a backup suffix, or nullptr
        const char* linkedOuts; ///< "", or two outputs made as hard links of one file
        bool refused;           ///< the second game is refused, naming the first
    };
    // A patch takes the game's name with .ppf in place of its extension, so D/x.bin and
    // D/link/x.exe both lead to D/x.ppf. In the hard link case the folders differ and only the
    // files themselves show that they are one. The last case has the same file name in two
    // separate folders and must pass.
    const Case cases[] = {
        {"patches through a link to their folder",
         {"D/x.bin", "D/link/x.exe"},
         true,
         nullptr,
         "",
         true},
        {"backups of one game named twice", {"D/x.bin", "D/link/x.bin"}, false, ".orig", "", true},
        {"patches that are hard links of one file",
         {"D/x.bin", "E/x.bin"},
         true,
         nullptr,
         "D/x.ppf E/x.ppf",
         true},
        {"patches in two folders", {"D/x.bin", "E/x.exe"}, true, nullptr, "", false},
    };
    for (const Case& c : cases) {
        // Run with and without the outputs in place, because a file that does not exist yet cannot
        // be looked up and has to be recognised by its folder and name.
        for (const bool outputsExist : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (outputsExist ? ", outputs there" : ""));
            TempDir work;
            fs::create_directories(work / "D");
            fs::create_directories(work / "E");
            fs::create_directory_symlink(work / "D", work / "D/link");
            for (const std::string& name : c.games)
                if (!fs::exists(work / name))
                    WriteFile(work / name, game);
            // The string only switches this on; the two names are spelled out here. Hard links
            // need a file to exist, so both rounds of this case have their outputs in place.
            if (std::string(c.linkedOuts).size()) {
                WriteFile(work / "D/x.ppf", Filler(10));
                fs::create_hard_link(work / "D/x.ppf", work / "E/x.ppf");
            } else if (outputsExist) {
                WriteFile(work / "D/x.ppf", Filler(10));
                WriteFile(work / "D/x.bin.orig", Filler(10));
            }
            ConvertRequest request;
            for (const std::string& name : c.games)
                request.games.push_back(work / name);
            request.ppf = c.ppf;
            if (c.suffix)
                request.backupSuffix = c.suffix;
            // An output that is already there is then no ground for refusal, as the first job
            // shows, which leaves the clash between the two games as the reason.
            request.overwrite = true;
            const std::vector<ConvertJob> jobs = PlanConversion(request);
            // A refused game keeps its place in the list, in the order asked for. Stops the test
            // if there are fewer jobs, since both are indexed below.
            ASSERT_EQ(jobs.size(), 2u);
            EXPECT_EQ(jobs[0].refusal, "");
            if (c.refused) {
                EXPECT_TRUE(Has(jobs[1].refusal, "goes there too")) << jobs[1].refusal;
                EXPECT_TRUE(Has(jobs[1].refusal, "\"" + request.games[0] + "\""))
                    << jobs[1].refusal;
                EXPECT_TRUE(Has(jobs[1].refusal, "Nothing was written")) << jobs[1].refusal;
            } else {
                EXPECT_EQ(jobs[1].refusal, "");
                // Not being refused is only right if the two outputs really are different files.
                EXPECT_NE(FileIdentity(jobs[0].output), FileIdentity(jobs[1].output));
            }
        }
    }
}

TEST(ConvertPlan, FileIdentityNamesAFileHoweverItIsReached) {
    TempDir work;
    fs::create_directories(work / "D");
    fs::create_directory_symlink(work / "D", work / "link");
    WriteFile(work / "D/there", Filler(4));
    // The folder is reached once directly and once through a symbolic link; the next line does the
    // same with "." and ".." in the path.
    EXPECT_EQ(FileIdentity(work / "D/there"), FileIdentity(work / "link/there"));
    EXPECT_EQ(FileIdentity(work / "D/there"), FileIdentity(work / "D/../D/./there"));
    // Neither path leads to a file yet, so they can only match through their common folder and the
    // name in it. The last check shows that the name counts as well as the folder.
    EXPECT_EQ(FileIdentity(work / "D/missing"), FileIdentity(work / "link/missing"));
    EXPECT_NE(FileIdentity(work / "D/missing"), FileIdentity(work / "D/there"));
    EXPECT_NE(FileIdentity(work / "D/missing"), FileIdentity(work / "D/missing2"));
}

// Takes one game from the plan to the written file, then runs the same job again to see that the
// first backup is kept.
TEST(ConvertPlan, AGameConvertsThroughAHostWithoutTheCommandLine) {
    TempDir work;
    const std::string path = work / "g.bin";
    const Bytes original = WithSites(Filler(3000), {{SiteKind::ColourB, 700}});
    WriteFile(path, original);
    ScriptedConvertHost host;
    host.settings.mode = TargetMode::Pal;
    host.settings.y1 = host.settings.y2 = "48";
    ConvertRequest request;
    request.games = {path};
    request.backupSuffix = ".orig";
    const std::vector<ConvertJob> jobs = PlanConversion(request);
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].refusal, "");
    // For a game converted in place, the job's output is the backup file, not the game.
    EXPECT_EQ(jobs[0].output, path + ".orig");

    // The lists are given directly, with the offset at which the game was made to hold its colour
    // pattern B code, so no KST file takes part.
    const OffsetLists lists = MakeLists({{SiteKind::ColourB, {"700"}}});
    std::string summary;
    EXPECT_EQ(ConvertSites(jobs[0], request, lists, host, summary), ConvertOutcome::Converted);
    EXPECT_EQ(summary,
              "converted to PAL, 1 site written (colour pattern B: 1), backup " + path + ".orig");
    EXPECT_EQ(host.copies, 1);
    // The backup equals the game from before the conversion, so it was taken before the first byte
    // was written.
    EXPECT_EQ(ReadFile(path + ".orig"), original);
    EXPECT_NE(ReadFile(path), original);

    // Again: the backup now holds other bytes than the game, and is never replaced unasked.
    const Bytes converted = ReadFile(path);
    // overwrite was left at its default. Replacing the backup here would put the converted game in
    // it and lose the only copy of the original, so the run must throw before either file changes.
    EXPECT_THROW(ConvertSites(jobs[0], request, lists, host, summary), IoError);
    EXPECT_EQ(ReadFile(path), converted);
    EXPECT_EQ(ReadFile(path + ".orig"), original);
}

// Two games left alone: one without any site, and one with just a Y-POS site, whose summary says
// how many sites --force would write.
TEST(ConvertPlan, AGameWithoutAVideoModeSiteIsLeftAsItIsUnlessForced) {
    TempDir work;
    const std::string path = work / "g.bin";
    const Bytes original = Filler(3000);
    WriteFile(path, original);
    ScriptedConvertHost host;
    host.settings.mode = TargetMode::Ntsc;
    host.settings.y1 = host.settings.y2 = "0";
    ConvertRequest request;
    request.games = {path};
    // at() throws if the plan is empty, where [] would read past its end.
    const ConvertJob job = PlanConversion(request).at(0);
    std::string summary;

    EXPECT_EQ(ConvertSites(job, request, OffsetLists{}, host, summary),
              ConvertOutcome::NotConverted);
    EXPECT_EQ(summary, "no patch sites");
    const OffsetLists yPos = MakeLists({{SiteKind::YPosC, {"100"}}});
    EXPECT_EQ(ConvertSites(job, request, yPos, host, summary), ConvertOutcome::NotConverted);
    EXPECT_TRUE(Has(summary, "nothing was written (--force writes its 1 Y-POS site)")) << summary;
    // The same host served both runs, so 0 covers the two of them.
    EXPECT_EQ(host.settingsAsked, 0) << "no settings are worked out for a game left alone";
    EXPECT_EQ(ReadFile(path), original);
}

// What a host saw the converted start set stands in the game's line after "converted to PAL";
// in a patch file's line, and where the video mode stays, it goes with the notes. The host is
// told of every write, and only of writes.
TEST(ConvertPlan, TheDisplayAHostSawIsToldInTheGamesLine) {
    struct Case {
        const char* what;
        bool ppf;
        bool force;
        Bytes game;
        OffsetLists lists;
        std::string summary; ///< with NAME for the game's data file's stem
    };
    // The same text from the host takes a different place in each line: straight after "converted
    // to PAL" in place, and at the end after "the patched start sets" for a patch file or when the
    // video mode stays. The last game has only a Y-POS site, so without force nothing would be
    // written.
    const Case cases[] = {
        {"written in place", false, false, WithSites(Filler(3000), {{SiteKind::ColourB, 700}}),
         MakeLists({{SiteKind::ColourB, {"700"}}}),
         "converted to PAL: PAL, lines 43..283, centred; 1 site written (colour pattern B: 1)"},
        {"a patch file", true, false, WithSites(Filler(3000), {{SiteKind::ColourB, 700}}),
         MakeLists({{SiteKind::ColourB, {"700"}}}),
         "PPF to PAL written to NAME.ppf, 1 site (colour pattern B: 1); the image is unchanged; "
         "the patched start sets PAL, lines 43..283, centred"},
        {"Y-POS sites alone, forced", false, true,
         WithSites(Filler(3000), {{SiteKind::YPosB, 500}}), MakeLists({{SiteKind::YPosB, {"500"}}}),
         "the video mode could not be changed (no video-mode routine found); Y-POS sites, 1 "
         "site written (Y-POS B: 1); the patched start sets PAL, lines 43..283, centred"},
    };
    for (const Case& c : cases) {
        TempDir work;
        const std::string path = work / "g.bin";
        WriteFile(path, c.game);
        ScriptedConvertHost host;
        host.settings.mode = TargetMode::Pal;
        host.settings.y1 = host.settings.y2 = "48";
        // Handed on as it stands; the test does not expect the line numbers to be worked out from
        // the Y values.
        host.seen = "PAL, lines 43..283, centred";
        ConvertRequest request;
        request.games = {path};
        request.ppf = c.ppf;
        request.force = c.force;
        std::string summary;
        ConvertSites(PlanConversion(request).at(0), request, c.lists, host, summary);
        std::string expected = c.summary;
        // The temporary folder's name is known only at run time, so the full path without the
        // extension is put in here. Summaries without NAME stay as they are.
        if (const std::size_t name = expected.find("NAME"); name != std::string::npos)
            expected.replace(name, 4, work / "g");
        EXPECT_EQ(summary, expected) << c.what;
        // The braces make a list with one element of value 1: one write, of one site. A patch file
        // counts as a write too.
        EXPECT_EQ(host.written, std::vector<std::size_t>{1}) << c.what;
    }
    // A game left as it is is no write.
    TempDir work;
    WriteFile(work / "g.bin", Filler(3000));
    ScriptedConvertHost host;
    ConvertRequest request;
    request.games = {work / "g.bin"};
    std::string summary;
    // No sites at all, so the conversion ends before any write and the host must hear of none.
    ConvertSites(PlanConversion(request).at(0), request, OffsetLists{}, host, summary);
    EXPECT_TRUE(host.written.empty());
}
