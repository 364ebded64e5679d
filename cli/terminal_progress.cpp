/*
 * Draws the progress bar and records a scan's hits. TerminalObserver feeds it the size, then the
 * positions. A printed hit clears the bar first, and the next position draws it again.
 */
#include "cli/terminal_progress.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "scan/scan_report.h"

namespace kestrin {

TerminalProgress::TerminalProgress(std::string label)
    : label_(std::move(label)), enabled_(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
    Finish();
}

void TerminalProgress::SetPosition(std::int64_t position) {
    if (!enabled_)
        return;
    // At 512 of 2048 bytes this is 25, which fills 10 of the 40 places. An unset or zero maximum
    // counts as 100.
    const int percent = maximum_ > 0 ? static_cast<int>(position * 100 / maximum_) : 100;
    if (percent == lastPercent_)
        return;
    lastPercent_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                 "########################################", kWidth - filled, "", percent);
    std::fflush(stderr);
    drawn_ = true;
}

void TerminalProgress::Finish() {
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
    // No percentage equals -1, so the next SetPosition draws even if the percentage has not
    // changed.
    lastPercent_ = -1;
}

void TerminalScanObserver::HitFound(SiteKind kind, std::int32_t offset) {
    hits.emplace_back(kind, offset);
    if (printHits_) {
        progress_.Finish();
        std::cout << HitLine(kind, offset) << '\n';
    }
    lists[static_cast<std::size_t>(kind)].Add(std::to_string(offset));
}

} // namespace kestrin
