#pragma once
// The sites Kestrin's scan finds in a game opened for a check, for the check's tests.

#include <cstdint>
#include <vector>

#include "base/progress_observer.h"
#include "check/game_check.h"

namespace kestrin::test {

/// A scan nobody watches and nobody stops.
class NoProgress : public ProgressObserver {
public:
    void Progressed(std::int64_t) override {}
    bool AbortRequested() override { return false; }
};

inline std::vector<SiteHit> SitesOf(GameCheck& game) {
    NoProgress quiet;
    return game.Sites(quiet).value();
}

} // namespace kestrin::test
