#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "scan/catalogue.h"
#include "scan/scan_engine.h"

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

/// Shows an operation's progress on a terminal (standard error, only when it is one); Ctrl+C
/// aborts it where `abortable`. The one progress observer of the command line, for the scan and
/// for the copy.
template <class Observer> class TerminalObserver : public Observer {
public:
    TerminalObserver(std::string label, bool abortable)
        : progress_(std::move(label)), abortable_(abortable) {}
    void Started(std::int64_t size) override { progress_.SetMaximum(size); }
    void Progressed(std::int64_t bytesSoFar) override { progress_.SetPosition(bytesSoFar); }
    bool AbortRequested() override { return abortable_ && gInterrupted; }
    void Finish() { progress_.Finish(); }

protected:
    TerminalProgress progress_;

private:
    bool abortable_;
};

/// Collects a scan's hits and prints each as the window's log would when asked to.
class TerminalScanObserver : public TerminalObserver<ScanObserver> {
public:
    TerminalScanObserver(std::string label, bool printHits)
        : TerminalObserver(std::move(label), true), printHits_(printHits) {}
    OffsetLists lists;
    std::vector<std::pair<SiteKind, std::int32_t>> hits; ///< in report order

    void HitFound(SiteKind kind, std::int32_t offset) override;

private:
    bool printHits_;
};

} // namespace kestrin
