#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/game_check.h"

namespace kestrin {

/// Where a game's centring values come from.
enum class CentringSource : std::uint8_t {
    Run,        ///< found by running the converted start with candidate values
    GameValues, ///< the immediates the game itself has at its Y-POS sites
};

/// The Y values that put the converted picture in the middle of the target standard.
struct Centring {
    bool found = false; ///< false: no values at all; `note` says why
    std::int32_t y1 = 0;
    std::int32_t y2 = 0;
    CentringSource source = CentringSource::Run;
    /// The display the converted start sets with these values (Run only).
    std::optional<emu::DisplaySettings> display;
    /// What a user should know: why the game's own values, a clamp, the site that decides.
    std::string note;
};

/// The Y values the game's code holds at its first Y-POS site: the ADDIU's immediate and the
/// next word's low byte, the values Apply's Y1 and Y2 replace. nullopt without a Y-POS site.
std::optional<std::pair<std::int32_t, std::int32_t>> GameYValues(const GameCheck& game,
                                                                 const std::vector<SiteHit>& sites);

/// Finds the Y1/Y2 that centre the picture of `game` converted to `mode`: the middle of its
/// display range on the standard's middle line (136 NTSC, 163 PAL), with its full height. The
/// converted start is run with candidate values (the display moves linearly with them), the
/// values are solved for and confirmed by a further run; without a conclusive run, the game's
/// own values stand in (source GameValues). Values are kept within 0..255. `sites` are the
/// game's sites as Apply would patch them.
Centring FindCentring(const GameCheck& game, const std::vector<SiteHit>& sites, TargetMode mode,
                      const emu::RunLimits& limits, emu::RunObserver* observer = nullptr);

/// Asks `game` to start FindCentring's first runs (the game's own values and a step from each)
/// ahead, so that they go on beside the runs before it where there are cores: FindCentring with
/// the same sites, mode and limits then takes their reports. Nothing without a Y-POS site.
void RunCentringAhead(const GameCheck& game, const std::vector<SiteHit>& sites, TargetMode mode,
                      const emu::RunLimits& limits);

/// "--y1 19 --y2 16 centre the picture: lines 43..283", or what stands in its place.
std::string DescribeCentring(const Centring& centring);

} // namespace kestrin
