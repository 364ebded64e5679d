#pragma once

#include <optional>

#include "base/line_list.h"
#include "base/progress_observer.h"
#include "disc/game_target.h"
#include "scan/scan_engine.h"

namespace kestrin {

/// Every site a conversion of `game` patches, as `convert` finds them: the scan's hits
/// (ScanGame) and the sites an earlier conversion left in place (FindPatchedSites), merged into
/// lists sorted by offset (MergeSites), so that a game converted before converts again. The
/// scan reports its progress and its hits to `scanObserver`; the search for patched sites, made
/// only after a whole scan, reports to `patchedObserver`. nullopt when either asked to abort.
/// Throws IoError.
std::optional<OffsetLists> FindSitesToConvert(const GameTarget& game, ScanObserver& scanObserver,
                                              ProgressObserver& patchedObserver);

/// The same with one observer for both searches, which learns nothing of the hits.
std::optional<OffsetLists> FindSitesToConvert(const GameTarget& game, ProgressObserver& observer);

} // namespace kestrin
