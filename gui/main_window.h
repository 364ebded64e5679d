#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include "base/line_list.h"
#include "base/safe_file.h"
#include "disc/game_target.h"
#include "gui/prompts.h"
#include "gui/widgets/flashing_label.h"
#include "gui/widgets/progress_bar.h"
#include "gui/widgets/web_label.h"
#include "gui/widgets/window_timer.h"
#include "patch/backup_copy.h"
#include "scan/catalogue.h"

namespace kestrin {

class ProgressWindow;
class CreditsWindow;

/// Marks a flag true for the life of a command, also when it ends by an exception.
struct CommandRun {
    explicit CommandRun(bool& running) : running_(running) { running_ = true; }
    ~CommandRun() { running_ = false; }
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

private:
    bool& running_;
};

/// A one-line edit box that reports every mouse click, also when it already has the focus.
class ClickEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

/// The main window: every control the user works with, and the state the commands share.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shared operations.
    void ClearLog();
    void ClearOffsetLists();
    /// The target mode as the radio buttons give it now.
    TargetMode CurrentTargetMode() const;
    /// The log's lines, as shown.
    QStringList LogLines() const;
    void AddLogLine(const QString& line);
    /// Copies the game file to the backup behind the progress window; CopyAbortRequested()
    /// tells whether the copy was aborted. Throws IoError.
    void MakeBackupCopy(const std::string& source, const std::string& backup,
                        const std::vector<InputFile>& otherInputs = {});
    /// Runs `copy` behind the progress window, whose Abort button asks it to stop.
    CopyResult ShowCopyProgress(const std::function<CopyResult(CopyObserver&)>& copy);

    /// The hidden offset lists, in catalogue order: the last scan's hits or the last KST file's.
    const OffsetLists& FoundOffsets() const { return offsetLists_; }
    /// The hidden scratch list: the last KST file's lines.
    const LineList& KstLines() const { return kstLines_; }
    /// The settings of a file dialog, by its original name ("OpenDialog1" ... "SaveDialog2").
    const FileDialogSettings& FileDialog(const QString& name) const;
    /// The scan clock's count: seconds, minutes, hours.
    std::int32_t ScanSeconds() const { return seconds_; }
    std::int32_t ScanMinutes() const { return minutes_; }
    std::int32_t ScanHours() const { return hours_; }
    void ResetScanClock();
    bool ScanAbortRequested() const { return scanAbortRequested_; }
    bool CopyAbortRequested() const { return copyAbortRequested_; }
    /// The other windows, created hidden after this one and kept for the whole run.
    ProgressWindow& CopyProgressWindow() const { return *progressWindow_; }
    CreditsWindow& Credits() const { return *creditsWindow_; }

    /// The window's client size and the outer frame's position.
    static constexpr int kClientWidth = 405;
    static constexpr int kClientHeight = 473;
    static constexpr int kLeft = 274;
    static constexpr int kTop = 122;
    /// A fixed dialog frame with the system menu and a close box, no minimise or maximise box.
    static constexpr Qt::WindowFlags kFrameFlags =
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
        Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

    /// True while Search runs: a second command does not start inside it.
    bool Scanning() const { return scanning_; }
    /// Search on a given file instead of the open dialog's pick (a game named on the command
    /// line or dropped on the window), with every check Search makes on the pick: a missing
    /// file, a packed image, a file another program holds open, an empty name.
    void SearchFile(const QString& path);
    /// True from a close request during a command until the window closes at its end: the
    /// running scan or copy is stopped and nothing more is asked or written.
    bool ClosingDown() const { return closeAfterCommand_; }

    /// The desktop's request to end the program (SIGTERM at logout, the close box while a box or
    /// dialog blocks the window): ends it as the close box does, also when a question or a dialog
    /// is open.
    void RequestClose();

public slots:
    // The commands, each in its own file: gui/scan_command.cpp (Search and its clock),
    // gui/apply_command.cpp (Apply KST), gui/main_window.cpp (the rest).
    void OnSearchClicked();
    void OnScanClockTick();
    void OnApplyClicked();
    void OnCreditsClicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    /// A game file dragged from a file manager: Search on it, as if picked in the open dialog.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void SetStartValues();
    void OnAbortClicked();
    void OnYEditClicked();
    void OnNtscChosen();
    void OnPalChosen();
    void BuildControls();
    void SetUpFrame();
    void BuildPictures();
    void BuildSearchButton();
    void BuildLabels();
    void BuildScanControls();
    void BuildConversionControls();
    void BuildLog();
    void SetKeyboardOrder();
    void BuildDialogsAndTimer();
    void ConnectHandlers();
    /// Search's road from the file picked: its checks, the scan, the report.
    void SearchChosenFile(const QString& chosen);
    void RunScan(const GameTarget& game);
    void EndScanAsAborted();
    void EndScanAsFinished();
    void SwitchScanOff();
    /// Closes the window once a command that was asked to stop for a close request has ended.
    void CloseIfRequested();
    /// Closes every open box and file dialog, innermost first.
    void CloseOpenDialogs();
    /// Calls CloseIfRequested at the end of a command, on every way out of it.
    struct CloseAfterwards {
        MainWindow& window;
        ~CloseAfterwards() { window.CloseIfRequested(); }
    };

    std::int32_t seconds_ = 0;
    std::int32_t minutes_ = 0;
    std::int32_t hours_ = 0;
    bool scanAbortRequested_ = false;
    bool copyAbortRequested_ = false;
    bool scanning_ = false;
    bool copying_ = false;
    /// A command (Search or Apply KST) runs, its questions and dialogs included.
    bool inCommand_ = false;
    bool closeAfterCommand_ = false;
    /// The files the last scan read: its KST file must not be written over them.
    std::vector<InputFile> scanInputs_;

    // Controls, in the order of their creation; each keeps the original form's name as its
    // object name (background_ is "Image1", searchButton_ "SpeedButton1", ...).
    QLabel* background_;
    FlashingLabel* scanningLabel_;
    QLabel* logo_;
    QToolButton* searchButton_;
    QLabel* contactLabel_;
    QLabel* yCaption_;
    QLabel* andLabel_;
    QLabel* webCaption_;
    WebLabel* webLink_;
    ProgressBar* scanProgress_;
    QPushButton* abortButton_;
    QRadioButton* ntscButton_;
    QRadioButton* palButton_;
    QPushButton* creditsButton_;
    ClickEdit* firstYEdit_;
    ClickEdit* secondYEdit_;
    QPushButton* applyButton_;
    QPlainTextEdit* log_;

    /// The hidden lists of the original form: the offset lists of colour pattern B, Y-POS A,
    /// colour pattern A, Y-POS B and Y-POS C (RichEdit2 to RichEdit6), and the scratch list
    /// (RichEdit7).
    OffsetLists offsetLists_;
    LineList kstLines_;

    // Components without a place on the screen.
    FileDialogSettings openGameDialog_;        // OpenDialog1
    FileDialogSettings openKstDialog_;         // OpenDialog2
    FileDialogSettings openGameToPatchDialog_; // OpenDialog3
    FileDialogSettings saveBackupDialog_;      // SaveDialog1
    FileDialogSettings saveKstDialog_;         // SaveDialog2
    WindowTimer* scanClock_;                   // Timer1

    std::unique_ptr<ProgressWindow> progressWindow_; // Form2
    std::unique_ptr<CreditsWindow> creditsWindow_;   // Form3

    friend class WindowApplyHost;
};

} // namespace kestrin
