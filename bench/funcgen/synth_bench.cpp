// Synthesis of one 6144-sample buffer (BufGen 6, 139 ms of sound) per waveform and sample width.
// The real-time factor is the buffer's playing time over the time it takes to compute; the
// playback thread needs it well above 1 since it fills one buffer while the other plays.
#include "funcgen/fg_synth.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kSamples = 6144;
constexpr double kBufferSeconds = kSamples / 44100.0;

void BM_FgFill(benchmark::State& state)
{
    const int wave = static_cast<int>(state.range(0));
    const int bits = static_cast<int>(state.range(1));
    std::atomic<int> w{wave};
    std::atomic<double> freq{1000.0};
    std::atomic<double> amp{bits == 16 ? 22100.0 : 86.0};
    FgSynth synth;
    std::vector<std::uint8_t> buf(kSamples * bits / 8);
    for (auto _ : state) {
        synth.Fill({&w, &freq, &amp, 44100.0}, buf.data(), kSamples, bits);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    static const char* names[] = {"sine", "triangle", "square", "noise+F", "noise"};
    state.SetLabel(std::string(names[wave]) + " " + std::to_string(bits) + "-bit");
    // Buffers of sound per second of computing = real-time factor.
    state.counters["realtime_x"] =
        benchmark::Counter(kBufferSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_FgFill)->ArgsProduct({{0, 1, 2, 3, 4}, {16, 8}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
