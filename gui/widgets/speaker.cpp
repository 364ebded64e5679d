#include "gui/widgets/speaker.h"

#include <cmath>

namespace kestrin {

std::optional<std::uint16_t> SpeakerDivisor(std::uint16_t frequency) {
    if (frequency <= 18)
        return std::nullopt;
    return static_cast<std::uint16_t>(kTimerClock / frequency); // at most 62799
}

void SpeakerOn(SpeakerState& speaker, std::uint16_t frequency) {
    const auto divisor = SpeakerDivisor(frequency);
    if (!divisor)
        return;
    const std::uint8_t b = speaker.port61;
    if ((b & 0x03) == 0) {
        speaker.port61 = b | 0x03;      // gate timer 2, connect it to the speaker
        speaker.lastControlWord = 0xB6; // channel 2, low then high byte, square wave, binary
    }
    speaker.divisor = *divisor;
}

void SpeakerOff(SpeakerState& speaker) {
    speaker.port61 &= 0xFC;
}

std::optional<double> SoundingFrequency(const SpeakerState& speaker) {
    if ((speaker.port61 & 0x03) != 0x03 || speaker.divisor == 0)
        return std::nullopt;
    return static_cast<double>(kTimerClock) / speaker.divisor;
}

std::vector<std::int16_t> SquareWave(double frequency, std::uint32_t milliseconds, int sampleRate,
                                     std::int16_t amplitude) {
    const auto count = static_cast<std::size_t>(static_cast<std::uint64_t>(milliseconds) *
                                                static_cast<std::uint64_t>(sampleRate) / 1000);
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The phase at the sample's time decides the half of the period it falls in.
        const double phase = std::fmod(static_cast<double>(i) * frequency / sampleRate, 1.0);
        samples[i] = phase < 0.5 ? amplitude : static_cast<std::int16_t>(-amplitude);
    }
    return samples;
}

} // namespace kestrin
