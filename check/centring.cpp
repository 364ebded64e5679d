// Centring the converted picture. A Y-POS site's ADDIU adds its immediate to the display
// structure's Y position, so the display range moves by a fixed amount per unit of Y1 or Y2 (or
// not at all, for the branch the converted code no longer takes). Three runs around the game's
// own values give the base and both slopes; the solved values are then confirmed by running.
#include "check/centring.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <tuple>

#include "base/safe_file.h"
#include "disc/game_target.h"

namespace kestrin {

namespace {

constexpr std::int32_t kLowestY = 0;
constexpr std::int32_t kHighestY = 255;
/// How far the candidate runs move a Y value from the game's own: enough to see the slope,
/// little enough to stay clear of the limits a game's libraries put on the display range.
constexpr std::int32_t kProbe = 8;

constexpr const char* kNoYPosSite = "the game has no Y-POS site";

bool IsYPos(SiteKind kind) {
    return !KindInfo(kind).isColour;
}

std::vector<SiteHit> YPosSites(const std::vector<SiteHit>& sites) {
    std::vector<SiteHit> yPos;
    std::copy_if(sites.begin(), sites.end(), std::back_inserter(yPos),
                 [](const SiteHit& site) { return IsYPos(site.kind); });
    return yPos;
}

/// Every site patched for `mode`, and the Y-POS sites of `probed` (all of them when null) given
/// y1/y2 while the others keep `rest`.
std::vector<emu::BytePatch> PatchesWith(const std::vector<SiteHit>& sites, TargetMode mode,
                                        std::int32_t y1, std::int32_t y2,
                                        const SiteHit* probed = nullptr,
                                        std::pair<std::int32_t, std::int32_t> rest = {0, 0}) {
    std::vector<emu::BytePatch> patches;
    for (const SiteHit& site : sites) {
        const bool probe =
            probed == nullptr || (site.kind == probed->kind && site.offset == probed->offset);
        const std::vector<emu::BytePatch> one =
            PatchesForSites({site}, mode, probe ? y1 : rest.first, probe ? y2 : rest.second);
        patches.insert(patches.end(), one.begin(), one.end());
    }
    return patches;
}

/// How far the candidate runs move a value from the game's own: up, unless that leaves the
/// range.
std::int32_t ProbeStep(std::int32_t value) {
    return value + kProbe <= kHighestY ? kProbe : -kProbe;
}

/// The game's own values, then one step from each: the runs that give the base and the slopes.
std::vector<std::vector<emu::BytePatch>> FirstRuns(const std::vector<SiteHit>& sites,
                                                   TargetMode mode,
                                                   std::pair<std::int32_t, std::int32_t> own) {
    return {PatchesWith(sites, mode, own.first, own.second),
            PatchesWith(sites, mode, own.first + ProbeStep(own.first), own.second),
            PatchesWith(sites, mode, own.first, own.second + ProbeStep(own.second))};
}

bool Settled(const DisplayReport& report) {
    return report.outcome == CheckOutcome::DisplaySet && report.display.has_value() &&
           PlaceDisplay(*report.display).lines > 0;
}

int FirstLine(const DisplayReport& report) {
    return static_cast<int>(report.display->firstLine());
}

Centring FromGameValues(const GameCheck& game, const std::vector<SiteHit>& sites,
                        const std::string& why) {
    Centring centring;
    const auto values = GameYValues(game, sites);
    if (!values) {
        centring.note = kNoYPosSite;
        return centring;
    }
    centring.found = true;
    centring.source = CentringSource::GameValues;
    centring.y1 = values->first;
    centring.y2 = values->second;
    centring.note = why + "; these are the game's own values at its Y-POS site";
    return centring;
}

std::string KindAndOffset(const SiteHit& site) {
    return std::string(KindInfo(site.kind).name) + " site at " + std::to_string(site.offset);
}

} // namespace

std::optional<std::pair<std::int32_t, std::int32_t>>
GameYValues(const GameCheck& game, const std::vector<SiteHit>& sites) {
    const std::vector<SiteHit> yPos = YPosSites(sites);
    if (yPos.empty())
        return std::nullopt;
    const SiteHit& site = yPos.front();
    const OpenFile file(game.target().file, O_RDONLY, "Cannot open");
    const std::int64_t at = site.offset + KindInfo(site.kind).patchOffset;
    if (at < 0 || at + KindInfo(site.kind).patchLength > file.size())
        return std::nullopt;
    const std::vector<std::uint8_t> bytes =
        file.ReadAt(at, static_cast<std::size_t>(KindInfo(site.kind).patchLength));
    return std::pair<std::int32_t, std::int32_t>{bytes[0], bytes[4]};
}

void RunCentringAhead(const GameCheck& game, const std::vector<SiteHit>& sites, TargetMode mode,
                      const emu::RunLimits& limits) {
    if (YPosSites(sites).empty())
        return;
    const auto own = GameYValues(game, sites).value_or(std::pair<std::int32_t, std::int32_t>{0, 0});
    game.RunAhead(FirstRuns(sites, mode, own), limits);
}

Centring FindCentring(const GameCheck& game, const std::vector<SiteHit>& sites, TargetMode mode,
                      const emu::RunLimits& limits, emu::RunObserver* observer) {
    const std::vector<SiteHit> yPos = YPosSites(sites);
    if (yPos.empty()) {
        Centring none;
        none.note = kNoYPosSite;
        return none;
    }
    const auto own = GameYValues(game, sites).value_or(std::pair<std::int32_t, std::int32_t>{0, 0});
    // Every run patches the same places with other values: they share the start up to the first
    // read of one. The base and both steps go on side by side where there are cores for them.
    game.ShareStartAcross(PatchesForSites(sites, mode, own.first, own.second));
    const std::vector<std::vector<emu::BytePatch>> first = FirstRuns(sites, mode, own);
    game.RunAhead(first, limits);

    // The game's own values first: around them the picture moves in step with the values,
    // while far from them the game's libraries may clamp the range.
    const DisplayReport base = game.Run(first[0], limits, observer);
    if (!Settled(base)) {
        game.DropRunsAhead();
        return FromGameValues(
            game, sites,
            "no conclusive run (" +
                (base.reason.empty() ? std::string("no display range set") : base.reason) + ")");
    }
    const std::int32_t step1 = ProbeStep(own.first);
    const std::int32_t step2 = ProbeStep(own.second);
    const DisplayReport moveY1 = game.Run(first[1], limits, observer);
    const DisplayReport moveY2 = game.Run(first[2], limits, observer);
    if (!Settled(moveY1) || !Settled(moveY2))
        return FromGameValues(game, sites, "no conclusive run with other Y values");
    auto middle = [](const DisplayReport& report) {
        return PlaceDisplay(*report.display).offsetFromCentre;
    };
    const double slope1 = static_cast<double>(middle(moveY1) - middle(base)) / step1;
    const double slope2 = static_cast<double>(middle(moveY2) - middle(base)) / step2;
    if (slope1 == 0 && slope2 == 0)
        return FromGameValues(game, sites, "the Y values do not move this game's picture");

    // The value with the larger effect is solved for; the other keeps the game's own value.
    const bool solveY1 = std::abs(slope1) >= std::abs(slope2);
    const double slope = solveY1 ? slope1 : slope2;
    const std::int32_t kept = solveY1 ? own.second : own.first;
    auto solve = [&](std::int32_t from, int offset) {
        return from + static_cast<std::int32_t>(std::lround(-offset / slope));
    };
    std::int32_t solved = solve(solveY1 ? own.first : own.second, middle(base));

    // The solved values' run and its neighbours' (which the search for a fuller picture below
    // asks for when the solved values centre it) go on side by side.
    {
        const std::int32_t value = std::clamp(solved, kLowestY, kHighestY);
        std::vector<std::vector<emu::BytePatch>> ahead;
        for (const std::int32_t next : {value, value + 1, value - 1})
            if (next >= kLowestY && next <= kHighestY)
                ahead.push_back(
                    PatchesWith(sites, mode, solveY1 ? next : kept, solveY1 ? kept : next));
        game.RunAhead(ahead, limits);
    }

    Centring centring;
    centring.found = true;
    centring.source = CentringSource::Run;
    bool clamped = false;
    DisplayReport confirmed;
    // Corrections after the first confirmation absorb rounding in the game's own code.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::int32_t value = std::clamp(solved, kLowestY, kHighestY);
        clamped = value != solved;
        centring.y1 = solveY1 ? value : kept;
        centring.y2 = solveY1 ? kept : value;
        confirmed = game.Run(PatchesWith(sites, mode, centring.y1, centring.y2), limits, observer);
        if (!Settled(confirmed))
            return FromGameValues(game, sites, "the run with the solved values was not conclusive");
        const int residual = middle(confirmed);
        if (std::abs(residual) <= 1 || clamped)
            break;
        solved = solve(value, residual);
    }
    // Near the limits a game's libraries put on the range, a value may centre a picture they
    // have cut: a neighbour that shows more lines, still centred within a line, is better.
    auto better = [&](const DisplayReport& report) {
        if (!Settled(report) || std::abs(middle(report)) > 1)
            return false;
        return PlaceDisplay(*report.display).lines > PlaceDisplay(*confirmed.display).lines;
    };
    for (int step = 0; step < 4 && !clamped; ++step) {
        const std::int32_t value = solveY1 ? centring.y1 : centring.y2;
        bool moved = false;
        // The one above first, then the one below; both go on side by side.
        std::vector<std::pair<std::int32_t, std::int32_t>> neighbours;
        std::vector<std::vector<emu::BytePatch>> patches;
        for (const std::int32_t next : {value + 1, value - 1}) {
            if (next < kLowestY || next > kHighestY)
                continue;
            neighbours.emplace_back(solveY1 ? next : kept, solveY1 ? kept : next);
            patches.push_back(
                PatchesWith(sites, mode, neighbours.back().first, neighbours.back().second));
        }
        game.RunAhead(patches, limits);
        for (std::size_t i = 0; i < neighbours.size(); ++i) {
            DisplayReport neighbour = game.Run(patches[i], limits, observer);
            if (better(neighbour)) {
                confirmed = std::move(neighbour);
                std::tie(centring.y1, centring.y2) = neighbours[i];
                moved = true;
                break;
            }
        }
        if (!moved)
            break;
    }
    centring.display = confirmed.display;
    std::vector<std::string> notes;
    if (clamped)
        notes.push_back("the centre lies beyond what a Y value can reach (0 to 255): the nearest "
                        "value is given");

    // With several Y-POS sites, Apply writes the same values at each: say which one the run
    // shows setting the display.
    if (yPos.size() > 1) {
        const std::int32_t movedY1 = std::clamp(centring.y1 + 8, kLowestY, kHighestY);
        const std::int32_t movedY2 = std::clamp(centring.y2 + 8, kLowestY, kHighestY);
        std::vector<std::vector<emu::BytePatch>> each;
        for (const SiteHit& site : yPos)
            each.push_back(
                PatchesWith(sites, mode, movedY1, movedY2, &site, {centring.y1, centring.y2}));
        game.RunAhead(each, limits);
        std::vector<std::string> deciding;
        for (std::size_t i = 0; i < yPos.size(); ++i) {
            const DisplayReport moved = game.Run(each[i], limits, observer);
            if (Settled(moved) && FirstLine(moved) != FirstLine(confirmed))
                deciding.push_back(KindAndOffset(yPos[i]));
        }
        if (deciding.size() == 1)
            notes.push_back("the values are those of the " + deciding.front() +
                            ", which the run shows setting the display; Apply writes them at "
                            "every Y-POS site");
    }
    for (const std::string& note : notes)
        centring.note += (centring.note.empty() ? "" : "; ") + note;
    return centring;
}

std::string DescribeCentring(const Centring& centring) {
    if (!centring.found)
        return "The picture's position cannot be changed: " + centring.note + ".";
    std::string text =
        "--y1 " + std::to_string(centring.y1) + " --y2 " + std::to_string(centring.y2);
    if (centring.source == CentringSource::Run && centring.display) {
        text += " centre the picture: lines " + std::to_string(centring.display->firstLine()) +
                ".." + std::to_string(centring.display->lastLine());
    } else {
        text += " are the game's own values (not confirmed by a run)";
    }
    if (!centring.note.empty())
        text += " (" + centring.note + ")";
    return text;
}

} // namespace kestrin
