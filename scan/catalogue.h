#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/line_list.h"

namespace kestrin {

/// The five patch-site kinds, in catalogue order.
enum class SiteKind : std::uint8_t { ColourB = 0, YPosA = 1, ColourA = 2, YPosB = 3, YPosC = 4 };

inline constexpr std::size_t kKindCount = 5;

/// One offset list per kind, in catalogue order: what a scan finds and a KST file holds.
using OffsetLists = std::array<LineList, kKindCount>;

/// PAL while the PAL radio button is selected, NTSC otherwise.
enum class TargetMode : std::uint8_t { Pal, Ntsc };

/// One pattern byte of this value matches any file byte.
inline constexpr std::uint8_t kWildcard = 0x2A;

struct PatchSiteKind {
    SiteKind kind;
    std::string_view name;
    std::string_view pattern; ///< raw bytes; kWildcard is a one-byte wildcard
    std::string_view logLabel;
    std::string_view kstKey;
    int patchOffset;
    int patchLength;
    bool isColour;
};

namespace catalogue_patterns {

using namespace std::string_view_literals;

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

} // namespace catalogue_patterns

/// The catalogue in catalogue order; the only place that knows the five kinds. Compile-time, so
/// the scan engine checks at build time that every pattern fits its tables.
inline constexpr std::array<PatchSiteKind, kKindCount> kCatalogue{{
    {SiteKind::ColourB, "colour pattern B", catalogue_patterns::kColourB,
     "Colour pattern - B found in (DEC.) ", "colour pattern b:", 2, 8, true},
    {SiteKind::YPosA, "Y-POS A", catalogue_patterns::kYPosA, "Y-POS - A found in (DEC.) ",
     "y-pos a:", 8, 5, false},
    {SiteKind::ColourA, "colour pattern A", catalogue_patterns::kColourA,
     "Colour pattern - A found in (DEC.) ", "colour pattern a:", 54, 8, true},
    {SiteKind::YPosB, "Y-POS B", catalogue_patterns::kYPosB, "Y-POS - B found in (DEC.) ",
     "y-pos b:", 1, 5, false},
    {SiteKind::YPosC, "Y-POS C", catalogue_patterns::kYPosC, "Y-POS - C found in (DEC.)",
     "y-pos c:", 8, 5, false},
}};

inline constexpr const std::array<PatchSiteKind, kKindCount>& Catalogue() {
    return kCatalogue;
}

inline constexpr const PatchSiteKind& KindInfo(SiteKind kind) {
    return Catalogue()[static_cast<std::size_t>(kind)];
}

struct PatchBytes {
    std::array<std::uint8_t, 8> bytes{};
    int length = 0;
};

/// Where in a Y-POS patch the byte that names the ADDIU's destination register lies.
inline constexpr std::size_t kYPosRegisterByte = 2;

/// The register byte that earlier versions wrote at every Y-POS site ($s0), also where the code
/// uses $s1; a game converted by them is still recognised, and Apply writes the found register.
inline constexpr std::uint8_t kOldYPosRegisterByte = 0x90;

/// The register byte of a Y-POS kind's ADDIU as the scan finds it: 90 ($s0) for Y-POS A, 91
/// ($s1) for Y-POS B and C.
std::uint8_t FoundRegisterByte(SiteKind kind);

/// The bytes Apply writes at hit offset + patchOffset. Y values are cut to their low 8 bits.
PatchBytes MakePatch(SiteKind kind, TargetMode mode, std::int32_t y1, std::int32_t y2);

/// How many bytes from a hit offset HoldsSiteCode looks at: the pattern, and the byte after it
/// where the patch reaches that far.
std::size_t SiteSpan(SiteKind kind);

/// True when `bytes` (at least SiteSpan bytes from a hit offset) hold the kind's code as a scan
/// finds it, or as an Apply leaves it: the pattern with the kind's patch in place, for either
/// target mode and any Y values (and a Y-POS site in the $s0 form earlier versions wrote). So a
/// game converted once can be converted back. Bit i of `writtenByOtherSites` set: byte i lies
/// in another site's patch, where Apply may have written anything.
bool HoldsSiteCode(SiteKind kind, std::span<const std::uint8_t> bytes,
                   std::uint64_t writtenByOtherSites = 0);

} // namespace kestrin
