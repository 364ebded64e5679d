#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/line_list.h"
#include "disc/game_target.h"
#include "patch/backup_copy.h"
#include "patch/patch_writer.h"

namespace kestrin {

/// What became of the backup copy by the time the patch question is asked.
enum class BackupOutcome { None, Created, Aborted };

/// The questions an Apply asks and what it reports. The window answers with its boxes and
/// dialogs, the command line with its options, the tests with answers given in advance; the
/// order of the questions is the workflow's alone.
class ApplyHost {
public:
    virtual ~ApplyHost() = default;
    /// Whether the game's file may be written now; false ends the Apply, the host having said
    /// why (or it throws the reason).
    virtual bool GameWritable(const GameTarget& game) = 0;
    /// Sites that do not hold their kind's code, a sign of another game's KST file (`kstName`):
    /// true writes them anyway.
    virtual bool ConfirmForeignSites(const SiteCheck& check, const std::string& kstName) = 0;
    /// The backup copy's file name, or "" for none.
    virtual std::string BackupPath() = 0;
    /// Runs `copy` while the host shows its progress; an abort reaches it through the observer.
    virtual CopyResult RunBackupCopy(const std::function<CopyResult(CopyObserver&)>& copy) = 0;
    /// The last question before the game (its data file `gameName`) is written.
    virtual bool ConfirmPatch(const std::string& gameName, BackupOutcome backup,
                              const CopyResult& copy) = 0;
    /// The mode and Y values to write.
    virtual PatchSettings Settings() = 0;
    /// True when Settings() is fixed before the Apply starts (the command line's options): every
    /// site is then checked before the first question, so nothing is asked or copied for a patch
    /// that cannot be written. The window reads its buttons and Y values when it writes.
    virtual bool SettingsFixed() const = 0;
    /// The game is patched, or with a patch file asked for, that file is written.
    virtual void Done(const PatchPlan& written) = 0;
};

/// What an Apply is asked to do.
struct ApplyRequest {
    std::string kst;  ///< the KST file
    std::string game; ///< as chosen: a game file or a cue sheet
    /// Where a PPF patch goes instead of into the game, which is then only read (and not backed
    /// up); "" patches the game. Needs fixed settings.
    std::string ppf;
};

struct ApplyResult {
    bool written = false; ///< false: a question or the host ended it before anything was written
    BackupOutcome backup = BackupOutcome::None;
    CopyResult copy;
    PatchPlan plan; ///< what was written
};

/// The one Apply of the window and the command line: opens the game, checks that it may be
/// written and that nothing is written over the KST file or a sheet, empties `lists` and reads
/// the KST file into them (its lines into `scratch`), refuses a KST file without a patch site
/// (IoError naming it) and bad Y values (YValueError) before any question, checks that the
/// sites hold their code,
/// makes the backup, asks, patches, reports. Errors are thrown (IoError, ConversionError,
/// SiteOutOfRangeError) for the host's edge to show.
ApplyResult RunApply(const ApplyRequest& request, ApplyHost& host, OffsetLists& lists,
                     LineList& scratch);

/// The second half of RunApply, for sites found by other means (a scan): from the site check
/// on. `kstName` names where the sites came from; the game must not be written over `inputs`.
ApplyResult ApplySites(const GameTarget& game, const OffsetLists& lists, const std::string& kstName,
                       ApplyHost& host, const std::vector<InputFile>& inputs,
                       const std::string& ppf = {});

/// Throws IoError ("Cannot patch", and why) when the game's file may not be written now: another
/// program holds it open, or it cannot be opened for writing. What the command line answers for
/// GameWritable, and what convert checks before it writes a game in place.
void RefuseGameInUse(const GameTarget& game);

/// Writes `plan` as a PPF patch of `game` to `ppf`, never over one of `inputs`.
void WritePpf(const std::string& ppf, const GameTarget& game, const PatchPlan& plan, bool pal,
              const std::vector<InputFile>& inputs);

} // namespace kestrin
