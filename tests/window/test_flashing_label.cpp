/*
 * Checks a label that blinks by hiding and showing itself on a timer, mostly by calling the tick
 * by hand so that the results don't depend on time. A tick flips the visibility; with a limit set,
 * reappearances are counted, and reaching the limit raises an event whose handler may keep the
 * blinking going. The last group runs the real timer through the event loop and checks its pace.
 * Tests that follow visibility start from a shown label, so odd ticks hide it and even ticks bring
 * it back.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/widgets/flashing_label.h"

using namespace kestrin;

namespace {

/// Lets the tests drive the tick directly instead of waiting for the timer.
class Label : public FlashingLabel {
public:
    using FlashingLabel::FlashingLabel;
    void Tick() { FlashTick(); }
};

// The parent is declared before the label because the label's initialiser takes its address. The
// parent owns the label and deletes it, so there is no delete here. It is shown too, since
// isVisible() on a child needs a visible parent.
struct Shown {
    QWidget parent;
    Label* label = new Label(&parent);
    Shown() {
        parent.show();
        label->show();
    }
};

/// The label's visibility after each of `ticks` ticks: 'h' hidden, 's' shown.
std::string Ticks(Label& label, int ticks) {
    std::string states;
    for (int i = 0; i < ticks; ++i) {
        label.Tick();
        // isHidden() reads the label's own state, whether or not its parent is on screen.
        states += label.isHidden() ? 'h' : 's';
    }
    return states;
}

} // namespace

TEST(FlashingLabel, ConstructorDefaults) {
    Label label;
    EXPECT_TRUE(label.Flashing());
    EXPECT_EQ(label.FlashInterval(), 800);
    EXPECT_EQ(label.FlashLimit(), 0);
    EXPECT_EQ(label.FlashCount(), 0);
    EXPECT_TRUE(label.FlashTimer()->isActive()) << "a label made in code blinks at once";
    EXPECT_EQ(label.FlashTimer()->interval(), 800);
    EXPECT_EQ(label.FlashTimer()->parent(), &label) << "the timer dies with the label";
    EXPECT_FALSE(label.autoFillBackground());
}

TEST(FlashingLabel, SettersApplyAtOnce) {
    Shown s;
    s.label->SetFlashInterval(400);
    EXPECT_EQ(s.label->FlashTimer()->interval(), 400);
    s.label->SetFlashing(false);
    EXPECT_FALSE(s.label->FlashTimer()->isActive());
    s.label->SetFlashing(true);
    EXPECT_TRUE(s.label->FlashTimer()->isActive());
    s.label->SetFlashLimit(5);
    EXPECT_EQ(s.label->FlashLimit(), 5);
    EXPECT_EQ(s.label->FlashCount(), 0);
}

TEST(FlashingLabel, SwitchingOffWhileHiddenShowsIt) {
    Shown s;
    // One tick hides the label, so switching off now would leave it invisible if the setter did
    // not show it again.
    s.label->Tick();
    ASSERT_TRUE(s.label->isHidden());
    s.label->SetFlashing(false);
    EXPECT_FALSE(s.label->isHidden());
    // Switching on neither shows nor hides.
    s.label->setVisible(false);
    s.label->SetFlashing(true);
    EXPECT_TRUE(s.label->isHidden());
}

TEST(FlashingLabel, LimitWithoutHandlerStopsOnTheThirdReappearance) {
    Shown s;
    int events = 0;
    s.label->SetFlashLimit(3);
    EXPECT_EQ(Ticks(*s.label, 5), "hshsh");
    // Ticks 2 and 4 brought the label back, so the count is 2; the sixth tick, below, is the third
    // reappearance and reaches the limit.
    EXPECT_EQ(s.label->FlashCount(), 2);
    // This handler leaves the bool alone and the blinking still ends, so stopping is the default
    // and a handler must set it to false to go on.
    s.label->SetLimitReachedHandler([&](QObject* sender, bool&) {
        EXPECT_EQ(sender, s.label);
        ++events;
    });
    s.label->Tick();
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(s.label->Flashing());
    EXPECT_FALSE(s.label->FlashTimer()->isActive());
    EXPECT_FALSE(s.label->isHidden());
    EXPECT_EQ(s.label->FlashCount(), 0);
}

TEST(FlashingLabel, StopFalseKeepsFlashingAndTheEventRecurs) {
    Shown s;
    std::vector<int> eventsAtTick;
    // Declared outside the loop so that the handler, which captures it by reference, can record
    // the current tick.
    int tick = 0;
    s.label->SetFlashLimit(2);
    s.label->SetLimitReachedHandler([&](QObject*, bool& stop) {
        eventsAtTick.push_back(tick);
        stop = false;
    });
    for (tick = 1; tick <= 12; ++tick)
        s.label->Tick();
    // With a limit of 2, the reappearances at ticks 2 and 4 raise the first event. The count then
    // starts again, so the next events come at 8 and 12.
    EXPECT_EQ(eventsAtTick, (std::vector<int>{4, 8, 12}));
    EXPECT_TRUE(s.label->Flashing());
    EXPECT_TRUE(s.label->FlashTimer()->isActive());
}

TEST(FlashingLabel, CountSurvivesSwitchingOffAndOn) {
    Shown s;
    int events = 0;
    s.label->SetFlashLimit(3);
    s.label->SetLimitReachedHandler([&](QObject*, bool&) { ++events; });
    Ticks(*s.label, 4); // two reappearances
    s.label->SetFlashing(false);
    s.label->SetFlashing(true);
    EXPECT_EQ(s.label->FlashCount(), 2);
    // Hidden by hand so that the next tick is a reappearance; from the shown state it would hide
    // the label and count nothing.
    s.label->setVisible(false);
    s.label->Tick(); // reappears: the third
    EXPECT_EQ(events, 1);
}

TEST(FlashingLabel, LoweredAndNegativeLimits) {
    Shown s;
    int events = 0;
    s.label->SetLimitReachedHandler([&](QObject*, bool& stop) {
        ++events;
        stop = false;
    });
    s.label->SetFlashLimit(10);
    Ticks(*s.label, 8); // four reappearances
    // The count is already 4, but lowering the limit raises nothing by itself. The event waits for
    // the next reappearance, where 5 is compared with 2, so the test must be "at least", not
    // "equal".
    s.label->SetFlashLimit(2);
    s.label->Tick(); // hides
    EXPECT_EQ(events, 0);
    s.label->Tick(); // fifth reappearance, above the new limit
    EXPECT_EQ(events, 1);

    s.label->SetFlashLimit(-1);
    // Six ticks from the shown state give three reappearances, which with the one event before
    // makes 4.
    Ticks(*s.label, 6);
    EXPECT_EQ(events, 4) << "a negative limit raises the event at every reappearance";
}

TEST(FlashingLabel, NoLimitBlinksForeverAndCountsNothing) {
    Shown s;
    EXPECT_EQ(Ticks(*s.label, 6), "hshshs");
    EXPECT_EQ(s.label->FlashCount(), 0);
    EXPECT_TRUE(s.label->Flashing());
}

TEST(FlashingLabel, ClickBeepsBeforeTheClickHandler) {
    Shown s;
    std::string order;
    // The beep is shared by all labels and the replacement refers to a local string, so the old
    // one must be put back before this test returns.
    const auto savedBeep = FlashingLabel::Beep();
    FlashingLabel::Beep() = [&] { order += "beep "; };
    s.label->SetClickHandler([&](QObject*) { order += "click"; });
    s.label->resize(50, 20);
    QTest::mouseClick(s.label, Qt::LeftButton, {}, QPoint(5, 5));
    FlashingLabel::Beep() = savedBeep;
    EXPECT_EQ(order, "beep click");
}

TEST(FlashingLabel, DesignModeNeverBlinks) {
    Shown s;
    s.label->SetDesigning(true);
    s.label->SetFlashing(false);
    EXPECT_TRUE(s.label->FlashTimer()->isActive()) << "in design mode the setter only stores";
    s.label->SetFlashInterval(123);
    EXPECT_EQ(s.label->FlashTimer()->interval(), 123);
    // In design mode the tick itself turns the timer off and leaves the label shown.
    s.label->Tick();
    EXPECT_FALSE(s.label->FlashTimer()->isActive());
    EXPECT_FALSE(s.label->isHidden());
}

// The real timer, not the tick called by hand.
TEST(FlashingLabelTimer, TheRealTimerBlinksTheLabel) {
    Shown s;
    s.label->SetFlashInterval(20);
    QSignalSpy ticks(s.label->FlashTimer(), &QTimer::timeout);
    std::string seen;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The macro evaluates this lambda again at every poll, so the string gathers samples
            // over time. Repeated letters do no harm: "sshhs" holds both changes, "sh" and "hs".
            seen += s.label->isHidden() ? 'h' : 's';
            return seen.find("hs") != std::string::npos && seen.find("sh") != std::string::npos;
        }(),
        5000);
    EXPECT_GE(ticks.count(), 2);
}

TEST(FlashingLabelTimer, TheLimitWithNoHandlerStopsTheBlinking) {
    Shown s;
    s.label->SetFlashInterval(20);
    s.label->SetFlashLimit(2);
    ASSERT_FALSE(s.label->HasLimitReachedHandler());
    QTRY_VERIFY_WITH_TIMEOUT(!s.label->Flashing(), 5000);
    EXPECT_FALSE(s.label->FlashTimer()->isActive());
    EXPECT_TRUE(s.label->isVisible()) << "a label that stops blinking is left shown";
}

TEST(FlashingLabelTimer, TimersKeepTheOriginalPlatformsPace) {
    Shown s;
    // Never faster than every 15 ms, however short the interval.
    s.label->SetFlashInterval(1);
    EXPECT_EQ(s.label->FlashTimer()->interval(), 1);
    EXPECT_EQ(s.label->FlashTimer()->pace(), 15);
    QSignalSpy ticks(s.label->FlashTimer(), &QTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(150);
    // The bound uses the time measured, as the wait may overrun. At 150 ms it allows 150 / 15 + 1
    // = 11 ticks, far fewer than an interval of 1 ms would give.
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(ticks.count(), elapsed / 15 + 1) << "ticks in " << elapsed << " ms";
    EXPECT_GE(ticks.count(), 1);

    // An interval of 0 never ticks, though the timer is on.
    s.label->SetFlashInterval(0);
    // A fresh spy, so the ticks counted above don't enter. A plain QTimer at 0 would fire on every
    // pass of the event loop.
    QSignalSpy none(s.label->FlashTimer(), &QTimer::timeout);
    QTest::qWait(100);
    EXPECT_TRUE(s.label->FlashTimer()->isActive());
    EXPECT_EQ(none.count(), 0);
}
