// The backup copy behind its progress window.
#include "patch/progress_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStyle>

#include "app/look.h"
#include "app/main_window.h"
#include "app/window_progress.h"
#include "patch/backup_copy.h"

namespace kestrin {

TForm2::TForm2(TForm1& form1)
    // A tool window: kept out of task bars and window lists, where it would show as "Form2".
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      form1_(form1) {
    setWindowTitle(QStringLiteral("Form2"));
    setFixedSize(302, 53);
    move(kLeft, kTop);
    SetBackgroundColour(this, palette().color(QPalette::Button));
    setFont(MakeFont(SansSerifFaces(), 11));

    // The picture and the bar are wider than the window and are cut at its right edge.
    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 305, 49);
    Image1->setPixmap(
        CopyBackgroundPicture().scaled(305, 49, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    Label1 = new QLabel(QStringLiteral("Copying ..."), this);
    Label1->setGeometry(0, 0, 109, 34);
    Label1->setFont(FitToWidth(MakeFont(DisplayFaces(), 29, true, true), Label1->text(), 109));
    SetTextColour(Label1, QColor(0, 255, 0));
    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->setGeometry(0, 32, 303, 20);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("Abort"), this);
    BitBtn1->setGeometry(223, 4, 75, 25);

    connect(BitBtn1, &QPushButton::clicked, this, &TForm2::BitBtn1Click);
}

void TForm2::BitBtn1Click() {
    form1_.FCopyAbort = true;
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    // Escape presses "Abort" while this window has the focus.
    if (event->key() == Qt::Key_Escape) {
        BitBtn1->click();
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
    WindowCopyObserver(TForm1& form1, TForm2& form2)
        : WindowProgressObserver(*form2.ProgressBar1, form1.FCopyAbort, 32) {}

    void Started(std::int64_t sourceSize) override {
        WindowProgressObserver::Started(sourceSize);
        Refresh(); // drawn once before the first block
    }
};

} // namespace

CopyResult TForm1::ShowCopyProgress(const std::function<CopyResult(CopyObserver&)>& copy) {
    FCopyAbort = false;
    Form2->show();
    Form2->activateWindow();
    hide();
    // Whatever happens, the main window comes back usable.
    struct Restore {
        TForm1& form1;
        ~Restore() {
            form1.Form2->hide();
            form1.show();
        }
    } restore{*this};
    WindowCopyObserver observer(*this, *Form2);
    const CopyResult result = copy(observer);
    // After an abort the bar stays where the last finished block left it.
    if (!result.aborted)
        observer.Show();
    return result;
}

void TForm1::MakeBackupCopy(const std::string& source, const std::string& backup,
                            const std::vector<InputFile>& otherInputs) {
    ShowCopyProgress([&](CopyObserver& observer) {
        return CopyFileWithProgress(source, backup, observer, otherInputs);
    });
}

} // namespace kestrin
