#pragma once

#include <QLabel>
#include <QTimer>

#include "gui/widgets/window_timer.h"
#include <QWidget>
#include <array>
#include <cstdint>

#include "gui/widgets/an_label.h"

namespace kestrin {

/// One line of the greeting schedule: the tick count at which it starts, and its text.
struct GreetingLine {
    std::int32_t startsAt;
    const char* text;
};

/// The thirteen greeting lines in the order they are typed.
const std::array<GreetingLine, 13>& GreetingSchedule();

/// The credits window: a heading typed letter by letter, then the greeting lines, one after
/// another in the same place, each started at its tick of Timer1.
class CreditsWindow : public QWidget {
    Q_OBJECT
public:
    CreditsWindow();

    void FormCreate();
    void Timer1Timer();
    /// Starts the show from the beginning: the Credits button's work.
    void StartShow();

    QLabel* Image1;
    TypewriterLabel* anLabel1;
    TypewriterLabel* anLabel2;
    WindowTimer* Timer1;
    std::int32_t FCreditTicks = 0;

    static constexpr int kLeft = 176;
    static constexpr int kTop = 309;

protected:
    /// Closing stops the schedule; the window is hidden and kept for the next showing.
    void closeEvent(QCloseEvent* event) override;
};

} // namespace kestrin
