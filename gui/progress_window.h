#pragma once

#include <QLabel>
#include <QProgressBar>

#include "controls/progress_bar.h"
#include <QPushButton>
#include <QWidget>

namespace kestrin {

class TForm1;

/// The backup copy's progress window: frameless, on top, with "Abort".
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(TForm1& form1);

    void BitBtn1Click();

    QLabel* Image1;
    QLabel* Label1;
    TProgressBar* ProgressBar1;
    QPushButton* BitBtn1;

    static constexpr int kLeft = 337;
    static constexpr int kTop = 185;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TForm1& form1_;
};

} // namespace kestrin
