// The playing function generator on the simulated card: a 1 kHz sine, the window shown, time
// scale 1, the buffer setting 6 (6144 samples). Prints the main thread's CPU time and the whole
// process's over wall time for a stretch of playing (default 10 s). With --panel the control
// panel runs too (its keep-alive timer is then part of the main thread's share).
//
//   bench_funcgen_live [--seconds N] [--panel]
#include "app/panel.h"
#include "app/state.h"
#include "funcgen/fg_play.h"
#include "funcgen/fg_window.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The program's own event loop for a while: the main thread sleeps between events.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    bool withPanel = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--panel"))
            withPanel = true;
    }
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("KOLVANE_AUDIO", "sim", 0);
    QApplication app(argc, argv);
    kv::setDialogs(kv::makeAutoDialogs());

    kv::audio::Use(kv::audio::BackendKind::Sim);
    if (!kv::audio::CurrentSimCard()) {
        std::fprintf(stderr, "no simulated card\n");
        return 1;
    }
    std::unique_ptr<TF1> panel;
    if (withPanel) {
        panel = std::make_unique<TF1>();
        F1 = panel.get();
        panel->show();
    }
    auto fg = std::make_unique<TFg>();
    fg->show();
    runFor(200);
    fg->BstartClick();
    runFor(500);
    if (!FgPlaying) {
        std::fprintf(stderr, "the generator did not start\n");
        return 1;
    }

    const double main0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double mainCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0;
    const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    const double elapsed = wall.elapsed() / 1000.0;
    std::printf("function generator playing %.1f s (1 kHz sine, %d-sample buffers, window shown%s):\n"
                "  main thread CPU %.3f s = %.2f %% of one core (limit 0.5 %%)\n"
                "  whole process  CPU %.3f s = %.2f %% of one core\n",
                elapsed, BufGen <= 0 ? 512 : BufGen * 1024, withPanel ? ", panel running" : "",
                mainCpu, 100.0 * mainCpu / elapsed, processCpu, 100.0 * processCpu / elapsed);
    fg->BstartClick();
    fg->close();
    fg.reset();
    if (panel) {
        F1 = nullptr;
        panel.reset();
    }
    return 0;
}
