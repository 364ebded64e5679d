#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/line_list.h"
#include "scan/catalogue.h"

namespace kestrin {

/// A site whose patch would not lie wholly inside the game file.
class SiteOutOfRangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One site of the offset lists, ready to be written.
struct PlannedSite {
    SiteKind kind;
    std::string entry;     ///< the offset list's text
    std::int64_t position; ///< entry + the kind's patch offset
    PatchBytes patch;
};

/// The target mode and the two Y values as typed.
struct PatchSettings {
    TargetMode mode = TargetMode::Pal;
    std::string y1 = "48";
    std::string y2 = "48";
};

/// Every site of the lists in catalogue order, each list in its order, checked before anything
/// is written: each entry and, when a Y-POS list has entries, the Y values are converted (the
/// first that fails, in the order the sites are written, throws ConversionError), and each
/// patch must lie inside a file of `targetSize` bytes (SiteOutOfRangeError names the kind, the
/// entry and the size). `targetName` names the file in messages.
std::vector<PlannedSite> PlanPatches(const OffsetLists& lists, const PatchSettings& settings,
                                     std::int64_t targetSize, const std::string& targetName);

/// Checks every site against the game file at `target`, then writes them all and flushes the
/// file to disk. Nothing is written when any check fails. No site at all: the file is not
/// touched. Throws IoError, ConversionError or SiteOutOfRangeError.
std::vector<PlannedSite> ApplyPatches(const std::string& target, const OffsetLists& lists,
                                      const PatchSettings& settings);

/// "Y-POS B 500: 30 00 90 24 30 at 501" — one line per written site, for the command line.
std::string DescribeSite(const PlannedSite& site);

} // namespace kestrin

namespace kestrin {

/// The box that reports a successful Apply, in the window and on the command line.
inline constexpr const char* kPatchDoneMessage =
    "Patching was SUCCESFUL !!!    If the Y-Position of the screen is wrong try changing the "
    "numbers !!!";

} // namespace kestrin
