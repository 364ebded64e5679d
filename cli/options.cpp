/*
 * Holds what the commands share: their common options, the checks on them and the steps around a
 * run. The Add functions bind options to a struct that the parser fills, so RequireStandard and
 * Settings make sense only after parsing. Settings turns that struct into a mode and Y values, and
 * CentredSettings can then replace the Y values with ones found by running the game's start. An
 * error thrown while a command runs becomes a message and an exit status in RunAtEdge, while
 * Ctrl+C arrives through the flag gInterrupted.
 */
#include "cli/options.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "base/errors.h"
#include "check/centring.h"
#include "cli/terminal_progress.h"

namespace kestrin {

namespace {

// Little is allowed inside a signal handler, so this one only stores the flag; messages and
// clean-up are left to the code that polls it.
extern "C" void OnInterrupt(int) {
    gInterrupted = true;
}

/// Stops a run of the game's start on Ctrl+C.
class InterruptibleRun : public emu::RunObserver {
public:
    bool StopRequested() override { return gInterrupted; }
};

} // namespace

void CatchInterrupt() {
    std::signal(SIGINT, OnInterrupt);
}

int RunAtEdge(const std::function<int()>& command) {
    try {
        return command();
    } catch (const std::exception& error) {
        // Standard output is buffered, so it is flushed first to keep earlier results ahead of the
        // error when both streams go to the same place.
        std::cout << std::flush;
        std::cerr << "kestrin-cli: " << error.what() << '\n';
        return kExitError;
    }
}

const std::string& RequireValue(const std::optional<std::string>& value, const char* option,
                                const char* what) {
    // The caller must already know that the option was given, as `value` is dereferenced untested.
    // The reference returned points into `value` and lives no longer than it.
    if (value->empty())
        throw std::runtime_error(std::string(option) + " was given an empty " + what +
                                 "; give the " + what + " to use");
    return *value;
}

std::uint8_t StandardOptions::YValue(int which, std::uint8_t fallback) const {
    const std::optional<std::string>& typed = which == 1 ? y1 : y2;
    if (!typed)
        return fallback;
    const std::string option = which == 1 ? "--y1" : "--y2";
    try {
        return ParseYValue(*typed, which);
    } catch (const YValueError& error) {
        std::string text =
            option + " " + (typed->empty() ? "\"\"" : *typed) + " is " + error.problem();
        // This branch parses the text a second time, which works because an out-of-range value is
        // still an integer. For 300 the number shown is 44, since 300 & 0xFF is 44.
        if (error.problem() == kYValueOutOfRange)
            text += " (refused, never cut to its low 8 bits, " +
                    std::to_string(StrToInt(*typed) & 0xFF) + ")";
        else
            text += " ('" + *typed + "' is not a valid integer value)";
        throw std::runtime_error(text);
    }
}

PatchSettings StandardOptions::Settings() const {
    PatchSettings settings;
    // Only `pal` is looked at: with neither flag this would quietly choose NTSC, which is why
    // RequireStandard has to come first.
    settings.mode = pal ? TargetMode::Pal : TargetMode::Ntsc;
    const std::uint8_t fallback = pal ? 48 : 0;
    // The Y values are written as typed: checked here, converted where they are patched in.
    settings.y1 = y1 ? (YValue(1, fallback), *y1) : std::to_string(fallback);
    // The comma operator drops YValue's result; the call is there for the exception it throws on a
    // bad value. With --pal and no --y2 the text becomes "48".
    settings.y2 = y2 ? (YValue(2, fallback), *y2) : std::to_string(fallback);
    return settings;
}

void AddStandardOptions(CLI::App& command, StandardOptions& options, const char* palHelp,
                        const char* ntscHelp) {
    auto* pal = command.add_flag("--pal", options.pal, palHelp);
    auto* ntsc = command.add_flag("--ntsc", options.ntsc, ntscHelp);
    pal->excludes(ntsc);
    // The option pointers are kept so that AddWriteOptions can make --centre exclude them.
    options.y1Option =
        command
            .add_option("--y1", options.y1,
                        "first Y value, 0 to 255 (default 48 with --pal, 0 with --ntsc)")
            ->type_name("N");
    options.y2Option =
        command
            .add_option("--y2", options.y2,
                        "second Y value, 0 to 255 (default 48 with --pal, 0 with --ntsc)")
            ->type_name("N");
}

// The parser's exclusion refuses both flags together but accepts neither, so that case is tested
// here.
void RequireStandard(const CLI::App& command, const StandardOptions& options) {
    if (!options.pal && !options.ntsc)
        throw CLI::ValidationError(command.get_name(), "one of --pal or --ntsc is required");
}

void AddWriteOptions(CLI::App& command, WriteOptions& options, const std::string& centreMore,
                     const std::string& forceMore) {
    // This has to run first: it sets y1Option and y2Option, which are null until then and are used
    // by the exclusions below.
    AddStandardOptions(command, options.standard, "make the game answer PAL",
                       "make the game answer NTSC");
    command
        .add_flag("--centre", options.centre,
                  "write the Y values that centre the picture in the new standard, found by "
                  "running the game's start (kestrin-cli check shows them)" +
                      centreMore)
        ->excludes(options.standard.y1Option)
        ->excludes(options.standard.y2Option);
    command.add_flag("--force", options.force,
                     "write even where a site does not hold the code a scan finds there "
                     "(a KST file of another game); a site in a CD sector's sync, header or "
                     "correction fields is refused all the same" +
                         forceMore);
}

PatchSettings CentredSettings(PatchSettings settings, const GameTarget& target,
                              const OffsetLists& lists, std::string& note) {
    const std::string& path = target.picked;
    const std::vector<SiteHit> sites = SitesFromLists(lists);
    const bool anyYPos = std::any_of(sites.begin(), sites.end(), [](const SiteHit& site) {
        return !KindInfo(site.kind).isColour;
    });
    // Colour sites do not count here, and returning now spares a run of the game that could change
    // nothing.
    if (!anyYPos) {
        note = "no Y-POS site, so the picture's position cannot be changed";
        return settings;
    }
    const GameCheck game(target);
    InterruptibleRun run;
    const Centring centring = FindCentring(game, sites, settings.mode, emu::RunLimits{}, &run);
    // Tested before the result, so that a stop is reported as a stop and not as a failure to
    // centre.
    if (gInterrupted)
        throw std::runtime_error("--centre was stopped by Ctrl+C; nothing was written");
    // Values that were found by other means than a run are refused too, and `display` must be
    // present because it is dereferenced below.
    if (!centring.found || centring.source != CentringSource::Run || !centring.display)
        throw std::runtime_error(
            "--centre cannot centre \"" + path + "\": " + centring.note +
            ". Nothing was written; give --y1 and --y2 (kestrin-cli check shows what they do)");
    settings.y1 = std::to_string(centring.y1);
    settings.y2 = std::to_string(centring.y2);
    const emu::DisplaySettings& display = *centring.display;
    note = "Y " + settings.y1 + "/" + settings.y2 + " written: the picture now sits at lines " +
           std::to_string(display.firstLine()) + ".." + std::to_string(display.lastLine()) + " (" +
           DescribePlacement(PlaceDisplay(display)) + ")";
    if (!centring.note.empty())
        note += "; " + centring.note;
    return settings;
}

// The result is never false: a refusal leaves by exception.
bool ForeignSitesForced(bool force, const SiteCheck& check, const std::string& kstName) {
    if (!force)
        throw std::runtime_error(DescribeForeignSites(check, kstName) +
                                 "\nNothing was written; --force writes anyway.");
    return true;
}

CopyResult CopyOnTerminal(const std::function<CopyResult(CopyObserver&)>& copy, bool abortable) {
    TerminalObserver<CopyObserver> observer("Copying", abortable);
    const CopyResult result = copy(observer);
    // Clears the bar before the caller prints; if `copy` throws, the bar's destructor does it
    // instead.
    observer.Finish();
    return result;
}

} // namespace kestrin
