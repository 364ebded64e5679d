#include <chrono>
#include <thread>

#include <QTest>
#include <gtest/gtest.h>

#include "gui/credits_window.h"
#include "tests/support/form_fixture.h"
#include "tests/support/sound_hooks.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

const QString kHeading = QStringLiteral("Greetings flyz to :");

class Credits : public FormTest {
protected:
    CreditsWindow& credits() { return form.Credits(); }
    // The credits window's controls, by their object names.
    TypewriterLabel* heading() { return Control<TypewriterLabel>("anLabel1"); }
    TypewriterLabel* greeting() { return Control<TypewriterLabel>("anLabel2"); }
    WindowTimer* scheduleTimer() { return Control<WindowTimer>("Timer1"); }
    template <typename Widget> Widget* Control(const char* name) {
        Widget* found = credits().findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    /// Types the heading to its end.
    void FinishHeading() {
        while (heading()->Typing())
            heading()->TypeTick();
    }
    /// Runs `ticks` ticks of the schedule timer; the greeting label takes one typing step every
    /// `pace` ticks. Returns the lines it started, by their text.
    std::vector<std::string> RunSchedule(int ticks, int pace) {
        std::vector<std::string> started;
        for (int tick = 1; tick <= ticks; ++tick) {
            const bool wasActive = greeting()->Typing();
            const QString before = greeting()->FullText();
            credits().OnScheduleTick();
            if (greeting()->Typing() && (!wasActive || greeting()->FullText() != before))
                started.push_back(greeting()->FullText().toStdString());
            if (tick % pace == 0 && greeting()->Typing())
                greeting()->TypeTick();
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
    EXPECT_FALSE(scheduleTimer()->isActive());
    EXPECT_EQ(scheduleTimer()->interval(), 1);
    EXPECT_EQ(credits().Ticks(), 0);
    EXPECT_EQ(Control<QLabel>("Image1")->geometry(), QRect(-8, 0, 705, 49));
    const TypewriterLabel& headingLabel = *heading();
    EXPECT_EQ(headingLabel.text(), kHeading);
    EXPECT_EQ(headingLabel.pos(), QPoint(0, 8));
    EXPECT_EQ(headingLabel.font().pixelSize(), 16);
    EXPECT_FALSE(headingLabel.font().bold());
    EXPECT_EQ(headingLabel.palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(headingLabel.LetterInterval(), 100);
    const TypewriterLabel& greetingLabel = *greeting();
    EXPECT_EQ(greetingLabel.text(), "");
    EXPECT_EQ(greetingLabel.pos(), QPoint(120, 10));
    EXPECT_EQ(greetingLabel.font().pixelSize(), 13);
    EXPECT_TRUE(greetingLabel.font().bold());
    EXPECT_EQ(greetingLabel.palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(greetingLabel.LetterInterval(), 50);
    for (const TypewriterLabel* label : {&headingLabel, &greetingLabel}) {
        EXPECT_EQ(label->ToneMilliseconds(), 50u);
        EXPECT_EQ(label->ToneSetting(), 5000);
        EXPECT_TRUE(label->SoundOn());
        EXPECT_EQ(label->LetterSoundKind(), LetterSound::SpeakerTone);
        EXPECT_FALSE(label->Typing());
        EXPECT_FALSE(label->autoFillBackground());
    }
}

TEST_F(Credits, TheButtonOpensTheWindowAndTheHeadingTypesFirst) {
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn2"), Qt::LeftButton);
    EXPECT_TRUE(credits().isVisible());
    EXPECT_TRUE(scheduleTimer()->isActive());
    EXPECT_TRUE(form.isVisible()) << "the credits window is modeless";
    EXPECT_TRUE(heading()->Typing());
    EXPECT_EQ(heading()->text(), "");

    // The counter stands still while the heading types.
    heading()->TypeTick();
    for (int i = 0; i < 10; ++i)
        credits().OnScheduleTick();
    EXPECT_EQ(credits().Ticks(), 0);
    EXPECT_FALSE(greeting()->Typing());

    FinishHeading();
    EXPECT_EQ(heading()->text(), kHeading);
    EXPECT_EQ(sound.tones.size(), 19u) << "one 5 kHz tone per letter of the heading";
    EXPECT_NEAR(*sound.tones[0].frequency, 1193181.0 / 238, 0.01);
    EXPECT_EQ(sound.tones[0].milliseconds, 50u);

    credits().OnScheduleTick(); // line 1 starts on the first tick after the heading
    EXPECT_TRUE(greeting()->Typing());
    EXPECT_EQ(greeting()->FullText(), GreetingSchedule()[0].text);
    EXPECT_EQ(credits().Ticks(), 1);
}

TEST_F(Credits, TheWholeScheduleWhenEachLineIsTypedInTime) {
    form.OnCreditsClicked();
    FinishHeading();
    EXPECT_EQ(RunSchedule(700, 1), AllLines());
    EXPECT_EQ(credits().Ticks(), 700);
    while (greeting()->Typing())
        greeting()->TypeTick();
    EXPECT_EQ(greeting()->text(), GreetingSchedule()[12].text);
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
    // Where the first show stands at the second press: heading letters typed, then schedule
    // ticks run (each followed by one letter of the greeting line).
    const struct {
        const char* when;
        int headingLetters;
        int scheduleTicks;
    } cases[] = {
        {"before the first letter", 0, 0},       {"at \"Gree\", a third of a second in", 4, 0},
        {"on the heading's last letter", 19, 0}, {"while line 1 is typed", 19, 3},
        {"while line 2 is typed", 19, 60},       {"between lines", 19, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        credits().close();
        form.OnCreditsClicked();
        FinishHeading();
        while (greeting()->Typing())
            greeting()->TypeTick();
        form.OnCreditsClicked(); // a clean first show
        for (int i = 0; i < c.headingLetters; ++i)
            heading()->TypeTick();
        if (c.scheduleTicks > 0) {
            FinishHeading();
            RunSchedule(c.scheduleTicks, 1);
        }

        form.OnCreditsClicked();
        EXPECT_EQ(credits().Ticks(), 0);
        EXPECT_TRUE(heading()->Typing());
        EXPECT_EQ(heading()->FullText(), kHeading) << "the heading types its whole text again";
        EXPECT_FALSE(greeting()->Typing()) << "a half-typed line gives way";
        FinishHeading();
        EXPECT_EQ(heading()->text(), kHeading);
        credits().OnScheduleTick();
        EXPECT_TRUE(greeting()->Typing());
        EXPECT_EQ(greeting()->FullText(), GreetingSchedule()[0].text) << "line 1 follows";
        EXPECT_EQ(credits().Ticks(), 1);
    }
    credits().close();
}

// Two presses of the real button a moment apart, with the real timers: the heading reaches its
// whole text, and the show goes on to line 1.
TEST_F(Credits, TwoQuickPressesOnTheRealTimersTypeTheWholeHeading) {
    QPushButton* button = form.findChild<QPushButton*>("BitBtn2");
    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(heading()->text().size() >= 4, 10000);
    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(greeting()->Typing() || !greeting()->text().isEmpty(), 20000);
    EXPECT_EQ(heading()->text(), kHeading);
    EXPECT_EQ(greeting()->FullText(), GreetingSchedule()[0].text);
    credits().close();
}

TEST_F(Credits, ClosingStopsTheScheduleButTheLineIsFinished) {
    form.OnCreditsClicked();
    FinishHeading();
    RunSchedule(47, 1); // line 2 started at tick 46 and has two letters
    ASSERT_TRUE(greeting()->Typing());
    credits().close();
    EXPECT_FALSE(credits().isVisible());
    EXPECT_FALSE(scheduleTimer()->isActive());
    EXPECT_TRUE(greeting()->TypeTimer()->isActive()) << "the label types on, hidden";
    while (greeting()->Typing())
        greeting()->TypeTick();
    EXPECT_EQ(greeting()->text(), GreetingSchedule()[1].text);

    // Reopening after a run types the heading again in full, and the table from line 1.
    form.OnCreditsClicked();
    EXPECT_TRUE(credits().isVisible());
    FinishHeading();
    EXPECT_EQ(heading()->text(), kHeading);
    credits().OnScheduleTick();
    EXPECT_EQ(greeting()->FullText(), GreetingSchedule()[0].text);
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
    QObject::connect(greeting()->TypeTimer(), &QTimer::timeout, [&] {
        const std::string line = greeting()->FullText().toStdString();
        if (started.empty() || started.back() != line)
            started.push_back(line);
    });
    form.findChild<QPushButton*>("BitBtn2")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!started.empty() && started.back() == AllLines().back(), 60000);
    EXPECT_EQ(started.front(), AllLines().front());
    EXPECT_GE(started.size(), 8u) << "most lines appear; a line due while one types is skipped";
    credits().close();
}
