// The backup copy behind its progress window.
#include "gui/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QStyle>

#include "gui/look.h"
#include "gui/main_window.h"
#include "gui/window_progress.h"
#include "patch/backup_copy.h"

namespace kestrin {

ProgressWindow::ProgressWindow(bool& abortRequested)
    // A tool window: kept out of task bars and window lists, where it would show as "Form2".
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      abortRequested_(abortRequested) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Form2"));
    setFixedSize(302, 53);
    move(kLeft, kTop);
    SetBackgroundColour(this, palette().color(QPalette::Button));
    setFont(MakeFont(SansSerifFaces(), 11));

    // The picture and the bar are wider than the window and are cut at its right edge.
    background_ = new QLabel(this);
    background_->setObjectName(QStringLiteral("Image1"));
    background_->setGeometry(0, 0, 305, 49);
    background_->setPixmap(
        CopyBackgroundPicture().scaled(305, 49, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    copyingLabel_ = new QLabel(QStringLiteral("Copying ..."), this);
    copyingLabel_->setObjectName(QStringLiteral("Label1"));
    copyingLabel_->setGeometry(0, 0, 109, 34);
    copyingLabel_->setFont(
        FitToWidth(MakeFont(DisplayFaces(), 29, true, true), copyingLabel_->text(), 109));
    SetTextColour(copyingLabel_, QColor(0, 255, 0));
    bar_ = new ProgressBar(this);
    bar_->setObjectName(QStringLiteral("ProgressBar1"));
    bar_->setGeometry(0, 32, 303, 20);
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    abortButton_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                   QStringLiteral("Abort"), this);
    abortButton_->setObjectName(QStringLiteral("BitBtn1"));
    abortButton_->setGeometry(223, 4, 75, 25);

    connect(abortButton_, &QPushButton::clicked, this, &ProgressWindow::OnAbortClicked);
}

void ProgressWindow::OnAbortClicked() {
    abortRequested_ = true;
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    // The desktop's close request (Alt+F4) during the copy acts as Abort: the copy stops and
    // hides this window itself, and the question after an aborted backup follows.
    if (isVisible()) {
        abortButton_->click();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void ProgressWindow::keyPressEvent(QKeyEvent* event) {
    // Escape presses "Abort" while this window has the focus.
    if (event->key() == Qt::Key_Escape) {
        abortButton_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

namespace {

/// Moves the progress window's bar and keeps both windows live during the copy, so that the
/// copy runs at the disk's pace.
class WindowCopyObserver : public WindowProgressObserver<CopyObserver> {
public:
    // 32 blocks of 2 KB between looks at the clock.
    WindowCopyObserver(QProgressBar& bar, const bool& abortRequested)
        : WindowProgressObserver(bar, abortRequested, 32) {}

    void Started(std::int64_t sourceSize) override {
        WindowProgressObserver::Started(sourceSize);
        Refresh(); // drawn once before the first block
    }
};

} // namespace

CopyResult MainWindow::ShowCopyProgress(const std::function<CopyResult(CopyObserver&)>& copy) {
    copyAbortRequested_ = closeAfterCommand_;
    copying_ = true;
    progressWindow_->show();
    progressWindow_->activateWindow();
    hide();
    // Whatever happens, the main window comes back usable.
    struct Restore {
        MainWindow& window;
        ~Restore() {
            window.copying_ = false;
            window.progressWindow_->hide();
            window.show();
        }
    } restore{*this};
    WindowCopyObserver observer(progressWindow_->Bar(), copyAbortRequested_);
    const CopyResult result = copy(observer);
    // After an abort the bar stays where the last finished block left it.
    if (!result.aborted)
        observer.Show();
    return result;
}

void MainWindow::MakeBackupCopy(const std::string& source, const std::string& backup,
                                const std::vector<InputFile>& otherInputs) {
    ShowCopyProgress([&](CopyObserver& observer) {
        return CopyFileWithProgress(source, backup, observer, otherInputs);
    });
}

} // namespace kestrin
