#include "check/game_check.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <map>
#include <set>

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

/// The boot executable, read for a run.
struct GameCheck::BootExe {
    std::vector<std::uint8_t> bytes;
    PsxExeHeader header;
    std::uint32_t lba = 0;               ///< images: its first sector
    std::set<std::uint32_t> lookedAt;    ///< images: the sectors read to find it
    std::optional<DisplayReport> cannot; ///< set when it cannot run
};

/// The part of the start runs share, and how their patches reach the machine that ran it.
struct GameCheck::SharedPart {
    std::set<std::int64_t> places; ///< file offsets of the bytes runs may patch
    bool ran = false;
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
    if (shared_ && shared_->places == offsets)
        return;
    shared_ = std::make_shared<SharedPart>();
    shared_->places = std::move(offsets);
}

DisplayReport GameCheck::Run(const std::vector<emu::BytePatch>& patches,
                             const emu::RunLimits& limits, emu::RunObserver* observer) const {
    DisplayReport report = RunSharingTheStart(patches, limits, observer);
    instructionsReported_ += report.instructions;
    return report;
}

DisplayReport GameCheck::RunSharingTheStart(const std::vector<emu::BytePatch>& patches,
                                            const emu::RunLimits& limits,
                                            emu::RunObserver* observer) const {
    if (!cannotRun_.empty())
        return CannotRun(cannotRun_);
    bool within =
        shared_ && std::all_of(patches.begin(), patches.end(), [&](const emu::BytePatch& patch) {
            for (std::size_t i = 0; i < patch.bytes.size(); ++i)
                if (!shared_->places.contains(patch.offset + static_cast<std::int64_t>(i)))
                    return false;
            return true;
        });
    // A picture needs the game's drawing from its first frame: such a run goes alone.
    if (limits.captureScreen)
        within = false;
    if (within && !shared_->ran) {
        if (std::optional<DisplayReport> stopped = RunSharedPart(limits, observer))
            return *stopped;
    }
    if (within && shared_->usable &&
        shared_->limits.instructionBudget == limits.instructionBudget &&
        shared_->limits.settleFrames == limits.settleFrames)
        return RunOnFromSharedPart(patches, limits, observer);
    return RunFromStart(patches, limits, observer);
}

std::optional<DisplayReport> GameCheck::RunSharedPart(const emu::RunLimits& limits,
                                                      emu::RunObserver* observer) const {
    SharedPart& part = *shared_;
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
        std::set<std::int64_t> places = std::move(part.places);
        shared_ = std::make_shared<SharedPart>();
        shared_->places = std::move(places);
        return ReportFrom(start.record, limits);
    }
    part.whole = ReportFrom(start.record, limits);
    return std::nullopt;
}

DisplayReport GameCheck::RunOnFromSharedPart(const std::vector<emu::BytePatch>& patches,
                                             const emu::RunLimits& limits,
                                             emu::RunObserver* observer) const {
    const SharedPart& part = *shared_;
    if (part.whole)
        return *part.whole; // nothing the patches change was ever read
    auto machine = std::make_unique<emu::Machine>(*part.before);
    std::unique_ptr<emu::FileSectorSource> disc;
    if (!patches.empty()) {
        if (image_) {
            disc = std::make_unique<emu::FileSectorSource>(game_.file, game_.begin, game_.end, raw_,
                                                           patches);
            machine->SetDisc(disc.get());
        }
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
