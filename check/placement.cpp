/*
 * Measures how a display's scan lines sit against those a TV of its standard shows, and puts the
 * result into words. PlaceDisplay takes the window from VisibleLinesOf, as TvPicture does, so the
 * figures and the drawn frame agree; DescribePlacement only reads the finished Placement.
 */
#include "check/placement.h"

#include <algorithm>
#include <cstdlib>

namespace kestrin {

namespace {

// The standards' middle lines and visible lines, as GP1(07h) counts them.
constexpr int kNtscMiddleLine = 136;
constexpr int kPalMiddleLine = 163;
constexpr int kNtscVisibleLines = 240;
constexpr int kPalVisibleLines = 288;

} // namespace

VisibleLines VisibleLinesOf(bool pal) {
    const int middle = pal ? kPalMiddleLine : kNtscMiddleLine;
    const int visible = pal ? kPalVisibleLines : kNtscVisibleLines;
    return {middle - visible / 2, middle + visible / 2};
}

Placement PlaceDisplay(const emu::DisplaySettings& display) {
    const int middle = display.pal() ? kPalMiddleLine : kNtscMiddleLine;
    const int first = static_cast<int>(display.firstLine());
    const int last = static_cast<int>(display.lastLine());
    Placement placement;
    // An empty or reversed range counts as no lines and returns with every other field 0.
    placement.lines = std::max(0, last - first);
    if (placement.lines == 0)
        return placement;
    placement.offsetFromCentre = (first + last) / 2 - middle;
    const auto [visibleFirst, visibleLast] = VisibleLinesOf(display.pal());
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

} // namespace kestrin
