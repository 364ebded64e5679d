#include "check/game_check.h"

#include <algorithm>
#include <fcntl.h>

#include "base/errors.h"
#include "base/hex.h"
#include "base/safe_file.h"
#include "disc/cd_sector.h"
#include "disc/game_info.h"
#include "disc/game_target.h"
#include "disc/psx_exe.h"
#include "scan/sites_to_convert.h"

namespace kestrin {

namespace {

// An executable larger than this cannot be loaded into RAM.
constexpr std::int64_t kLargestExecutable = kExeHeaderSize + kMainRamSize;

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

GameCheck::GameCheck(GameTarget game) : path_(game.picked), game_(std::move(game)) {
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

DisplayReport GameCheck::Run(const std::vector<emu::BytePatch>& patches,
                             const emu::RunLimits& limits, emu::RunObserver* observer) const {
    if (!cannotRun_.empty())
        return CannotRun(cannotRun_);
    std::unique_ptr<emu::SectorSource> disc;
    std::vector<std::uint8_t> exe;
    if (image_) {
        disc = std::make_unique<emu::FileSectorSource>(game_.file, game_.begin, game_.end, raw_,
                                                       patches);
        auto read = [&disc](std::uint32_t lba) {
            std::vector<std::uint8_t> data = disc->ReadData(lba);
            if (data.empty())
                throw IoError(disc->name(), "Cannot read",
                              "it is truncated or its file system is damaged");
            return data;
        };
        const std::optional<IsoFile> boot = FindBootExecutable(read, path_);
        if (!boot)
            return CannotRun("the disc has no boot executable");
        if (boot->size > kLargestExecutable)
            return CannotRun(boot->path + " is " + std::to_string(boot->size) +
                             " bytes, more than RAM holds");
        for (std::uint32_t done = 0; done < boot->size;
             done += static_cast<std::uint32_t>(kCookedSectorSize)) {
            std::vector<std::uint8_t> data =
                disc->ReadData(boot->lba + done / static_cast<std::uint32_t>(kCookedSectorSize));
            if (data.empty())
                return CannotRun(boot->path + " runs past the end of the image");
            exe.insert(exe.end(), data.begin(), data.end());
        }
        exe.resize(boot->size);
    } else {
        const OpenFile file(game_.file, O_RDONLY, "Cannot open");
        const std::int64_t size = std::min(game_.end, file.size()) - game_.begin;
        // ReadExeHeader refuses a text larger than RAM before it looks at the file's length.
        exe =
            file.ReadAt(game_.begin, static_cast<std::size_t>(std::min(size, kLargestExecutable)));
        Overlay(exe, patches);
    }
    const ExeHeaderResult read = ReadExeHeader(exe);
    if (!read.header)
        return CannotRun(read.problem);
    auto machine = std::make_unique<emu::Machine>(disc.get());
    machine->Load(exe, *read.header);
    // A picture needs what the game draws, not only what it uploads.
    if (limits.captureScreen)
        machine->bus().gpu().SetDrawing(true);
    return ReportFrom(machine->Run(limits, observer), limits);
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
