#pragma once

#include <QLabel>
#include <QTimer>

#include "gui/widgets/window_timer.h"
#include <cstdint>
#include <functional>

#include "gui/widgets/speaker.h"

namespace kestrin {

enum class TSoundTip : std::uint8_t { Tik = 0, Bip = 1 };

/// A label that types its own caption: activated, it takes the caption as the text to type,
/// clears it, and adds one letter per tick with a sound per letter; after the last letter it
/// puts the whole text back and switches itself off.
class TypewriterLabel : public QLabel {
    Q_OBJECT
public:
    explicit TypewriterLabel(QWidget* owner = nullptr);

    std::int32_t anInterval() const { return FanInterval; }
    void SetanInterval(std::int32_t value);
    std::uint32_t SoundInterval = 5;
    std::int32_t SoundTone = 2300;
    bool Active() const { return FActive; }
    void SetActive(bool value);
    bool Sound = true;
    TSoundTip SoundTip = TSoundTip::Bip;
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

    const WindowTimer* TypeTimer() const { return FTypeTimer; }
    const QString& FullText() const { return FFullText; }
    std::int32_t NextLetter() const { return FNextLetter; }
    const SpeakerState& Speaker() const { return FSpeaker; }

private:
    /// A Bip: the speaker on at SoundTone, SoundInterval milliseconds, the speaker off.
    void PlayTone();

    WindowTimer* FTypeTimer;
    QString FFullText;
    std::int32_t FFullLength = 0;
    std::int32_t FNextLetter = 1;
    std::int32_t FanInterval = 50;
    bool FActive = false;
    SpeakerState FSpeaker;
};

} // namespace kestrin
