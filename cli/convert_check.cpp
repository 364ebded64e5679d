#include "cli/convert_check.h"

#include <algorithm>
#include <stdexcept>

#include "cli/check_report.h"

namespace kestrin {

namespace {

constexpr const char* kNoYPos = "no Y-POS site, so the picture's position cannot be changed";

/// Runs the start with `patches`, its bar labelled `label`.
DisplayReport RunStart(const GameCheck& game, const std::vector<emu::BytePatch>& patches,
                       const emu::RunLimits& limits, const char* label) {
    TerminalRunObserver observer(label);
    DisplayReport report = game.Run(patches, limits, &observer);
    observer.Finish();
    return report;
}

/// --centre asks for a centred picture: a game that cannot have one is refused, not written.
[[noreturn]] void RefuseUncentred(const GameTarget& game, const std::string& why) {
    throw std::runtime_error("--centre cannot centre \"" + game.picked + "\": " + why +
                             ". Nothing was written; give --y1 and --y2 (kestrin-cli check "
                             "shows what they do)");
}

} // namespace

ConvertCheck CheckBeforeWriting(const GameTarget& target, const OffsetLists& lists,
                                const WriteOptions& options, const emu::RunLimits& limits) {
    ConvertCheck check;
    check.settings = options.standard.Settings();
    const bool pal = options.standard.pal;
    const std::string standard = pal ? "PAL" : "NTSC";
    const std::uint8_t yDefault = pal ? 48 : 0;
    const std::int32_t y1 = options.standard.YValue(1, yDefault);
    const std::int32_t y2 = options.standard.YValue(2, yDefault);
    const std::vector<SiteHit> sites = SitesFromLists(lists);
    const bool anyYPos = std::any_of(sites.begin(), sites.end(), [](const SiteHit& site) {
        return !KindInfo(site.kind).isColour;
    });
    const GameCheck game(target);
    // The original, converted and centring runs differ only at the sites: they share the start
    // up to the first read of one.
    if (!sites.empty()) {
        game.ShareStartAcross(PatchesForSites(sites, check.settings.mode, y1, y2));
        // The converted run goes on beside the original's where there is a core for it, and the
        // centring's first runs after it (stopped unused when the original tells that nothing
        // is to be written).
        game.RunAhead({PatchesForSites(sites, check.settings.mode, y1, y2)}, limits);
        if (!options.standard.y1 && !options.standard.y2)
            RunCentringAhead(game, sites, check.settings.mode, limits);
    }
    auto notChecked = [&](const DisplayReport& run) {
        if (options.centre && anyYPos)
            RefuseUncentred(target, "its start gives no conclusive run (" + run.reason + ")");
        check.note =
            std::string(anyYPos ? "" : kNoYPos + std::string("; ")) + "not checked: " + run.reason;
        return check;
    };

    check.original = RunStart(game, {}, limits, "Running the original");
    const DisplayReport& original = *check.original;
    if (original.outcome == CheckOutcome::Stopped) {
        check.decision = CheckDecision::Stopped;
        return check;
    }
    // A start that cannot run as it is will not run converted either: one run tells.
    if (original.outcome != CheckOutcome::DisplaySet || !original.display)
        return notChecked(original);
    if (original.display->pal() == pal && !options.force) {
        check.decision = CheckDecision::Already;
        check.conclusive = true;
        check.message = "already " + standard + " (its start sets " +
                        StandardAndLines(*original.display) + "): nothing written";
        return check;
    }

    check.converted = RunStart(game, PatchesForSites(sites, check.settings.mode, y1, y2), limits,
                               "Running the converted");
    const DisplayReport& converted = *check.converted;
    if (converted.outcome == CheckOutcome::Stopped) {
        check.decision = CheckDecision::Stopped;
        return check;
    }
    if (converted.outcome != CheckOutcome::DisplaySet || !converted.display)
        return notChecked(converted);
    check.conclusive = true;

    // The start as it is written: centred where it can be, else with the values as they are.
    DisplayReport written = converted;
    const bool yChosen = options.standard.y1 || options.standard.y2;
    if (!anyYPos) {
        check.note = kNoYPos;
    } else if (!yChosen) {
        TerminalRunObserver observer("Centring");
        check.centring = FindCentring(game, sites, check.settings.mode, limits, &observer);
        observer.Finish();
        if (gInterrupted) {
            check.decision = CheckDecision::Stopped;
            return check;
        }
        const Centring& centring = *check.centring;
        if (centring.found && centring.source == CentringSource::Run && centring.display) {
            check.settings.y1 = std::to_string(centring.y1);
            check.settings.y2 = std::to_string(centring.y2);
            written.display = centring.display;
            check.note = "Y " + check.settings.y1 + "/" + check.settings.y2 +
                         " centre the picture" +
                         (centring.note.empty() ? "" : "; " + centring.note);
        } else {
            if (options.centre)
                RefuseUncentred(target, centring.note);
            check.note = "Y " + check.settings.y1 + "/" + check.settings.y2 +
                         ": the picture was not centred (" + centring.note + ")";
        }
    }
    check.seen = DescribeDisplay(*written.display);

    const Verdict verdict = Judge(written, pal, false);
    if (verdict.status != kExitDone) {
        const std::string failing =
            "the converted start sets " + check.seen + ": " + verdict.failure;
        if (!options.force) {
            check.decision = CheckDecision::Refused;
            check.message = "refused: " + failing + "; nothing written (--force writes it anyway)";
            return check;
        }
        check.note +=
            (check.note.empty() ? "" : "; ") + ("written with --force although " + failing);
    }
    return check;
}

} // namespace kestrin
