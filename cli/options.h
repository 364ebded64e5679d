#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "disc/game_target.h"
#include "patch/backup_copy.h"
#include "patch/patch_writer.h"
#include "scan/catalogue.h"

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace kestrin {

/// The exit statuses of every command, each number with one meaning.
inline constexpr int kExitDone = 0;            ///< scan: hits found; convert: every game converted
inline constexpr int kExitNoHits = 1;          ///< no patch sites, or no video mode to change
inline constexpr int kExitError = 2;           ///< usage, input or output error
inline constexpr int kExitConversionFails = 3; ///< check: the converted game fails
inline constexpr int kExitInconclusive = 4;    ///< check: a run could not tell
inline constexpr int kExitInterrupted = 130;   ///< stopped by Ctrl+C

/// The exit statuses as the help of scan, apply, convert and info tells them.
inline constexpr const char* kExitStatuses =
    "Exit status: 0 done (scan: hits found; convert: every game converted); 1 scan found no "
    "patch sites, or convert met a game without any or could not change its video mode; 2 usage, "
    "input or output error (the "
    "message names the file); 130 stopped by Ctrl+C.";

/// True once Ctrl+C was pressed (after CatchInterrupt); a command reads it between its steps
/// and ends with kExitInterrupted.
inline std::atomic<bool> gInterrupted{false};

/// From now on Ctrl+C sets gInterrupted instead of ending the program at once.
void CatchInterrupt();

/// Runs a command at the program's edge: an error it throws (an IoError naming the file, a
/// ConversionError, a refusal) is printed after what the command printed so far, as
/// "kestrin-cli: " and its message, and ends it with kExitError.
int RunAtEdge(const std::function<int()>& command);

/// `value` of `option`, refused when given empty: an empty value is never taken as "not given".
const std::string& RequireValue(const std::optional<std::string>& value, const char* option,
                                const char* what = "file name");

/// The standard to convert to and the Y values, as apply, convert and check take them.
struct StandardOptions {
    bool pal = false;
    bool ntsc = false;
    std::optional<std::string> y1;
    std::optional<std::string> y2;
    CLI::Option* y1Option = nullptr;
    CLI::Option* y2Option = nullptr;

    /// The `which`th Y value (1 or 2) as typed, or `fallback` where it was not given; a value
    /// that is empty, not a whole number or outside 0 to 255 is refused naming its option.
    std::uint8_t YValue(int which, std::uint8_t fallback) const;
    /// The mode and Y values to write, with the radio buttons' defaults: 48 for PAL, 0 for NTSC.
    PatchSettings Settings() const;
};

/// Adds --pal (`palHelp`), --ntsc (`ntscHelp`), --y1 and --y2 to `command`.
void AddStandardOptions(CLI::App& command, StandardOptions& options, const char* palHelp,
                        const char* ntscHelp);

/// Refuses a command line that gives neither --pal nor --ntsc (CLI::ValidationError).
void RequireStandard(const CLI::App& command, const StandardOptions& options);

/// What apply and convert write with: a standard, and how the Y values and foreign sites go.
struct WriteOptions {
    StandardOptions standard;
    bool centre = false;
    bool force = false;
};

/// Adds the standard's options, --centre and --force to `command`.
void AddWriteOptions(CLI::App& command, WriteOptions& options);

/// With --centre: the settings with the Y values that centre the picture of `target` converted at
/// `lists`' sites, found by running its start; `note` tells where the picture now sits. A game
/// without Y-POS sites keeps the settings as they are (its note says why); a game whose start
/// gives no conclusive run is refused, never given values silently.
PatchSettings CentredSettings(PatchSettings settings, const GameTarget& target,
                              const OffsetLists& lists, std::string& note);

/// Sites that hold other code are written only with --force; without it they are refused.
bool ForeignSitesForced(bool force, const SiteCheck& check, const std::string& kstName);

/// Runs a backup `copy` with its bar on the terminal; Ctrl+C aborts it where `abortable`.
CopyResult CopyOnTerminal(const std::function<CopyResult(CopyObserver&)>& copy, bool abortable);

} // namespace kestrin
