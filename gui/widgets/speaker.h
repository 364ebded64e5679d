#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrin {

/// The PC speaker as the typewriter label programs it: the speaker bits of the system control
/// port, and timer channel 2 of the interval timer. Here it is a model whose state says which
/// tone the sound system plays; the programming logic is the speaker's own.
struct SpeakerState {
    std::uint8_t port61 = 0; ///< bit 0: timer 2 gate, bit 1: speaker data
    std::optional<std::uint8_t> lastControlWord;
    std::uint16_t divisor = 0; ///< timer 2's count, written low byte then high byte
};

/// The timer's input clock in hertz.
inline constexpr std::uint32_t kTimerClock = 1193181;

/// The frequency the label asks for: the low 16 bits of its tone setting, read unsigned.
inline std::uint16_t ToneFrequency(std::int32_t soundTone) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(soundTone) & 0xFFFF);
}

/// Timer 2's divisor for `frequency`, or nothing when it is 18 Hz or less (no tone).
std::optional<std::uint16_t> SpeakerDivisor(std::uint16_t frequency);

/// Switches the speaker on at `frequency`: nothing at all when it is 18 Hz or less; the gate
/// bits and the control word 0xB6 only when the speaker was off; the divisor in any case.
void SpeakerOn(SpeakerState& speaker, std::uint16_t frequency);

/// Clears the gate and data bits.
void SpeakerOff(SpeakerState& speaker);

/// The square wave's frequency while the speaker sounds, or nothing while it is silent.
std::optional<double> SoundingFrequency(const SpeakerState& speaker);

/// Milliseconds from `start` to `now` on a 32-bit tick counter, right across its wrap.
inline std::uint32_t TicksSince(std::uint32_t start, std::uint32_t now) {
    return now - start;
}

/// A square wave of `frequency` hertz lasting `milliseconds`, as signed 16-bit mono samples.
std::vector<std::int16_t> SquareWave(double frequency, std::uint32_t milliseconds,
                                     int sampleRate = 48000, std::int16_t amplitude = 6000);

} // namespace kestrin
