/*
 * Plays square waves through a single audio sink that is opened on the first tone. PlaySquareWave
 * calls Open, which settles the sample rate, and only then generates the samples, because they
 * must match that rate. Any failure sets failed_, which is not cleared again, so later tones
 * return early. device_ comes from sink_ and is valid only as long as the sink, so the two are
 * dropped together.
 */
#include "gui/widgets/tone_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>

#include "gui/widgets/quiet_messages.h"
#include "gui/widgets/speaker.h"

namespace kestrin {

ToneOutput& ToneOutput::Instance() {
    static ToneOutput output;
    return output;
}

ToneOutput::ToneOutput() = default;

void ToneOutput::Close() {
    ToneOutput& output = Instance();
    output.device_ = nullptr;
    output.sink_.reset();
}
ToneOutput::~ToneOutput() = default;

bool ToneOutput::Open() {
    if (failed_)
        return false;
    if (sink_)
        return true;
    // No sound server is a normal case: the tone is silent, and the terminal stays quiet.
    const QuietQtMessages quiet;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        failed_ = true;
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(sampleRate_);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        format = device.preferredFormat();
        // SquareWave yields only mono 16-bit samples, so the preferred format may differ in
        // nothing but its rate.
        if (format.channelCount() != 1 || format.sampleFormat() != QAudioFormat::Int16) {
            failed_ = true;
            return false;
        }
        sampleRate_ = format.sampleRate();
    }
    sink_ = std::make_unique<QAudioSink>(device, format);
    // The static instance is destroyed only at program exit; the post routine releases the sink
    // earlier, while QCoreApplication is being destroyed.
    qAddPostRoutine(&ToneOutput::Close);
    // A small buffer keeps each letter's tone close to its letter.
    sink_->setBufferSize(sampleRate_ / 10 * 2);
    device_ = sink_->start();
    if (device_ == nullptr || sink_->error() != QAudio::NoError) {
        sink_.reset();
        device_ = nullptr;
        failed_ = true;
        return false;
    }
    return true;
}

void ToneOutput::PlaySquareWave(double frequency, std::uint32_t milliseconds) {
    if (milliseconds == 0 || !Open())
        return;
    const std::vector<std::int16_t> samples = SquareWave(frequency, milliseconds, sampleRate_);
    device_->write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<qint64>(samples.size() * sizeof(std::int16_t)));
    // An underrun is expected here: the sink runs dry between short tones.
    if (sink_->error() != QAudio::NoError && sink_->error() != QAudio::UnderrunError) {
        sink_.reset();
        device_ = nullptr;
        failed_ = true;
    }
}

} // namespace kestrin
