// The Apply command: read a KST file and patch a game file with it, after an optional backup.
#include <QFile>

#include "app/errors.h"
#include "app/file_in_use.h"
#include "app/local_text.h"
#include "app/main_window.h"
#include "app/safe_file.h"
#include "patch/kst_file.h"
#include "patch/patch_writer.h"
#include "scan/scan_report.h"

namespace kestrin {

void TForm1::BitBtn3Click() {
    if (FScanning)
        return;
    try {
        const QString kst = Prompts::Execute(this, OpenDialog2);
        if (kst.isEmpty())
            return;
        const QString chosenTarget = Prompts::Execute(this, OpenDialog3);
        if (chosenTarget.isEmpty())
            return;
        const std::string target = ToLocal(chosenTarget);
        const QString name = FromLocal(ExtractFileName(target));
        CheckGameFile(target);
        if (IsFileInUse(target)) {
            Prompts::Box(this, BoxKind::Error, FromLocal(InUseMessage(target)));
            return;
        }
        ClearOffsetLists();
        ReadKstFile(ToLocal(kst), RichEdit7, FOffsetLists);

        QString question = QStringLiteral("Patch ") + name + QStringLiteral(" ?");
        if (Prompts::Box(this, BoxKind::Confirm, QStringLiteral("Create a backup file ?")) ==
            Answer::Yes) {
            const QString backup = Prompts::Execute(this, SaveDialog1);
            if (!backup.isEmpty()) {
                MakeBackupCopy(target, ToLocal(backup));
                if (!FCopyAbort) {
                    question = QStringLiteral("Backup is created .  Patch ") + name + " ?";
                } else {
                    FCopyAbort = false;
                    question = QStringLiteral("Backup is ABORTED .  Patch ") + name + " ?";
                }
            }
        }
        if (Prompts::Box(this, BoxKind::Confirm, question) == Answer::No)
            return;

        PatchSettings settings;
        settings.mode = CurrentTargetMode();
        settings.y1 = Edit1->text().toStdString();
        settings.y2 = Edit2->text().toStdString();
        ApplyPatches(target, FOffsetLists, settings);
        Prompts::Box(this, BoxKind::ConfirmOk, QString::fromLatin1(kPatchDoneMessage));
    } catch (const std::exception& error) {
        FCopyAbort = false;
        Prompts::Box(this, BoxKind::Error, FromLocal(error.what()));
    }
}

} // namespace kestrin
