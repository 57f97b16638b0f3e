// The running oscilloscope on the simulated card: a 1 kHz sine at the line input, the window
// shown, time scale 1. Prints the process's CPU time over wall time for a stretch of running
// (default 10 s). With --shot FILE it instead saves a picture of the window after a second.
//
//   bench_oscilloscope_live [--seconds N] [--shot FILE.png]
#include "app/state.h"
#include "oscilloscope/osc_shared.h"
#include "oscilloscope/osc_window.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QSlider>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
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
    std::string shot;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--shot") && i + 1 < argc)
            shot = argv[++i];
    }
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("KOLVANE_AUDIO", "sim", 0);
    QApplication app(argc, argv);

    kv::audio::Use(kv::audio::BackendKind::Sim);
    kv::SimCard* card = kv::audio::CurrentSimCard();
    if (!card) {
        std::fprintf(stderr, "no simulated card\n");
        return 1;
    }
    // Line input as the recording source at full record volume; a 1 kHz sine of 0.5 V rms
    // with a little third harmonic, so that the trace is recognisably a real signal.
    card->SetControlValue(0, 1, -1, 0, 2);
    card->SetControlValue(0, 1, 2, 0, 65535);
    std::vector<float> volts(44100);
    for (size_t k = 0; k < volts.size(); ++k) {
        const double t = k / 44100.0;
        volts[k] = static_cast<float>(0.5 * std::sqrt(2.0) * std::sin(2 * M_PI * 1000 * t) +
                                      0.05 * std::sin(2 * M_PI * 3000 * t));
    }
    card->SetInputSignal(std::move(volts));
    card->SetNoise(30.0, 7);

    OscWindowVisible = true;
    auto* w = new TFosc;
    Fosc = w;
    w->show();
    runFor(200);
    w->TBvol->setValue(60); // 6000 sample units per division: the sine fills the screen
    w->BBstartClick();
    runFor(300);

    if (!shot.empty()) {
        runFor(1200);
        const bool ok = w->grab().save(QString::fromStdString(shot));
        std::printf("%s %s\n", ok ? "saved" : "could not save", shot.c_str());
        w->close();
        delete w;
        return ok ? 0 : 1;
    }

    const quint64 shown0 = w->PBgraf->PicturesShown;
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double cpu = processCpuSeconds() - cpu0;
    const double elapsed = wall.elapsed() / 1000.0;
    const double fps = (w->PBgraf->PicturesShown - shown0) / elapsed;
    std::printf("oscilloscope running %.1f s (1 kHz sine, 2048-sample buffers, window shown, "
                "%.1f frames/s): CPU %.2f s = %.2f %% of one core (limit 5 %%)\n",
                elapsed, fps, cpu, 100.0 * cpu / elapsed);
    w->close();
    delete w;
    return 0;
}
