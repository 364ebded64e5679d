/*
 * Checks the PPF patch made from a plan's byte changes against what ApplyPatches writes to the
 * same input. The plan is prepared while the file still holds its original bytes, MakePpf encodes
 * those changes, and ApplyPpf replays them on an in-memory copy. One test skips the plan and
 * decodes the records by hand to pin their layout.
 */
#include <gtest/gtest.h>

#include "patch/patch_writer.h"
#include "patch/ppf.h"
#include "tests/support/raw_image_patch.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

TEST_F(RawImagePatch, ThePpfReproducesApplyByteForByte) {
    const OffsetLists lists = MakeLists({{SiteKind::YPosB, {std::to_string(yPosBAt)}},
                                         {SiteKind::ColourB, {std::to_string(colourBAt)}}});
    const PatchSettings settings{TargetMode::Pal, "21", "22", true};
    const PatchPlan plan = PreparePatches(game, lists, settings);
    EXPECT_EQ(ReadFile(game), original) << "preparing writes nothing";
    WritePpfFile(dir / "game.ppf", MakePpf(plan.changes, "Kestrin 2000 test"), {});
    const Bytes ppf = ReadFile(dir / "game.ppf");
    // The description field is 50 bytes from offset 6: 17 characters of text and 33 spaces of
    // padding.
    EXPECT_EQ(std::string(ppf.begin() + 6, ppf.begin() + 56),
              "Kestrin 2000 test" + std::string(33, ' '));
    EXPECT_EQ(ppf[56], 0x00) << "image type BIN";
    EXPECT_EQ(ppf[58], 0x01) << "undo data";

    // This must come after PreparePatches, whose changes need the original bytes as their undo
    // data.
    ApplyPatches(game, lists, settings);
    const Bytes applied = ReadFile(game);
    EXPECT_EQ(ApplyPpf(original, ppf), applied);
    EXPECT_EQ(ApplyPpf(applied, ppf, true), original) << "the undo data restores the original";
}

TEST(PpfFile, RecordsHoldOnlyChangedBytesInRunsOfAtMost255) {
    ByteChange change;
    change.offset = 0x1'0000'0010; // beyond 32 bits
    change.before.assign(600, 0x00);
    change.after = change.before;
    for (std::size_t i = 10; i < 600; ++i)
        change.after[i] = 0xAA;
    change.after[300] = 0x00; // unchanged in the middle
    // The 80-character description must be cut to 50, or it would run into the header bytes from
    // 56 on.
    const Bytes ppf = MakePpf({change}, std::string(80, 'x'));
    ASSERT_GE(ppf.size(), 60u);
    EXPECT_EQ(std::string(ppf.begin() + 6, ppf.begin() + 56), std::string(50, 'x'));
    Bytes image(0x1'0000'0010 % 4096 + 1000, 0);
    // Read the records back.
    std::vector<std::pair<std::uint64_t, std::size_t>> records;
    for (std::size_t at = 60; at < ppf.size();) {
        std::uint64_t offset = 0;
        for (int i = 0; i < 8; ++i)
            offset |= static_cast<std::uint64_t>(ppf[at + i]) << (8 * i);
        records.push_back({offset, ppf[at + 8]});
        // A record is an 8-byte little-endian offset, a length byte, then the new and the undo
        // bytes, so length 35 advances by 79.
        at += 9 + 2 * ppf[at + 8];
    }
    const std::uint64_t base = 0x1'0000'0010;
    // Indices 10 to 299 make 290 changed bytes, split 255 + 35; 301 to 599 make 299, split 255 +
    // 44.
    EXPECT_EQ(records,
              (std::vector<std::pair<std::uint64_t, std::size_t>>{
                  {base + 10, 255}, {base + 265, 35}, {base + 301, 255}, {base + 556, 44}}));
}

TEST_F(RawImagePatch, ThePpfOfAnExecutableHoldsTheSites) {
    Bytes exe = Concat({Filler(100), PatternBytes(SiteKind::YPosB), Filler(100)});
    WriteFile(dir / "main.exe", exe);
    // The offset matches the 100 filler bytes placed before the pattern.
    const OffsetLists lists = MakeLists({{SiteKind::YPosB, {"100"}}});
    const PatchPlan plan =
        PreparePatches(dir / "main.exe", lists, {TargetMode::Pal, "48", "48", true});
    EXPECT_FALSE(plan.rawImage);
    const Bytes ppf = MakePpf(plan.changes, "x");
    ApplyPatches(dir / "main.exe", lists, {TargetMode::Pal, "48", "48", true});
    EXPECT_EQ(ApplyPpf(exe, ppf), ReadFile(dir / "main.exe"));
}
