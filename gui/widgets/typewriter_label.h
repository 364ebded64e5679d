#pragma once

#include <cstdint>
#include <functional>

#include <QLabel>
#include <QTimer>

#include "gui/widgets/speaker.h"
#include "gui/widgets/window_timer.h"

namespace kestrin {

/// How a letter sounds: the system's default beep, or a tone of the speaker model.
enum class LetterSound : std::uint8_t { SystemBeep = 0, SpeakerTone = 1 };

/// A label that types its own caption: activated, it takes the caption as the text to type,
/// clears it, and adds one letter per tick with a sound per letter; after the last letter it
/// puts the whole text back and switches itself off.
class TypewriterLabel : public QLabel {
    Q_OBJECT
public:
    explicit TypewriterLabel(QWidget* owner = nullptr);

    /// Milliseconds between two letters.
    std::int32_t LetterInterval() const { return letterInterval_; }
    void SetLetterInterval(std::int32_t value);
    /// How long each letter's tone lasts, in milliseconds.
    std::uint32_t ToneMilliseconds() const { return toneMilliseconds_; }
    void SetToneMilliseconds(std::uint32_t value) { toneMilliseconds_ = value; }
    /// The tone's setting; its low 16 bits are the frequency in hertz.
    std::int32_t ToneSetting() const { return toneSetting_; }
    void SetToneSetting(std::int32_t value) { toneSetting_ = value; }
    /// True while the label types its text.
    bool Typing() const { return typing_; }
    /// Switched on, takes the caption as the text to type and starts from its first letter.
    void SetTyping(bool value);
    /// Whether letters make a sound at all.
    bool SoundOn() const { return soundOn_; }
    void SetSoundOn(bool value) { soundOn_ = value; }
    LetterSound LetterSoundKind() const { return letterSound_; }
    void SetLetterSound(LetterSound value) { letterSound_ = value; }
    /// The caption; the label grows with it, as an automatically sized label does.
    void SetCaption(const QString& caption);

    /// One typing step; the label's timer runs it.
    void TypeTick();

    // How a letter sounds. Tests replace these so that nothing is heard or waited for.
    /// The system's default beep, which does not wait.
    static std::function<void()>& Beep();
    /// Sounds the speaker model's tone, if any, for the given milliseconds; returns at once.
    static std::function<void(std::optional<double> frequency, std::uint32_t milliseconds)>& Tone();
    /// A steady millisecond clock, read as a 32-bit count that wraps.
    static std::function<std::uint32_t()>& TickCount();
    /// Lets the given milliseconds pass without handling pending events.
    static std::function<void(std::uint32_t milliseconds)>& Wait();

    const WindowTimer* TypeTimer() const { return typeTimer_; }
    const QString& FullText() const { return fullText_; }
    std::int32_t NextLetter() const { return nextLetter_; }
    const SpeakerState& Speaker() const { return speaker_; }

private:
    /// The speaker on at the tone's frequency for its milliseconds, then off.
    void PlayTone();

    WindowTimer* typeTimer_;
    QString fullText_;
    std::int32_t fullLength_ = 0;
    std::int32_t nextLetter_ = 1;
    std::int32_t letterInterval_ = 50;
    std::uint32_t toneMilliseconds_ = 5;
    std::int32_t toneSetting_ = 2300;
    bool typing_ = false;
    bool soundOn_ = true;
    LetterSound letterSound_ = LetterSound::SpeakerTone;
    SpeakerState speaker_;
};

} // namespace kestrin
