/*
 * Checks the arithmetic and port state of a simulated PC speaker, then a label that types its
 * caption one letter per timer tick, with a sound for each. A tone setting goes through
 * ToneFrequency() and SpeakerDivisor() into a SpeakerState, and SoundingFrequency() reads back
 * what that state plays. Most label tests call TypeTick() by hand and run no event loop, so the
 * started timer adds no ticks of its own, while a SoundHooks object records tones, beeps and
 * waiting time. The last two tests each keep one part real: first the sound path, then the timer.
 */
#include <cmath>

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/widgets/speaker.h"
#include "gui/widgets/typewriter_label.h"
#include "tests/support/sound_hooks.h"

using namespace kestrin;
using kestrin::test::SoundHooks;

namespace {

/// The frequency of a square wave, from its sign changes.
double MeasuredFrequency(const std::vector<std::int16_t>& samples, int sampleRate) {
    // A square wave changes sign twice a period, so half the changes divided by the seconds gives
    // the frequency: 176 changes in 8820 samples at 44100 Hz are 88 periods in 0.2 s, or 440 Hz.
    int changes = 0;
    // Starts at 1 because each sample is compared with the one before it; a zero sample counts as
    // not negative.
    for (std::size_t i = 1; i < samples.size(); ++i)
        changes += (samples[i] < 0) != (samples[i - 1] < 0);
    const double seconds = static_cast<double>(samples.size()) / sampleRate;
    return changes / 2.0 / seconds;
}

} // namespace

TEST(Speaker, DivisorExamples) {
    // The divisor is 1193181 over the frequency with the fraction dropped: 1193181 / 2300 is
    // 518.8, which gives 518.
    EXPECT_EQ(SpeakerDivisor(2300), 518);
    EXPECT_EQ(SpeakerDivisor(5000), 238);
    EXPECT_EQ(SpeakerDivisor(19), 62799);
    // A divisor has to fit in 16 bits: 19 Hz still gives 62799, but 18 Hz would need 66287, so
    // there is none.
    EXPECT_EQ(SpeakerDivisor(18), std::nullopt);
    EXPECT_EQ(SpeakerDivisor(0), std::nullopt);
}

TEST(Speaker, OnlyTheLowSixteenBitsOfTheToneCount) {
    struct Case {
        std::int32_t soundTone;
        std::uint16_t frequency;
        std::optional<std::uint16_t> divisor;
    };
    // Settings outside 0 to 65535 wrap: 70000 - 65536 = 4464, and -1 becomes 65535. 65536 + 18
    // therefore ends as 18, which is too low to have a divisor.
    const Case cases[] = {
        {5000, 5000, 238},    {70000, 4464, 267},     {-1, 65535, 18},
        {0, 0, std::nullopt}, {18, 18, std::nullopt}, {65536 + 18, 18, std::nullopt},
        {19, 19, 62799},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToneFrequency(c.soundTone), c.frequency) << c.soundTone;
        EXPECT_EQ(SpeakerDivisor(ToneFrequency(c.soundTone)), c.divisor) << c.soundTone;
    }
    SpeakerState speaker;
    SpeakerOn(speaker, ToneFrequency(5000));
    // The tone heard is 1193181 / 238, a little above the 5000 asked for, because the divisor was
    // rounded down.
    EXPECT_NEAR(*SoundingFrequency(speaker), 5013.4, 0.1);
    SpeakerOn(speaker, ToneFrequency(70000));
    EXPECT_NEAR(*SoundingFrequency(speaker), 4468.8, 0.1);
}

TEST(Speaker, OnAndOffLogic) {
    SpeakerState speaker;
    speaker.port61 = 0x30; // other bits of the port are kept
    // Switching on sets the two low bits, 0x30 | 3 = 0x33, and switching off clears just those
    // two.
    SpeakerOn(speaker, 2300);
    EXPECT_EQ(speaker.port61, 0x33);
    EXPECT_EQ(speaker.lastControlWord, 0xB6);
    EXPECT_EQ(speaker.divisor, 518);
    SpeakerOff(speaker);
    EXPECT_EQ(speaker.port61, 0x30);
    EXPECT_EQ(SoundingFrequency(speaker), std::nullopt);

    // Already on: only the divisor is rewritten, no control word.
    SpeakerState on;
    // One of the two low bits is enough to count as on, and the other is not added.
    on.port61 = 0x01;
    SpeakerOn(on, 5000);
    EXPECT_EQ(on.port61, 0x01);
    EXPECT_EQ(on.lastControlWord, std::nullopt);
    EXPECT_EQ(on.divisor, 238);

    // 18 Hz or less touches nothing.
    SpeakerState silent;
    SpeakerOn(silent, 18);
    EXPECT_EQ(silent.port61, 0);
    EXPECT_EQ(silent.lastControlWord, std::nullopt);
    EXPECT_EQ(silent.divisor, 0);
}

TEST(Speaker, TicksSinceAcrossTheWrap) {
    EXPECT_EQ(TicksSince(100, 150), 50u);
    // Unsigned subtraction carries over the wrap: 16 ticks up to zero and 16 after it make 0x20.
    EXPECT_EQ(TicksSince(0xFFFFFFF0u, 0x10u), 0x20u);
}

TEST(Speaker, SquareWaveHasTheFrequencyAndLength) {
    struct Case {
        double frequency;
        std::uint32_t ms;
        int rate;
    };
    const Case cases[] = {
        {1193181.0 / 238, 50, 48000}, {440, 200, 44100}, {1193181.0 / 518, 5, 48000}};
    for (const auto& c : cases) {
        const auto samples = SquareWave(c.frequency, c.ms, c.rate);
        // The length in samples is ms * rate / 1000, so 50 ms at 48000 Hz is 2400 samples.
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(c.ms) * c.rate / 1000);
        // Dividing the frequency by the cycles leaves a tolerance of 1000 / ms: 20 Hz for the 50
        // ms wave, but 200 Hz for the 5 ms one, where one sign change more or less already shifts
        // the result by 100 Hz.
        const double cycles = c.frequency * c.ms / 1000.0;
        // Counting sign changes is exact to half a period over the wave's length.
        EXPECT_NEAR(MeasuredFrequency(samples, c.rate), c.frequency, c.frequency / cycles)
            << c.frequency;
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
        EXPECT_EQ(*low, -*high) << "a symmetric square wave";
    }
    EXPECT_TRUE(SquareWave(5000, 0).empty());
}

TEST(TypewriterLabel, ConstructorValues) {
    TypewriterLabel label;
    EXPECT_EQ(label.LetterInterval(), 50);
    EXPECT_EQ(label.ToneMilliseconds(), 5u);
    EXPECT_EQ(label.ToneSetting(), 2300);
    EXPECT_FALSE(label.Typing());
    EXPECT_TRUE(label.SoundOn());
    EXPECT_EQ(label.LetterSoundKind(), LetterSound::SpeakerTone);
    EXPECT_EQ(static_cast<int>(LetterSound::SystemBeep), 0);
    EXPECT_EQ(static_cast<int>(LetterSound::SpeakerTone), 1);
    EXPECT_EQ(label.font().pointSize(), 12);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 255, 0));
    EXPECT_EQ(label.palette().color(QPalette::Window), QColor(0, 0, 0));
    EXPECT_FALSE(label.TypeTimer()->isActive());
    EXPECT_EQ(label.TypeTimer()->interval(), 50);
    // As a child of the label, the timer is deleted along with it.
    EXPECT_EQ(label.TypeTimer()->parent(), &label);
    // A new interval has to reach the timer as well as the label's own setting.
    label.SetLetterInterval(120);
    EXPECT_EQ(label.TypeTimer()->interval(), 120);
}

TEST(TypewriterLabel, FiveLettersMakeFiveSoundsAndEndOnTheSixthTick) {
    SoundHooks sound;
    TypewriterLabel label;
    label.SetCaption("Hello");
    label.SetTyping(true);
    // Switching typing on takes the caption as the full text and empties the label before the
    // first tick.
    EXPECT_EQ(label.text(), "");
    EXPECT_TRUE(label.TypeTimer()->isActive());
    const char* expected[] = {"H", "He", "Hel", "Hell", "Hello"};
    for (const char* text : expected) {
        label.TypeTick();
        EXPECT_EQ(label.text(), text);
        EXPECT_TRUE(label.Typing());
    }
    EXPECT_EQ(sound.tones.size(), 5u);
    // The tick after the last letter finds nothing left to type; it stops the timer and ends the
    // typing without a sound.
    label.TypeTick();
    EXPECT_FALSE(label.Typing());
    EXPECT_FALSE(label.TypeTimer()->isActive());
    EXPECT_EQ(label.text(), "Hello");
    EXPECT_EQ(sound.tones.size(), 5u) << "the last tick is silent";
    for (const auto& tone : sound.tones) {
        EXPECT_NEAR(*tone.frequency, 1193181.0 / 518, 0.01);
        EXPECT_EQ(tone.milliseconds, 5u);
    }
    EXPECT_EQ(sound.waited, 25u) << "each letter waits for its tone";
    EXPECT_EQ(label.Speaker().port61 & 3, 0) << "the speaker is off between letters";
}

TEST(TypewriterLabel, AnEmptyCaptionEndsOnTheFirstTickSilently) {
    SoundHooks sound;
    TypewriterLabel label;
    // No caption was set, so there are no letters and the first tick is already the ending one.
    label.SetTyping(true);
    label.TypeTick();
    EXPECT_FALSE(label.Typing());
    EXPECT_EQ(label.text(), "");
    EXPECT_TRUE(sound.tones.empty());
}

TEST(TypewriterLabel, ReactivationTypesOnlyWhatWasTyped) {
    SoundHooks sound;
    TypewriterLabel label;
    label.SetCaption("Hello");
    label.SetTyping(true);
    label.TypeTick();
    label.TypeTick();
    // The caption shown at this moment becomes the new full text, so "llo" is lost and "He" is
    // typed afresh.
    label.SetTyping(true);
    EXPECT_EQ(label.FullText(), "He");
    EXPECT_EQ(label.text(), "");
    // Two ticks for the letters of "He" and one to end.
    for (int i = 0; i < 3; ++i)
        label.TypeTick();
    EXPECT_FALSE(label.Typing());
    EXPECT_EQ(label.text(), "He");
}

TEST(TypewriterLabel, SwitchingOffMidTextLeavesThePartialCaption) {
    SoundHooks sound;
    TypewriterLabel label;
    label.SetCaption("Hello");
    label.SetTyping(true);
    label.TypeTick();
    label.TypeTick();
    label.TypeTick();
    // Switching off stops the timer but does not put the full text back, unlike the ending tick.
    label.SetTyping(false);
    EXPECT_EQ(label.text(), "Hel");
    EXPECT_FALSE(label.TypeTimer()->isActive());
}

TEST(TypewriterLabel, LettersAreAddedToWhateverTheCaptionHolds) {
    SoundHooks sound;
    TypewriterLabel label;
    label.SetCaption("abc");
    label.SetTyping(true);
    label.TypeTick();
    // The position in the full text is kept apart from the caption, so the second tick adds "b" to
    // whatever is there now.
    label.SetCaption("X");
    label.TypeTick();
    EXPECT_EQ(label.text(), "Xb");
    label.TypeTick();
    label.TypeTick();
    EXPECT_EQ(label.text(), "abc") << "the last tick puts back the whole text";
}

TEST(TypewriterLabel, SoundSettings) {
    SoundHooks sound;
    TypewriterLabel label;
    label.SetCaption("ab");
    label.SetSoundOn(false);
    // Two ticks type both letters but do not end the typing; the caption is "ab" again, ready for
    // the next SetTyping(true) to pick up.
    label.SetTyping(true);
    label.TypeTick();
    label.TypeTick();
    EXPECT_TRUE(sound.tones.empty());
    EXPECT_EQ(sound.beeps, 0);
    EXPECT_EQ(sound.waited, 0u);

    label.SetSoundOn(true);
    label.SetLetterSound(LetterSound::SystemBeep);
    label.SetTyping(true);
    label.TypeTick();
    label.TypeTick();
    EXPECT_EQ(sound.beeps, 2);
    EXPECT_EQ(sound.waited, 0u) << "the default beep does not wait";

    // Below 19 Hz: no tone, yet the wait and the speaker-off still happen.
    label.SetLetterSound(LetterSound::SpeakerTone);
    // Only the low 16 bits count, so this is a setting of 18.
    label.SetToneSetting(65536 + 18);
    label.SetToneMilliseconds(40);
    label.SetTyping(true);
    label.TypeTick();
    // Stops the test here if no tone was recorded, since the next line reads the first element.
    ASSERT_EQ(sound.tones.size(), 1u);
    EXPECT_EQ(sound.tones[0].frequency, std::nullopt);
    EXPECT_EQ(sound.waited, 40u);

    // An interval of 0: on and off at once.
    label.SetToneSetting(5000);
    label.SetToneMilliseconds(0);
    // This types the second letter, "b"; an ending tick would make no sound and prove nothing
    // about the zero length.
    label.TypeTick();
    EXPECT_EQ(sound.waited, 40u);
    EXPECT_EQ(label.Speaker().port61 & 3, 0);
}

TEST(TypewriterLabel, WithoutASoundDeviceTheToneIsSilentButTakesItsTime) {
    // The real sound path: on a machine without a sound device no tone is heard and no error
    // appears, but each letter still takes ToneMilliseconds() milliseconds.
    qputenv("PULSE_SERVER", "unix:/nonexistent/kestrin-test");
    // No SoundHooks here, so each tone really takes its time.
    TypewriterLabel label;
    label.SetToneMilliseconds(30);
    label.SetCaption("abc");
    label.SetTyping(true);
    // Counted on the label's own millisecond tick, the clock its tones are timed by: a tone
    // ends once 30 ticks are gone, and ticks are whole milliseconds, so a wall clock read beside
    // it may see a moment less.
    const std::uint32_t start = TypewriterLabel::TickCount()();
    // Three letters at 30 ms each make the 90 ticks expected below; the fourth tick is the silent
    // one that ends the typing.
    for (int i = 0; i < 4; ++i)
        label.TypeTick();
    EXPECT_GE(TicksSince(start, TypewriterLabel::TickCount()()), 90u);
    EXPECT_EQ(label.text(), "abc");
    EXPECT_FALSE(label.Typing());
}

// The real timer types the caption, letter by letter, without a hand on the tick.
TEST(TypewriterLabelTimer, TheRealTimerTypesTheCaption) {
    SoundHooks sound;
    TypewriterLabel label;
    label.SetLetterInterval(20);
    label.SetCaption("Kestrin");
    label.SetTyping(true);
    // Connecting the spy after the start misses nothing, because the timer can fire only once the
    // event loop runs in the wait below.
    QSignalSpy ticks(label.TypeTimer(), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(!label.Typing(), 5000);
    EXPECT_EQ(label.text(), "Kestrin");
    EXPECT_EQ(ticks.count(), 8) << "one tick a letter and one that ends the line";
    EXPECT_EQ(sound.tones.size(), 7u) << "a tone for each letter";
}
