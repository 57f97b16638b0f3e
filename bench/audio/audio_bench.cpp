// The simulated card's costs: the signal chain per sample (it runs in the audio path of every
// test and of ./run.sh without a card; goal at most 20 ns/sample) and how late an output
// buffer's completion is signalled against its due time on the sample clock at time scale 1
// (goal within 2 ms; median and worst over 10 s).
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/audio/sim_chain.h"
#include "platform/thread/event.h"
#include "platform/time/time_scale.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace kv;

namespace {

struct Buf {
    explicit Buf(size_t bytes) : data(bytes)
    {
        h.data = data.data();
        h.length = uint32_t(bytes);
    }
    std::vector<uint8_t> data;
    WaveHeader h;
};

void Fill(Buf& b)
{
    for (size_t i = 0; i + 1 < b.data.size(); i += 2) {
        auto s = int16_t(std::nearbyint(20000 * std::sin(2 * M_PI * 1000 * double(i / 2) / 44100)));
        b.data[i] = uint8_t(s);
        b.data[i + 1] = uint8_t(uint16_t(s) >> 8);
    }
}

void Report(benchmark::State& state, const char* what, std::chrono::steady_clock::time_point t0, double samples)
{
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / samples;
    state.counters["ns_per_sample"] = ns; // goal: at most 20 for the card loopback
    (void)what;
}

// The pure chain: output samples to load volts and converter input, one block at a time.
void BM_ChainBlock(benchmark::State& state)
{
    sim::ChainControls c;
    c.select = 2;
    c.load = 3;
    sim::ChainGains g = sim::ComputeGains(c);
    std::vector<int> out(1024);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int(20000 * std::sin(double(i) * 0.1425));
    std::vector<float> volts(1024);
    std::vector<double> conv(1024);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        double s = sim::RunBlock(g, out.data(), nullptr, 1024, volts.data(), conv.data());
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    Report(state, "signal chain alone", t0, double(state.iterations()) * 1024);
}
BENCHMARK(BM_ChainBlock);

// The whole card path per sample: output played from queued buffers, the loopback captured
// into queued buffers through the converter, the meter kept; buffers requeued as they finish.
void BM_CardLoopback(benchmark::State& state)
{
    SimOptions o;
    o.manualClock = true;
    audio::InstallSim(o);
    SimCard* card = audio::CurrentSimCard();
    card->SetControlValue(0, 0, -1, 0, 65535);
    card->SetControlValue(0, 0, -1, 1, 0);
    card->SetControlValue(0, 1, -1, 0, 2);
    auto out = audio::CreateWaveOut();
    auto in = audio::CreateWaveIn();
    out->Open(WaveFormat{}, std::make_shared<Event>());
    in->Open(WaveFormat{}, std::make_shared<Event>());
    const size_t n = 2048;
    Buf ob(n * 2), ib(n * 2);
    Fill(ob);
    out->Prepare(ob.h);
    in->Prepare(ib.h);
    in->Start();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        out->Write(ob.h);
        in->AddBuffer(ib.h);
        card->Advance(int64_t(n));
        benchmark::DoNotOptimize(ib.data.data());
    }
    Report(state, "card loopback (play + chain + capture)", t0, double(state.iterations()) * double(n));
    in->Close();
    out->Close();
    audio::Use(audio::BackendKind::None);
}
BENCHMARK(BM_CardLoopback);

// Output completion lateness at time scale 1: the generators' two-buffer loop for 10 s.
void BM_OutputCompletionLateness(benchmark::State& state)
{
    setTimeScale(1);
    const size_t n = size_t(state.range(0));
    std::vector<double> late;
    for (auto _ : state) {
        audio::InstallSim(SimOptions{});
        auto out = audio::CreateWaveOut();
        auto ev = std::make_shared<Event>();
        out->Open(WaveFormat{}, ev);
        ev->Wait();
        Buf a(n * 2), b(n * 2);
        out->Prepare(a.h);
        out->Prepare(b.h);
        using Clock = std::chrono::steady_clock;
        const double period = double(n) / 44100.0;
        const int count = int(std::ceil(10.0 / period));
        auto t0 = Clock::now();
        out->Write(a.h);
        out->Write(b.h);
        Buf* next = &a;
        for (int k = 0; k < count; ++k) {
            ev->Wait();
            auto now = Clock::now();
            double due = period * (k + 1);
            late.push_back(std::chrono::duration<double>(now - t0).count() - due);
            out->Write(next->h); // the one that just finished goes back at the end
            next = next == &a ? &b : &a;
        }
        out->Reset();
        out->Close();
        audio::Use(audio::BackendKind::None);
    }
    std::sort(late.begin(), late.end());
    double median = late[late.size() / 2] * 1e3;
    double p99 = late[late.size() * 99 / 100] * 1e3;
    double worst = late.back() * 1e3;
    long over = long(std::count_if(late.begin(), late.end(), [](double x) { return x > 0.002; }));
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["worst_ms"] = worst;
    // Worst cases are scheduling delays: the machine's load says how much to trust them.
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    std::printf("output completion lateness over 10 s, %zu-sample buffers: median %.3f ms, 99%% %.3f ms, worst %.3f ms, "
                "%ld of %zu over 2 ms (goal within 2 ms; load average %.1f)\n",
                n, median, p99, worst, over, late.size(), load);
}
BENCHMARK(BM_OutputCompletionLateness)->Arg(1024)->Arg(6144)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
