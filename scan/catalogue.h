#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrin {

/// The five patch-site kinds, in catalogue order.
enum class SiteKind : std::uint8_t { ColourB = 0, YPosA = 1, ColourA = 2, YPosB = 3, YPosC = 4 };

inline constexpr std::size_t kKindCount = 5;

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

/// The catalogue in catalogue order; the only place that knows the five kinds.
const std::array<PatchSiteKind, kKindCount>& Catalogue();

inline const PatchSiteKind& KindInfo(SiteKind kind) {
    return Catalogue()[static_cast<std::size_t>(kind)];
}

struct PatchBytes {
    std::array<std::uint8_t, 8> bytes{};
    int length = 0;
};

/// The bytes Apply writes at hit offset + patchOffset. Y values are cut to their low 8 bits.
PatchBytes MakePatch(SiteKind kind, TargetMode mode, std::int32_t y1, std::int32_t y2);

/// How many bytes from a hit offset HoldsSiteCode looks at: the pattern, and the byte after it
/// where the patch reaches that far.
std::size_t SiteSpan(SiteKind kind);

/// True when `bytes` (at least SiteSpan bytes from a hit offset) hold the kind's code as a scan
/// finds it, or as an Apply leaves it: the pattern with the kind's patch in place, for either
/// target mode and any Y values. So a game converted once can be converted back.
bool HoldsSiteCode(SiteKind kind, std::span<const std::uint8_t> bytes);

} // namespace kestrin
