// Synthesis of one 6144-sample buffer (BufGen 6, 139 ms of sound) per waveform and sample width.
// The real-time factor is the buffer's playing time over the time it takes to compute; the
// playback thread needs it well above 1 since it fills one buffer while the other plays.
#include "bench/support/sox_path.h"
#include "funcgen/fg_synth.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// sox's command line for the same sine into raw /dev/null (its figure includes its start-up).
std::string SoxCommand(const std::string& seconds)
{
    std::string cmd = "sox -q";
    for (const std::string& a : kvbench::SoxSineArgs(seconds, "raw", "/dev/null"))
        cmd += " " + a;
    return cmd;
}

// Side by side with sox: both make the same 600 s of 16-bit 1000 Hz sine at 44100 Hz (sox into
// /dev/null, so its figure includes its start-up and output, a fraction of a second).
void CompareWithSox()
{
    constexpr double kSeconds = 600.0;
    std::atomic<int> w{0};
    std::atomic<double> freq{1000.0}, amp{22100.0};
    FgSynth synth;
    std::vector<std::uint8_t> buf(kSamples * 2);
    const int buffers = static_cast<int>(kSeconds / kBufferSeconds);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < buffers; ++i) {
        synth.Fill({&w, &freq, &amp, 44100.0}, buf.data(), kSamples, 16);
        benchmark::DoNotOptimize(buf.data());
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("\nsine 16-bit, %.0f s of sound: function generator %.3f s (%.0fx real time)\n", kSeconds, ours,
                kSeconds / ours);
    if (!kvbench::SoxChainIsSynthOnly("raw")) {
        std::printf("sox not available, or its chain is not synth alone at 44100 Hz: no comparison\n");
        return;
    }
    const std::string cmd = SoxCommand(std::to_string(static_cast<int>(kSeconds))) + " 2>/dev/null";
    t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double sox = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
        std::printf("sox failed: no comparison\n");
        return;
    }
    std::printf("sox synth (44100 Hz, no resampling, no dither): %.3f s (%.0fx real time); ratio sox/ours %.2f\n",
                sox, kSeconds / sox, sox / ours);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CompareWithSox();
    return 0;
}
