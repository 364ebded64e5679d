#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/line_list.h"
#include "base/progress_observer.h"
#include "check/placement.h"
#include "disc/game_target.h"
#include "emu/machine.h"
#include "emu/sector_source.h"
#include "scan/catalogue.h"

namespace kestrin {

/// How a run of a game's start ended, for the report.
enum class CheckOutcome : std::uint8_t {
    DisplaySet,   ///< the display came on and stayed as it was for the settle frames
    Inconclusive, ///< the run ended first: budget, BIOS stop, exception loop, cannot run
    Stopped,      ///< Ctrl+C
};

/// What one run of a game's start found: how it ended and the display the game set.
struct DisplayReport {
    CheckOutcome outcome = CheckOutcome::Inconclusive;
    std::string reason; ///< why it is inconclusive; empty for DisplaySet
    std::uint64_t instructions = 0;
    std::uint32_t frames = 0;
    /// The display as GP1 left it; nullopt when the game never set a mode (GP1(08h)).
    std::optional<emu::DisplaySettings> display;
    std::vector<emu::Gp1Write> gp1Writes;
    std::vector<emu::MissingBiosCall> missingCalls;
    std::string consoleOutput;
    /// With RunLimits::captureScreen, what the GPU showed when the picture was taken.
    std::optional<emu::Screen> screen;
};

/// One of the sites Kestrin's scan found: the kind and its hit offset in the data's file.
struct SiteHit {
    SiteKind kind;
    std::int64_t offset;
};

/// The patches Apply would write for these sites (MakePatch at hit offset + patch offset).
std::vector<emu::BytePatch> PatchesForSites(const std::vector<SiteHit>& sites, TargetMode mode,
                                            std::int32_t y1, std::int32_t y2);

/// The sites a KST file's lists name. Throws ConversionError for an entry that is no number.
std::vector<SiteHit> SitesFromLists(const OffsetLists& lists);

/// A game opened for `check`: an executable, or an image (.bin, .iso, or a .cue's data track)
/// whose boot executable is found through SYSTEM.CNF. Its start can be run any number of times,
/// as it is or with patches laid over its bytes in memory: nothing is ever written, and the
/// file is opened for reading only. Images are read a sector at a time.
class GameCheck {
public:
    /// Resolves and checks the file (OpenGame); throws IoError naming it when it cannot be read.
    explicit GameCheck(const std::string& path);
    /// The same for a game already resolved and checked (OpenGame).
    explicit GameCheck(GameTarget game);
    /// Stops the runs started ahead that nobody took, and waits for them.
    ~GameCheck();
    GameCheck(const GameCheck&) = delete;
    GameCheck& operator=(const GameCheck&) = delete;

    const std::string& path() const { return path_; }
    /// The boot executable's path on the disc; empty for an executable given alone.
    const std::string& bootFile() const { return bootFile_; }
    bool image() const { return image_; }
    /// The game as the pick resolved it.
    const GameTarget& target() const { return game_; }

    /// Kestrin's own scan of the game (as `scan` finds them), made once and kept. Returns
    /// nullopt when the observer aborted it.
    std::optional<std::vector<SiteHit>> Sites(ProgressObserver& observer);

    /// Runs whose patches all lie within `places` (file offsets and lengths; the bytes do not
    /// matter) share the part of the start before any of those bytes is read: the first such run
    /// (with patches or without) runs it once and keeps the machine as it stands just before the
    /// first read; the others go on from a copy of it, their bytes laid over. Their reports are
    /// the same as runs from the start give. Other runs, and runs with other limits, run from
    /// the start. Calling it again with the same places keeps what was run.
    void ShareStartAcross(const std::vector<emu::BytePatch>& places) const;

    /// Starts runs with these patches and limits on the cores the caller's thread leaves free
    /// (none on a single core), so that Run gives their reports when asked, at once or when
    /// they end. Their reports are the ones Run would give. Runs nobody asks for are stopped
    /// when the game is destroyed.
    void RunAhead(const std::vector<std::vector<emu::BytePatch>>& patchSets,
                  const emu::RunLimits& limits) const;

    /// Forgets the runs asked for ahead that have not started, and stops those under way on a
    /// worker that no caller waits for: what they would tell is no longer wanted.
    void DropRunsAhead() const;

    /// The instructions this game's runs have emulated so far, a shared part and a run asked
    /// for again counted once.
    std::uint64_t instructionsRun() const { return instructionsRun_; }
    /// The instructions the reports of this game's runs count: what they would emulate, each
    /// from the power-on.
    std::uint64_t instructionsReported() const { return instructionsReported_; }

    /// Runs the start with `patches` (file offsets of the data's file) laid over the bytes. A
    /// run asked for again with the same patches and limits gives the report kept from the
    /// first (a run gives the same report every time); one stopped by Ctrl+C runs again.
    DisplayReport Run(const std::vector<emu::BytePatch>& patches, const emu::RunLimits& limits,
                      emu::RunObserver* observer = nullptr) const;

    /// Runs the start as Kestrin's conversion to `mode` with these Y values would leave it: the
    /// scan's sites patched as Apply patches them. Call Sites first; the scan is made once.
    DisplayReport RunConverted(TargetMode mode, std::int32_t y1, std::int32_t y2,
                               const emu::RunLimits& limits, emu::RunObserver* observer = nullptr);

private:
    struct BootExe;
    struct SharedPart;
    struct Runs;
    struct RunJob;
    /// The boot executable read from `disc` (images; may be patched) or the file with `patches`
    /// laid over it (an executable alone).
    BootExe ReadBoot(emu::SectorSource* disc, const std::vector<emu::BytePatch>& patches) const;
    /// Run's report: kept, or from the run under way on a worker, or run on this thread.
    DisplayReport Take(const std::vector<emu::BytePatch>& patches, const emu::RunLimits& limits,
                       emu::RunObserver* observer) const;
    /// Runs the job, keeps its report unless Ctrl+C stopped it, and tells those who wait.
    DisplayReport Execute(const std::string& key, RunJob& job, emu::RunObserver* observer) const;
    /// Drops a job that ended without a report to keep: the next who asks runs it again.
    void Forget(const std::string& key, const RunJob& job) const;
    /// A worker's loop: runs what RunAhead asked for until the game is destroyed.
    void RunAheadWorker() const;
    DisplayReport RunSharingTheStart(const std::shared_ptr<SharedPart>& part,
                                     const std::vector<emu::BytePatch>& patches,
                                     const emu::RunLimits& limits,
                                     emu::RunObserver* observer) const;
    DisplayReport RunFromStart(const std::vector<emu::BytePatch>& patches,
                               const emu::RunLimits& limits, emu::RunObserver* observer) const;
    /// Runs the shared part up to the first read of a place. A report when that run is the
    /// answer to give (Ctrl+C); nullopt when the part is ready or cannot be shared.
    std::optional<DisplayReport> RunSharedPart(SharedPart& part, const emu::RunLimits& limits,
                                               emu::RunObserver* observer) const;
    DisplayReport RunOnFromSharedPart(const SharedPart& part,
                                      const std::vector<emu::BytePatch>& patches,
                                      const emu::RunLimits& limits,
                                      emu::RunObserver* observer) const;

    std::string path_;
    GameTarget game_;
    bool image_ = false;
    bool raw_ = false;
    std::string bootFile_;
    std::string cannotRun_; ///< found while opening: no boot file, not a game
    std::optional<std::vector<SiteHit>> sites_;
    // What runs share: kept across the const runs, as a cache. Runs on other threads take
    // the part under the runs' lock.
    mutable std::shared_ptr<SharedPart> shared_;
    /// The reports kept, the runs under way and those asked for ahead, and their workers.
    std::unique_ptr<Runs> runs_;
    mutable std::atomic<std::uint64_t> instructionsRun_ = 0;
    mutable std::atomic<std::uint64_t> instructionsReported_ = 0;
};

} // namespace kestrin
