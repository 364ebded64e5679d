#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/line_list.h"
#include "base/safe_file.h"
#include "disc/game_target.h"
#include "scan/catalogue.h"

namespace kestrin {

/// A site whose patch would not lie wholly inside the game file, or, in a raw CD image, inside
/// one sector's user data.
class SiteOutOfRangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The target mode and the two Y values as typed.
struct PatchSettings {
    TargetMode mode = TargetMode::Pal;
    std::string y1 = "48";
    std::string y2 = "48";
    /// In a raw CD image, recompute the EDC and ECC of every sector a site touches.
    bool fixSectorFields = true;
};

inline constexpr const char* kYValueOutOfRange = "outside 0 to 255";

/// A Y value that cannot be written: empty, not a whole number, or outside 0 to 255. Its text is
/// refused, never cut to its low 8 bits, since a cut value puts the picture somewhere else.
class YValueError : public std::runtime_error {
public:
    YValueError(int which, std::string text, const std::string& problem);
    int which() const { return which_; } ///< 1 for the first Y value, 2 for the second
    const std::string& text() const { return text_; }
    /// "empty", "not a whole number" or kYValueOutOfRange.
    const std::string& problem() const { return problem_; }

private:
    int which_;
    std::string text_;
    std::string problem_;
};

/// The `which`th Y value (1 or 2) as typed: a decimal whole number from 0 to 255. Throws
/// YValueError.
std::uint8_t ParseYValue(const std::string& text, int which);

/// Whether the lists hold a Y-POS site, the only kind that the Y values are written into.
bool AnyYPosSites(const OffsetLists& lists);

/// Both Y values of `settings`, checked where a Y-POS site will be written (elsewhere they play
/// no part and are not looked at). Throws YValueError for the first that is bad.
void CheckYValues(const OffsetLists& lists, const PatchSettings& settings);

/// One site of the offset lists, ready to be written.
struct PlannedSite {
    SiteKind kind;
    std::string entry;     ///< the offset list's text
    std::int64_t position; ///< entry + the kind's patch offset
    PatchBytes patch;
};

/// Every site of the lists in catalogue order, each list in its order, checked before anything
/// is written: each entry and, when a Y-POS list has entries, the Y values are converted (the
/// first that fails, in the order the sites are written, throws ConversionError; a Y value is cut
/// to its low 8 bits, the Apply having refused one outside 0 to 255 through CheckYValues), and each
/// patch must lie inside a file of `targetSize` bytes (SiteOutOfRangeError names the kind, the
/// entry and the size). `targetName` names the file in messages.
std::vector<PlannedSite> PlanPatches(const OffsetLists& lists, const PatchSettings& settings,
                                     std::int64_t targetSize, const std::string& targetName);

/// Bytes at `offset` that are `before` now and become `after`.
struct ByteChange {
    std::int64_t offset = 0;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
};

/// What an Apply does to a game file, worked out without writing anything.
struct PatchPlan {
    std::vector<PlannedSite> sites;
    std::vector<ByteChange> changes; ///< in the order they are written
    bool rawImage = false;           ///< a raw CD image of 2352-byte sectors
    std::size_t sectorsFixed = 0;    ///< sectors whose EDC/ECC were recomputed
};

/// Plans the Apply on the game file at `target`, read only: the sites as PlanPatches gives them
/// and, for a raw CD image, each touched sector whole, with its error detection and correction
/// fields recomputed; a site that does not lie inside one sector's user data is refused.
PatchPlan PreparePatches(const GameTarget& game, const OffsetLists& lists,
                         const PatchSettings& settings);
/// PreparePatches on OpenGame(target).
PatchPlan PreparePatches(const std::string& target, const OffsetLists& lists,
                         const PatchSettings& settings);

/// Checks everything, then writes the changes into the game file and flushes it to disk.
/// Nothing is written when any check fails; with no site at all the file is not touched. The
/// game file must not be one of `inputs` (the KST file). Through a cue sheet every site must lie
/// in the data track. Throws IoError, ConversionError or SiteOutOfRangeError.
PatchPlan ApplyPatches(const GameTarget& game, const OffsetLists& lists,
                       const PatchSettings& settings, const std::vector<InputFile>& inputs = {});
/// ApplyPatches on OpenGame(target).
PatchPlan ApplyPatches(const std::string& target, const OffsetLists& lists,
                       const PatchSettings& settings, const std::vector<InputFile>& inputs = {});

/// A site whose bytes are neither the code a scan finds there nor what an Apply leaves.
struct ForeignSite {
    SiteKind kind;
    std::string entry;
};

/// What CheckSitesHoldCode found.
struct SiteCheck {
    std::size_t sites = 0;            ///< every entry of the lists
    std::vector<ForeignSite> foreign; ///< in catalogue order, each list in its order
};

/// Reads (never writes) the game file at every site of the lists and tells which sites do not
/// hold their kind's code (HoldsSiteCode): a sign that the KST file belongs to another game.
/// Entries that are not numbers, and sites whose patch lies outside the file, are left to the
/// checks of the Apply itself. Throws IoError.
SiteCheck CheckSitesHoldCode(const std::string& target, const OffsetLists& lists);

/// "3 of the 5 sites ... do not hold ...": the command line's refusal, listing at most 10 sites.
std::string DescribeForeignSites(const SiteCheck& check, const std::string& kstName);

/// "Y-POS B 500: 30 00 90 24 30 at 501" — one line per written site, for the command line.
std::string DescribeSite(const PlannedSite& site);

/// The box that reports a successful Apply, in the window and on the command line.
inline constexpr const char* kPatchDoneMessage =
    "Patching was SUCCESFUL !!!    If the Y-Position of the screen is wrong try changing the "
    "numbers !!!";

} // namespace kestrin
