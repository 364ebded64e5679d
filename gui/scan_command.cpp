// The Search command: choose a game file, scan it, report, and offer to save a KST file.
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QTimer>

#include "app/local_text.h"
#include "app/main_window.h"
#include "app/window_progress.h"
#include "base/errors.h"
#include "base/file_in_use.h"
#include "patch/kst_file.h"
#include "scan/scan_engine.h"
#include "scan/scan_report.h"

namespace kestrin {

namespace {

const QString kCreateKstQuestion = QStringLiteral("End of scan ! , Create KST file ?");

/// Feeds the engine's reports into the window: the bar and the event handling as for any long
/// operation, and the hits into the log and the offset lists.
class WindowScanObserver : public WindowProgressObserver<ScanObserver> {
public:
    // 64 blocks of 1 KB between looks at the clock.
    explicit WindowScanObserver(TForm1& form)
        : WindowProgressObserver(*form.ProgressBar1, form.FScanAbort, 64), form_(form) {}
    ~WindowScanObserver() override { Show(); }

    void HitFound(SiteKind kind, std::int32_t offset) override {
        // The log gets its lines in order; they are laid out together when the window is shown.
        pendingLines_.append(QString::fromStdString(HitLine(kind, offset)));
        form_.FOffsetLists[static_cast<std::size_t>(kind)].Add(std::to_string(offset));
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
    TForm1& form_;
    QStringList pendingLines_;
};

QString DisplayName(const std::string& path) {
    return FromLocal(ExtractFileName(path));
}

} // namespace

void TForm1::Button1Click() {
    if (FScanning)
        return;
    const QString chosen = Prompts::Execute(this, OpenDialog1);
    if (chosen.isEmpty())
        return;
    const std::string path = ToLocal(chosen);
    // Through a cue sheet, the file that is read is its data track's.
    std::string dataFile;
    try {
        dataFile = GameDataFile(path);
    } catch (const std::exception& error) {
        Prompts::Box(this, BoxKind::Error, FromLocal(error.what()));
        return;
    }
    if (IsFileInUse(dataFile))
        Prompts::Box(this, BoxKind::Error, FromLocal(InUseMessage(dataFile)));
    if (IsFileInUse(dataFile))
        return;
    FlashingLabel1->SetFlashEnabled(true);
    FlashingLabel1->setVisible(true);
    ClearLog();
    RunScan(path);
    if (FCloseAfterScan)
        QTimer::singleShot(0, this, &QWidget::close);
}

void TForm1::RunScan(const std::string& path) {
    FScanning = true;
    FScanInputs.clear();
    try {
        BitBtn1->setEnabled(true);
        ClearOffsetLists();
        FSeconds = 0;
        FMinutes = 0;
        FHours = 0;
        Timer1->start();
        AddLogLine(FromLocal(ScanningLine(path)));
        AddLogLine(QString());

        WindowScanObserver observer(*this);
        const GameTarget game = OpenGame(path);
        FScanInputs = GameInputs(game);
        ScanGame(game, observer);
        observer.Show();

        FScanning = false;
        if (FScanAbort)
            EndScanAsAborted();
        else
            EndScanAsFinished();
    } catch (const std::exception& error) {
        // The window is left idle and usable; the log and the lists keep what was found.
        FScanning = false;
        SwitchScanOff();
        Prompts::Box(this, BoxKind::Error, FromLocal(error.what()));
    }
}

void TForm1::SwitchScanOff() {
    FlashingLabel1->SetFlashEnabled(false);
    FlashingLabel1->setVisible(false);
    Timer1->stop();
    FScanAbort = false;
    BitBtn1->setEnabled(false);
}

void TForm1::EndScanAsAborted() {
    AddLogLine(QString());
    AddLogLine(FromLocal(std::string(kScanAbortedLine)));
    SwitchScanOff();
}

void TForm1::EndScanAsFinished() {
    BitBtn1->setEnabled(false);
    ProgressBar1->setValue(ProgressBar1->maximum());
    FlashingLabel1->SetFlashEnabled(false);
    FlashingLabel1->setVisible(false);
    Timer1->stop();
    AddLogLine(QString());
    AddLogLine(FromLocal(std::string(kScanFinishedLine)));
    AddLogLine(QString());
    AddLogLine(QString::fromStdString(DurationLine(FSeconds, FMinutes, FHours)));

    if (!AnyEntries(FOffsetLists)) {
        Prompts::Box(this, BoxKind::Error, FromLocal(std::string(kNoHitMessage)));
        return;
    }
    if (Prompts::Box(this, BoxKind::Confirm, kCreateKstQuestion) == Answer::No)
        return;
    const QString chosen = Prompts::Execute(this, SaveDialog2);
    if (chosen.isEmpty())
        return;
    const std::string written = WriteKstFile(ToLocal(chosen), FOffsetLists, FScanInputs);
    // The dialog proposes the written name, without its folder, next time.
    SaveDialog2.FileName = DisplayName(written);
}

void TForm1::Timer1Timer() {
    ++FSeconds;
    if (FSeconds > 60) {
        FSeconds = 0;
        ++FMinutes;
    }
    if (FMinutes > 60) {
        FMinutes = 0;
        ++FHours;
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (FScanning) {
        // Stop the scan as Abort does; the window closes once it has ended.
        FScanAbort = true;
        FCloseAfterScan = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace kestrin
