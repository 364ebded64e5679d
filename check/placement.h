#pragma once

#include <string>

#include "emu/gpu.h"

namespace kestrin {

/// Where a display's lines sit in its standard's picture: the standard's middle line is 136 for
/// NTSC and 163 for PAL, its visible lines 240 and 288 around it.
struct Placement {
    int lines = 0;            ///< last - first, as the register holds them
    int offsetFromCentre = 0; ///< the display's middle less the standard's; positive is low
    int cutAtTop = 0;         ///< lines above the visible ones
    int cutAtBottom = 0;      ///< lines below the visible ones
    int shown = 0;            ///< lines within the visible ones
};

/// The scan lines a TV of the standard shows, as GP1(07h) counts them: first to last, exclusive
/// (NTSC 16..256, PAL 19..307).
struct VisibleLines {
    int first = 0;
    int last = 0;
};
VisibleLines VisibleLinesOf(bool pal);

Placement PlaceDisplay(const emu::DisplaySettings& display);

/// "centred", "29 lines low", "12 lines high, 16 lines cut at the bottom"
std::string DescribePlacement(const Placement& placement);

} // namespace kestrin
