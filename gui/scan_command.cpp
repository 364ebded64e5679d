// The Search command: choose a game file, scan it, report, and offer to save a KST file.
#include <filesystem>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "base/errors.h"
#include "base/file_in_use.h"
#include "base/safe_file.h"
#include "gui/local_text.h"
#include "gui/main_window.h"
#include "gui/window_progress.h"
#include "patch/kst_file.h"
#include "scan/scan_engine.h"
#include "scan/scan_report.h"

namespace kestrin {

namespace {

const QString kCreateKstQuestion = QStringLiteral("End of scan ! , Create KST file ?");
const QString kReplaceQuestion = QStringLiteral(" already exists . Replace it ?");
const QString kEmptyGameNameMessage =
    QStringLiteral("The game file name is empty: there is no file to search .");

/// Feeds the engine's reports into the window: the bar and the event handling as for any long
/// operation, and the hits into the log and the offset lists.
class WindowScanObserver : public WindowProgressObserver<ScanObserver> {
public:
    // 64 blocks of 1 KB between looks at the clock.
    WindowScanObserver(MainWindow& form, QProgressBar& bar, const bool& abortRequested,
                       OffsetLists& lists)
        : WindowProgressObserver(bar, abortRequested, 64), form_(form), lists_(lists) {}
    ~WindowScanObserver() override { Show(); }

    void HitFound(SiteKind kind, std::int32_t offset) override {
        // The log gets its lines in order; they are laid out together when the window is shown.
        pendingLines_.append(QString::fromStdString(HitLine(kind, offset)));
        lists_[static_cast<std::size_t>(kind)].Add(std::to_string(offset));
    }
    /// Brings the log and the bar up to date: the hits so far, the position of the last read.
    void Show() override {
        if (!pendingLines_.isEmpty()) {
            form_.AddLogLine(pendingLines_.join(QLatin1Char('\n')));
            pendingLines_.clear();
        }
        WindowProgressObserver::Show();
    }

private:
    MainWindow& form_;
    OffsetLists& lists_;
    QStringList pendingLines_;
};

QString DisplayName(const std::string& path) {
    return FromLocal(ExtractFileName(path));
}

} // namespace

void MainWindow::OnSearchClicked() {
    if (scanning_ || inCommand_)
        return;
    CommandRun run(inCommand_);
    const CloseAfterwards closing{*this};
    const QString chosen = Prompts::Execute(this, openGameDialog_);
    // A pick that comes with or after a close request starts nothing.
    if (chosen.isEmpty() || closeAfterCommand_)
        return;
    SearchChosenFile(chosen);
}

void MainWindow::SearchFile(const QString& path) {
    if (scanning_ || inCommand_)
        return;
    CommandRun run(inCommand_);
    const CloseAfterwards closing{*this};
    SearchChosenFile(path);
}

void MainWindow::SearchChosenFile(const QString& chosen) {
    // Given from outside the dialog (the command line, a drop), a name can be empty: that is
    // no file at all, and never the folder it would stand for.
    if (chosen.isEmpty()) {
        Prompts::Box(this, BoxKind::Error, kEmptyGameNameMessage);
        return;
    }
    const std::string path = ToLocal(chosen);
    // Through a cue sheet, the file that is read is its data track's. A file that cannot be
    // scanned (a packed image, a broken sheet, a folder) is refused here, before anything of the
    // last scan is cleared.
    GameTarget game;
    try {
        game = OpenGame(path);
    } catch (const std::exception& error) {
        Prompts::Box(this, BoxKind::Error, ErrorText(error));
        return;
    }
    // The scan only reads: a file that may not be written is scanned as it is, and only one that
    // another program holds open is refused. Nothing about the file is changed.
    const std::string& dataFile = game.file;
    if (IsHeldOpenElsewhere(dataFile))
        Prompts::Box(this, BoxKind::Error, FromLocal(InUseMessage(dataFile)));
    if (closeAfterCommand_ || IsHeldOpenElsewhere(dataFile))
        return;
    scanningLabel_->SetFlashing(true);
    scanningLabel_->setVisible(true);
    ClearLog();
    RunScan(game);
}

void MainWindow::RunScan(const GameTarget& game) {
    const std::string& path = game.picked;
    scanning_ = true;
    scanInputs_.clear();
    // The KST file is offered beside the game, wherever the program was started.
    saveKstDialog_.Folder = QFileInfo(FromLocal(path)).absolutePath();
    // Under this game's name, whatever name the last KST file had.
    saveKstDialog_.FileName = FromLocal(KstFileName(path));
    try {
        abortButton_->setEnabled(true);
        ClearOffsetLists();
        ResetScanClock();
        scanClock_->start();
        AddLogLine(FromLocal(ScanningLine(path)));
        AddLogLine(QString());

        WindowScanObserver observer(*this, *scanProgress_, scanAbortRequested_, offsetLists_);
        scanInputs_ = GameInputs(game);
        ScanGame(game, observer);
        observer.ShowAtNextDrawing();

        scanning_ = false;
        if (scanAbortRequested_)
            EndScanAsAborted();
        else
            EndScanAsFinished();
    } catch (const std::exception& error) {
        // The window is left idle and usable; the log and the lists keep what was found.
        scanning_ = false;
        SwitchScanOff();
        Prompts::Box(this, BoxKind::Error, ErrorText(error));
    }
}

void MainWindow::SwitchScanOff() {
    scanningLabel_->SetFlashing(false);
    scanningLabel_->setVisible(false);
    scanClock_->stop();
    scanAbortRequested_ = false;
    abortButton_->setEnabled(false);
}

void MainWindow::EndScanAsAborted() {
    AddLogLine(QString());
    AddLogLine(FromLocal(std::string(kScanAbortedLine)));
    SwitchScanOff();
}

void MainWindow::EndScanAsFinished() {
    abortButton_->setEnabled(false);
    scanProgress_->setValue(scanProgress_->maximum());
    scanningLabel_->SetFlashing(false);
    scanningLabel_->setVisible(false);
    scanClock_->stop();
    AddLogLine(QString());
    AddLogLine(FromLocal(std::string(kScanFinishedLine)));
    AddLogLine(QString());
    AddLogLine(QString::fromStdString(DurationLine(seconds_, minutes_, hours_)));

    // Closing during the scan: the lines are logged, and no question follows.
    if (closeAfterCommand_)
        return;
    if (!AnyEntries(offsetLists_)) {
        Prompts::Box(this, BoxKind::Error, FromLocal(std::string(kNoHitMessage)));
        return;
    }
    if (Prompts::Box(this, BoxKind::Confirm, kCreateKstQuestion) == Answer::No ||
        closeAfterCommand_)
        return;
    std::string target;
    for (;;) {
        const QString chosen = Prompts::Execute(this, saveKstDialog_);
        if (chosen.isEmpty() || closeAfterCommand_)
            return;
        // The file written is the chosen name's KST file, so that is the one asked about.
        target = ToLocal(chosen);
        const std::string kstPath = KstFilePath(target);
        // The scanned game under that name is refused outright, not offered for replacing.
        RefuseWritingOverInput(kstPath, scanInputs_);
        std::error_code ignored;
        if (!std::filesystem::exists(std::filesystem::symlink_status(kstPath, ignored)))
            break;
        const Answer replace =
            Prompts::Box(this, BoxKind::WarningYesNo, DisplayName(kstPath) + kReplaceQuestion);
        if (closeAfterCommand_)
            return;
        if (replace == Answer::Yes)
            break;
    }
    const std::string written = WriteKstFile(target, offsetLists_, scanInputs_);
    // The dialog proposes the written name, without its folder, next time.
    saveKstDialog_.FileName = DisplayName(written);
}

void MainWindow::OnScanClockTick() {
    ++seconds_;
    if (seconds_ > 60) {
        seconds_ = 0;
        ++minutes_;
    }
    if (minutes_ > 60) {
        minutes_ = 0;
        ++hours_;
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (inCommand_ || scanning_ || copying_) {
        // Stop the scan or the backup copy as Abort does; the window closes once the command
        // has ended, and nothing is asked or written after the stop.
        if (scanning_)
            scanAbortRequested_ = true;
        if (copying_)
            copyAbortRequested_ = true;
        closeAfterCommand_ = true;
        event->ignore();
        CloseOpenDialogs();
        return;
    }
    closeAfterCommand_ = false;
    // A box open outside a command (the Y values' warning) would keep the program running.
    CloseOpenDialogs();
    QWidget::closeEvent(event);
}

void MainWindow::CloseOpenDialogs() {
    // Innermost first: a question over a dialog, then the dialog. Each ends as if closed by its
    // close box, and the command sees the close request and stops there.
    QWidget* last = nullptr;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == this || modal == last || !modal->close())
            return;
        last = modal;
    }
}

void MainWindow::RequestClose() {
    close();
}

void MainWindow::CloseIfRequested() {
    if (closeAfterCommand_)
        QTimer::singleShot(0, this, &QWidget::close);
}

} // namespace kestrin
