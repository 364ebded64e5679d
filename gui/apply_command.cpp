// The Apply command: read a KST file and patch a game file with it, after an optional backup.
#include <QFile>
#include <QFileInfo>

#include "base/errors.h"
#include "base/file_in_use.h"
#include "base/safe_file.h"
#include "gui/local_text.h"
#include "gui/main_window.h"
#include "patch/apply_workflow.h"
#include "scan/scan_report.h"

namespace kestrin {

namespace {

QString ForeignSitesQuestion(const SiteCheck& check, const std::string& kstName) {
    return QStringLiteral("%1 of the %2 sites in %3 do not hold the code that a scan finds "
                          "there: this KST file may belong to another game. Patch anyway ?")
        .arg(check.foreign.size())
        .arg(check.sites)
        .arg(FromLocal(kstName));
}

/// Which box holds the bad value, what is wrong with it, and what it may hold.
QString YValueMessage(const YValueError& error) {
    return QStringLiteral("The %1 Y value box holds \"%2\": it is %3 . A Y value is a whole "
                          "number from 0 to 255 .")
        .arg(error.which() == 1 ? QStringLiteral("first") : QStringLiteral("second"),
             QString::fromStdString(error.text()), QString::fromStdString(error.problem()));
}

} // namespace

/// The window's answers to Apply's questions: its message boxes, its save dialog, its progress
/// window and the mode and Y values shown when the patch is written.
class WindowApplyHost : public ApplyHost {
public:
    explicit WindowApplyHost(MainWindow& window) : window_(window) {}

    bool GameWritable(const GameTarget& game) override {
        const WriteAccess access = ReclaimWriteAccess(game.file);
        switch (access.state) {
        case WriteAccess::State::Free:
        case WriteAccess::State::Missing: // told by the patch writer, which opens it
            return true;
        case WriteAccess::State::HeldOpen:
            Prompts::Box(&window_, BoxKind::Error, FromLocal(InUseMessage(game.file)));
            return false;
        case WriteAccess::State::NotWritable:
            break;
        }
        // Closing a program would not help here: the reason is the file's or its medium's.
        throw IoError(game.file, "Cannot patch", DescribeWriteAccess(access));
    }
    bool ConfirmForeignSites(const SiteCheck& check, const std::string& kstName) override {
        return Prompts::Box(&window_, BoxKind::WarningYesNo,
                            ForeignSitesQuestion(check, kstName)) == Answer::Yes &&
               !window_.closeAfterCommand_;
    }
    std::string BackupPath() override {
        if (Prompts::Box(&window_, BoxKind::Confirm, QStringLiteral("Create a backup file ?")) !=
                Answer::Yes ||
            window_.closeAfterCommand_)
            return {};
        const std::string path = ToLocal(Prompts::Execute(&window_, window_.saveBackupDialog_));
        return window_.closeAfterCommand_ ? std::string() : path;
    }
    CopyResult RunBackupCopy(const std::function<CopyResult(CopyObserver&)>& copy) override {
        const CopyResult result = window_.ShowCopyProgress(copy);
        window_.copyAbortRequested_ = false;
        return result;
    }
    bool ConfirmPatch(const std::string& gameName, BackupOutcome backup,
                      const CopyResult&) override {
        // A close request during the command: the game is not touched, and nothing is asked.
        if (window_.closeAfterCommand_)
            return false;
        const QString name = FromLocal(gameName);
        const QString question = backup == BackupOutcome::Created
                                     ? QStringLiteral("Backup is created .  Patch ") + name + " ?"
                                 : backup == BackupOutcome::Aborted
                                     ? QStringLiteral("Backup is ABORTED .  Patch ") + name + " ?"
                                     : QStringLiteral("Patch ") + name + QStringLiteral(" ?");
        // The close box goes on like Yes: only No, or a close request meanwhile, stops.
        return Prompts::Box(&window_, BoxKind::Confirm, question) != Answer::No &&
               !window_.closeAfterCommand_;
    }
    PatchSettings Settings() override {
        PatchSettings settings;
        settings.mode = window_.CurrentTargetMode();
        settings.y1 = window_.firstYEdit_->text().toStdString();
        settings.y2 = window_.secondYEdit_->text().toStdString();
        return settings;
    }
    bool SettingsFixed() const override { return false; }
    void Done(const PatchPlan&) override {
        Prompts::Box(&window_, BoxKind::ConfirmOk, QString::fromLatin1(kPatchDoneMessage));
    }

private:
    MainWindow& window_;
};

void MainWindow::OnApplyClicked() {
    if (scanning_ || inCommand_)
        return;
    CommandRun run(inCommand_);
    const CloseAfterwards closing{*this};
    try {
        const QString kst = Prompts::Execute(this, openKstDialog_);
        if (kst.isEmpty() || closeAfterCommand_)
            return;
        // Through a cue sheet, the file that is patched is its data track's.
        const QString chosenTarget = Prompts::Execute(this, openGameToPatchDialog_);
        if (chosenTarget.isEmpty() || closeAfterCommand_)
            return;
        WindowApplyHost host(*this);
        // The backup is offered beside the game.
        saveBackupDialog_.Folder = QFileInfo(chosenTarget).absolutePath();
        RunApply({ToLocal(kst), ToLocal(chosenTarget), {}}, host, offsetLists_, kstLines_);
    } catch (const YValueError& error) {
        QLineEdit* box = error.which() == 1 ? firstYEdit_ : secondYEdit_;
        if (!closeAfterCommand_)
            Prompts::Box(this, BoxKind::Error, YValueMessage(error));
        box->setFocus();
        box->selectAll();
    } catch (const std::exception& error) {
        copyAbortRequested_ = false;
        if (!closeAfterCommand_)
            Prompts::Box(this, BoxKind::Error, ErrorText(error));
    }
}

} // namespace kestrin
