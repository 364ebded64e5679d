/*
 * Boots a game's executable in an emulated machine to learn which display settings it makes, and
 * works out how a vertical range sits on an NTSC or PAL screen. The GameCheck constructor settles
 * what the file is (bare executable, raw image or cooked image) or records in cannotRun_ why it
 * cannot run. Sites finds the places to patch and caches them, PatchesForSites turns them into
 * bytes, and Run applies such bytes to the data it reads before the machine loads it. RunConverted
 * chains the three, so several settings can be tried after one scan.
 */
#include "emu/display_check.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

#include "base/errors.h"
#include "base/safe_file.h"
#include "disc/cd_sector.h"
#include "disc/game_info.h"
#include "disc/game_target.h"
#include "scan/patched_sites.h"
#include "scan/scan_engine.h"

namespace kestrin {

namespace {

// The standards' middle lines and visible lines, as GP1(07h) counts them.
constexpr int kNtscMiddleLine = 136;
constexpr int kPalMiddleLine = 163;
constexpr int kNtscVisibleLines = 240;
constexpr int kPalVisibleLines = 288;

// An executable larger than this cannot be loaded into RAM.
constexpr std::int64_t kLargestExecutable = emu::kExeHeaderSize + emu::kRamSize;

/// Passes the scan's progress on and collects its hits.
class SiteCollector : public ScanObserver {
public:
    explicit SiteCollector(ProgressObserver& observer) : observer_(observer) {}
    void Started(std::int64_t size) override { observer_.Started(size); }
    void Progressed(std::int64_t bytesSoFar) override { observer_.Progressed(bytesSoFar); }
    bool AbortRequested() override { return observer_.AbortRequested(); }
    void Waiting() override { observer_.Waiting(); }
    void HitFound(SiteKind kind, std::int32_t offset) override { sites.push_back({kind, offset}); }
    std::vector<SiteHit> sites;

private:
    // Held by reference, so the observer must outlive the collector.
    ProgressObserver& observer_;
};

/// A scan nobody watches.
class NoProgress : public ProgressObserver {
public:
    void Progressed(std::int64_t) override {}
    // With a constant false, the abort check that Sites makes after its second search cannot fire.
    bool AbortRequested() override { return false; }
};

// Writes the patches over `bytes` in place and in list order, so the later of two overlapping
// patches wins. Bytes are bounds-checked one by one and `bytes` does not grow: with 100 bytes, a
// four-byte patch at offset 98 changes 98 and 99 and the rest is dropped.
void Overlay(std::vector<std::uint8_t>& bytes, const std::vector<emu::BytePatch>& patches) {
    for (const emu::BytePatch& patch : patches)
        for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
            const std::int64_t at = patch.offset + static_cast<std::int64_t>(i);
            if (at >= 0 && at < static_cast<std::int64_t>(bytes.size()))
                bytes[static_cast<std::size_t>(at)] = patch.bytes[i];
        }
}

// For a game that does not reach the machine: the other fields keep their initial values, so no
// instructions or frames are filled in.
DisplayReport CannotRun(const std::string& reason) {
    DisplayReport report;
    report.outcome = CheckOutcome::Inconclusive;
    report.reason = "the executable cannot run: " + reason;
    return report;
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// DisplaySettled and Stopped return from inside the switch. The other ends break out to the shared
// tail, which marks the run Inconclusive and adds the first missing BIOS call to the reason.
DisplayReport ReportFrom(const emu::RunRecord& record, const emu::RunLimits& limits) {
    DisplayReport report;
    report.instructions = record.instructions;
    report.frames = record.frames;
    // A GP1(08h) write is what raises modeSet; without one, report.display stays at its initial
    // value.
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
        char name[32];
        // Table 'B' with number 5Bh becomes "B(5Bh)".
        std::snprintf(name, sizeof name, "%c(%02Xh)", call.table, call.number);
        report.reason +=
            std::string("; unimplemented BIOS call ") + name + " from " + Hex(call.caller);
    }
    return report;
}

} // namespace

Placement PlaceDisplay(const emu::DisplaySettings& display) {
    const int middle = display.pal() ? kPalMiddleLine : kNtscMiddleLine;
    const int visible = display.pal() ? kPalVisibleLines : kNtscVisibleLines;
    const int first = static_cast<int>(display.firstLine());
    const int last = static_cast<int>(display.lastLine());
    Placement placement;
    // A last line at or above the first counts as no lines, and the early return then leaves the
    // other fields at their initial values.
    placement.lines = std::max(0, last - first);
    if (placement.lines == 0)
        return placement;
    // Positive means low on the screen. Integer division drops a half line: 16 to 257 has its
    // middle at 136 and still counts as centred on NTSC.
    placement.offsetFromCentre = (first + last) / 2 - middle;
    // The window is 16 to 256 for NTSC and 19 to 307 for PAL.
    const int visibleFirst = middle - visible / 2;
    const int visibleLast = middle + visible / 2;
    // Clamping to the line count keeps a range wholly outside the window from losing more lines
    // than it has: NTSC 300 to 320 is 64 lines past the end but has 20 cut. The return above
    // guarantees a positive upper bound here.
    placement.cutAtTop = std::clamp(visibleFirst - first, 0, placement.lines);
    placement.cutAtBottom = std::clamp(last - visibleLast, 0, placement.lines);
    placement.shown = std::max(0, placement.lines - placement.cutAtTop - placement.cutAtBottom);
    return placement;
}

std::string DescribePlacement(const Placement& placement) {
    if (placement.lines == 0)
        return "no lines shown";
    std::string text;
    const int offset = placement.offsetFromCentre;
    if (offset == 0)
        text = "centred";
    else
        text = std::to_string(std::abs(offset)) + (std::abs(offset) == 1 ? " line " : " lines ") +
               (offset > 0 ? "low" : "high");
    if (placement.cutAtTop > 0)
        text += ", " + std::to_string(placement.cutAtTop) + " lines cut at the top";
    if (placement.cutAtBottom > 0)
        text += ", " + std::to_string(placement.cutAtBottom) + " lines cut at the bottom";
    return text;
}

std::vector<emu::BytePatch> PatchesForSites(const std::vector<SiteHit>& sites, TargetMode mode,
                                            std::int32_t y1, std::int32_t y2) {
    std::vector<emu::BytePatch> patches;
    for (const SiteHit& site : sites) {
        const PatchBytes patch = MakePatch(site.kind, mode, y1, y2);
        // The kind's patchOffset moves from the site's start to the bytes to replace, and
        // patch.length limits the copy to the used part of the buffer.
        patches.push_back({site.offset + KindInfo(site.kind).patchOffset,
                           {patch.bytes.begin(), patch.bytes.begin() + patch.length}});
    }
    return patches;
}

// The list's index is the SiteKind, so the lists must stay in the enum's order. The result is
// grouped by kind, not sorted by offset across the file.
std::vector<SiteHit> SitesFromLists(const OffsetLists& lists) {
    std::vector<SiteHit> sites;
    for (std::size_t kind = 0; kind < lists.size(); ++kind)
        for (const std::string& entry : lists[kind].Lines())
            sites.push_back({static_cast<SiteKind>(kind), StrToInt(entry)});
    return sites;
}

GameCheck::GameCheck(const std::string& path) : GameCheck(OpenGame(path)) {}

// Members are initialised in the order the class declares them, so path_ must be declared before
// game_, or it would be copied from a target already moved away. A file of the wrong kind does not
// throw here: it sets cannotRun_, which Run reports. An unreadable sector during the boot lookup
// does throw.
GameCheck::GameCheck(GameTarget game) : path_(game.picked), game_(std::move(game)) {
    dataFile_ = game_.file;
    begin_ = game_.begin;
    end_ = game_.end;
    const OpenFile file(dataFile_, O_RDONLY, "Cannot open");
    // Negative when begin_ lies past the end of the file; the clamp below turns that into an empty
    // head.
    const std::int64_t available = std::min(end_, file.size()) - begin_;
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::clamp<std::int64_t>(available, 0, kRawImageProbeSize)));
    if (!head.empty())
        head = file.ReadAt(begin_, head.size());
    // The size test keeps memcmp inside a short head. Returning here leaves image_ unset, which
    // sends Run down its bare executable path.
    if (head.size() >= 8 && std::memcmp(head.data(), "PS-X EXE", 8) == 0)
        return;
    if (LooksLikeRawImage(head)) {
        image_ = true;
        raw_ = true;
    } else if (available >= 17 * static_cast<std::int64_t>(kCookedSectorSize)) {
        // Sector 16 holds the first ISO 9660 volume descriptor: type 1, then "CD001". The test for
        // 17 sectors ensures that sector 16 is there to read.
        const std::vector<std::uint8_t> volume = file.ReadAt(begin_ + 16 * kCookedSectorSize, 6);
        image_ = volume[0] == 1 && std::memcmp(&volume[1], "CD001", 5) == 0;
    }
    if (!image_) {
        cannotRun_ = "the file is neither a PS-X executable nor a CD image";
        return;
    }
    // No patches are given here, since this lookup just decides whether there is something to
    // boot. Run repeats it through a source that has them.
    emu::FileSectorSource disc(dataFile_, begin_, end_, raw_, {});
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

// Returns the cached sites, or scans for them. An abort returns nullopt and caches nothing, so the
// next call starts the scan over.
std::optional<std::vector<SiteHit>> GameCheck::Sites(ProgressObserver& observer) {
    if (sites_)
        return sites_;
    SiteCollector collector(observer);
    const GameTarget& game = game_;
    const ScanResult result = ScanGame(game, collector);
    if (result.aborted)
        return std::nullopt;
    // As convert finds them: a game converted before is checked with its converted sites too.
    OffsetLists lists;
    // Offsets go in as decimal text because MergeSites works on these lists; SitesFromLists turns
    // them back into numbers.
    for (const SiteHit& site : collector.sites)
        lists[static_cast<std::size_t>(site.kind)].Add(std::to_string(site.offset));
    const std::vector<PatchedSite> patched = FindPatchedSites(game, observer);
    // FindPatchedSites returns a plain vector with no sign of an abort, so the observer is asked
    // again. Without this, a search cut short could be cached as the full result.
    if (observer.AbortRequested())
        return std::nullopt;
    MergeSites(lists, patched);
    sites_ = SitesFromLists(lists);
    return sites_;
}

// Builds a new sector source and machine per call, so one run's patches do not carry over to the
// next. A missing sector within the executable gives an Inconclusive report, while one met during
// the boot lookup throws IoError.
DisplayReport GameCheck::Run(const std::vector<emu::BytePatch>& patches,
                             const emu::RunLimits& limits, emu::RunObserver* observer) const {
    if (!cannotRun_.empty())
        return CannotRun(cannotRun_);
    std::unique_ptr<emu::SectorSource> disc;
    std::vector<std::uint8_t> exe;
    if (image_) {
        // The executable below and the running machine both read through this one source, so they
        // share the same patches.
        disc = std::make_unique<emu::FileSectorSource>(dataFile_, begin_, end_, raw_, patches);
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
        // Checked before the loop, so a damaged directory entry cannot make it collect a huge
        // file.
        if (boot->size > kLargestExecutable)
            return CannotRun(boot->path + " is " + std::to_string(boot->size) +
                             " bytes, more than RAM holds");
        // Reads whole sectors: with 2048-byte sectors, a 5000-byte file takes three, 6144 bytes,
        // and the resize below cuts the padding off.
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
        const OpenFile file(dataFile_, O_RDONLY, "Cannot open");
        const std::int64_t size = std::min(end_, file.size()) - begin_;
        // ReadExeHeader refuses a text larger than RAM before it looks at the file's length.
        exe = file.ReadAt(begin_, static_cast<std::size_t>(std::min(size, kLargestExecutable)));
        // Offsets count from begin_, which is where `exe` starts.
        Overlay(exe, patches);
    }
    emu::PsxExeHeader header;
    if (const std::optional<std::string> problem = emu::ReadExeHeader(exe, header))
        return CannotRun(*problem);
    // `disc` is null for a bare executable. It is declared before the machine, which holds a plain
    // pointer to it, and so is destroyed after it.
    auto machine = std::make_unique<emu::Machine>(disc.get());
    machine->Load(exe, header);
    return ReportFrom(machine->Run(limits, observer), limits);
}

// The sites do not depend on mode, y1 or y2, so the scan is needed on the first call and later
// calls reuse it, as they do one made earlier through Sites.
DisplayReport GameCheck::RunConverted(TargetMode mode, std::int32_t y1, std::int32_t y2,
                                      const emu::RunLimits& limits, emu::RunObserver* observer) {
    if (!sites_) {
        NoProgress quiet;
        Sites(quiet);
    }
    return Run(PatchesForSites(*sites_, mode, y1, y2), limits, observer);
}

} // namespace kestrin
