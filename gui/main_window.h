#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/prompts.h"
#include "base/line_list.h"
#include "base/safe_file.h"
#include "controls/flashing_label.h"
#include "controls/progress_bar.h"
#include "controls/web_label.h"
#include "controls/window_timer.h"
#include "patch/backup_copy.h"
#include "scan/catalogue.h"

namespace kestrin {

class TForm2;
class TForm3;

/// A one-line edit box that reports every mouse click, also when it already has the focus.
class TClickEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

/// The main window: every control the user works with, and the state the commands share.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Shared operations.
    void ClearLog();
    void ClearOffsetLists();
    /// The target mode as the radio buttons give it now.
    TargetMode CurrentTargetMode() const;
    /// The log's lines, as shown.
    QStringList LogLines() const;
    void AddLogLine(const QString& line);
    /// Copies the game file to the backup behind the progress window; FCopyAbort tells whether
    /// the copy was aborted. Throws IoError.
    void MakeBackupCopy(const std::string& source, const std::string& backup,
                        const std::vector<InputFile>& otherInputs = {});
    /// Runs `copy` behind the progress window, whose Abort sets FCopyAbort.
    CopyResult ShowCopyProgress(const std::function<CopyResult(CopyObserver&)>& copy);

    // Handlers, bound in the constructor. Each command lives with its subsystem:
    // app/main_window.cpp
    void FormCreate();
    void Button2Click();
    void Edit1Click();
    void RadioButton1Click();
    void RadioButton2Click();
    // scan/scan_command.cpp: Search and its clock
    void Button1Click();
    void Timer1Timer();
    // credits/credits_window.cpp
    void BitBtn2Click();
    // patch/apply_command.cpp: Apply KST
    void BitBtn3Click();

    // Fields.
    std::int32_t FSeconds = 0;
    std::int32_t FMinutes = 0;
    std::int32_t FHours = 0;
    bool FScanAbort = false;
    bool FCopyAbort = false;

    // Controls, in the order of their creation.
    QLabel* Image1;
    TFlashingLabel* FlashingLabel1;
    QLabel* Image2;
    QToolButton* SpeedButton1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    TWebLabel* WebLabel1;
    TProgressBar* ProgressBar1;
    QPushButton* BitBtn1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QPushButton* BitBtn2;
    TClickEdit* Edit1;
    TClickEdit* Edit2;
    QPushButton* BitBtn3;
    QPlainTextEdit* RichEdit1;

    // The hidden lists: the five offset lists in catalogue order, and the scratch list.
    OffsetLists FOffsetLists;
    LineList& RichEdit2 = FOffsetLists[0]; // colour pattern B
    LineList& RichEdit3 = FOffsetLists[1]; // Y-POS A
    LineList& RichEdit4 = FOffsetLists[2]; // colour pattern A
    LineList& RichEdit5 = FOffsetLists[3]; // Y-POS B
    LineList& RichEdit6 = FOffsetLists[4]; // Y-POS C
    LineList RichEdit7;

    // Components without a place on the screen.
    TFileDialog OpenDialog1;
    TFileDialog OpenDialog2;
    TFileDialog OpenDialog3;
    TFileDialog SaveDialog1;
    TFileDialog SaveDialog2;
    TWindowTimer* Timer1;

    /// The other windows, created hidden after this one and kept for the whole run.
    std::unique_ptr<TForm2> Form2;
    std::unique_ptr<TForm3> Form3;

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
    bool Scanning() const { return FScanning; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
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
    void RunScan(const std::string& path);
    void EndScanAsAborted();
    void EndScanAsFinished();
    void SwitchScanOff();

    bool FScanning = false;
    bool FCloseAfterScan = false;
    /// The files the last scan read: its KST file must not be written over them.
    std::vector<InputFile> FScanInputs;
};

} // namespace kestrin
