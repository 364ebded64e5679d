#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disc/game_target.h"
#include "patch/backup_copy.h"
#include "patch/patch_writer.h"

namespace kestrin {

/// What a conversion of several games is asked to do.
struct ConvertRequest {
    std::vector<std::string> games; ///< as chosen: game files or cue sheets
    /// Each game's data file is copied to its name plus this suffix before it is written.
    std::optional<std::string> backupSuffix;
    bool ppf = false;       ///< the games stay as they are; NAME.ppf beside each holds the patch
    bool overwrite = false; ///< an existing backup or patch file may be replaced
    bool force = false;     ///< a game without a video-mode site gets its Y-POS sites all the same
};

/// One game of a conversion and the file it writes beside it, worked out for the whole command
/// before anything is written.
struct ConvertJob {
    std::string path;
    std::optional<GameTarget> game;
    std::string refusal; ///< why this game is not converted at all, when it is not
    std::string output;  ///< the backup or the patch file; empty when there is none
};

/// What names a file: its device and inode where it exists, its full path with every link
/// resolved where it does not. Two names of one file have one identity.
std::string FileIdentity(const std::string& path);

/// Every game opened, and every output checked against every file the command reads (all the
/// games, their sheets and data files) and against the other outputs by FileIdentity: no
/// conversion writes its backup or patch over another game, or over a file another game of the
/// command writes. A job that may not go ahead says why in its refusal.
std::vector<ConvertJob> PlanConversion(const ConvertRequest& request);

/// An existing file at a backup's or a patch's name is only replaced with `overwrite`; an
/// existing backup that already holds the game's bytes is kept and serves as the backup.
/// Returns true when a new backup is to be made; throws IoError naming the file otherwise.
bool ReadyToWrite(const ConvertJob& job, const ConvertRequest& request);

/// The colour sites (the routines that report the video mode) among `lists`' sites.
std::size_t ColourSites(const OffsetLists& lists);

enum class ConvertOutcome { Converted, NotConverted, Failed, Stopped };

/// What a conversion asks of its front end; everything else it decides itself.
class ConvertHost {
public:
    virtual ~ConvertHost() = default;
    /// Sites that do not hold their kind's code (`kstName` names the scan): true writes them.
    virtual bool ConfirmForeignSites(const SiteCheck& check, const std::string& kstName) = 0;
    /// Runs a backup `copy` while the host shows its progress. The game is written whole or not
    /// at all, so a host lets the copy finish.
    virtual CopyResult RunBackupCopy(const std::function<CopyResult(CopyObserver&)>& copy) = 0;
    /// The settings to write at `lists`' sites of `game`; `note` says what they do to the
    /// picture, or stays empty.
    virtual PatchSettings Settings(const GameTarget& game, const OffsetLists& lists,
                                   std::string& note) = 0;
    /// The display the host saw the converted start set ("PAL, lines 43..283, centred"), told
    /// in the game's line; empty when it did not look.
    virtual std::string ConvertedDisplay() const { return {}; }
    /// Told the sites once they are written (or, with a patch file, once it is).
    virtual void Written(const PatchPlan& /*plan*/) {}
};

/// Converts the planned, unrefused `job` at `lists`, every site found in its game: a game
/// without sites or (unless forced) without a video-mode site is not converted; otherwise its
/// sites are written through the Apply workflow, with every check it makes, into a patch file
/// (checked first, then ReadyToWrite) or into the game (refused while in use, backed up first
/// where asked). `summary` tells the outcome for the game's line. Errors are thrown.
ConvertOutcome ConvertSites(const ConvertJob& job, const ConvertRequest& request,
                            const OffsetLists& lists, ConvertHost& host, std::string& summary);

} // namespace kestrin
