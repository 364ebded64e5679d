#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "check/centring.h"
#include "check/game_check.h"
#include "cli/terminal_progress.h"

namespace kestrin {

/// The fewest lines a converted picture may show and still count as a picture.
inline constexpr int kLeastLinesShown = 200;

/// A bar on a terminal for runs (and the scan) that last over a second; Ctrl+C stops them.
class TerminalRunObserver : public emu::RunObserver, public ProgressObserver {
public:
    explicit TerminalRunObserver(std::string label)
        : progress_(std::move(label)), started_(std::chrono::steady_clock::now()) {}
    void Progressed(std::uint64_t instructions, std::uint64_t budget) override;
    bool StopRequested() override { return gInterrupted; }
    void Started(std::int64_t size) override { size_ = size; }
    void Progressed(std::int64_t bytesSoFar) override;
    bool AbortRequested() override { return gInterrupted; }
    void Finish() { progress_.Finish(); }

private:
    bool LongEnough() const;
    TerminalProgress progress_;
    std::chrono::steady_clock::time_point started_;
    std::int64_t size_ = 0;
};

/// A number option: decimal, within [least, most]; an empty value is refused.
std::int64_t NumberOption(const std::string& value, const char* option, std::int64_t least,
                          std::int64_t most);

/// "display set", "inconclusive" or "stopped".
std::string OutcomeText(const DisplayReport& report);

/// A run as check's JSON has it: outcome, reason, instructions and the display it set.
nlohmann::ordered_json ReportJson(const DisplayReport& report);

/// The centring values, or null where the game has none.
nlohmann::ordered_json CentringJson(const Centring& centring);

/// "NTSC, lines 16..256": the standard a display sets and its display range.
std::string StandardAndLines(const emu::DisplaySettings& display);

/// "PAL, lines 43..283, centred": the standard a display sets and where its lines sit.
std::string DescribeDisplay(const emu::DisplaySettings& display);

/// The converted run's verdict: the line that closes check's report, and the exit status.
struct Verdict {
    int status = kExitInconclusive;
    std::string text;
    /// Where the conversion fails: "it shows only 150 lines", "it still sets NTSC".
    std::string failure;
};

/// Judges `converted` against the standard asked for (`pal`): at least kLeastLinesShown lines
/// of it shown. `nothingToConvert`: the run is of the game as it is.
Verdict Judge(const DisplayReport& converted, bool pal, bool nothingToConvert);

} // namespace kestrin
