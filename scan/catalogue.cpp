#include "scan/catalogue.h"

#include <algorithm>

namespace kestrin {

std::uint8_t FoundRegisterByte(SiteKind kind) {
    const PatchSiteKind& info = KindInfo(kind);
    return static_cast<std::uint8_t>(info.pattern[static_cast<std::size_t>(info.patchOffset) + 2]);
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
        // ADDIU $rt, $a0, Y1 with the register the code uses there ($s0 in Y-POS A, $s1 in B
        // and C), then Y2 into the low immediate byte of the next word. Only the immediates
        // change: Y-POS C loads its Y through $s0, which still holds the display structure's
        // address, so writing $s0 there would lose the picture.
        patch.bytes = {static_cast<std::uint8_t>(y1 & 0xFF), 0x00, FoundRegisterByte(kind), 0x24,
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

bool HoldsSiteCode(SiteKind kind, std::span<const std::uint8_t> bytes,
                   std::uint64_t writtenByOtherSites) {
    const PatchSiteKind& info = KindInfo(kind);
    if (bytes.size() < SiteSpan(kind))
        return false;
    auto patternByte = [&](std::size_t i) {
        const auto wanted = static_cast<std::uint8_t>(info.pattern[i]);
        return wanted == kWildcard || bytes[i] == wanted;
    };
    // The patched form: the mode byte is 00 or 01, the Y bytes are anything, and the register
    // byte is the found one or the $s0 that earlier versions wrote at every Y-POS site.
    const PatchBytes pal = MakePatch(kind, TargetMode::Pal, 0, 0);
    const PatchBytes ntsc = MakePatch(kind, TargetMode::Ntsc, 0xFF, 0xFF);
    auto patchedByte = [&](std::size_t i) {
        const auto at = static_cast<std::size_t>(static_cast<int>(i) - info.patchOffset);
        if (info.isColour)
            return bytes[i] == pal.bytes[at] || bytes[i] == ntsc.bytes[at];
        if (at == kYPosRegisterByte && bytes[i] == kOldYPosRegisterByte)
            return true;
        return pal.bytes[at] != ntsc.bytes[at] || bytes[i] == pal.bytes[at];
    };
    auto inPatch = [&](std::size_t i) {
        return static_cast<int>(i) >= info.patchOffset &&
               static_cast<int>(i) < info.patchOffset + info.patchLength;
    };
    bool original = true;
    bool patched = true;
    for (std::size_t i = 0; i < SiteSpan(kind); ++i) {
        // Another site's patch may have changed this byte: whatever Apply left there is fine.
        if (i < 64 && (writtenByOtherSites >> i & 1) != 0)
            continue;
        const bool inPattern = i < info.pattern.size();
        if (inPattern && !patternByte(i))
            original = false;
        if (inPatch(i) ? !patchedByte(i) : (inPattern && !patternByte(i)))
            patched = false;
    }
    return original || patched;
}

} // namespace kestrin
