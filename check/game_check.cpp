#include "check/game_check.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/errors.h"
#include "base/hex.h"
#include "base/safe_file.h"
#include "disc/cd_sector.h"
#include "disc/game_info.h"
#include "disc/game_target.h"
#include "disc/psx_exe.h"
#include "scan/scan_engine.h"
#include "scan/sites_to_convert.h"

namespace kestrin {

namespace {

// An executable larger than this cannot be loaded into RAM.
constexpr std::int64_t kLargestExecutable = kExeHeaderSize + kMainRamSize;
// The BIOS lays out its tables and the kernel's in the RAM below this.
constexpr std::uint32_t kKernelArea = 0x10000;

/// A scan nobody watches.
class NoProgress : public ProgressObserver {
public:
    void Progressed(std::int64_t) override {}
    bool AbortRequested() override { return false; }
};

void Overlay(std::vector<std::uint8_t>& bytes, const std::vector<emu::BytePatch>& patches) {
    for (const emu::BytePatch& patch : patches)
        for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
            const std::int64_t at = patch.offset + static_cast<std::int64_t>(i);
            if (at >= 0 && at < static_cast<std::int64_t>(bytes.size()))
                bytes[static_cast<std::size_t>(at)] = patch.bytes[i];
        }
}

DisplayReport CannotRun(const std::string& reason) {
    DisplayReport report;
    report.outcome = CheckOutcome::Inconclusive;
    report.reason = "the executable cannot run: " + reason;
    return report;
}

DisplayReport ReportFrom(emu::RunRecord record, const emu::RunLimits& limits) {
    DisplayReport report;
    report.screen = std::move(record.screen);
    report.instructions = record.instructions;
    report.frames = record.frames;
    if (record.display.modeSet)
        report.display = record.display;
    report.gp1Writes = record.gp1Writes;
    report.missingCalls = record.missingCalls;
    report.consoleOutput = record.consoleOutput;
    switch (record.end) {
    case emu::RunEnd::DisplaySettled:
        report.outcome = CheckOutcome::DisplaySet;
        return report;
    case emu::RunEnd::Stopped:
        report.outcome = CheckOutcome::Stopped;
        report.reason = "stopped by Ctrl+C";
        return report;
    case emu::RunEnd::BudgetSpent:
        report.reason = "budget spent: " + std::to_string(limits.instructionBudget) +
                        " instructions before the display settled";
        if (!record.waitingFor.empty())
            report.reason += "; " + record.waitingFor;
        break;
    case emu::RunEnd::BiosStopped:
    case emu::RunEnd::ExceptionLoop:
    case emu::RunEnd::Paused:
        report.reason = record.reason;
        break;
    }
    report.outcome = CheckOutcome::Inconclusive;
    if (!record.missingCalls.empty()) {
        const emu::MissingBiosCall& call = record.missingCalls.front();
        report.reason +=
            "; unimplemented BIOS call " + emu::CallName(call) + " from " + Hex(call.caller);
    }
    return report;
}

/// What a run stopped by Ctrl+C reports.
DisplayReport StoppedReport() {
    emu::RunRecord record;
    record.end = emu::RunEnd::Stopped;
    return ReportFrom(std::move(record), emu::RunLimits{});
}

/// What tells runs apart: their limits and their patches, in order.
std::string RunKey(const std::vector<emu::BytePatch>& patches, const emu::RunLimits& limits) {
    std::string key =
        std::to_string(limits.instructionBudget) + ' ' + std::to_string(limits.settleFrames) + ' ' +
        std::to_string(limits.captureScreen) + ' ' + std::to_string(limits.screenFramesAfterSettle);
    for (const emu::BytePatch& patch : patches) {
        key += ' ' + std::to_string(patch.offset) + ':';
        key.append(patch.bytes.begin(), patch.bytes.end());
    }
    return key;
}

/// At most this many runs go on beside the caller's: a check asks for three at a time.
constexpr unsigned kMostWorkers = 3;

} // namespace

/// A run asked for: by Run on the caller's thread, or ahead, for a worker.
struct GameCheck::RunJob {
    enum class State : std::uint8_t { Waiting, Running, Done };
    std::vector<emu::BytePatch> patches;
    emu::RunLimits limits;
    State state = State::Waiting;
    DisplayReport report;
    std::atomic<std::uint64_t> progress = 0; ///< for those who wait for it
    bool onWorker = false;                   ///< run ahead by a worker, not by a caller
    int waiters = 0;                         ///< callers waiting for its report
    std::atomic<bool> dropped = false;       ///< no longer wanted: it stops
};

/// The reports kept and the runs under way, by RunKey; the runs asked for ahead that no thread
/// has started, in the order they were asked for; the workers that run them.
struct GameCheck::Runs {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::shared_ptr<RunJob>> jobs;
    std::deque<std::pair<std::string, std::shared_ptr<RunJob>>> waiting;
    std::vector<std::thread> workers;
    bool closing = false;
    std::atomic<bool> stop = false; ///< the game is being destroyed: runs under way stop
};

namespace {

/// Tells a run's progress to those who wait for it, and to the caller's observer when the run
/// is on the caller's thread; stops it for Ctrl+C or when the game goes.
class JobObserver : public emu::RunObserver {
public:
    JobObserver(std::atomic<std::uint64_t>& progress, const std::atomic<bool>& stop,
                const std::atomic<bool>& dropped, emu::RunObserver* caller)
        : progress_(progress), stop_(stop), dropped_(dropped), caller_(caller) {}
    void Progressed(std::uint64_t instructions, std::uint64_t budget) override {
        progress_.store(instructions, std::memory_order_relaxed);
        if (caller_ != nullptr)
            caller_->Progressed(instructions, budget);
    }
    bool StopRequested() override {
        return stop_.load(std::memory_order_relaxed) || dropped_.load(std::memory_order_relaxed) ||
               (caller_ != nullptr && caller_->StopRequested());
    }

private:
    std::atomic<std::uint64_t>& progress_;
    const std::atomic<bool>& stop_;
    const std::atomic<bool>& dropped_;
    emu::RunObserver* caller_;
};

} // namespace

std::vector<emu::BytePatch> PatchesForSites(const std::vector<SiteHit>& sites, TargetMode mode,
                                            std::int32_t y1, std::int32_t y2) {
    std::vector<emu::BytePatch> patches;
    for (const SiteHit& site : sites) {
        const PatchBytes patch = MakePatch(site.kind, mode, y1, y2);
        patches.push_back({site.offset + KindInfo(site.kind).patchOffset,
                           {patch.bytes.begin(), patch.bytes.begin() + patch.length}});
    }
    return patches;
}

std::vector<SiteHit> SitesFromLists(const OffsetLists& lists) {
    std::vector<SiteHit> sites;
    for (std::size_t kind = 0; kind < lists.size(); ++kind)
        for (const std::string& entry : lists[kind].Lines())
            sites.push_back({static_cast<SiteKind>(kind), StrToInt(entry)});
    return sites;
}

GameCheck::GameCheck(const std::string& path) : GameCheck(OpenGame(path)) {}

GameCheck::GameCheck(GameTarget game)
    : path_(game.picked), game_(std::move(game)), runs_(std::make_unique<Runs>()) {
    const GameFormat format = ProbeGameFormat(game_);
    if (format == GameFormat::Executable)
        return;
    if (format == GameFormat::Unknown) {
        cannotRun_ = "the file is neither a PS-X executable nor a CD image";
        return;
    }
    image_ = true;
    raw_ = format == GameFormat::RawImage;
    emu::FileSectorSource disc(game_.file, game_.begin, game_.end, raw_, {});
    const std::optional<IsoFile> boot = FindBootExecutable(
        [&disc](std::uint32_t lba) {
            std::vector<std::uint8_t> data = disc.ReadData(lba);
            if (data.empty())
                throw IoError(disc.name(), "Cannot read",
                              "it is truncated or its file system is damaged");
            return data;
        },
        path_);
    if (boot)
        bootFile_ = boot->path;
    else
        cannotRun_ = "the disc has no boot executable (no SYSTEM.CNF BOOT file on it, nor PSX.EXE)";
}

std::optional<std::vector<SiteHit>> GameCheck::Sites(ProgressObserver& observer) {
    if (sites_)
        return sites_;
    // As convert finds them: a game converted before is checked with its converted sites too.
    const std::optional<OffsetLists> lists = FindSitesToConvert(game_, observer);
    if (!lists)
        return std::nullopt;
    sites_ = SitesFromLists(*lists);
    return sites_;
}

/// The boot executable, read for a run.
struct GameCheck::BootExe {
    std::vector<std::uint8_t> bytes;
    PsxExeHeader header;
    std::uint32_t lba = 0;               ///< images: its first sector
    std::set<std::uint32_t> lookedAt;    ///< images: the sectors read to find it
    std::optional<DisplayReport> cannot; ///< set when it cannot run
};

GameCheck::~GameCheck() {
    {
        const std::lock_guard lock(runs_->mutex);
        runs_->closing = true;
        runs_->stop = true;
    }
    runs_->changed.notify_all();
    for (std::thread& worker : runs_->workers)
        worker.join();
}

/// The part of the start runs share, and how their patches reach the machine that ran it.
/// The run that runs it holds `preparing`; once it has run, nothing in it changes.
struct GameCheck::SharedPart {
    std::set<std::int64_t> places; ///< file offsets of the bytes runs may patch
    std::mutex preparing;
    bool ran = false;
    /// Set once it has run: runs ahead wait for it, so that the caller's first run runs it,
    /// showing its progress and hearing Ctrl+C.
    std::atomic<bool> ready = false;
    /// False when a place is read before the start runs (the executable's header, the disc's
    /// file system) or lands where the loader overwrites it: such runs run from the start.
    bool usable = true;
    emu::RunLimits limits;
    std::unique_ptr<emu::FileSectorSource> disc; ///< the image, unpatched
    /// The machine just before the first read of a place; null when the start never read one.
    std::unique_ptr<emu::Machine> before;
    /// The report of every run when the start never read a place.
    std::optional<DisplayReport> whole;
    std::map<std::int64_t, std::uint32_t> ramAt; ///< file offset -> RAM address it is loaded to
};

GameCheck::BootExe GameCheck::ReadBoot(emu::SectorSource* disc,
                                       const std::vector<emu::BytePatch>& patches) const {
    BootExe boot;
    if (image_) {
        auto read = [&](std::uint32_t lba) {
            boot.lookedAt.insert(lba);
            std::vector<std::uint8_t> data = disc->ReadData(lba);
            if (data.empty())
                throw IoError(disc->name(), "Cannot read",
                              "it is truncated or its file system is damaged");
            return data;
        };
        const std::optional<IsoFile> file = FindBootExecutable(read, path_);
        if (!file) {
            boot.cannot = CannotRun("the disc has no boot executable");
            return boot;
        }
        if (file->size > kLargestExecutable) {
            boot.cannot = CannotRun(file->path + " is " + std::to_string(file->size) +
                                    " bytes, more than RAM holds");
            return boot;
        }
        boot.lba = file->lba;
        for (std::uint32_t done = 0; done < file->size;
             done += static_cast<std::uint32_t>(kCookedSectorSize)) {
            std::vector<std::uint8_t> data =
                disc->ReadData(file->lba + done / static_cast<std::uint32_t>(kCookedSectorSize));
            if (data.empty()) {
                boot.cannot = CannotRun(file->path + " runs past the end of the image");
                return boot;
            }
            boot.bytes.insert(boot.bytes.end(), data.begin(), data.end());
        }
        boot.bytes.resize(file->size);
    } else {
        const OpenFile file(game_.file, O_RDONLY, "Cannot open");
        const std::int64_t size = std::min(game_.end, file.size()) - game_.begin;
        // ReadExeHeader refuses a text larger than RAM before it looks at the file's length.
        boot.bytes =
            file.ReadAt(game_.begin, static_cast<std::size_t>(std::min(size, kLargestExecutable)));
        Overlay(boot.bytes, patches);
    }
    const ExeHeaderResult header = ReadExeHeader(boot.bytes);
    if (!header.header)
        boot.cannot = CannotRun(header.problem);
    else
        boot.header = *header.header;
    return boot;
}

void GameCheck::ShareStartAcross(const std::vector<emu::BytePatch>& places) const {
    std::set<std::int64_t> offsets;
    for (const emu::BytePatch& place : places)
        for (std::size_t i = 0; i < place.bytes.size(); ++i)
            offsets.insert(place.offset + static_cast<std::int64_t>(i));
    const std::lock_guard lock(runs_->mutex);
    if (shared_ && shared_->places == offsets)
        return;
    shared_ = std::make_shared<SharedPart>();
    shared_->places = std::move(offsets);
}

void GameCheck::RunAhead(const std::vector<std::vector<emu::BytePatch>>& patchSets,
                         const emu::RunLimits& limits) const {
    Runs& runs = *runs_;
    const auto spare = std::min(static_cast<unsigned>(UsableCores()) - 1, kMostWorkers);
    if (spare == 0)
        return; // the caller's thread runs each when it asks
    {
        const std::lock_guard lock(runs.mutex);
        for (const std::vector<emu::BytePatch>& patches : patchSets) {
            std::string key = RunKey(patches, limits);
            if (runs.jobs.contains(key))
                continue;
            auto job = std::make_shared<RunJob>();
            job->patches = patches;
            job->limits = limits;
            runs.jobs.emplace(key, job);
            runs.waiting.emplace_back(std::move(key), std::move(job));
        }
        while (runs.workers.size() < std::min<std::size_t>(spare, runs.waiting.size()))
            runs.workers.emplace_back([this] { RunAheadWorker(); });
    }
    runs_->changed.notify_all();
}

void GameCheck::DropRunsAhead() const {
    Runs& runs = *runs_;
    const std::lock_guard lock(runs.mutex);
    for (const auto& [key, job] : runs.waiting)
        runs.jobs.erase(key);
    runs.waiting.clear();
    for (const auto& [key, job] : runs.jobs)
        if (job->state == RunJob::State::Running && job->onWorker && job->waiters == 0)
            job->dropped = true; // it ends as stopped, and is forgotten
}

void GameCheck::RunAheadWorker() const {
    Runs& runs = *runs_;
    std::unique_lock lock(runs.mutex);
    for (;;) {
        runs.changed.wait(lock, [&] {
            return runs.closing || (!runs.waiting.empty() && (!shared_ || shared_->ready));
        });
        if (runs.closing)
            return;
        auto [key, job] = std::move(runs.waiting.front());
        runs.waiting.pop_front();
        job->state = RunJob::State::Running;
        job->onWorker = true;
        lock.unlock();
        try {
            Execute(key, *job, nullptr);
        } catch (...) {
            // Nobody asked for it yet: whoever does runs it again and hears why it fails.
        }
        lock.lock();
    }
}

DisplayReport GameCheck::Execute(const std::string& key, RunJob& job,
                                 emu::RunObserver* observer) const {
    Runs& runs = *runs_;
    JobObserver watching(job.progress, runs.stop, job.dropped, observer);
    std::shared_ptr<SharedPart> part;
    {
        const std::lock_guard lock(runs.mutex);
        part = shared_;
    }
    DisplayReport report;
    try {
        report = RunSharingTheStart(part, job.patches, job.limits, &watching);
    } catch (...) {
        Forget(key, job);
        throw;
    }
    if (report.outcome == CheckOutcome::Stopped) {
        Forget(key, job);
        return report;
    }
    {
        const std::lock_guard lock(runs.mutex);
        job.report = report;
        job.state = RunJob::State::Done;
    }
    runs.changed.notify_all();
    return report;
}

void GameCheck::Forget(const std::string& key, const RunJob& job) const {
    Runs& runs = *runs_;
    {
        const std::lock_guard lock(runs.mutex);
        const auto at = runs.jobs.find(key);
        if (at != runs.jobs.end() && at->second.get() == &job)
            runs.jobs.erase(at);
    }
    runs.changed.notify_all();
}

DisplayReport GameCheck::Run(const std::vector<emu::BytePatch>& patches,
                             const emu::RunLimits& limits, emu::RunObserver* observer) const {
    DisplayReport report = Take(patches, limits, observer);
    instructionsReported_ += report.instructions;
    return report;
}

DisplayReport GameCheck::Take(const std::vector<emu::BytePatch>& patches,
                              const emu::RunLimits& limits, emu::RunObserver* observer) const {
    Runs& runs = *runs_;
    const std::string key = RunKey(patches, limits);
    std::unique_lock lock(runs.mutex);
    for (;;) {
        const auto at = runs.jobs.find(key);
        if (at == runs.jobs.end()) {
            auto job = std::make_shared<RunJob>();
            job->patches = patches;
            job->limits = limits;
            job->state = RunJob::State::Running;
            runs.jobs.emplace(key, job);
            lock.unlock();
            return Execute(key, *job, observer);
        }
        const std::shared_ptr<RunJob> job = at->second;
        if (job->state == RunJob::State::Done)
            return job->report;
        if (job->state == RunJob::State::Waiting) {
            std::erase_if(runs.waiting, [&](const auto& waiting) { return waiting.second == job; });
            job->state = RunJob::State::Running;
            lock.unlock();
            return Execute(key, *job, observer);
        }
        // Under way on a worker: meanwhile this thread runs what else was asked for ahead, or
        // shows the worker's progress and hears Ctrl+C.
        if (!runs.waiting.empty()) {
            auto [otherKey, other] = std::move(runs.waiting.front());
            runs.waiting.pop_front();
            other->state = RunJob::State::Running;
            lock.unlock();
            const bool stopped =
                Execute(otherKey, *other, observer).outcome == CheckOutcome::Stopped;
            if (stopped)
                return StoppedReport();
            lock.lock();
            continue;
        }
        ++job->waiters;
        runs.changed.wait_for(lock, std::chrono::milliseconds(50));
        --job->waiters;
        if (observer != nullptr) {
            lock.unlock();
            observer->Progressed(job->progress.load(std::memory_order_relaxed),
                                 limits.instructionBudget);
            const bool stop = observer->StopRequested();
            lock.lock();
            if (stop)
                return StoppedReport();
        }
    }
}

DisplayReport GameCheck::RunSharingTheStart(const std::shared_ptr<SharedPart>& part,
                                            const std::vector<emu::BytePatch>& patches,
                                            const emu::RunLimits& limits,
                                            emu::RunObserver* observer) const {
    if (!cannotRun_.empty())
        return CannotRun(cannotRun_);
    bool within =
        part && std::all_of(patches.begin(), patches.end(), [&](const emu::BytePatch& patch) {
            for (std::size_t i = 0; i < patch.bytes.size(); ++i)
                if (!part->places.contains(patch.offset + static_cast<std::int64_t>(i)))
                    return false;
            return true;
        });
    // A picture needs the game's drawing from its first frame: such a run goes alone.
    if (limits.captureScreen)
        within = false;
    if (within) {
        const std::lock_guard preparing(part->preparing);
        if (!part->ran) {
            if (std::optional<DisplayReport> stopped = RunSharedPart(*part, limits, observer))
                return *stopped;
            {
                const std::lock_guard lock(runs_->mutex);
                part->ready = true;
            }
            runs_->changed.notify_all();
        }
    }
    if (within && part->usable && part->limits.instructionBudget == limits.instructionBudget &&
        part->limits.settleFrames == limits.settleFrames)
        return RunOnFromSharedPart(*part, patches, limits, observer);
    return RunFromStart(patches, limits, observer);
}

std::optional<DisplayReport> GameCheck::RunSharedPart(SharedPart& part,
                                                      const emu::RunLimits& limits,
                                                      emu::RunObserver* observer) const {
    part.limits = limits;
    if (image_)
        part.disc = std::make_unique<emu::FileSectorSource>(game_.file, game_.begin, game_.end,
                                                            raw_, std::vector<emu::BytePatch>{});
    const BootExe boot = ReadBoot(part.disc.get(), {});
    part.ran = true;
    part.usable = !boot.cannot;
    if (!part.usable)
        return std::nullopt;

    // Where each place lies: a sector of the image, and the RAM the loader puts it at.
    emu::Tripwire wire;
    const std::int64_t sectorSize =
        static_cast<std::int64_t>(raw_ ? kRawSectorSize : kCookedSectorSize);
    std::map<std::uint32_t, std::size_t> dataAt; // sector -> where its data begins
    for (const std::int64_t offset : part.places) {
        std::int64_t inExe = offset - game_.begin;
        if (image_) {
            const std::int64_t inTrack = offset - game_.begin;
            if (inTrack < 0 || inTrack / sectorSize >= part.disc->SectorCount())
                continue;
            const auto lba = static_cast<std::uint32_t>(inTrack / sectorSize);
            wire.WatchSector(lba);
            if (boot.lookedAt.contains(lba)) {
                part.usable = false;
                return std::nullopt;
            }
            if (!dataAt.contains(lba)) {
                std::array<std::uint8_t, kRawSectorSize> sector{};
                part.disc->ReadSector(lba, sector);
                dataAt[lba] = !raw_ ? 0 : sector[kSectorModeAt] == 1 ? kMode1DataAt : kMode2DataAt;
            }
            const std::int64_t inData =
                inTrack % sectorSize - static_cast<std::int64_t>(dataAt[lba]);
            if (lba < boot.lba || inData < 0 ||
                inData >= static_cast<std::int64_t>(kCookedSectorSize))
                continue;
            inExe = static_cast<std::int64_t>(lba - boot.lba) *
                        static_cast<std::int64_t>(kCookedSectorSize) +
                    inData;
        }
        if (inExe < 0 || inExe >= static_cast<std::int64_t>(boot.bytes.size()))
            continue;
        if (inExe < static_cast<std::int64_t>(kExeHeaderSize)) {
            part.usable = false;
            return std::nullopt;
        }
        const auto inText = static_cast<std::uint32_t>(inExe - kExeHeaderSize);
        if (inText >= boot.header.textSize)
            continue;
        const std::uint32_t address = boot.header.textAddress + inText;
        if (address - boot.header.bssAddress < boot.header.bssSize)
            continue; // cleared by the loader, patched or not
        if ((emu::PhysicalAddress(address) & (emu::kRamSize - 1)) < kKernelArea) {
            part.usable = false; // where the BIOS lays out its tables
            return std::nullopt;
        }
        wire.WatchRam(address, 1);
        part.ramAt[offset] = address;
    }

    auto machine = std::make_unique<emu::Machine>(part.disc.get());
    machine->Load(boot.bytes, boot.header);
    emu::SharedStart start = emu::RunToTripwire(*machine, wire, limits, observer);
    instructionsRun_ += start.instructionsRun;
    if (start.before) {
        part.before = std::move(start.before);
        return std::nullopt;
    }
    if (start.record.end == emu::RunEnd::Stopped) {
        // Stopped before it was done: the next run runs it again.
        part.ran = false;
        part.usable = true;
        part.disc.reset();
        part.ramAt.clear();
        return ReportFrom(start.record, limits);
    }
    part.whole = ReportFrom(start.record, limits);
    return std::nullopt;
}

DisplayReport GameCheck::RunOnFromSharedPart(const SharedPart& part,
                                             const std::vector<emu::BytePatch>& patches,
                                             const emu::RunLimits& limits,
                                             emu::RunObserver* observer) const {
    if (part.whole)
        return *part.whole; // nothing the patches change was ever read
    auto machine = std::make_unique<emu::Machine>(*part.before);
    // Each run reads the image through its own source: runs may go on side by side.
    std::unique_ptr<emu::FileSectorSource> disc;
    if (image_) {
        disc = std::make_unique<emu::FileSectorSource>(game_.file, game_.begin, game_.end, raw_,
                                                       patches);
        machine->SetDisc(disc.get());
    }
    if (!patches.empty()) {
        for (const emu::BytePatch& patch : patches)
            for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
                const auto at = part.ramAt.find(patch.offset + static_cast<std::int64_t>(i));
                if (at != part.ramAt.end())
                    machine->bus().Poke8(at->second, patch.bytes[i]);
            }
    }
    const std::uint64_t from = machine->cpu().instructions();
    const emu::RunRecord record = machine->Run(limits, observer);
    instructionsRun_ += record.instructions - from;
    return ReportFrom(record, limits);
}

DisplayReport GameCheck::RunFromStart(const std::vector<emu::BytePatch>& patches,
                                      const emu::RunLimits& limits,
                                      emu::RunObserver* observer) const {
    std::unique_ptr<emu::SectorSource> disc;
    if (image_)
        disc = std::make_unique<emu::FileSectorSource>(game_.file, game_.begin, game_.end, raw_,
                                                       patches);
    const BootExe boot = ReadBoot(disc.get(), patches);
    if (boot.cannot)
        return *boot.cannot;
    auto machine = std::make_unique<emu::Machine>(disc.get());
    machine->Load(boot.bytes, boot.header);
    // A picture needs what the game draws, not only what it uploads.
    if (limits.captureScreen)
        machine->bus().gpu().SetDrawing(true);
    const emu::RunRecord record = machine->Run(limits, observer);
    instructionsRun_ += record.instructions;
    return ReportFrom(record, limits);
}

DisplayReport GameCheck::RunConverted(TargetMode mode, std::int32_t y1, std::int32_t y2,
                                      const emu::RunLimits& limits, emu::RunObserver* observer) {
    if (!sites_) {
        NoProgress quiet;
        Sites(quiet);
    }
    return Run(PatchesForSites(*sites_, mode, y1, y2), limits, observer);
}

} // namespace kestrin
