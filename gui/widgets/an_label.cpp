/*
 * Types a label's caption out letter by letter, driven by a timer. SetActive(true) stores the
 * caption, empties the label and starts the timer; TypeTick then appends one letter per timeout,
 * and the timeout after the last letter switches the label off. With Sound set, a letter gives
 * either a plain beep or a PlayTone call, which holds the calling thread until the tone's time is
 * up. Beep, Tone, TickCount and Wait return references to function-local statics, so assigning
 * through one replaces it for all labels.
 */
#include "gui/widgets/an_label.h"

#include <QApplication>
#include <chrono>
#include <thread>

#include "gui/widgets/style.h"
#include "gui/widgets/tone_output.h"

namespace kestrin {

TypewriterLabel::TypewriterLabel(QWidget* owner) : QLabel(owner) {
    QFont font;
    font.setFamilies(MonospaceFaces());
    font.setPointSize(12);
    setFont(font);
    SetTextColour(this, QColor(0, 255, 0));
    SetBackgroundColour(this, QColor(0, 0, 0));
    FTypeTimer = new WindowTimer(this); // owned: destroyed with the label
    FTypeTimer->setInterval(FanInterval);
    connect(FTypeTimer, &QTimer::timeout, this, &TypewriterLabel::TypeTick);
    FTypeTimer->stop(); // stopped until the label is made Active
}

std::function<void()>& TypewriterLabel::Beep() {
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}

std::function<void(std::optional<double>, std::uint32_t)>& TypewriterLabel::Tone() {
    static std::function<void(std::optional<double>, std::uint32_t)> tone =
        [](std::optional<double> frequency, std::uint32_t milliseconds) {
            // Without a frequency ToneOutput is not touched, so a silent tone does not open the
            // audio device.
            if (frequency)
                ToneOutput::Instance().PlaySquareWave(*frequency, milliseconds);
        };
    return tone;
}

std::function<std::uint32_t()>& TypewriterLabel::TickCount() {
    static std::function<std::uint32_t()> ticks = [] {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    return ticks;
}

std::function<void(std::uint32_t)>& TypewriterLabel::Wait() {
    static std::function<void(std::uint32_t)> wait = [](std::uint32_t milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };
    return wait;
}

void TypewriterLabel::SetanInterval(std::int32_t value) {
    FTypeTimer->setInterval(value);
    FanInterval = value;
}

void TypewriterLabel::SetCaption(const QString& caption) {
    setText(caption);
    adjustSize();
}

void TypewriterLabel::SetActive(bool value) {
    if (value)
        FTypeTimer->start();
    else
        FTypeTimer->stop();
    FActive = value;
    if (value) {
        // Read before SetCaption clears the label. An empty caption gives length 0, so the first
        // tick already ends the typing.
        FFullText = text();
        SetCaption(QString());
        FFullLength = static_cast<std::int32_t>(FFullText.size());
        FNextLetter = 1;
    }
}

void TypewriterLabel::TypeTick() {
    // The letter number is 1-based: for "abc" three ticks add letters, and the fourth finds 4 > 3
    // and finishes.
    if (FNextLetter > FFullLength) {
        FTypeTimer->stop();
        SetActive(false);
        SetCaption(FFullText);
        repaint();
        return;
    }
    SetCaption(text() + FFullText.at(FNextLetter - 1));
    ++FNextLetter;
    if (Sound) {
        if (SoundTip == TSoundTip::Tik)
            Beep()();
        else
            PlayTone();
    }
}

void TypewriterLabel::PlayTone() {
    const std::uint32_t start = TickCount()();
    SpeakerOn(FSpeaker, ToneFrequency(SoundTone));
    // A SoundTone of 2300 gives divisor 518, so the tone asked for is 1193181 / 518, about 2303.4
    // Hz.
    Tone()(SoundingFrequency(FSpeaker), SoundInterval);
    // The step returns only when the tone is over, also when none sounds.
    for (std::uint32_t gone = TicksSince(start, TickCount()()); gone < SoundInterval;
         gone = TicksSince(start, TickCount()()))
        Wait()(SoundInterval - gone);
    SpeakerOff(FSpeaker);
}

} // namespace kestrin
