/*
 * Builds offset lists, one per site kind, in two steps. The scan runs first, its hits being
 * recorded while every event still reaches the caller's observer; the patched sites are then
 * looked up and merged into the same lists. An abort in either step gives nullopt, not partial
 * lists.
 */
#include "scan/sites_to_convert.h"

#include <string>

#include "scan/patched_sites.h"

namespace kestrin {

namespace {

/// Collects the scan's hits into offset lists and passes everything on to the caller's observer.
class HitLists : public ScanObserver {
public:
    explicit HitLists(ScanObserver& observer) : observer_(observer) {}
    void Started(std::int64_t size) override { observer_.Started(size); }
    void Progressed(std::int64_t bytesSoFar) override { observer_.Progressed(bytesSoFar); }
    bool AbortRequested() override { return observer_.AbortRequested(); }
    void Waiting() override { observer_.Waiting(); }
    void HitFound(SiteKind kind, std::int32_t offset) override {
        // The enumerator's value is the index, so SiteKind's numbering must match the order of the
        // lists. Offsets are kept as decimal text: 4096 is added as "4096".
        lists[static_cast<std::size_t>(kind)].Add(std::to_string(offset));
        observer_.HitFound(kind, offset);
    }
    OffsetLists lists;

private:
    ScanObserver& observer_;
};

/// A ProgressObserver as a ScanObserver that has no use for the hits.
class ProgressOnly : public ScanObserver {
public:
    explicit ProgressOnly(ProgressObserver& observer) : observer_(observer) {}
    void Started(std::int64_t size) override { observer_.Started(size); }
    void Progressed(std::int64_t bytesSoFar) override { observer_.Progressed(bytesSoFar); }
    bool AbortRequested() override { return observer_.AbortRequested(); }
    void Waiting() override { observer_.Waiting(); }
    void HitFound(SiteKind, std::int32_t) override {}

private:
    ProgressObserver& observer_;
};

} // namespace

std::optional<OffsetLists> FindSitesToConvert(const GameTarget& game, ScanObserver& scanObserver,
                                              ProgressObserver& patchedObserver) {
    HitLists hits(scanObserver);
    if (ScanGame(game, hits).aborted)
        return std::nullopt;
    const std::vector<PatchedSite> patched = FindPatchedSites(game, patchedObserver);
    // The returned vector cannot tell an abort from a full search, so the observer is asked before
    // anything is merged.
    if (patchedObserver.AbortRequested())
        return std::nullopt;
    MergeSites(hits.lists, patched);
    // A member of a local is not moved implicitly; without std::move the lists would be copied.
    return std::move(hits.lists);
}

std::optional<OffsetLists> FindSitesToConvert(const GameTarget& game, ProgressObserver& observer) {
    // One observer follows both steps, through this adapter for the scan and directly for the
    // patched sites.
    ProgressOnly scanObserver(observer);
    return FindSitesToConvert(game, scanObserver, observer);
}

} // namespace kestrin
