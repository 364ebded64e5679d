#pragma once

#include <array>
#include <cstdint>

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "gui/widgets/typewriter_label.h"
#include "gui/widgets/window_timer.h"

namespace kestrin {

/// One line of the greeting schedule: the tick count at which it starts, and its text.
struct GreetingLine {
    std::int32_t startsAt;
    const char* text;
};

/// The thirteen greeting lines in the order they are typed.
const std::array<GreetingLine, 13>& GreetingSchedule();

/// The credits window: a heading typed letter by letter, then the greeting lines, one after
/// another in the same place, each started at its tick of the schedule timer. Its controls keep
/// the original form's names as object names: "Image1" (the marble), "anLabel1" (the heading),
/// "anLabel2" (the greeting lines), "Timer1" (the schedule timer).
class CreditsWindow : public QWidget {
    Q_OBJECT
public:
    CreditsWindow();

    /// Starts the show from the beginning: the Credits button's work.
    void StartShow();
    /// The schedule's ticks since the greeting lines began.
    std::int32_t Ticks() const { return ticks_; }

    static constexpr int kLeft = 176;
    static constexpr int kTop = 309;

public slots:
    /// One tick of the schedule: starts the greeting line due now, if the label is idle.
    void OnScheduleTick();

protected:
    /// Closing stops the schedule; the window is hidden and kept for the next showing.
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* background_;
    TypewriterLabel* headingLabel_;
    TypewriterLabel* greetingLabel_;
    WindowTimer* scheduleTimer_;
    std::int32_t ticks_ = 0;
};

} // namespace kestrin
