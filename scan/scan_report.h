#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scan/catalogue.h"

namespace kestrin {

// The scan's texts, shared by the window's log and the command line.
inline constexpr std::string_view kScanFinishedLine = "Scan finished !";
inline constexpr std::string_view kScanAbortedLine = "Scan aborted !";
inline constexpr std::string_view kNoHitMessage =
    "End of scan !, but NO COLOUR PATTERN`s or Y-POS found ! sorry .";

/// The box for a game file in use: its name without folder, then " is in use !  Close file and
/// try again !".
std::string InUseMessage(const std::string& path);

/// "Scanning NAME ...", NAME being the file's name without its folder.
std::string ScanningLine(const std::string& path);

/// The kind's log label directly followed by the offset in decimal.
std::string HitLine(SiteKind kind, std::int32_t offset);

/// "Scan duration : S Sec    M Min    H Hour".
std::string DurationLine(std::int32_t seconds, std::int32_t minutes, std::int32_t hours);

} // namespace kestrin
