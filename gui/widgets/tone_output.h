#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class QAudioSink;
class QIODevice;

namespace kestrin {

/// Plays short tones through the sound system. Where there is no sound device, or the sound
/// system fails, it stays silent for the rest of the run and tells nobody: a tone is decoration.
class ToneOutput {
public:
    static ToneOutput& Instance();
    ~ToneOutput();

    /// Starts a square wave of `frequency` hertz lasting `milliseconds` and returns at once.
    void PlaySquareWave(double frequency, std::uint32_t milliseconds);

private:
    ToneOutput();
    bool Open();
    /// Lets go of the sound system before the application object goes away.
    static void Close();

    bool failed_ = false;
    int sampleRate_ = 48000;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* device_ = nullptr;
};

} // namespace kestrin
