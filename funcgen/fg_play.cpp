#include "funcgen/fg_play.h"

#include "app/state.h"
#include "funcgen/fg_synth.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/wave.h"
#include "platform/thread/event.h"
#include "platform/ui/dialogs.h"

#include <QString>

#include <memory>
#include <vector>

std::atomic<std::uint16_t> FgChannels{1};
std::atomic<std::uint16_t> FgBits{8};
std::atomic<int> FgRate{44100};
std::atomic<int> FgWave{0};
std::atomic<double> FgAmplitude{106.0};
std::atomic<double> FgFreq{1000.0};
std::atomic<int> FgBufLen{0};

Tfgplay::Tfgplay() = default;

Tfgplay::~Tfgplay() = default;

void Tfgplay::Execute()
{
    FgPlaying = true;

    kv::WaveFormat format;
    format.channels = FgChannels;
    format.rate = static_cast<std::uint32_t>(FgRate.load());
    // The width is fixed for the run: the device was opened with it (the window keeps the
    // choice disabled while playing anyway).
    const int bits = FgBits == 8 ? 8 : 16;
    format.bits = static_cast<std::uint16_t>(bits);
    const int bytesPerSample = bits / 8;

    auto event = std::make_shared<kv::Event>();
    std::unique_ptr<kv::WaveOut> out = kv::audio::CreateWaveOut();
    if (!out || !out->Open(format, event)) {
        out.reset();
        event.reset();
        Synchronize([this] {
            kv::dialogs().message(QString::fromUtf8(FgOpenErrorText));
            if (OnOpenFailed)
                OnOpenFailed();
        });
        FgPlaying = false;
        return;
    }

    FgBufLen = FgBufLen * bytesPerSample;  // bytes from now on
    const int bufBytes = std::max(FgBufLen.load(), bytesPerSample);
    const std::size_t samples = static_cast<std::size_t>(bufBytes / bytesPerSample);
    std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(samples * bytesPerSample),
                                            std::vector<std::uint8_t>(samples * bytesPerSample)};
    kv::WaveHeader headers[2];
    for (int b = 0; b < 2; ++b) {
        headers[b].data = buffers[b].data();
        headers[b].length = static_cast<std::uint32_t>(buffers[b].size());
        out->Prepare(headers[b]);
    }

    FgSynth synth;
    const FgSynthInputs inputs{&FgWave, &FgFreq, &FgAmplitude, static_cast<double>(format.rate)};
    int current = 0;
    while (!Terminated()) {
        synth.Fill(inputs, buffers[current].data(), samples, bits);
        out->Write(headers[current]);
        current = 1 - current;
        // Wait until the other buffer has played, so that one buffer is always queued while
        // the next is computed. The event is auto-reset: completions that come close together
        // read as one signal, so the header itself tells whether the buffer is back (the
        // signal of the open only makes the first wait return at once).
        while (headers[current].IsQueued())
            event->Wait();
    }

    // The device is done with the event and the buffers before either goes.
    out->Reset();
    out->Unprepare(headers[0]);
    out->Unprepare(headers[1]);
    out->Close();
    out.reset();
    event.reset();
    FgPlaying = false;
}
