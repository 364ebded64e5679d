#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/line_list.h"
#include "base/progress_observer.h"
#include "disc/game_target.h"
#include "scan/catalogue.h"

namespace kestrin {

/// A site in the form an Apply left it, which the catalogue's patterns no longer match.
struct PatchedSite {
    SiteKind kind;
    std::int32_t offset; ///< the hit offset the scan had found before the patch
};

/// Finds the sites that Apply has already converted: both colour patterns with their patch in
/// place (either mode), and Y-POS B and C in the $s0 form that earlier versions wrote. Every
/// offset is reported, in file order. An old-form Y-POS B site is only taken beside a patched
/// colour site: its five bytes alone are too common to be sure of. Offsets count from the
/// start of `data`.
std::vector<PatchedSite> FindPatchedSites(std::span<const std::uint8_t> data);

/// FindPatchedSites over a game's data (a cue sheet's data track only), read in blocks; hit
/// offsets are offsets in the data's file. Stops early, returning what it found, when the
/// observer asks to abort. Throws IoError.
std::vector<PatchedSite> FindPatchedSites(const GameTarget& game, ProgressObserver& observer);

/// Adds `sites` to the offset lists and sorts each list by offset, keeping each offset once:
/// the lists a conversion writes, whichever form a site was found in.
void MergeSites(OffsetLists& lists, const std::vector<PatchedSite>& sites);

} // namespace kestrin
