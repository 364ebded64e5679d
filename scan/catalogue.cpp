#include "scan/catalogue.h"

#include <algorithm>

using namespace std::string_view_literals;

namespace kestrin {

namespace {

// Patterns as they stand in the file: MIPS R3000 words, least significant byte first.
// 0x2A ('*') is the one-byte wildcard.
constexpr std::string_view kColourB = "\x24\xAC"         // upper half of SW $a0, ..($at)
                                      "\x2A\x2A\x02\x3C" // LUI $v0, ????
                                      "\x2A\x2A\x42\x8C" // LW $v0, ????($v0)
                                      "\x08\x00\xE0\x03" // JR $ra
                                      "\x00\x00\x00\x00" // NOP
                                      "\x00"sv;          // first byte of the next word

constexpr std::string_view kYPosA = "\x0A\x00\x24\x86"    // LH $a0, 10($s1)
                                    "\x02\x00\x40\x14"    // BNE $v0, $zero, +2
                                    "\x2A\x00\x90\x24"sv; // ADDIU $s0, $a0, 00??

constexpr std::string_view kColourA =
    "\x03\x24"                           // upper half of ADDIU $v1, $zero, ..
    "\x00\x00\x80\xAC"                   // SW $zero, 0($a0)
    "\xFF\xFF\x42\x24"                   // ADDIU $v0, $v0, -1
    "**********************************" // eight words of anything (34 wildcards)
    "\x24\xAC"                           // upper half of SW $a0, ..($at)
    "\x08\x00\xE0\x03"                   // JR $ra
    "\x00\x00\x00\x00"                   // NOP
    "\x2A\x80\x02\x3C"                   // LUI $v0, 80??
    "\x2A\x2A\x42\x8C"sv;                // LW $v0, ????($v0)

constexpr std::string_view kYPosB = "\x08"                // top byte of a J instruction
                                    "\x2A\x00\x91\x24"sv; // ADDIU $s1, $a0, 00??

constexpr std::string_view kYPosC = "\x0A\x00\x04\x86"    // LH $a0, 10($s0)
                                    "\x02\x00\x40\x14"    // BNE $v0, $zero, +2
                                    "\x2A\x00\x91\x24"sv; // ADDIU $s1, $a0, 00??

static_assert(kColourB.size() == 19 && kYPosA.size() == 12 && kColourA.size() == 62 &&
              kYPosB.size() == 5 && kYPosC.size() == 12);

const std::array<PatchSiteKind, kKindCount> kCatalogue{{
    {SiteKind::ColourB, "colour pattern B", kColourB, "Colour pattern - B found in (DEC.) ",
     "colour pattern b:", 2, 8, true},
    {SiteKind::YPosA, "Y-POS A", kYPosA, "Y-POS - A found in (DEC.) ", "y-pos a:", 8, 5, false},
    {SiteKind::ColourA, "colour pattern A", kColourA, "Colour pattern - A found in (DEC.) ",
     "colour pattern a:", 54, 8, true},
    {SiteKind::YPosB, "Y-POS B", kYPosB, "Y-POS - B found in (DEC.) ", "y-pos b:", 1, 5, false},
    {SiteKind::YPosC, "Y-POS C", kYPosC, "Y-POS - C found in (DEC.)", "y-pos c:", 8, 5, false},
}};

} // namespace

const std::array<PatchSiteKind, kKindCount>& Catalogue() {
    return kCatalogue;
}

PatchBytes MakePatch(SiteKind kind, TargetMode mode, std::int32_t y1, std::int32_t y2) {
    PatchBytes patch;
    if (KindInfo(kind).isColour) {
        // ADDI $v0, $zero, 1 (PAL) or 0 (NTSC), then a NOP in place of LUI/LW.
        patch.bytes = {mode == TargetMode::Pal ? std::uint8_t{0x01} : std::uint8_t{0x00},
                       0x00,
                       0x02,
                       0x20,
                       0x00,
                       0x00,
                       0x00,
                       0x00};
        patch.length = 8;
    } else {
        // ADDIU $s0, $a0, Y1, then Y2 into the low immediate byte of the next word.
        patch.bytes = {static_cast<std::uint8_t>(y1 & 0xFF), 0x00, 0x90, 0x24,
                       static_cast<std::uint8_t>(y2 & 0xFF)};
        patch.length = 5;
    }
    return patch;
}

std::size_t SiteSpan(SiteKind kind) {
    const PatchSiteKind& info = KindInfo(kind);
    return std::max(info.pattern.size(),
                    static_cast<std::size_t>(info.patchOffset + info.patchLength));
}

bool HoldsSiteCode(SiteKind kind, std::span<const std::uint8_t> bytes) {
    const PatchSiteKind& info = KindInfo(kind);
    if (bytes.size() < SiteSpan(kind))
        return false;
    auto patternByte = [&](std::size_t i) {
        const auto wanted = static_cast<std::uint8_t>(info.pattern[i]);
        return wanted == kWildcard || bytes[i] == wanted;
    };
    // The patched form: the mode byte is 00 or 01, the Y bytes are anything.
    const PatchBytes pal = MakePatch(kind, TargetMode::Pal, 0, 0);
    const PatchBytes ntsc = MakePatch(kind, TargetMode::Ntsc, 0xFF, 0xFF);
    auto patchedByte = [&](std::size_t i) {
        const auto at = static_cast<std::size_t>(static_cast<int>(i) - info.patchOffset);
        if (info.isColour)
            return bytes[i] == pal.bytes[at] || bytes[i] == ntsc.bytes[at];
        return pal.bytes[at] != ntsc.bytes[at] || bytes[i] == pal.bytes[at];
    };
    auto inPatch = [&](std::size_t i) {
        return static_cast<int>(i) >= info.patchOffset &&
               static_cast<int>(i) < info.patchOffset + info.patchLength;
    };
    bool original = true;
    bool patched = true;
    for (std::size_t i = 0; i < SiteSpan(kind); ++i) {
        const bool inPattern = i < info.pattern.size();
        if (inPattern && !patternByte(i))
            original = false;
        if (inPatch(i) ? !patchedByte(i) : (inPattern && !patternByte(i)))
            patched = false;
    }
    return original || patched;
}

} // namespace kestrin
