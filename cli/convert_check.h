#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "check/centring.h"
#include "check/game_check.h"
#include "cli/options.h"
#include "patch/patch_writer.h"

namespace kestrin {

/// What convert does with a game once its start was run.
enum class CheckDecision : std::uint8_t {
    Write,   ///< write it with the settings found
    Already, ///< its start as it is already sets the chosen standard: nothing to write
    Refused, ///< the converted start does not set a picture of the chosen standard
    Stopped, ///< Ctrl+C during a run
};

/// A game's check before convert writes it: the runs, as `check` makes them, and what follows.
struct ConvertCheck {
    CheckDecision decision = CheckDecision::Write;
    bool conclusive = false; ///< false: it is written as before and said "not checked"
    PatchSettings settings;  ///< what to write
    std::string seen;        ///< what the written start sets: "PAL, lines 43..283, centred"
    std::string note;        ///< for the game's line: the centring, or why it was not checked
    std::string message;     ///< Already or Refused: the game's line
    std::optional<DisplayReport> original;
    std::optional<DisplayReport> converted;
    std::optional<Centring> centring;
};

/// Runs the start of `game` as it is and converted at `lists`' sites to `options`' standard and
/// Y values, then, unless Y values were chosen and where it has a Y-POS site, finds the values
/// that centre its picture and writes those. A game whose start already sets the standard, or
/// whose converted start shows fewer than kLeastLinesShown lines of it, is not written unless
/// forced; a run that cannot tell leaves the game written as before and says why. With
/// `options.centre`, a game that cannot be centred is refused (thrown), as without the check.
ConvertCheck CheckBeforeWriting(const GameTarget& game, const OffsetLists& lists,
                                const WriteOptions& options, const emu::RunLimits& limits);

} // namespace kestrin
