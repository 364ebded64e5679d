/*
 * Turns the result of a display run into terminal progress, text, JSON and a verdict. A
 * TerminalRunObserver accompanies a run, leaves its bar alone during the first second, and is
 * closed by the caller with Finish. The resulting DisplayReport goes to ReportJson for machines or
 * to Judge, which weighs the standard and the lines shown as PlaceDisplay works them out.
 * DescribeDisplay builds on StandardAndLines, so both word a display alike. NumberOption stands
 * apart and guards numeric options.
 */
#include "cli/check_report.h"

#include <stdexcept>

#include "check/placement.h"

namespace kestrin {

void TerminalRunObserver::Progressed(std::uint64_t instructions, std::uint64_t budget) {
    if (!LongEnough())
        return;
    progress_.SetMaximum(static_cast<std::int64_t>(budget));
    progress_.SetPosition(static_cast<std::int64_t>(instructions));
}

void TerminalRunObserver::Progressed(std::int64_t bytesSoFar) {
    if (!LongEnough())
        return;
    // size_ comes from Started, so that call must precede this one for the bar to have its scale.
    progress_.SetMaximum(size_);
    progress_.SetPosition(bytesSoFar);
}

// Measures from construction, not from the first progress call, on a clock that does not jump when
// the system time is changed.
bool TerminalRunObserver::LongEnough() const {
    return std::chrono::steady_clock::now() - started_ > std::chrono::seconds(1);
}

std::int64_t NumberOption(const std::string& value, const char* option, std::int64_t least,
                          std::int64_t most) {
    if (value.empty())
        throw std::runtime_error(std::string(option) +
                                 " was given an empty number; give the number to use");
    std::size_t used = 0;
    long long number = 0;
    // stoll throws on text without a number and on overflow; both end in the range error below, so
    // the user sees one wording.
    try {
        number = std::stoll(value, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoll stops at the first character that is no digit, so used tells whether the whole text
    // was read: "12x" gives 12 with used 2 against a size of 3, and is refused.
    if (used != value.size() || value[0] == '+' || number < least || number > most)
        throw std::runtime_error(std::string(option) + " '" + value + "' is not a number from " +
                                 std::to_string(least) + " to " + std::to_string(most));
    return number;
}

std::string OutcomeText(const DisplayReport& report) {
    switch (report.outcome) {
    case CheckOutcome::DisplaySet:
        return "display set";
    case CheckOutcome::Stopped:
        return "stopped";
    case CheckOutcome::Inconclusive:
        break;
    }
    return "inconclusive";
}

nlohmann::ordered_json ReportJson(const DisplayReport& report) {
    nlohmann::ordered_json object = {{"outcome", OutcomeText(report)},
                                     {"reason", report.reason.empty()
                                                    ? nlohmann::ordered_json(nullptr)
                                                    : nlohmann::ordered_json(report.reason)},
                                     {"instructions", report.instructions},
                                     {"frames", report.frames}};
    // Without a display the same keys are written as null, so a reader finds one set of fields
    // whatever the outcome.
    if (!report.display) {
        for (const char* field :
             {"standard", "width", "interlaced", "display_lines", "lines", "offset_from_centre"})
            object[field] = nullptr;
        return object;
    }
    const emu::DisplaySettings& display = *report.display;
    const Placement placement = PlaceDisplay(display);
    object["standard"] = display.pal() ? "PAL" : "NTSC";
    object["width"] = display.width();
    object["interlaced"] = display.interlaced();
    object["display_lines"] = {display.firstLine(), display.lastLine()};
    object["lines"] = placement.lines;
    object["offset_from_centre"] = placement.offsetFromCentre;
    return object;
}

nlohmann::ordered_json CentringJson(const Centring& centring) {
    if (!centring.found)
        return nullptr;
    nlohmann::ordered_json object = {
        {"y1", centring.y1},
        {"y2", centring.y2},
        {"display_lines", nullptr},
        {"source", centring.source == CentringSource::Run ? "run" : "game values"},
        {"note", centring.note.empty() ? nlohmann::ordered_json(nullptr)
                                       : nlohmann::ordered_json(centring.note)}};
    // The key was placed above as null to hold its position in the ordered object; this replaces
    // the value with a first and last line.
    if (centring.display)
        object["display_lines"] = {centring.display->firstLine(), centring.display->lastLine()};
    return object;
}

std::string StandardAndLines(const emu::DisplaySettings& display) {
    return std::string(display.pal() ? "PAL" : "NTSC") + ", lines " +
           std::to_string(display.firstLine()) + ".." + std::to_string(display.lastLine());
}

std::string DescribeDisplay(const emu::DisplaySettings& display) {
    return StandardAndLines(display) + ", " + DescribePlacement(PlaceDisplay(display));
}

Verdict Judge(const DisplayReport& converted, bool pal, bool nothingToConvert) {
    const std::string target = pal ? "PAL" : "NTSC";
    Verdict verdict;
    if (converted.outcome == CheckOutcome::DisplaySet && converted.display) {
        const Placement placement = PlaceDisplay(*converted.display);
        const bool rightStandard = converted.display->pal() == pal;
        // With PAL asked for, an NTSC display fails as the wrong standard however many lines it
        // shows; a PAL one with 150 lines fails on the count, and one with 200 passes.
        if (rightStandard && placement.shown >= kLeastLinesShown) {
            verdict.status = kExitDone;
            verdict.text =
                (nothingToConvert ? "The game already sets " : "The converted game sets ") +
                target + " with " + std::to_string(placement.shown) + " lines shown.";
        } else {
            verdict.status = kExitConversionFails;
            verdict.failure =
                rightStandard
                    ? "it shows only " + std::to_string(placement.shown) + " lines"
                    : "it still sets " + std::string(converted.display->pal() ? "PAL" : "NTSC");
            verdict.text = "The conversion fails for this game: " + verdict.failure + ".";
        }
    } else {
        // A stopped run ends here as well; status keeps its kExitInconclusive default.
        verdict.text = std::string("Inconclusive: the ") +
                       (nothingToConvert ? "game's" : "converted game's") +
                       " display could not be seen (" + converted.reason + ").";
    }
    return verdict;
}

} // namespace kestrin
