/*
 * Reveals a label's caption one letter at a time. SetTyping(true) moves the caption into fullText_
 * and starts the timer, whose timeouts run TypeTick; nextLetter_ tracks the position until the
 * text is used up and typing switches itself off. PlayTone drives the speaker model, passes the
 * resulting frequency to Tone and then sleeps out the remaining time, so events wait during a
 * letter's tone. The four replaceable functions are static and shared by all labels, so a
 * replacement stays in force until another is assigned.
 */
#include "gui/widgets/typewriter_label.h"

#include <chrono>
#include <thread>

#include <QApplication>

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
    typeTimer_ = new WindowTimer(this); // owned: destroyed with the label
    typeTimer_->setInterval(letterInterval_);
    connect(typeTimer_, &QTimer::timeout, this, &TypewriterLabel::TypeTick);
    typeTimer_->stop(); // stopped until the label is made to type
}

std::function<void()>& TypewriterLabel::Beep() {
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}

std::function<void(std::optional<double>, std::uint32_t)>& TypewriterLabel::Tone() {
    static std::function<void(std::optional<double>, std::uint32_t)> tone =
        [](std::optional<double> frequency, std::uint32_t milliseconds) {
            if (frequency)
                ToneOutput::Instance().PlaySquareWave(*frequency, milliseconds);
        };
    return tone;
}

std::function<std::uint32_t()>& TypewriterLabel::TickCount() {
    static std::function<std::uint32_t()> ticks = [] {
        // The cast keeps the low 32 bits, which wrap after about 49.7 days. TicksSince subtracts
        // unsigned, so a start of 4294967290 and a reading of 4 still give 10.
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

void TypewriterLabel::SetLetterInterval(std::int32_t value) {
    typeTimer_->setInterval(value);
    letterInterval_ = value;
}

void TypewriterLabel::SetCaption(const QString& caption) {
    setText(caption);
    adjustSize();
}

void TypewriterLabel::SetTyping(bool value) {
    if (value)
        typeTimer_->start();
    else
        typeTimer_->stop();
    typing_ = value;
    if (value) {
        // The caption must be saved before the next line empties it; the length is then taken from
        // the saved copy.
        fullText_ = text();
        SetCaption(QString());
        fullLength_ = static_cast<std::int32_t>(fullText_.size());
        nextLetter_ = 1;
    }
}

void TypewriterLabel::TypeTick() {
    if (nextLetter_ > fullLength_) {
        typeTimer_->stop();
        // Switching off leaves the text alone, so the full caption can be put back afterwards.
        SetTyping(false);
        SetCaption(fullText_);
        repaint();
        return;
    }
    // nextLetter_ counts from 1 and the string from 0; the check above keeps the index within the
    // text.
    SetCaption(text() + fullText_.at(nextLetter_ - 1));
    ++nextLetter_;
    if (soundOn_) {
        if (letterSound_ == LetterSound::SystemBeep)
            Beep()();
        else
            PlayTone();
    }
}

void TypewriterLabel::PlayTone() {
    // Taken before the tone starts, so time spent inside Tone counts towards the wait.
    const std::uint32_t start = TickCount()();
    SpeakerOn(speaker_, ToneFrequency(toneSetting_));
    Tone()(SoundingFrequency(speaker_), toneMilliseconds_);
    // The step returns only when the tone is over, also when none sounds.
    for (std::uint32_t gone = TicksSince(start, TickCount()()); gone < toneMilliseconds_;
         gone = TicksSince(start, TickCount()()))
        Wait()(toneMilliseconds_ - gone);
    // SpeakerOn changes nothing at 18 Hz or less, so a speaker left on would make such a letter
    // repeat the previous tone.
    SpeakerOff(speaker_);
}

} // namespace kestrin
