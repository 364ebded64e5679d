#include <chrono>
#include <cstring>
#include <string>

#include <QProgressBar>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "base/progress_observer.h"
#include "gui/event_pump.h"
#include "gui/window_progress.h"

using namespace kestrin;
using namespace std::chrono_literals;

namespace {

/// Longer than any test runs: a frame or an interval of this length never ends within one.
constexpr auto kNever = std::chrono::hours(24 * 365 * 100);

using Observer = WindowProgressObserver<ProgressObserver>;

/// A shown bar of 0 to 1000 in its window, and the paint events it receives.
class Bar : public QObject {
public:
    Bar() {
        bar->setGeometry(0, 0, 300, 20);
        bar->setRange(0, 1000);
        bar->setValue(0);
        bar->installEventFilter(this);
        window.resize(300, 20);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        paints = 0;
    }

    QWidget window;
    QProgressBar* bar = new QProgressBar(&window);
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == bar && event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

/// True once the window's pending events have been handled: a call queued now has run.
class EventsHandled {
public:
    EventsHandled() {
        QMetaObject::invokeMethod(
            &context_, [this] { handled_ = true; }, Qt::QueuedConnection);
    }
    explicit operator bool() const { return handled_; }

private:
    QObject context_;
    bool handled_ = false;
};

} // namespace

TEST(EventPump, IsDueOnlyAtEachClockCheckAndOnceTheIntervalHasPassed) {
    struct Case {
        unsigned blocksPerClockCheck;
        std::chrono::milliseconds interval;
        const char* due; // after each block: '1' due, '0' not
    };
    const Case cases[] = {
        {1, 0ms, "11111111"},    {3, 0ms, "00100100"},    {4, 0ms, "00010001"},
        {1, kNever, "00000000"}, {3, kNever, "00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.blocksPerClockCheck << " blocks, " << c.interval.count() << " ms");
        EventPump pump(c.blocksPerClockCheck, c.interval);
        pump.Pump(); // the interval runs from here
        std::string due;
        for (std::size_t block = 0; block < std::strlen(c.due); ++block)
            due += pump.Due() ? '1' : '0';
        EXPECT_EQ(due, c.due);
        EXPECT_EQ(pump.IntervalPassed(), c.interval == 0ms);
    }
}

TEST(WindowProgress, TheFirstBlockIsShownAndItsEventsHandledAtOnce) {
    Bar b;
    bool abort = false;
    Observer observer(*b.bar, abort, 64, kNever, kNever);
    observer.Started(1000);
    EventsHandled handled;
    observer.Progressed(100);
    EXPECT_TRUE(handled) << "an Abort already waiting is seen at the first block";
    EXPECT_EQ(b.bar->value(), 100);
    EXPECT_GE(b.paints, 1);
}

TEST(WindowProgress, TheHeartbeatHandlesEventsOnlyOnceTheIntervalHasPassed) {
    struct Case {
        std::chrono::milliseconds interval;
        bool handled;
    };
    for (const Case c : {Case{0ms, true}, Case{kNever, false}}) {
        SCOPED_TRACE(c.interval.count());
        Bar b;
        bool abort = false;
        Observer observer(*b.bar, abort, 1, 0ns, c.interval);
        observer.Started(1000);
        observer.Progressed(100); // the first block pumps
        EventsHandled handled;
        observer.Waiting();
        EXPECT_EQ(bool(handled), c.handled);
        // The block after it pumps on the same terms.
        EventsHandled handledAtBlock;
        observer.Progressed(200);
        EXPECT_EQ(bool(handledAtBlock), c.handled);
        EXPECT_EQ(b.bar->value(), c.handled ? 200 : 100);
    }
}

TEST(WindowProgress, EventsAreHandledAtEveryIntervalButTheBarMovesOncePerFrame) {
    struct Case {
        std::chrono::nanoseconds frame;
        int shownAfterLastBlock;
    };
    for (const Case c : {Case{1ns, 500}, Case{kNever, 100}}) {
        SCOPED_TRACE(c.frame.count());
        Bar b;
        bool abort = false;
        Observer observer(*b.bar, abort, 1, c.frame, 0ms);
        observer.Started(1000);
        observer.Progressed(100);
        for (int position = 200; position <= 500; position += 100) {
            EventsHandled handled;
            observer.Progressed(position);
            EXPECT_TRUE(handled) << position;
        }
        EXPECT_EQ(b.bar->value(), c.shownAfterLastBlock);
        observer.Show();
        EXPECT_EQ(b.bar->value(), 500) << "Show() brings the bar up to the last block";
    }
}

TEST(WindowProgress, AnAbortHandledBetweenFramesLeavesTheBarAtItsBlock) {
    Bar b;
    bool abort = false;
    Observer observer(*b.bar, abort, 1, kNever, 0ms);
    observer.Started(1000);
    observer.Progressed(100);
    observer.Progressed(200); // handled, not shown: the same frame
    ASSERT_EQ(b.bar->value(), 100);
    // The Abort button's click, handled with the next block's events.
    QObject button;
    QMetaObject::invokeMethod(
        &button, [&] { abort = true; }, Qt::QueuedConnection);
    observer.Progressed(300);
    EXPECT_TRUE(observer.AbortRequested());
    EXPECT_EQ(b.bar->value(), 300);
}

TEST(WindowProgress, WhatTheBarDrawsLaterIsDrawnWithTheNextEvents) {
    // QProgressBar draws itself on the spot when it moves by a pixel or when a range that its
    // value falls outside of empties it.
    struct Case {
        const char* what;
        bool atEnd;      // the last block shown at the end; otherwise a new range at the start
        bool barDrawsOn; // the bar's own drawing is not held off by its owner
        int value;       // the bar's value after the change
        int maximum;
    };
    const Case cases[] = {
        {"the last block at the end", true, true, 700, 1000},
        {"a smaller range at the start", false, true, -1, 50},
        {"the last block, the bar's drawing held off", true, false, 700, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bar b;
        bool abort = false;
        Observer observer(*b.bar, abort, 64, kNever, kNever);
        observer.Started(1000);
        observer.Progressed(100); // the first block: shown at once
        QCoreApplication::processEvents();
        b.bar->setUpdatesEnabled(c.barDrawsOn);
        b.paints = 0;
        if (c.atEnd) {
            observer.Progressed(700); // no clock check yet: not shown
            observer.ShowAtNextDrawing();
        } else {
            observer.Started(c.maximum);
        }
        EXPECT_EQ(b.paints, 0) << "nothing drawn on the spot";
        EXPECT_EQ(b.bar->value(), c.value);
        EXPECT_EQ(b.bar->maximum(), c.maximum);
        EXPECT_EQ(b.bar->updatesEnabled(), c.barDrawsOn) << "the owner's choice is kept";
        QCoreApplication::processEvents();
        EXPECT_EQ(b.paints > 0, c.barDrawsOn) << "drawn with the next events";
    }
}
