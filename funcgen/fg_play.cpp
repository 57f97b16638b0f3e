#include "funcgen/fg_play.h"

#include "app/state.h"
#include "funcgen/fg_synth.h"
#include "platform/audio/wave_session.h"
#include "platform/ui/dialogs.h"

#include <QString>

#include <algorithm>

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
    // Cleared on every way out, also when a call to the main thread throws.
    kv::RunningFlag running(FgPlaying);

    kv::WaveFormat format;
    format.channels = FgChannels;
    format.rate = static_cast<std::uint32_t>(FgRate.load());
    // The width is fixed for the run: the device was opened with it (the window keeps the
    // choice disabled while playing anyway).
    const int bits = FgBits == 8 ? 8 : 16;
    format.bits = static_cast<std::uint16_t>(bits);
    const int bytesPerSample = bits / 8;
    const std::size_t samples = static_cast<std::size_t>(std::max(FgBufLen.load(), 1));

    // Taken down (reset, unprepare, close, then the event) however the body ends.
    kv::WaveOutSession session;
    if (!session.Open(format, 2, samples * bytesPerSample, bits == 8 ? 128 : 0)) {
        Synchronize([this] {
            kv::dialogs().message(QString::fromUtf8(FgOpenErrorText));
            if (OnOpenFailed)
                OnOpenFailed();
        });
        return;
    }
    FgBufLen = static_cast<int>(samples) * bytesPerSample;  // bytes from now on

    FgSynth synth;
    const FgSynthInputs inputs{&FgWave, &FgFreq, &FgAmplitude, static_cast<double>(format.rate)};
    int current = 0;
    while (!Terminated()) {
        synth.Fill(inputs, session.Data(current), samples, bits);
        session.Write(current);
        current = 1 - current;
        // Wait until the other buffer has played, so that one buffer is always queued while
        // the next is computed. The event is auto-reset: completions that come close together
        // read as one signal, so the header itself tells whether the buffer is back (the
        // signal of the open only makes the first wait return at once).
        while (session.Header(current).IsQueued())
            session.Wait();
    }
}
