#pragma once

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace kestrin::test {

/// A raw image of twenty Mode 2 sectors holding two patch sites, written to a fresh folder: the
/// patch writer's raw-image cases and the PPF made from them start from it.
class RawImagePatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Twenty sectors of data with a Y-POS B occurrence in sector 5 and colour pattern B in
        // sector 9; image offsets are sector * 2352 + 24 + data offset.
        Bytes cooked(20 * 2048, 0x77);
        const Bytes yPosB = PatternBytes(SiteKind::YPosB);
        std::copy(yPosB.begin(), yPosB.end(), cooked.begin() + 5 * 2048 + 100);
        const Bytes colourB = PatternBytes(SiteKind::ColourB);
        std::copy(colourB.begin(), colourB.end(), cooked.begin() + 9 * 2048 + 500);
        original = RawImage(cooked);
        WriteFile(game, original);
    }
    const std::int64_t yPosBAt = 5 * 2352 + 24 + 100;
    const std::int64_t colourBAt = 9 * 2352 + 24 + 500;
    TempDir dir;
    const std::string game = dir / "game.bin";
    Bytes original;
};

} // namespace kestrin::test
