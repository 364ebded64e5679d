#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "gui/credits_window.h"
#include "tests/form_fixture.h"
#include "tests/sound_hooks.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

const QString kHeading = QStringLiteral("Greetings flyz to :");

class Credits : public FormTest {
protected:
    CreditsWindow& credits() { return form.Credits(); }

    /// Types the heading to its end.
    void FinishHeading() {
        while (credits().anLabel1->Active())
            credits().anLabel1->TypeTick();
    }
    /// Runs `ticks` ticks of Timer1; the greeting label takes one typing step every `pace` ticks.
    /// Returns the lines it started, by their text.
    std::vector<std::string> RunSchedule(int ticks, int pace) {
        std::vector<std::string> started;
        for (int tick = 1; tick <= ticks; ++tick) {
            const bool wasActive = credits().anLabel2->Active();
            const QString before = credits().anLabel2->FullText();
            credits().Timer1Timer();
            if (credits().anLabel2->Active() &&
                (!wasActive || credits().anLabel2->FullText() != before))
                started.push_back(credits().anLabel2->FullText().toStdString());
            if (tick % pace == 0 && credits().anLabel2->Active())
                credits().anLabel2->TypeTick();
        }
        return started;
    }
    SoundHooks sound;
};

std::vector<std::string> AllLines() {
    std::vector<std::string> lines;
    for (const auto& line : GreetingSchedule())
        lines.push_back(line.text);
    return lines;
}

} // namespace

TEST_F(Credits, ScheduleLengthsAndStarts) {
    const std::size_t lengths[] = {4, 55, 6, 6, 7, 8, 5, 4, 21, 5, 6, 6, 44};
    const int starts[] = {0, 46, 138, 184, 230, 276, 322, 368, 414, 460, 506, 552, 598};
    for (std::size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(std::string(GreetingSchedule()[i].text).size(), lengths[i]) << i + 1;
        EXPECT_EQ(GreetingSchedule()[i].startsAt, starts[i]) << i + 1;
    }
    EXPECT_STREQ(GreetingSchedule()[12].text, "And everybody else that I have forgotten ...");
}

TEST_F(Credits, WindowAndLabels) {
    EXPECT_FALSE(credits().isVisible());
    EXPECT_EQ(credits().windowTitle(), "Credits");
    EXPECT_EQ(credits().size(), QSize(536, 32));
    EXPECT_EQ(credits().pos(), QPoint(176, 309));
    EXPECT_FALSE(credits().Timer1->isActive());
    EXPECT_EQ(credits().Timer1->interval(), 1);
    EXPECT_EQ(credits().FCreditTicks, 0);
    EXPECT_EQ(credits().Image1->geometry(), QRect(-8, 0, 705, 49));
    const TypewriterLabel& heading = *credits().anLabel1;
    EXPECT_EQ(heading.text(), kHeading);
    EXPECT_EQ(heading.pos(), QPoint(0, 8));
    EXPECT_EQ(heading.font().pixelSize(), 16);
    EXPECT_FALSE(heading.font().bold());
    EXPECT_EQ(heading.palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(heading.anInterval(), 100);
    const TypewriterLabel& greeting = *credits().anLabel2;
    EXPECT_EQ(greeting.text(), "");
    EXPECT_EQ(greeting.pos(), QPoint(120, 10));
    EXPECT_EQ(greeting.font().pixelSize(), 13);
    EXPECT_TRUE(greeting.font().bold());
    EXPECT_EQ(greeting.palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(greeting.anInterval(), 50);
    for (const TypewriterLabel* label : {&heading, &greeting}) {
        EXPECT_EQ(label->SoundInterval, 50u);
        EXPECT_EQ(label->SoundTone, 5000);
        EXPECT_TRUE(label->Sound);
        EXPECT_EQ(label->SoundTip, TSoundTip::Bip);
        EXPECT_FALSE(label->Active());
        EXPECT_FALSE(label->autoFillBackground());
    }
}

TEST_F(Credits, TheButtonOpensTheWindowAndTheHeadingTypesFirst) {
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn2"), Qt::LeftButton);
    EXPECT_TRUE(credits().isVisible());
    EXPECT_TRUE(credits().Timer1->isActive());
    EXPECT_TRUE(form.isVisible()) << "the credits window is modeless";
    EXPECT_TRUE(credits().anLabel1->Active());
    EXPECT_EQ(credits().anLabel1->text(), "");

    // The counter stands still while the heading types.
    credits().anLabel1->TypeTick();
    for (int i = 0; i < 10; ++i)
        credits().Timer1Timer();
    EXPECT_EQ(credits().FCreditTicks, 0);
    EXPECT_FALSE(credits().anLabel2->Active());

    FinishHeading();
    EXPECT_EQ(credits().anLabel1->text(), kHeading);
    EXPECT_EQ(sound.tones.size(), 19u) << "one 5 kHz tone per letter of the heading";
    EXPECT_NEAR(*sound.tones[0].frequency, 1193181.0 / 238, 0.01);
    EXPECT_EQ(sound.tones[0].milliseconds, 50u);

    credits().Timer1Timer(); // line 1 starts on the first tick after the heading
    EXPECT_TRUE(credits().anLabel2->Active());
    EXPECT_EQ(credits().anLabel2->FullText(), GreetingSchedule()[0].text);
    EXPECT_EQ(credits().FCreditTicks, 1);
}

TEST_F(Credits, TheWholeScheduleWhenEachLineIsTypedInTime) {
    form.OnCreditsClicked();
    FinishHeading();
    EXPECT_EQ(RunSchedule(700, 1), AllLines());
    EXPECT_EQ(credits().FCreditTicks, 700);
    while (credits().anLabel2->Active())
        credits().anLabel2->TypeTick();
    EXPECT_EQ(credits().anLabel2->text(), GreetingSchedule()[12].text);
}

TEST_F(Credits, ALineThatComesWhileTheLabelStillTypesIsSkipped) {
    form.OnCreditsClicked();
    FinishHeading();
    // One typing step every 3 ticks: line 2 (55 letters and the closing step) takes 168 ticks
    // from tick 46, so lines 3 and 4, due at 138 and 184, are skipped; line 9 (21 letters) takes
    // 66 ticks from 414, so line 10, due at 460, is skipped too. The others find the label idle.
    const auto started = RunSchedule(700, 3);
    std::vector<std::string> expected = AllLines();
    expected.erase(expected.begin() + 9);
    expected.erase(expected.begin() + 2, expected.begin() + 4);
    EXPECT_EQ(started, expected);
}

TEST_F(Credits, PressingCreditsAgainRestartsFromAnyState) {
    form.OnCreditsClicked();
    for (int i = 0; i < 5; ++i)
        credits().anLabel1->TypeTick();
    form.OnCreditsClicked(); // mid-heading: the typed part becomes the whole heading
    EXPECT_EQ(credits().anLabel1->FullText(), "Greet");
    FinishHeading();
    EXPECT_EQ(credits().anLabel1->text(), "Greet");
    RunSchedule(50, 1);
    EXPECT_GT(credits().FCreditTicks, 0);

    // Mid-schedule: the counter starts again from 0, the heading types again.
    form.OnCreditsClicked();
    EXPECT_EQ(credits().FCreditTicks, 0);
    EXPECT_TRUE(credits().anLabel1->Active());
}

TEST_F(Credits, ClosingStopsTheScheduleButTheLineIsFinished) {
    form.OnCreditsClicked();
    FinishHeading();
    RunSchedule(47, 1); // line 2 started at tick 46 and has two letters
    ASSERT_TRUE(credits().anLabel2->Active());
    credits().close();
    EXPECT_FALSE(credits().isVisible());
    EXPECT_FALSE(credits().Timer1->isActive());
    EXPECT_TRUE(credits().anLabel2->TypeTimer()->isActive()) << "the label types on, hidden";
    while (credits().anLabel2->Active())
        credits().anLabel2->TypeTick();
    EXPECT_EQ(credits().anLabel2->text(), GreetingSchedule()[1].text);

    // Reopening after a run types the heading again in full, and the table from line 1.
    form.OnCreditsClicked();
    EXPECT_TRUE(credits().isVisible());
    FinishHeading();
    EXPECT_EQ(credits().anLabel1->text(), kHeading);
    credits().Timer1Timer();
    EXPECT_EQ(credits().anLabel2->FullText(), GreetingSchedule()[0].text);
}

// The whole show on the real timers, with the real 50 ms tone waits but no sound: with the
// window timers' 15 ms floor the schedule reaches its closing line, as it did on the platform
// it was made for.
TEST_F(Credits, AFullShowOnTheRealTimersReachesTheClosingLine) {
    struct Restore {
        std::remove_reference_t<decltype(TypewriterLabel::Tone())> tone = TypewriterLabel::Tone();
        std::remove_reference_t<decltype(TypewriterLabel::Wait())> wait = TypewriterLabel::Wait();
        std::remove_reference_t<decltype(TypewriterLabel::TickCount())> ticks =
            TypewriterLabel::TickCount();
        ~Restore() {
            TypewriterLabel::Tone() = tone;
            TypewriterLabel::Wait() = wait;
            TypewriterLabel::TickCount() = ticks;
        }
    } restore;
    TypewriterLabel::Tone() = [](std::optional<double>, std::uint32_t) {};
    TypewriterLabel::Wait() = [](std::uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    TypewriterLabel::TickCount() = [] {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    std::vector<std::string> started;
    QObject::connect(credits().anLabel2->TypeTimer(), &QTimer::timeout, [&] {
        const std::string line = credits().anLabel2->FullText().toStdString();
        if (started.empty() || started.back() != line)
            started.push_back(line);
    });
    form.findChild<QPushButton*>("BitBtn2")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!started.empty() && started.back() == AllLines().back(), 60000);
    EXPECT_EQ(started.front(), AllLines().front());
    EXPECT_GE(started.size(), 8u) << "most lines appear; a line due while one types is skipped";
    credits().close();
}
