/*
 * Carries the patch sites of a KST file into a game, or into a PPF file when a path for one is
 * given. RunApply opens the game, lets the host refuse it, fills the lists and hands over to
 * ApplySites, which puts its questions to the host and then writes. The list of input files is
 * passed along to the backup copy and to either kind of write. A refusal by the host returns a
 * result with written still false, while exceptions pass through to the caller.
 */
#include "patch/apply_workflow.h"

#include "base/errors.h"
#include "base/file_in_use.h"
#include "patch/kst_file.h"
#include "patch/ppf.h"

namespace kestrin {

ApplyResult RunApply(const ApplyRequest& request, ApplyHost& host, OffsetLists& lists,
                     LineList& scratch) {
    const GameTarget game = OpenGame(request.game);
    const bool intoGame = request.ppf.empty();
    // The game is looked at before the KST file is read: a refusal leaves the lists as they were.
    if (intoGame && !host.GameWritable(game))
        return {};
    std::vector<InputFile> inputs = InputsBesideTheGame(game);
    inputs.push_back({request.kst, "the KST file"});
    // In place, the game is the output and is checked against the inputs; with a PPF file it is
    // only read, so it joins the inputs that must not be overwritten.
    if (intoGame)
        RefuseWritingOverInput(game.file, inputs);
    else
        inputs.push_back({game.file, "the game file"});
    for (LineList& list : lists)
        list.Clear();
    ReadKstFile(request.kst, scratch, lists);
    // Nothing to write is no conversion: refused before a question could suggest otherwise.
    if (!AnyEntries(lists))
        throw IoError(request.kst, "Nothing to apply from", "it holds no patch sites");
    return ApplySites(game, lists, ExtractFileName(request.kst), host, inputs, request.ppf);
}

ApplyResult ApplySites(const GameTarget& game, const OffsetLists& lists, const std::string& kstName,
                       ApplyHost& host, const std::vector<InputFile>& inputs,
                       const std::string& ppf) {
    ApplyResult result;
    std::optional<PatchPlan> checked;
    // The PPF branch below dereferences the plan made here, so this condition has to hold whenever
    // ppf is not empty.
    if (host.SettingsFixed() || !ppf.empty())
        checked = PreparePatches(game, lists, host.Settings());
    else
        CheckYValues(lists, host.Settings()); // a bad value is told before the first question
    const SiteCheck check = CheckSitesHoldCode(game.file, lists);
    if (!check.foreign.empty() && !host.ConfirmForeignSites(check, kstName))
        return result;

    if (!ppf.empty()) {
        // The game stays as it is: the patch file holds what Apply would write.
        WritePpf(ppf, game, *checked, host.Settings().mode == TargetMode::Pal, inputs);
        result.written = true;
        result.plan = std::move(*checked);
        host.Done(result.plan);
        return result;
    }

    const std::string backup = host.BackupPath();
    if (!backup.empty()) {
        result.copy = host.RunBackupCopy([&](CopyObserver& observer) {
            return CopyFileWithProgress(game.file, backup, observer, inputs);
        });
        // An aborted copy does not end the Apply: ConfirmPatch is still asked and is told the
        // outcome, None if no path was given.
        result.backup = result.copy.aborted ? BackupOutcome::Aborted : BackupOutcome::Created;
    }
    if (!host.ConfirmPatch(ExtractFileName(game.file), result.backup, result.copy))
        return result;
    // Settings are asked for again, since a host whose settings are not fixed may answer
    // differently by now.
    result.plan = ApplyPatches(game, lists, host.Settings(), inputs);
    result.written = true;
    host.Done(result.plan);
    return result;
}

void RefuseGameInUse(const GameTarget& game) {
    const WriteAccess access = ProbeWriteAccess(game.file);
    if (access.state != WriteAccess::State::Free)
        throw IoError(game.file, "Cannot patch", DescribeWriteAccess(access));
}

void WritePpf(const std::string& ppf, const GameTarget& game, const PatchPlan& plan, bool pal,
              const std::vector<InputFile>& inputs) {
    const std::string description = std::string("Kestrin 2000 ") +
                                    (pal ? "NTSC to PAL: " : "PAL to NTSC: ") +
                                    ExtractFileName(game.file);
    // Only a raw image gets a block check; for other games an empty one is passed on.
    const std::vector<std::uint8_t> blockCheck =
        plan.rawImage ? ReadPpfBlockCheck(game.file) : std::vector<std::uint8_t>{};
    WritePpfFile(ppf, MakePpf(plan.changes, description, blockCheck), inputs);
}

} // namespace kestrin
