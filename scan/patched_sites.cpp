// The search for sites that are already converted. The scan engine follows the catalogue's
// patterns exactly, and a converted game no longer holds its colour patterns; to convert it
// back (or give it other Y values) a conversion must also know Apply's own handiwork.
#include "scan/patched_sites.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/safe_file.h"

namespace kestrin {

namespace {

using namespace std::string_view_literals;

/// ADDI $v0, $zero, 0 or 1 without its mode byte, then a NOP: the tail of both colour patches.
constexpr std::string_view kColourPatchTail = "\x00\x02\x20\x00\x00\x00\x00"sv;
/// LH $a0, 10($s0); BNE $v0, $zero, +2: the start of Y-POS C.
constexpr std::string_view kYPosCHead = "\x0A\x00\x04\x86\x02\x00\x40\x14"sv;
/// ADDIU $s0, $a0, 00..: the old-form Y-POS B without its Y value.
constexpr std::string_view kOldYPosBTail = "\x00\x90\x24"sv;

/// The longest stretch a site spans before or after the anchor found: enough context to carry
/// from one block to the next.
constexpr std::size_t kContext = 64;

/// Every start of `needle` in data[from, to) (the needle may run on beyond `to`), as an offset
/// in `data`.
template <class Found>
void ForEach(std::span<const std::uint8_t> data, std::size_t from, std::size_t to,
             std::string_view needle, Found found) {
    const auto* begin = data.data();
    const auto* end = data.data() + std::min(data.size(), to + needle.size() - 1);
    for (const auto* at = begin + from; at < end;) {
        const void* hit =
            ::memmem(at, static_cast<std::size_t>(end - at), needle.data(), needle.size());
        if (hit == nullptr)
            return;
        const auto* byte = static_cast<const std::uint8_t*>(hit);
        if (byte >= begin + to)
            return;
        found(static_cast<std::size_t>(byte - begin));
        at = byte + 1;
    }
}

/// True when a site of `kind` at `offset` of `data` holds its code in the form Apply leaves.
bool PatchedAt(std::span<const std::uint8_t> data, std::int64_t offset, SiteKind kind) {
    if (offset < 0 || static_cast<std::size_t>(offset) + SiteSpan(kind) > data.size())
        return false;
    return HoldsSiteCode(kind, data.subspan(static_cast<std::size_t>(offset), SiteSpan(kind)));
}

/// The sites whose anchors lie in data[from, to); offsets count from the start of `data`.
void Search(std::span<const std::uint8_t> data, std::size_t from, std::size_t to,
            std::vector<PatchedSite>& colour, std::vector<PatchedSite>& yPos,
            std::vector<PatchedSite>& oldYPosB) {
    ForEach(data, from, to, kColourPatchTail, [&](std::size_t at) {
        // The tail follows the mode byte at the patch offset of either colour pattern.
        const auto anchor = static_cast<std::int64_t>(at) - 1;
        for (const SiteKind kind : {SiteKind::ColourB, SiteKind::ColourA}) {
            const std::int64_t hit = anchor - KindInfo(kind).patchOffset;
            if (PatchedAt(data, hit, kind) && data[static_cast<std::size_t>(anchor)] <= 1)
                colour.push_back({kind, static_cast<std::int32_t>(hit)});
        }
    });
    ForEach(data, from, to, kYPosCHead, [&](std::size_t at) {
        const auto hit = static_cast<std::int64_t>(at);
        const std::size_t registerByte = static_cast<std::size_t>(hit) +
                                         KindInfo(SiteKind::YPosC).patchOffset + kYPosRegisterByte;
        if (PatchedAt(data, hit, SiteKind::YPosC) && data[registerByte] == kOldYPosRegisterByte)
            yPos.push_back({SiteKind::YPosC, static_cast<std::int32_t>(hit)});
    });
    ForEach(data, from, to, kOldYPosBTail, [&](std::size_t at) {
        // Y1 sits before the tail, the J instruction's top byte before Y1.
        const auto hit = static_cast<std::int64_t>(at) - 2;
        if (PatchedAt(data, hit, SiteKind::YPosB))
            oldYPosB.push_back({SiteKind::YPosB, static_cast<std::int32_t>(hit)});
    });
}

std::vector<PatchedSite> Collect(std::vector<PatchedSite> colour, std::vector<PatchedSite> yPos,
                                 const std::vector<PatchedSite>& oldYPosB) {
    std::vector<PatchedSite> sites = std::move(colour);
    const bool converted = !sites.empty();
    sites.insert(sites.end(), yPos.begin(), yPos.end());
    if (converted)
        sites.insert(sites.end(), oldYPosB.begin(), oldYPosB.end());
    std::stable_sort(sites.begin(), sites.end(), [](const PatchedSite& a, const PatchedSite& b) {
        return a.offset < b.offset;
    });
    return sites;
}

} // namespace

std::vector<PatchedSite> FindPatchedSites(std::span<const std::uint8_t> data) {
    std::vector<PatchedSite> colour, yPos, oldYPosB;
    Search(data, 0, data.size(), colour, yPos, oldYPosB);
    return Collect(std::move(colour), std::move(yPos), oldYPosB);
}

std::vector<PatchedSite> FindPatchedSites(const GameTarget& game, ProgressObserver& observer) {
    const OpenFile file(game.file, O_RDONLY, "Cannot open");
    const std::int64_t end = std::min(game.end, file.size());
    observer.Started(end - game.begin);
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<std::uint8_t> buffer(kContext + kBlock + kContext);
    std::vector<PatchedSite> colour, yPos, oldYPosB;
    // Each round holds the last kContext bytes of the round before, the new block, and the
    // first kContext bytes after it, and looks for anchors in the new block only: a site that
    // straddles two blocks is seen whole, and once.
    for (std::int64_t block = game.begin; block < end; block += kBlock) {
        const std::int64_t from = std::max(game.begin, block - std::int64_t{kContext});
        const std::int64_t to =
            std::min(end, block + std::int64_t{kBlock} + std::int64_t{kContext});
        const auto count = static_cast<std::size_t>(to - from);
        std::size_t got = 0;
        while (got < count) {
            const std::size_t n = file.ReadSomeAt(from + static_cast<std::int64_t>(got),
                                                  buffer.data() + got, count - got);
            if (n == 0)
                throw IoError(game.file, "Cannot read", "the file ended early");
            got += n;
        }
        const std::span<const std::uint8_t> data(buffer.data(), count);
        const auto anchorsFrom = static_cast<std::size_t>(block - from);
        const auto anchorsTo =
            static_cast<std::size_t>(std::min(end, block + std::int64_t{kBlock}) - from);
        std::vector<PatchedSite> c, y, b;
        Search(data, anchorsFrom, anchorsTo, c, y, b);
        for (auto* found : {&c, &y, &b})
            for (PatchedSite& site : *found)
                site.offset += static_cast<std::int32_t>(from);
        colour.insert(colour.end(), c.begin(), c.end());
        yPos.insert(yPos.end(), y.begin(), y.end());
        oldYPosB.insert(oldYPosB.end(), b.begin(), b.end());
        observer.Progressed(std::min(end, block + std::int64_t{kBlock}) - game.begin);
        if (observer.AbortRequested())
            break;
    }
    return Collect(std::move(colour), std::move(yPos), oldYPosB);
}

void MergeSites(OffsetLists& lists, const std::vector<PatchedSite>& sites) {
    std::array<std::map<std::int64_t, std::string>, kKindCount> merged;
    for (std::size_t k = 0; k < kKindCount; ++k)
        for (const std::string& entry : lists[k].Lines())
            merged[k].emplace(std::stoll(entry), entry);
    for (const PatchedSite& site : sites)
        merged[static_cast<std::size_t>(site.kind)].emplace(site.offset,
                                                            std::to_string(site.offset));
    for (std::size_t k = 0; k < kKindCount; ++k) {
        std::vector<std::string> entries;
        for (auto& [offset, entry] : merged[k])
            entries.push_back(std::move(entry));
        lists[k].Assign(std::move(entries));
    }
}

} // namespace kestrin
