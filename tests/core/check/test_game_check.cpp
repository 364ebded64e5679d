// Runs of a game's start with and without patches: those that share the start up to the first
// read of a patched byte report exactly what runs from the power-on report, and emulate the
// shared part once.
#include <sched.h>
#include <thread>

#include <gtest/gtest.h>

#include "check/centring.h"
#include "check/game_check.h"
#include "scan/scan_engine.h"
#include "tests/support/emu_programs.h"
#include "tests/support/game_sites.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

void ExpectSameReport(const DisplayReport& got, const DisplayReport& want,
                      const std::string& what) {
    EXPECT_EQ(got.outcome, want.outcome) << what;
    EXPECT_EQ(got.reason, want.reason) << what;
    EXPECT_EQ(got.instructions, want.instructions) << what;
    EXPECT_EQ(got.frames, want.frames) << what;
    ASSERT_EQ(got.display.has_value(), want.display.has_value()) << what;
    if (got.display) {
        EXPECT_EQ(got.display->mode, want.display->mode) << what;
        EXPECT_EQ(got.display->verticalRange, want.display->verticalRange) << what;
        EXPECT_EQ(got.display->horizontalRange, want.display->horizontalRange) << what;
        EXPECT_EQ(got.display->enabled, want.display->enabled) << what;
    }
    ASSERT_EQ(got.gp1Writes.size(), want.gp1Writes.size()) << what;
    for (std::size_t i = 0; i < got.gp1Writes.size(); ++i) {
        EXPECT_EQ(got.gp1Writes[i].instruction, want.gp1Writes[i].instruction) << what;
        EXPECT_EQ(got.gp1Writes[i].value, want.gp1Writes[i].value) << what;
    }
    EXPECT_EQ(got.missingCalls.size(), want.missingCalls.size()) << what;
    EXPECT_EQ(got.consoleOutput, want.consoleOutput) << what;
}

/// The runs a check makes, in an order where a patched run comes first.
struct Variant {
    const char* name;
    bool patched;
    TargetMode mode;
    std::int32_t y1, y2;
};
constexpr Variant kVariants[] = {
    {"to PAL 48/48", true, TargetMode::Pal, 48, 48},
    {"as it is", false, TargetMode::Pal, 0, 0},
    {"to PAL 19/16", true, TargetMode::Pal, 19, 16},
    {"to NTSC 0/0", true, TargetMode::Ntsc, 0, 0},
    {"to PAL 48/48 again", true, TargetMode::Pal, 48, 48},
};

/// Ctrl+C, pressed before the run begins.
class StopAtOnce : public emu::RunObserver {
public:
    bool StopRequested() override { return true; }
};

std::vector<emu::BytePatch> PatchesOf(const Variant& variant, const std::vector<SiteHit>& sites) {
    if (!variant.patched)
        return {};
    return PatchesForSites(sites, variant.mode, variant.y1, variant.y2);
}

} // namespace

std::string BuiltGame(const TempDir& dir, const std::string& name) {
    const std::string path = dir / (name + ".exe");
    WriteFile(path,
              MakePsxExe(ReadFile(std::string(KESTRIN_MIPS_DIR) + "/centring_" + name + ".bin")));
    return path;
}

/// The start-up programs built in `dir`, then those of the fixtures that are there.
std::vector<std::string> Games(const TempDir& dir, std::initializer_list<const char*> built,
                               std::initializer_list<const char*> fixtures) {
    std::vector<std::string> paths;
    for (const char* name : built)
        paths.push_back(BuiltGame(dir, name));
    for (const char* fixture : fixtures) {
        const std::string path = FixturePath(fixture);
        if (!path.empty())
            paths.push_back(path);
    }
    return paths;
}

TEST(GameCheck, RunsSharingTheStartReportWhatRunsFromThePowerOnReport) {
    TempDir dir;
    // A game that waits 120 frames before it sets its mode: the waiting is what runs share.
    const std::vector<std::string> paths =
        Games(dir, {"slow_start"}, {"evoke_psxiso.bin", "wch376s_main.ps-exe"});
    const std::string& slow = paths.front();
    for (const std::string& path : paths) {
        GameCheck fromStart(path);
        GameCheck shared(path);
        const std::vector<SiteHit> sites = SitesOf(fromStart);
        ASSERT_FALSE(sites.empty()) << path;
        shared.ShareStartAcross(PatchesForSites(sites, TargetMode::Pal, 0, 0));
        std::uint64_t sum = 0;
        std::uint64_t again = 0;
        for (const Variant& variant : kVariants) {
            const std::vector<emu::BytePatch> patches = PatchesOf(variant, sites);
            const DisplayReport want = fromStart.Run(patches, emu::RunLimits{});
            sum += want.instructions;
            if (std::string(variant.name).ends_with("again"))
                again += want.instructions;
            ExpectSameReport(shared.Run(patches, emu::RunLimits{}), want,
                             path + " " + variant.name);
        }
        // A run asked for again gives the report kept from the first: it is not run twice.
        EXPECT_EQ(fromStart.instructionsRun(), sum - again) << path;
        EXPECT_EQ(shared.instructionsReported(), sum) << path;
        // The wait up to the first read of a site is emulated once, not five times.
        if (path == slow)
            EXPECT_LT(shared.instructionsRun(), sum * 3 / 5);
        else
            EXPECT_LE(shared.instructionsRun(), sum + (std::uint64_t{1} << 22)) << path;
    }
}

TEST(GameCheck, RunsWithOtherPlacesOrLimitsRunFromThePowerOn) {
    TempDir dir;
    const std::string path = BuiltGame(dir, "ntsc_240");
    GameCheck fromStart(path);
    GameCheck shared(path);
    const std::vector<SiteHit> sites = SitesOf(fromStart);
    ASSERT_EQ(sites.size(), 2u);
    // Only the first site is shared: a run patching both runs from the start.
    shared.ShareStartAcross(PatchesForSites({sites.front()}, TargetMode::Pal, 0, 0));
    const std::vector<emu::BytePatch> both = PatchesForSites(sites, TargetMode::Pal, 48, 48);
    ExpectSameReport(shared.Run(both, emu::RunLimits{}), fromStart.Run(both, emu::RunLimits{}),
                     "a place not shared");
    const emu::RunLimits shorter{5'000'000, 60};
    const std::vector<emu::BytePatch> first =
        PatchesForSites({sites.front()}, TargetMode::Pal, 9, 9);
    ExpectSameReport(shared.Run(first, emu::RunLimits{}), fromStart.Run(first, emu::RunLimits{}),
                     "shared");
    ExpectSameReport(shared.Run(first, shorter), fromStart.Run(first, shorter), "other limits");
}

TEST(GameCheck, CtrlCStopsTheSharedStartAndTheNextRunRunsItAgain) {
    TempDir dir;
    const std::string path = BuiltGame(dir, "ntsc_240");
    GameCheck fromStart(path);
    GameCheck shared(path);
    const std::vector<SiteHit> sites = SitesOf(fromStart);
    shared.ShareStartAcross(PatchesForSites(sites, TargetMode::Pal, 0, 0));
    const std::vector<emu::BytePatch> patches = PatchesForSites(sites, TargetMode::Pal, 48, 48);
    StopAtOnce stop;
    EXPECT_EQ(shared.Run(patches, emu::RunLimits{}, &stop).outcome, CheckOutcome::Stopped);
    ExpectSameReport(shared.Run(patches, emu::RunLimits{}),
                     fromStart.Run(patches, emu::RunLimits{}), "after Ctrl+C");
    EXPECT_EQ(shared.Run({}, emu::RunLimits{}, &stop).outcome, CheckOutcome::Stopped);
}

namespace {

/// Keeps this thread, and the threads it starts, on one core while it lives.
class OnOneCore {
public:
    OnOneCore() {
        ::sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int core = 0; core < CPU_SETSIZE; ++core)
            if (CPU_ISSET(core, &before_)) {
                CPU_SET(core, &one);
                break;
            }
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OnOneCore() { ::sched_setaffinity(0, sizeof before_, &before_); }

private:
    cpu_set_t before_;
};

} // namespace

TEST(GameCheck, RunsAheadReportWhatRunsOneByOneReport) {
    TempDir dir;
    for (const std::string& path : Games(dir, {"slow_start", "ntsc_240"}, {"evoke_psxiso.bin"})) {
        GameCheck oneByOne(path);
        GameCheck ahead(path);
        const std::vector<SiteHit> sites = SitesOf(oneByOne);
        ahead.ShareStartAcross(PatchesForSites(sites, TargetMode::Pal, 0, 0));
        std::vector<std::vector<emu::BytePatch>> sets;
        for (const Variant& variant : kVariants)
            sets.push_back(PatchesOf(variant, sites));
        ahead.RunAhead(sets, emu::RunLimits{});
        // Asked for in another order than ahead: each is the one asked for.
        std::uint64_t sum = 0;
        std::uint64_t least = UINT64_MAX;
        for (std::size_t i = sets.size(); i-- > 0;) {
            const DisplayReport want = oneByOne.Run(sets[i], emu::RunLimits{});
            sum += want.instructions;
            least = std::min(least, want.instructions);
            ExpectSameReport(ahead.Run(sets[i], emu::RunLimits{}), want,
                             path + " " + kVariants[i].name);
        }
        EXPECT_EQ(ahead.instructionsReported(), sum) << path;
        // Each emulated once, whichever thread ran it: a run made twice would add a whole run.
        EXPECT_LT(ahead.instructionsRun(), oneByOne.instructionsRun() + least) << path;
    }
}

TEST(GameCheck, RunsAheadGoOnBesideTheCallerOnlyWhereThereIsASecondCore) {
    TempDir dir;
    const std::string path = BuiltGame(dir, "ntsc_240");
    GameCheck game(path);
    const std::vector<SiteHit> sites = SitesOf(game);
    const std::vector<emu::BytePatch> patches = PatchesForSites(sites, TargetMode::Pal, 48, 48);
    {
        OnOneCore single;
        game.RunAhead({patches}, emu::RunLimits{});
    }
    // On one core nothing ran: the caller runs it when it asks.
    EXPECT_EQ(game.instructionsRun(), 0u);
    const DisplayReport asked = game.Run(patches, emu::RunLimits{});
    EXPECT_EQ(game.instructionsRun(), asked.instructions);

    if (UsableCores() < 2)
        GTEST_SKIP() << "one core: no run goes on beside the caller";
    GameCheck beside(path);
    const std::vector<emu::BytePatch> other = PatchesForSites(sites, TargetMode::Pal, 19, 16);
    beside.RunAhead({other}, emu::RunLimits{});
    // A worker runs it without being asked: the count of emulated instructions grows.
    while (beside.instructionsRun() == 0)
        std::this_thread::yield();
    ExpectSameReport(beside.Run(other, emu::RunLimits{}), game.Run(other, emu::RunLimits{}),
                     "run ahead");
}

TEST(GameCheck, CtrlCWhileARunAheadIsUnderWayStopsTheWaitAndTheRunIsAskedForAgainLater) {
    TempDir dir;
    const std::string path = BuiltGame(dir, "slow_start");
    GameCheck fromStart(path);
    const std::vector<SiteHit> sites = SitesOf(fromStart);
    const std::vector<emu::BytePatch> patches = PatchesForSites(sites, TargetMode::Pal, 48, 48);
    const DisplayReport want = fromStart.Run(patches, emu::RunLimits{});
    {
        GameCheck ahead(path);
        ahead.RunAhead({patches, PatchesForSites(sites, TargetMode::Pal, 0, 0)}, emu::RunLimits{});
        StopAtOnce stop;
        EXPECT_EQ(ahead.Run(patches, emu::RunLimits{}, &stop).outcome, CheckOutcome::Stopped);
        ExpectSameReport(ahead.Run(patches, emu::RunLimits{}), want, "after Ctrl+C");
        // Leaving the scope with the other run not asked for stops it: the test ends.
    }
}

TEST(GameCheck, RunsAheadDroppedAreRunAgainWhenAskedFor) {
    TempDir dir;
    const std::string path = BuiltGame(dir, "slow_start");
    GameCheck oneByOne(path);
    const std::vector<SiteHit> sites = SitesOf(oneByOne);
    const std::vector<std::vector<emu::BytePatch>> sets = {
        PatchesForSites(sites, TargetMode::Pal, 48, 48),
        PatchesForSites(sites, TargetMode::Pal, 19, 16),
        PatchesForSites(sites, TargetMode::Pal, 0, 0)};
    GameCheck ahead(path);
    ahead.ShareStartAcross(sets.front());
    // The first is asked for, so that the shared start has run and the others are under way or
    // waiting when they are dropped; whatever they had come to, none is taken as a report.
    ahead.RunAhead(sets, emu::RunLimits{});
    ExpectSameReport(ahead.Run(sets[0], emu::RunLimits{}), oneByOne.Run(sets[0], emu::RunLimits{}),
                     "asked for");
    ahead.DropRunsAhead();
    for (std::size_t i = 1; i < sets.size(); ++i)
        ExpectSameReport(ahead.Run(sets[i], emu::RunLimits{}),
                         oneByOne.Run(sets[i], emu::RunLimits{}), "dropped " + std::to_string(i));
}

TEST(GameCheck, CentringEmulatesTheStartBeforeTheSitesOnce) {
    TempDir dir;
    GameCheck game(BuiltGame(dir, "slow_start"));
    const std::vector<SiteHit> sites = SitesOf(game);
    const DisplayReport original = game.Run({}, emu::RunLimits{});
    ASSERT_EQ(original.outcome, CheckOutcome::DisplaySet);
    const std::uint64_t run = game.instructionsRun();
    const std::uint64_t reported = game.instructionsReported();
    const Centring centring = FindCentring(game, sites, TargetMode::Pal, emu::RunLimits{});
    ASSERT_TRUE(centring.found) << centring.note;
    EXPECT_EQ(centring.source, CentringSource::Run);
    EXPECT_EQ(centring.y1, 19);
    EXPECT_EQ(centring.y2, 16);
    // Six runs at least (the game's own values, one for each Y, the solved values and their two
    // neighbours), each as long as the original: from the power-on, six times its start and
    // more. Sharing the wait (two thirds of each), they emulate it once.
    const std::uint64_t fromPowerOn = game.instructionsReported() - reported;
    EXPECT_GE(fromPowerOn, 6 * original.instructions);
    EXPECT_LT(game.instructionsRun() - run, fromPowerOn * 3 / 5);
}
