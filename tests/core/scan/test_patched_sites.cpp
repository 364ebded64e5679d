#include <gtest/gtest.h>

#include "base/progress_observer.h"
#include "scan/patched_sites.h"
#include "scan/sites_to_convert.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// A kind's code as a scan finds it (wildcards as 0x00), with the byte after the pattern.
Bytes FoundCode(SiteKind kind) {
    Bytes code = PatternBytes(kind);
    for (std::uint8_t& byte : code)
        if (byte == kWildcard)
            byte = 0x00;
    code.resize(SiteSpan(kind), 0x00);
    return code;
}

/// That code as Apply leaves it, with the register byte earlier versions wrote if `oldForm`.
Bytes PatchedCode(SiteKind kind, TargetMode mode, int y1, int y2, bool oldForm = false) {
    Bytes code = FoundCode(kind);
    const PatchBytes patch = MakePatch(kind, mode, y1, y2);
    const auto at = static_cast<std::size_t>(KindInfo(kind).patchOffset);
    std::copy(patch.bytes.begin(), patch.bytes.begin() + patch.length, code.begin() + at);
    if (oldForm)
        code[at + kYPosRegisterByte] = kOldYPosRegisterByte;
    return code;
}

Bytes Planted(Bytes bytes, const std::vector<std::pair<std::size_t, Bytes>>& code) {
    for (const auto& [at, part] : code)
        std::copy(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

std::vector<std::pair<SiteKind, std::int32_t>> Found(const std::vector<PatchedSite>& sites) {
    std::vector<std::pair<SiteKind, std::int32_t>> found;
    for (const PatchedSite& site : sites)
        found.emplace_back(site.kind, site.offset);
    return found;
}

class QuietObserver : public ProgressObserver {
public:
    void Progressed(std::int64_t) override {}
    bool AbortRequested() override { return false; }
};

/// Asks to abort from the start, or never.
class AbortingObserver : public ProgressObserver {
public:
    explicit AbortingObserver(bool abort) : abort_(abort) {}
    void Progressed(std::int64_t) override {}
    bool AbortRequested() override { return abort_; }

private:
    bool abort_;
};

/// Counts the scan's hits.
class HitCounter : public ScanObserver {
public:
    void Progressed(std::int64_t) override {}
    bool AbortRequested() override { return false; }
    void HitFound(SiteKind, std::int32_t) override { ++hits; }
    int hits = 0;
};

} // namespace

TEST(PatchedSites, FindsWhatApplyLeftAndNothingElse) {
    using Sites = std::vector<std::pair<SiteKind, std::int32_t>>;
    const Bytes colourB = PatchedCode(SiteKind::ColourB, TargetMode::Pal, 0, 0);
    const Bytes colourA = PatchedCode(SiteKind::ColourA, TargetMode::Ntsc, 0, 0);
    const Bytes oldC = PatchedCode(SiteKind::YPosC, TargetMode::Pal, 48, 48, true);
    const Bytes oldB = PatchedCode(SiteKind::YPosB, TargetMode::Pal, 48, 48, true);
    Bytes badMode = colourB;
    badMode[2] = 0x02; // neither PAL nor NTSC: not Kestrin's
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, Bytes>> code;
        Sites sites;
    };
    const Case cases[] = {
        {"a converted game",
         {{100, colourB}, {1000, colourA}, {2000, oldC}, {3000, oldB}},
         {{SiteKind::ColourB, 100},
          {SiteKind::ColourA, 1000},
          {SiteKind::YPosC, 2000},
          {SiteKind::YPosB, 3000}}},
        // The scan engine finds these; they are not reported twice over.
        {"code as a scan finds it",
         {{100, FoundCode(SiteKind::ColourB)},
          {1000, FoundCode(SiteKind::YPosC)},
          {2000, PatchedCode(SiteKind::YPosC, TargetMode::Pal, 19, 16)}},
         {}},
        {"an old-form Y-POS B alone is too common to be taken", {{3000, oldB}}, {}},
        {"a mode byte Apply never writes", {{100, badMode}}, {}},
        {"sites at the very ends",
         {{0, colourA}, {4096 - 13, oldC}},
         {{SiteKind::ColourA, 0}, {SiteKind::YPosC, 4096 - 13}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Found(FindPatchedSites(Planted(Filler(4096), c.code))), c.sites) << c.what;
}

TEST(PatchedSites, AFileIsSearchedAcrossItsBlocksAndWithinItsDataTrack) {
    TempDir dir;
    const std::string file = dir / "game.bin";
    // Sites on both sides of, and straddling, the 1 MB blocks the file is read in.
    constexpr std::size_t kMiB = 1 << 20;
    const Bytes colourA = PatchedCode(SiteKind::ColourA, TargetMode::Pal, 0, 0);
    const Bytes oldC = PatchedCode(SiteKind::YPosC, TargetMode::Ntsc, 0, 0, true);
    const Bytes bytes = Planted(Filler(3 * kMiB + 500), {{kMiB - 30, colourA},
                                                         {2 * kMiB - 4, oldC},
                                                         {2 * kMiB - 100, colourA},
                                                         {3 * kMiB + 10, oldC},
                                                         {200, colourA}});
    WriteFile(file, bytes);
    QuietObserver observer;
    const GameTarget whole{file, file, 0, static_cast<std::int64_t>(bytes.size()), false};
    EXPECT_EQ(Found(FindPatchedSites(whole, observer)), Found(FindPatchedSites(bytes)));
    EXPECT_EQ(FindPatchedSites(bytes).size(), 5u);
    // A data track from byte 1000 to 2 MB: offsets stay offsets in the file, and the site at
    // 200 and the one that the track's end cuts are not the game's.
    const GameTarget track{dir / "game.cue", file, 1000, 2 * kMiB, true};
    EXPECT_EQ(Found(FindPatchedSites(track, observer)),
              (std::vector<std::pair<SiteKind, std::int32_t>>{
                  {SiteKind::ColourA, static_cast<std::int32_t>(kMiB - 30)},
                  {SiteKind::ColourA, static_cast<std::int32_t>(2 * kMiB - 100)}}));
}

TEST(PatchedSites, MergedListsAreSortedAndHoldEachOffsetOnce) {
    OffsetLists lists = MakeLists({{SiteKind::ColourB, {"900", "40"}}, {SiteKind::YPosC, {"7"}}});
    MergeSites(lists, {{SiteKind::ColourB, 40}, {SiteKind::ColourB, 100}, {SiteKind::YPosB, 5}});
    EXPECT_EQ(lists[0].Lines(), (std::vector<std::string>{"40", "100", "900"}));
    EXPECT_EQ(lists[3].Lines(), (std::vector<std::string>{"5"}));
    EXPECT_EQ(lists[4].Lines(), (std::vector<std::string>{"7"}));
}

// A game converted in part sees the same sites as convert sees them: the scan's and those an
// earlier conversion left, merged; an abort in either search gives no lists at all.
TEST(PatchedSites, SitesToConvertAreTheScansAndThePatchedOnesMerged) {
    TempDir dir;
    const std::string file = dir / "GAME.EXE";
    const Bytes bytes = Planted(
        Filler(8192), {{500, FoundCode(SiteKind::ColourB)},
                       {2000, PatchedCode(SiteKind::ColourA, TargetMode::Pal, 0, 0)},
                       {3000, PatchedCode(SiteKind::YPosC, TargetMode::Pal, 48, 48, true)}});
    WriteFile(file, bytes);
    const GameTarget game{file, file, 0, static_cast<std::int64_t>(bytes.size()), false};
    QuietObserver quiet;
    const std::optional<OffsetLists> lists = FindSitesToConvert(game, quiet);
    ASSERT_TRUE(lists.has_value());
    const OffsetLists expected = MakeLists(
        {{SiteKind::ColourB, {"500"}}, {SiteKind::ColourA, {"2000"}}, {SiteKind::YPosC, {"3000"}}});
    for (std::size_t kind = 0; kind < kKindCount; ++kind)
        EXPECT_EQ((*lists)[kind].Lines(), expected[kind].Lines())
            << KindInfo(SiteKind(kind)).kstKey;

    HitCounter scan;
    AbortingObserver patchedAborts(true);
    EXPECT_FALSE(FindSitesToConvert(game, scan, patchedAborts).has_value());
    EXPECT_EQ(scan.hits, 1) << "the scan's hits reach its observer";
    AbortingObserver aborts(true);
    EXPECT_FALSE(FindSitesToConvert(game, aborts).has_value());
}
