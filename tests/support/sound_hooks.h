#pragma once

#include <optional>
#include <vector>

#include "gui/widgets/typewriter_label.h"

namespace kestrin::test {

/// Replaces the typewriter label's sound and clock with recorders for the test's lifetime: a
/// tone is recorded, not played, and waiting moves a fake clock instead of the real one.
class SoundHooks {
public:
    struct ToneCall {
        std::optional<double> frequency;
        std::uint32_t milliseconds;
    };
    SoundHooks()
        : beep_(TypewriterLabel::Beep()), tone_(TypewriterLabel::Tone()),
          ticks_(TypewriterLabel::TickCount()), wait_(TypewriterLabel::Wait()) {
        TypewriterLabel::Beep() = [this] { ++beeps; };
        TypewriterLabel::Tone() = [this](std::optional<double> frequency, std::uint32_t ms) {
            tones.push_back({frequency, ms});
        };
        TypewriterLabel::TickCount() = [this] { return now; };
        TypewriterLabel::Wait() = [this](std::uint32_t ms) {
            waited += ms;
            now += ms;
        };
    }
    ~SoundHooks() {
        TypewriterLabel::Beep() = beep_;
        TypewriterLabel::Tone() = tone_;
        TypewriterLabel::TickCount() = ticks_;
        TypewriterLabel::Wait() = wait_;
    }
    int beeps = 0;
    std::vector<ToneCall> tones;
    std::uint32_t now = 0xFFFFFFF0u; // close to the counter's wrap
    std::uint64_t waited = 0;

private:
    std::function<void()> beep_;
    std::function<void(std::optional<double>, std::uint32_t)> tone_;
    std::function<std::uint32_t()> ticks_;
    std::function<void(std::uint32_t)> wait_;
};

} // namespace kestrin::test
