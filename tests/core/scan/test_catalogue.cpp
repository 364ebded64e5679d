/*
 * Pins the catalogue of patch sites: its order, labels, keys, byte patterns and patch places, and
 * the bytes MakePatch produces for each kind. The expected values are written out as literals, so
 * a change to the catalogue's data shows up here. The last test covers HoldsSiteCode, which
 * decides whether bytes still are a site's code after its variable parts have changed.
 */
#include <gtest/gtest.h>

#include "scan/catalogue.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using kestrin::test::Bytes;

namespace {

// Collects the indices whose pattern byte equals kWildcard, which is 0x2A. The cast makes the
// comparison one of unsigned byte values.
std::vector<int> WildcardPositions(SiteKind kind) {
    std::vector<int> positions;
    const auto pattern = KindInfo(kind).pattern;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (static_cast<std::uint8_t>(pattern[i]) == kWildcard)
            positions.push_back(static_cast<int>(i));
    return positions;
}

// Cuts the patch to its stated length, so that only the bytes meant to be written are compared: 8
// for a colour kind, 5 for a Y-POS kind.
Bytes PatchOf(SiteKind kind, TargetMode mode, int y1, int y2) {
    const PatchBytes patch = MakePatch(kind, mode, y1, y2);
    return Bytes(patch.bytes.begin(), patch.bytes.begin() + patch.length);
}

} // namespace

TEST(Catalogue, KindsAreInCatalogueOrder) {
    // The order matters beyond this test: offset lists are indexed by kind, so lists[3] belongs to
    // Y-POS B. This array needs one entry for each of the kKindCount kinds.
    const SiteKind order[] = {SiteKind::ColourB, SiteKind::YPosA, SiteKind::ColourA,
                              SiteKind::YPosB, SiteKind::YPosC};
    for (std::size_t i = 0; i < kKindCount; ++i)
        EXPECT_EQ(Catalogue()[i].kind, order[i]);
}

// The expected identity of one kind. patchOffset counts from the start of the pattern, and
// labelLength includes a trailing space where the label has one.
struct IdentityCase {
    SiteKind kind;
    const char* label;
    std::size_t labelLength;
    const char* key;
    std::size_t patternLength;
    int patchOffset;
    int patchLength;
};

TEST(Catalogue, IdentitiesAndPatchPlaces) {
    // clang-format off
    const IdentityCase cases[] = {
        // kind              log label                                len  KST key              len off n
        {SiteKind::ColourB, "Colour pattern - B found in (DEC.) ", 35, "colour pattern b:", 19, 2, 8},
        {SiteKind::YPosA,   "Y-POS - A found in (DEC.) ",          26, "y-pos a:",          12, 8, 5},
        {SiteKind::ColourA, "Colour pattern - A found in (DEC.) ", 35, "colour pattern a:", 62, 54, 8},
        {SiteKind::YPosB,   "Y-POS - B found in (DEC.) ",          26, "y-pos b:",          5, 1, 5},
        {SiteKind::YPosC,   "Y-POS - C found in (DEC.)",           25, "y-pos c:",          12, 8, 5},
    };
    // clang-format on
    for (const auto& c : cases) {
        const PatchSiteKind& info = KindInfo(c.kind);
        SCOPED_TRACE(std::string(info.name));
        EXPECT_EQ(info.logLabel, c.label);
        // The separate length guards the trailing space, which is easy to lose in an edit: the
        // Y-POS C label has none and is 25 long, while A and B have one and are 26.
        EXPECT_EQ(info.logLabel.size(), c.labelLength);
        EXPECT_EQ(info.kstKey, c.key);
        EXPECT_EQ(info.pattern.size(), c.patternLength);
        // Offset plus length may pass the pattern's end: Y-POS A has 12 pattern bytes but its
        // patch covers 8 to 12, one byte beyond. Colour A's patch ends exactly with its pattern,
        // 54 + 8 = 62.
        EXPECT_EQ(info.patchOffset, c.patchOffset);
        EXPECT_EQ(info.patchLength, c.patchLength);
        // Every patch starts on a wildcard of its pattern.
        EXPECT_EQ(static_cast<std::uint8_t>(info.pattern[info.patchOffset]), kWildcard);
    }
}

TEST(Catalogue, PatternBytesAndWildcards) {
    EXPECT_EQ(test::PatternBytes(SiteKind::ColourB),
              (Bytes{0x24, 0xAC, 0x2A, 0x2A, 0x02, 0x3C, 0x2A, 0x2A, 0x42, 0x8C, 0x08, 0x00, 0xE0,
                     0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(test::PatternBytes(SiteKind::YPosA),
              (Bytes{0x0A, 0x00, 0x24, 0x86, 0x02, 0x00, 0x40, 0x14, 0x2A, 0x00, 0x90, 0x24}));
    EXPECT_EQ(test::PatternBytes(SiteKind::YPosB), (Bytes{0x08, 0x2A, 0x00, 0x91, 0x24}));
    EXPECT_EQ(test::PatternBytes(SiteKind::YPosC),
              (Bytes{0x0A, 0x00, 0x04, 0x86, 0x02, 0x00, 0x40, 0x14, 0x2A, 0x00, 0x91, 0x24}));
    // Colour A is checked in parts: bytes 0 to 9 and 44 to 61 here, and the 34 wildcards between
    // them by position below.
    const Bytes colourA = test::PatternBytes(SiteKind::ColourA);
    EXPECT_EQ(Bytes(colourA.begin(), colourA.begin() + 10),
              (Bytes{0x03, 0x24, 0x00, 0x00, 0x80, 0xAC, 0xFF, 0xFF, 0x42, 0x24}));
    EXPECT_EQ(Bytes(colourA.begin() + 44, colourA.end()),
              (Bytes{0x24, 0xAC, 0x08, 0x00, 0xE0, 0x03, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x80, 0x02,
                     0x3C, 0x2A, 0x2A, 0x42, 0x8C}));

    EXPECT_EQ(WildcardPositions(SiteKind::ColourB), (std::vector<int>{2, 3, 6, 7}));
    EXPECT_EQ(WildcardPositions(SiteKind::YPosA), (std::vector<int>{8}));
    EXPECT_EQ(WildcardPositions(SiteKind::YPosB), (std::vector<int>{1}));
    EXPECT_EQ(WildcardPositions(SiteKind::YPosC), (std::vector<int>{8}));
    std::vector<int> colourAWildcards;
    for (int i = 10; i <= 43; ++i)
        colourAWildcards.push_back(i);
    // After the long run, the patch's first byte (54) and two later bytes (58 and 59) are
    // wildcards too.
    colourAWildcards.insert(colourAWildcards.end(), {54, 58, 59});
    EXPECT_EQ(WildcardPositions(SiteKind::ColourA), colourAWildcards);
}

TEST(Catalogue, ColourPatchesFollowTheTargetModeOnly) {
    for (SiteKind kind : {SiteKind::ColourB, SiteKind::ColourA}) {
        // The Y values 7 and 9 must leave no trace in a colour patch; only the first byte differs
        // between the modes, 1 for PAL and 0 for NTSC.
        EXPECT_EQ(PatchOf(kind, TargetMode::Pal, 7, 9),
                  (Bytes{0x01, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00}));
        EXPECT_EQ(PatchOf(kind, TargetMode::Ntsc, 7, 9),
                  (Bytes{0x00, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00}));
    }
}

TEST(Catalogue, YPosPatchesWriteTheLowEightBitsOfBothValuesAndKeepTheFoundRegister) {
    struct Case {
        int y1, y2;
        std::uint8_t b1, b2;
    };
    // Values outside 0 to 255 wrap rather than clamp: 300 is 0x12C and gives 0x2C, -1 gives 0xFF,
    // and 256 gives 0x00.
    const Case cases[] = {
        {48, 48, 0x30, 0x30},  {0, 0, 0x00, 0x00},      {256, -1, 0x00, 0xFF},
        {300, 21, 0x2C, 0x15}, {-256, 511, 0x00, 0xFF},
    };
    // ADDIU $s0 in Y-POS A, $s1 in B and C: only the immediates change.
    const std::pair<SiteKind, std::uint8_t> kinds[] = {
        {SiteKind::YPosA, 0x90}, {SiteKind::YPosB, 0x91}, {SiteKind::YPosC, 0x91}};
    for (const auto& [kind, reg] : kinds) {
        EXPECT_EQ(FoundRegisterByte(kind), reg);
        for (const auto& c : cases) {
            // The first Y byte is followed by a zero high byte, the register byte and the opcode
            // byte; the second Y byte belongs to the next instruction, just past the pattern.
            EXPECT_EQ(PatchOf(kind, TargetMode::Pal, c.y1, c.y2),
                      (Bytes{c.b1, 0x00, reg, 0x24, c.b2}));
            EXPECT_EQ(PatchOf(kind, TargetMode::Ntsc, c.y1, c.y2),
                      (Bytes{c.b1, 0x00, reg, 0x24, c.b2}));
        }
    }
}

TEST(Catalogue, SiteCodeIsRecognisedAsFoundAsPatchedAndInTheOldSZeroForm) {
    // Y-POS C as a scan finds it, then the Y bytes and register byte in every form.
    const Bytes found = {0x0A, 0x00, 0x04, 0x86, 0x02, 0x00, 0x40,
                         0x14, 0x13, 0x00, 0x91, 0x24, 0x10};
    // One byte of the found code to replace, and whether the result must still count as the site.
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        bool holds;
    };
    const Case cases[] = {
        {"as found", 0, 0x0A, true},          {"other Y values", 8, 0x30, true},
        {"the old $s0 form", 10, 0x90, true}, {"another register", 10, 0x92, false},
        {"another load", 0, 0x0B, false},     {"another opcode", 11, 0x25, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so that replacements do not add up.
        Bytes bytes = found;
        bytes[c.at] = c.value;
        EXPECT_EQ(HoldsSiteCode(SiteKind::YPosC, bytes), c.holds) << c.what;
    }
    // A byte that another site's patch covers is judged as whatever Apply left there.
    Bytes overwritten = found;
    // Byte 3 is a fixed pattern byte (0x86), so changing it breaks the match unless the caller
    // excuses it.
    overwritten[3] = 0x55;
    EXPECT_FALSE(HoldsSiteCode(SiteKind::YPosC, overwritten));
    // Bit i of the mask excuses byte i; 64 bits are enough for the longest pattern, 62 bytes.
    EXPECT_TRUE(HoldsSiteCode(SiteKind::YPosC, overwritten, std::uint64_t{1} << 3));
}
