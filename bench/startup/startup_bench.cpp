// Start-up of the program on the simulated card, as the main block does it: the eight windows
// created, the panel shown (binding, working state, panel settings, font), events processed.
// The windows are destroyed and the card made afresh outside the measured time.
// Target: under 300 ms. Prints the median of the repetitions.
#include "main/windows.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/ui/guard.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::vector<double> g_ms;

void freshState()
{
    MixerError = false;
    FgOpen = OscOpen = PrgOpen = false;
    ResetFgPos = ResetPrgPos = ResetOscPos = false;
    ProgramFontSize = 8;
    MixerMap.Reset();
    kv::SimOptions o;
    o.manualClock = true;
    kv::audio::InstallSim(o);
}

void BM_StartUp(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        freshState();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        CreateWindows();
        F1->show();
        QCoreApplication::processEvents();
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        if (MixerError || !F1->isVisible())
            state.SkipWithError("start-up failed");
        g_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        DestroyWindows();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(25)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("KOLVANE_DIALOGS", "auto", 0);
    kv::Application app(argc, argv);

    // A settings file as after a first session: the panel's section with this screen's size.
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    kv::IniFile ini;
    const QString section = QStringLiteral("F1Sim Loopback ;virtual;");
    ini.WriteInteger(section, "F1SX", screen.width());
    ini.WriteInteger(section, "F1SY", screen.height());
    ini.WriteInteger(section, "F1L", 40);
    ini.WriteInteger(section, "F1T", 30);
    ini.WriteInteger(section, "Nsize", 9);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!g_ms.empty()) {
        std::sort(g_ms.begin(), g_ms.end());
        const double median = g_ms[g_ms.size() / 2];
        std::printf("start-up on the simulated card: median %.2f ms over %zu runs (target < 300 ms)%s\n",
                    median, g_ms.size(), median < 300.0 ? "" : "  ** over target **");
    }
    return 0;
}
