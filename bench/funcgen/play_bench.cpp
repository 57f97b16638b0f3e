// Playback on the simulated card at time scale 1 with the smallest buffer (BufGen 1: 1024
// samples, 23 ms) for 30 s (KOLVANE_BENCH_SECONDS to change). A gap is a buffer written after
// its predecessor had finished playing; the headroom of a buffer is the sound still queued
// ahead of it when it was written. Prints both; exits 1 on any gap.
#include "app/state.h"
#include "funcgen/fg_play.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/time/time_scale.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kv::setTimeScale(1);
    kv::SimOptions options;
    kv::audio::InstallSim(options);
    kv::SimCard* card = kv::audio::CurrentSimCard();
    if (!card) {
        std::fprintf(stderr, "no simulated card\n");
        return 2;
    }
    const char* secsEnv = std::getenv("KOLVANE_BENCH_SECONDS");
    const int seconds = secsEnv ? std::max(1, std::atoi(secsEnv)) : 30;

    FgWave = 0;  // sine: the costliest waveform
    FgFreq = 1000.0;
    FgBits = 16;
    FgAmplitude = 21200.0;
    FgBufLen = 1024;
    card->ClearBufferLog();
    kv::ThreadPtr<Tfgplay> player(new Tfgplay);
    player->Resume();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    player->Terminate();
    player->WaitFor();

    int gaps = 0, buffers = 0;
    std::int64_t playEnd = -1, minHeadroom = -1;
    for (const kv::SimBufferLogEntry& e : card->BufferLog()) {
        if (e.direction != kv::SimBufferLogEntry::Out)
            continue;
        const std::int64_t samples = e.bytes / (e.bits / 8);
        if (playEnd >= 0) {
            const std::int64_t headroom = playEnd - e.samplePosition;
            if (headroom < 0)
                ++gaps;
            if (buffers > 1)  // the first two go out back to back at the start
                minHeadroom = minHeadroom < 0 ? headroom : std::min(minHeadroom, headroom);
        }
        playEnd = std::max(playEnd, e.samplePosition) + samples;
        ++buffers;
    }
    std::printf("function generator playback: %d s, %d buffers of 1024 samples (23.2 ms)\n", seconds, buffers);
    std::printf("gaps: %d\n", gaps);
    std::printf("minimum headroom: %lld samples (%.1f ms)\n", static_cast<long long>(minHeadroom),
                minHeadroom * 1000.0 / 44100.0);
    return gaps == 0 && buffers > 0 ? 0 : 1;
}
