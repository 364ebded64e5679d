// The Apply command: read a KST file and patch a game file with it, after an optional backup.
#include <QFile>

#include "app/local_text.h"
#include "app/main_window.h"
#include "base/errors.h"
#include "base/file_in_use.h"
#include "base/safe_file.h"
#include "patch/kst_file.h"
#include "patch/patch_writer.h"
#include "scan/scan_report.h"

namespace kestrin {

namespace {

QString ForeignSitesQuestion(const SiteCheck& check, const QString& kst) {
    return QStringLiteral("%1 of the %2 sites in %3 do not hold the code that a scan finds "
                          "there: this KST file may belong to another game. Patch anyway ?")
        .arg(check.foreign.size())
        .arg(check.sites)
        .arg(FromLocal(ExtractFileName(ToLocal(kst))));
}

} // namespace

void TForm1::BitBtn3Click() {
    // A scan handles window events while it runs, so this click can arrive in the middle of one;
    // it is ignored then.
    if (FScanning)
        return;
    try {
        const QString kst = Prompts::Execute(this, OpenDialog2);
        if (kst.isEmpty())
            return;
        const QString chosenTarget = Prompts::Execute(this, OpenDialog3);
        if (chosenTarget.isEmpty())
            return;
        // Through a cue sheet, the file that is patched is its data track's.
        const GameTarget game = OpenGame(ToLocal(chosenTarget));
        const std::string& target = game.file;
        const QString name = FromLocal(ExtractFileName(target));
        if (IsFileInUse(target)) {
            Prompts::Box(this, BoxKind::Error, FromLocal(InUseMessage(target)));
            return;
        }
        const std::string kstPath = ToLocal(kst);
        std::vector<InputFile> otherInputs = InputsBesideTheGame(game);
        otherInputs.push_back({kstPath, "the KST file"});
        RefuseWritingOverInput(target, otherInputs);
        // The old lists are given up only here: a cancelled dialog or a refusal above leaves them
        // alone, while an error or a No further down does not bring them back.
        ClearOffsetLists();
        ReadKstFile(kstPath, RichEdit7, FOffsetLists);

        // A KST file of another game is written only when the user insists.
        const SiteCheck check = CheckSitesHoldCode(target, FOffsetLists);
        if (!check.foreign.empty() && Prompts::Box(this, BoxKind::WarningYesNo,
                                                   ForeignSitesQuestion(check, kst)) != Answer::Yes)
            return;

        // This wording stands when the backup is declined or its file dialog is cancelled; a
        // finished or aborted copy replaces it below.
        QString question = QStringLiteral("Patch ") + name + QStringLiteral(" ?");
        if (Prompts::Box(this, BoxKind::Confirm, QStringLiteral("Create a backup file ?")) ==
            Answer::Yes) {
            const QString backup = Prompts::Execute(this, SaveDialog1);
            if (!backup.isEmpty()) {
                MakeBackupCopy(target, ToLocal(backup), otherInputs);
                if (!FCopyAbort) {
                    question = QStringLiteral("Backup is created .  Patch ") + name + " ?";
                } else {
                    // An aborted backup does not end the command, it only changes the question.
                    // The flag is cleared so that a later backup is not taken for an aborted one.
                    FCopyAbort = false;
                    question = QStringLiteral("Backup is ABORTED .  Patch ") + name + " ?";
                }
            }
        }
        if (Prompts::Box(this, BoxKind::Confirm, question) == Answer::No)
            return;

        // Filled after the last question, so the patch uses the mode and Y values the window holds
        // when the game is written.
        PatchSettings settings;
        settings.mode = CurrentTargetMode();
        settings.y1 = Edit1->text().toStdString();
        settings.y2 = Edit2->text().toStdString();
        ApplyPatches(game, FOffsetLists, settings, otherInputs);
        Prompts::Box(this, BoxKind::ConfirmOk, QString::fromLatin1(kPatchDoneMessage));
    } catch (const std::exception& error) {
        FCopyAbort = false;
        Prompts::Box(this, BoxKind::Error, FromLocal(error.what()));
    }
}

} // namespace kestrin
