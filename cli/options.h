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
inline constexpr int kExitConversionFails = 3; ///< the converted game fails (convert: not written)
inline constexpr int kExitInconclusive = 4;    ///< check: a run could not tell
inline constexpr int kExitInterrupted = 130;   ///< stopped by Ctrl+C

/// The exit statuses as the help of scan, apply, convert and info tells them.
inline constexpr const char* kExitStatuses =
    "Exit status: 0 done (scan: hits found; convert: every game converted); 1 scan found no "
    "patch sites, or convert met a game without any or could not change its video mode; 2 usage, "
    "input or output error (the "
    "message names the file); 130 stopped by Ctrl+C.";

/// The exit statuses as convert's help tells them: the worst outcome among its games decides.
inline constexpr const char* kConvertExitStatuses =
    "Exit status: 0 every game converted, already in the chosen standard, or written without a "
    "check; 1 a game had no patch sites or could not have its video mode changed; 2 usage, "
    "input or output error for any game (the message names the file); 3 none failed so, but "
    "the check refused a game: its converted start does not set the chosen standard with at "
    "least 200 lines shown, and nothing was written for it (--force writes it); 2 outranks 3, "
    "3 outranks 1; 130 stopped by Ctrl+C.\n"
    "Each game's start is run first in the built-in PlayStation, as it is and converted (as "
    "kestrin-cli check does): a game whose start already sets the chosen standard is left as it "
    "is (--force writes it); the Y values that centre its picture are written unless --y1/--y2 "
    "are given; a run that cannot tell leaves the game written as before, its line saying \"not "
    "checked\" and why. After several games, a line per outcome.";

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

/// Adds the standard's options, --centre and --force to `command`; a command that means more by
/// the last two tells it after their help.
void AddWriteOptions(CLI::App& command, WriteOptions& options, const std::string& centreMore = "",
                     const std::string& forceMore = "");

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
