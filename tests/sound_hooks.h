#pragma once

#include <optional>
#include <vector>

#include "controls/an_label.h"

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
        : beep_(TanLabel::Beep()), tone_(TanLabel::Tone()), ticks_(TanLabel::TickCount()),
          wait_(TanLabel::Wait()) {
        TanLabel::Beep() = [this] { ++beeps; };
        TanLabel::Tone() = [this](std::optional<double> frequency, std::uint32_t ms) {
            tones.push_back({frequency, ms});
        };
        TanLabel::TickCount() = [this] { return now; };
        TanLabel::Wait() = [this](std::uint32_t ms) {
            waited += ms;
            now += ms;
        };
    }
    ~SoundHooks() {
        TanLabel::Beep() = beep_;
        TanLabel::Tone() = tone_;
        TanLabel::TickCount() = ticks_;
        TanLabel::Wait() = wait_;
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
