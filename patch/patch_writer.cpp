/*
 * Turns the entries of the offset lists into byte changes and writes them into a game file.
 * PlanPatches makes checked positions and patch bytes from the entries; PlanOnOpenFile turns those
 * into before and after bytes, one change per site in a plain file or one per touched sector in a
 * raw image. PreparePatches stops there with the file open for reading, while ApplyPatches goes on
 * to write the changes and flush them. Planning throws on the first bad site and ends before the
 * first write, which is why its messages can say that nothing was written. CheckSitesHoldCode is a
 * separate reading pass that judges whether the sites look like the code a scan finds.
 */
#include "patch/patch_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/safe_file.h"
#include "disc/cd_sector.h"

namespace kestrin {

namespace {

/// Offsets are 32-bit: a game file of 2 GiB or more is not patched at all.
void RefuseHugeGame(const OpenFile& file) {
    // The largest size accepted is 2147483647 bytes, the highest value of a signed 32-bit number.
    if (file.size() > 0x7FFFFFFF)
        throw IoError(file.path(), "Cannot patch", "files of 2 GiB or more are not supported");
}

/// Through a cue sheet only the data track is the game: a site beyond it is in audio or in
/// another track. A bare raw image whose data sectors begin after audio or a pregap: a site
/// before them is in those sectors.
void RefuseSitesOutsideTheDataTrack(const PatchPlan& plan, const GameTarget& game) {
    // Without a sheet only the lower bound is tested here; PlanPatches has already held the sites
    // to the end of the file.
    if (!game.sheet) {
        constexpr auto kSector = static_cast<std::int64_t>(kRawSectorSize);
        for (const PlannedSite& site : plan.sites) {
            if (site.position >= game.begin)
                continue;
            throw SiteOutOfRangeError(
                "The " + std::string(KindInfo(site.kind).name) + " site " + site.entry +
                " lies in an audio sector (sector " + std::to_string(site.position / kSector) +
                " of \"" + ExtractFileName(game.file) +
                "\", before its data sectors, which begin at sector " +
                std::to_string(game.begin / kSector) + ", byte " + std::to_string(game.begin) +
                "): a false hit in sound data or a pregap. Nothing was written.");
        }
        return;
    }
    for (const PlannedSite& site : plan.sites) {
        // `end` is exclusive: a patch whose last byte is at end - 1 is accepted, and the message
        // shows that byte as the last of the track.
        if (site.position < game.begin || site.position + site.patch.length > game.end) {
            throw SiteOutOfRangeError(
                "The " + std::string(KindInfo(site.kind).name) + " site " + site.entry +
                " lies outside the data track of \"" + ExtractFileName(game.picked) + "\" (bytes " +
                std::to_string(game.begin) + " to " + std::to_string(game.end - 1) + " of \"" +
                ExtractFileName(game.file) + "\"). Nothing was written.");
        }
    }
}

// Only reads from `file`, even when ApplyPatches has opened it for writing, so a throw from here
// leaves the game as it was.
PatchPlan PlanOnOpenFile(const OpenFile& file, const GameTarget& game, const OffsetLists& lists,
                         const PatchSettings& settings) {
    const std::string& target = file.path();
    const std::int64_t size = file.size();
    PatchPlan plan;
    plan.sites = PlanPatches(lists, settings, size, ExtractFileName(target));
    if (plan.sites.empty())
        return plan;
    RefuseSitesOutsideTheDataTrack(plan, game);

    plan.rawImage = game.rawSectors;
    if (!plan.rawImage) {
        for (const PlannedSite& site : plan.sites) {
            const auto length = static_cast<std::size_t>(site.patch.length);
            // Only the first `length` bytes of the patch are meaningful. `before` is the file's
            // present content, even where an earlier site of the plan covers the same bytes.
            plan.changes.push_back({site.position,
                                    file.ReadAt(site.position, length),
                                    {site.patch.bytes.begin(), site.patch.bytes.begin() + length}});
        }
        return plan;
    }

    // A raw image: every site must lie inside one sector's user data; each touched sector is
    // patched in memory and gets its fields back in order. The sectors count from the data's
    // own start: through a sheet, a pregap or audio may come before it in the file.
    constexpr auto kSector = static_cast<std::int64_t>(kRawSectorSize);
    const std::int64_t dataEnd = std::min(size, game.end);
    // "sector 5 of "x.bin"", or through a sheet "sector 5 of the data track of "x.cue" (bytes
    // 16464 to 18815 of "x.bin")".
    auto sectorName = [&](std::int64_t index) {
        if (!game.sheet) // the data begins at a whole sector of the file: count the file's
            return "sector " + std::to_string(game.begin / kSector + index) + " of \"" +
                   ExtractFileName(target) + "\"";
        const std::int64_t at = game.begin + index * kSector;
        return "sector " + std::to_string(index) + " of the data track of \"" +
               ExtractFileName(game.picked) + "\" (bytes " + std::to_string(at) + " to " +
               std::to_string(at + kSector - 1) + " of \"" + ExtractFileName(target) + "\")";
    };
    // Sites in one sector share one entry, so their patches add up in one copy of it; the map's
    // order also makes the changes come out by rising file offset.
    std::map<std::int64_t, ByteChange> sectors;
    for (const PlannedSite& site : plan.sites) {
        // With the data at byte 0 and a site at 5000, the index is 5000 / 2352 = 2: the sector
        // starts at 4704 and the patch at byte 296 in it. The position cannot be below `begin`, as
        // RefuseSitesOutsideTheDataTrack has run.
        const std::int64_t index = (site.position - game.begin) / kSector;
        // The sector is read and written back whole, so all its bytes must exist. An image of 5000
        // bytes has two whole sectors and 296 bytes more; a site at 4800 falls in sector 2, which
        // would need 7056 bytes.
        if (game.begin + (index + 1) * kSector > dataEnd) {
            throw SiteOutOfRangeError(
                "The " + std::string(KindInfo(site.kind).name) + " site " + site.entry +
                " lies in the cut last sector of \"" + ExtractFileName(target) +
                "\": the image is cut (" + std::to_string((dataEnd - game.begin) % kSector) +
                " bytes beyond its last whole sector), so that sector cannot be made whole "
                "again. Nothing was written.");
        }
        auto [entry, fresh] = sectors.try_emplace(index);
        ByteChange& sector = entry->second;
        // Only the first site of a sector reads it. Reading again for a later site would throw
        // away the patches already made in `after`.
        if (fresh) {
            sector.offset = game.begin + index * kSector;
            sector.before = file.ReadAt(sector.offset, kRawSectorSize);
            sector.after = sector.before;
        }
        // The format is judged on `before`, which no patch touches, so all the sites of a sector
        // are held to the same user data range.
        const SectorFormat format = ClassifySector(
            std::span<const std::uint8_t, kRawSectorSize>(sector.before.data(), kRawSectorSize));
        if (format == SectorFormat::NotData) {
            throw SiteOutOfRangeError("The " + std::string(KindInfo(site.kind).name) + " site " +
                                      site.entry + " lies in an audio sector (" +
                                      sectorName(index) +
                                      " has no sync pattern): a false hit in sound data. Nothing "
                                      "was written.");
        }
        const ByteRange data = UserData(format);
        const auto begin = static_cast<std::size_t>(site.position - sector.offset);
        const std::size_t end = begin + static_cast<std::size_t>(site.patch.length);
        // Both ends are tested, so a patch that starts in user data and runs past its end, into
        // the correction fields or the next sector, is refused too.
        if (begin < data.begin || end > data.end) {
            throw SiteOutOfRangeError(
                "The " + std::string(KindInfo(site.kind).name) + " site " + site.entry +
                " lies outside the user data of " + sectorName(index) +
                ": it is a false hit in the sector's sync, header, subheader or correction "
                "fields. Nothing was written.");
        }
        std::copy(site.patch.bytes.begin(), site.patch.bytes.begin() + site.patch.length,
                  sector.after.begin() + static_cast<std::ptrdiff_t>(begin));
    }
    // The fields are computed from the sector's content, so this waits until every patch is in
    // place and then runs once for each sector.
    for (auto& [index, sector] : sectors) {
        if (settings.fixSectorFields) {
            const std::span<std::uint8_t, kRawSectorSize> bytes(sector.after.data(),
                                                                kRawSectorSize);
            const SectorFormat format = ClassifySector(bytes);
            // A Form 2 sector keeps a zero EDC: zero means it has none.
            const bool form2HadEdc = std::any_of(sector.before.begin() + 2348, sector.before.end(),
                                                 [](std::uint8_t b) { return b != 0; });
            RecomputeSectorFields(bytes, format, form2HadEdc);
            // Counts sectors, not sites: three sites in one sector add 1.
            ++plan.sectorsFixed;
        }
        // The entry is moved out, so `sectors` must not be read after this loop.
        plan.changes.push_back(std::move(sector));
    }
    return plan;
}

} // namespace

// The base class is initialised before the members, so the message is built from `text` before it
// is moved into `text_`. A `which` other than 1 is worded as the second value.
YValueError::YValueError(int which, std::string text, const std::string& problem)
    : std::runtime_error(std::string(which == 1 ? "The first" : "The second") + " Y value \"" +
                         text + "\" is " + problem + ": a Y value is a whole number from 0 to 255"),
      which_(which), text_(std::move(text)), problem_(problem) {}

std::uint8_t ParseYValue(const std::string& text, int which) {
    if (text.empty())
        throw YValueError(which, text, "empty");
    // Parsed into a wide type first, so that "256" and "-1" are reported as out of range, apart
    // from text that is no number; the cast at the end then loses nothing.
    std::int32_t value = 0;
    try {
        value = StrToInt(text);
    } catch (const ConversionError&) {
        throw YValueError(which, text, "not a whole number");
    }
    if (value < 0 || value > 255)
        throw YValueError(which, text, kYValueOutOfRange);
    return static_cast<std::uint8_t>(value);
}

bool AnyYPosSites(const OffsetLists& lists) {
    return lists[static_cast<std::size_t>(SiteKind::YPosA)].Count() > 0 ||
           lists[static_cast<std::size_t>(SiteKind::YPosB)].Count() > 0 ||
           lists[static_cast<std::size_t>(SiteKind::YPosC)].Count() > 0;
}

// Called for its exceptions alone. The first value is tested first, so it is the one reported when
// both are bad; without Y-POS sites neither text is looked at, and both may be empty.
void CheckYValues(const OffsetLists& lists, const PatchSettings& settings) {
    if (!AnyYPosSites(lists))
        return;
    ParseYValue(settings.y1, 1);
    ParseYValue(settings.y2, 2);
}

// The sites come out in catalogue order and, within a kind, in the order of their list. An entry
// that is not a number ends the planning with the exception from StrToInt.
std::vector<PlannedSite> PlanPatches(const OffsetLists& lists, const PatchSettings& settings,
                                     std::int64_t targetSize, const std::string& targetName) {
    const bool anyYPos = AnyYPosSites(lists);
    std::int32_t y1 = 0;
    std::int32_t y2 = 0;
    std::vector<PlannedSite> sites;
    for (const PatchSiteKind& info : Catalogue()) {
        // The Y values are converted once, after the colour pattern B sites.
        if (info.kind == SiteKind::YPosA && anyYPos) {
            // This relies on the catalogue listing YPosA ahead of the other Y-POS kinds: one
            // listed earlier would have its patch built from 0 and 0. It runs on reaching YPosA
            // even when only another Y-POS list has entries.
            y1 = StrToInt(settings.y1);
            y2 = StrToInt(settings.y2);
        }
        const LineList& list = lists[static_cast<std::size_t>(info.kind)];
        for (const std::string& entry : list.Lines()) {
            // Widened before the addition: the entry 2147483647 plus an offset of 4 gives
            // 2147483651 instead of overflowing 32 bits.
            const std::int64_t position = std::int64_t{StrToInt(entry)} + info.patchOffset;
            // In a file of 1000 bytes a patch of 4 bytes may start at 996, as 996 + 4 = 1000, but
            // not at 997, where it would cover bytes 997 to 1000.
            if (position < 0 || position + info.patchLength > targetSize) {
                throw SiteOutOfRangeError(
                    "The " + std::string(info.name) + " site " + entry + " lies outside \"" +
                    targetName + "\" (" + std::to_string(targetSize) +
                    " bytes): its patch would cover bytes " + std::to_string(position) + " to " +
                    std::to_string(position + info.patchLength - 1) + ". Nothing was written.");
            }
            sites.push_back(
                {info.kind, entry, position, MakePatch(info.kind, settings.mode, y1, y2)});
        }
    }
    return sites;
}

// Does the same planning as ApplyPatches without writing, so a caller can learn of a bad site
// beforehand.
PatchPlan PreparePatches(const GameTarget& game, const OffsetLists& lists,
                         const PatchSettings& settings) {
    if (!AnyEntries(lists))
        return {};
    // The game file is opened as an existing regular file: never created, emptied or shortened.
    const OpenFile file(game.file, O_RDONLY, "Cannot open");
    RefuseHugeGame(file);
    return PlanOnOpenFile(file, game, lists, settings);
}

PatchPlan PreparePatches(const std::string& target, const OffsetLists& lists,
                         const PatchSettings& settings) {
    // With no entries the target is not even opened, so a missing file raises no error here.
    if (!AnyEntries(lists))
        return {};
    return PreparePatches(OpenGame(target), lists, settings);
}

PatchPlan ApplyPatches(const GameTarget& game, const OffsetLists& lists,
                       const PatchSettings& settings, const std::vector<InputFile>& inputs) {
    // This comes before the test for entries, so a game file that is also an input is refused even
    // when there is nothing to write.
    RefuseWritingOverInput(game.file, inputs);
    if (!AnyEntries(lists))
        return {};
    const OpenFile file(game.file, O_RDWR, "Cannot open");
    RefuseHugeGame(file);
    PatchPlan plan = PlanOnOpenFile(file, game, lists, settings);
    // The changes go into the file in place and in plan order, so where two sites of a plain file
    // overlap, the bytes of the later one stand.
    for (const ByteChange& change : plan.changes)
        file.WriteAt(change.offset, change.after);
    // Write errors that the system held back can surface here, so the plan is returned only once
    // the flush has succeeded.
    if (::fsync(file.fd()) != 0)
        throw IoError(game.file, "Cannot write", errno);
    return plan;
}

PatchPlan ApplyPatches(const std::string& target, const OffsetLists& lists,
                       const PatchSettings& settings, const std::vector<InputFile>& inputs) {
    // Tests the path as given, before it is opened. The overload called below tests game.file,
    // which is another file when `target` is a cue sheet.
    RefuseWritingOverInput(target, inputs);
    if (!AnyEntries(lists))
        return {};
    return ApplyPatches(OpenGame(target), lists, settings, inputs);
}

// Judges only sites that can be patched. An entry that is not a number, or whose patch would leave
// the file, counts in `sites` but is not listed as foreign; PlanPatches is what throws for those.
SiteCheck CheckSitesHoldCode(const std::string& target, const OffsetLists& lists) {
    SiteCheck check;
    if (!AnyEntries(lists))
        return check;
    const OpenFile file(target, O_RDONLY, "Cannot open");
    struct Site {
        SiteKind kind;
        // Points into `lists`, which outlives this function's work.
        const std::string* entry;
        std::optional<std::int64_t> hit; ///< empty: not a number
    };
    std::vector<Site> sites;
    for (const PatchSiteKind& info : Catalogue()) {
        for (const std::string& entry : lists[static_cast<std::size_t>(info.kind)].Lines()) {
            std::optional<std::int64_t> hit;
            try {
                hit = StrToInt(entry);
            } catch (const ConversionError&) {
            }
            sites.push_back({info.kind, &entry, hit});
        }
    }
    // Where the sites overlap, one site's patch lands on another's code: those bytes are
    // whatever Apply left there, so the other site is judged without them.
    auto writtenByOthers = [&](const Site& site) {
        // Bit n stands for byte n after the site's hit, so the mask can describe a span of at most
        // 64 bytes.
        std::uint64_t mask = 0;
        const auto span = static_cast<std::int64_t>(SiteSpan(site.kind));
        for (const Site& other : sites) {
            // Sites are told apart by address, not by value, so a duplicate of this entry counts
            // as another site and its patch bytes are masked.
            if (&other == &site || !other.hit)
                continue;
            const PatchSiteKind& info = KindInfo(other.kind);
            // The other patch is clipped to this site's span. For a hit at 100 with a span of 16
            // and a patch over bytes 108 to 111, bits 8 to 11 are set, a mask of 0xF00; without
            // overlap `from` is not below `to` and nothing is set.
            const std::int64_t from = std::max(*other.hit + info.patchOffset, *site.hit);
            const std::int64_t to =
                std::min(*other.hit + info.patchOffset + info.patchLength, *site.hit + span);
            for (std::int64_t at = from; at < to; ++at)
                mask |= std::uint64_t{1} << (at - *site.hit);
        }
        return mask;
    };
    for (const Site& site : sites) {
        ++check.sites;
        if (!site.hit)
            continue;
        const PatchSiteKind& info = KindInfo(site.kind);
        const std::int64_t hit = *site.hit;
        const std::int64_t patchAt = hit + info.patchOffset;
        if (patchAt < 0 || patchAt + info.patchLength > file.size())
            continue;
        const auto span = static_cast<std::int64_t>(SiteSpan(site.kind));
        // Near the end of the file fewer bytes than the span may be left; the site is then judged
        // on those.
        const std::int64_t available = std::min(span, file.size() - hit);
        // A negative hit can get this far when patchOffset brings the patch itself inside the
        // file. There is no such place to read from, so the check is given no bytes.
        const std::vector<std::uint8_t> bytes =
            hit < 0 ? std::vector<std::uint8_t>{}
                    : file.ReadAt(hit, static_cast<std::size_t>(available));
        if (!HoldsSiteCode(site.kind, bytes, writtenByOthers(site)))
            check.foreign.push_back({site.kind, *site.entry});
    }
    return check;
}

std::string DescribeForeignSites(const SiteCheck& check, const std::string& kstName) {
    std::string text = std::to_string(check.foreign.size()) + " of the " +
                       std::to_string(check.sites) + " sites in \"" + kstName +
                       "\" do not hold the code that a scan finds there: this KST file may "
                       "belong to another game.";
    // With 12 foreign sites, ten are listed and the last line reads "... and 2 more".
    constexpr std::size_t kListed = 10;
    for (std::size_t i = 0; i < check.foreign.size() && i < kListed; ++i)
        text += "\n  " + std::string(KindInfo(check.foreign[i].kind).name) + " at " +
                check.foreign[i].entry;
    if (check.foreign.size() > kListed)
        text += "\n  ... and " + std::to_string(check.foreign.size() - kListed) + " more";
    return text;
}

std::string DescribeSite(const PlannedSite& site) {
    std::string text = std::string(KindInfo(site.kind).name) + " " + site.entry + ":";
    for (int i = 0; i < site.patch.length; ++i) {
        // Room for a space, two hex digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", site.patch.bytes[static_cast<std::size_t>(i)]);
        text += hex;
    }
    // This is where the patch bytes go, the entry plus the kind's patchOffset, so it can differ
    // from the entry shown at the start.
    return text + " at " + std::to_string(site.position);
}

} // namespace kestrin
