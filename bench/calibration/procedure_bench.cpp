// A whole calibration of one load and input on the model loopback of the simulated card:
// "пуск", preparation, minimum search, AGC, "калибровать", the input sweep, both output
// sweeps, the check pass and the save. It runs on the virtual clock, so the figure is the
// procedure's own cost (about 6000 ticks, one controller, sweep or check step each). The
// counters give the virtual length of the run, the time it takes at time scale 1.
// Goal: under 20 ms a calibration, so that the tick work never matters beside its interval.
#include "tests/calibration/procedure/tun_model.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void FullCalibration(benchmark::State& state, int input, int load)
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    std::int64_t ticks = 0, virtualMs = 0;
    bool ok = true;
    for (auto _ : state) {
        tunmodel::ModelHost m;
        m.input = input;
        m.load = load;
        if (input == tiMic)
            m.cable = tunmodel::Cable::Mic;
        ok = m.StartAndSettle() && m.CalibrateToEnd() && m.status.contains(QStringLiteral("завершена"));
        ticks = m.tary->Ticks();
        virtualMs = m.clock.Now();
        benchmark::DoNotOptimize(m.grids.pos[grMixer][load].data());
    }
    QDir::setCurrent(old);
    if (!ok)
        state.SkipWithError("the calibration did not finish");
    state.counters["ticks"] = double(ticks);
    state.counters["virtual_s"] = double(virtualMs) / 1000.0;
}

void BM_LineNoLoad(benchmark::State& s) { FullCalibration(s, tiLine, 0); }
void BM_Line600(benchmark::State& s) { FullCalibration(s, tiLine, 3); }
void BM_Microphone(benchmark::State& s) { FullCalibration(s, tiMic, 0); }
void BM_WaveInput(benchmark::State& s) { FullCalibration(s, tiWave, 0); }

} // namespace

BENCHMARK(BM_LineNoLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Line600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Microphone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveInput)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
