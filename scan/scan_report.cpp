/*
 * Builds the scan's texts by plain concatenation; none of them ends in a line break.
 */
#include "scan/scan_report.h"

#include "base/errors.h"

namespace kestrin {

std::string ScanningLine(const std::string& path) {
    return "Scanning " + ExtractFileName(path) + " ...";
}

std::string InUseMessage(const std::string& path) {
    return ExtractFileName(path) + " is in use !  Close file and try again !";
}

std::string HitLine(SiteKind kind, std::int32_t offset) {
    // Adds no separator, so any space before the number must come from logLabel.
    return std::string(KindInfo(kind).logLabel) + std::to_string(offset);
}

// Seconds come first, and swapped arguments would still compile: 5, 2, 1 gives "5 Sec    2 Min
// 1 Hour".
std::string DurationLine(std::int32_t seconds, std::int32_t minutes, std::int32_t hours) {
    return "Scan duration : " + std::to_string(seconds) + " Sec    " + std::to_string(minutes) +
           " Min    " + std::to_string(hours) + " Hour";
}

} // namespace kestrin
