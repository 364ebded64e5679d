#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "gui/widgets/progress_bar.h"

namespace kestrin {

/// The backup copy's progress window (the original form's Form2): frameless, on top, with
/// "Abort", which sets the flag it was given.
class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWindow(bool& abortRequested);

    /// The bar that follows the copy.
    ProgressBar& Bar() const { return *bar_; }

    static constexpr int kLeft = 337;
    static constexpr int kTop = 185;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnAbortClicked();

    bool& abortRequested_;
    QLabel* background_;       // Image1
    QLabel* copyingLabel_;     // Label1
    ProgressBar* bar_;         // ProgressBar1
    QPushButton* abortButton_; // BitBtn1
};

} // namespace kestrin
