#pragma once

#include <cstdint>
#include <string>

namespace kestrin {

/// A one-line progress bar on standard error, drawn only while standard error is a terminal
/// and only when its percentage changes.
class TerminalProgress {
public:
    explicit TerminalProgress(std::string label);
    ~TerminalProgress();
    void SetMaximum(std::int64_t maximum) { maximum_ = maximum; }
    void SetPosition(std::int64_t position);
    /// Clears the bar's line so that normal output can follow.
    void Finish();

private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    std::int64_t maximum_ = 0;
    int lastPercent_ = -1;
};

} // namespace kestrin
