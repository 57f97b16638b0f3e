// Memory of the running instruments over hours of card time, on the simulated card at a high
// time scale: the oscilloscope capturing (window shown and the trace drawn, or with --hidden
// the window hidden, so only measured) and the function generator playing, one after the
// other. For each it prints the anonymous memory (RssAnon) after a warm-up and at the end, and
// its growth per hour of card time fitted over a sample taken every minute of card time; a
// bench instrument runs all day, so the figure should be about 0.
//
//   bench_memory_soak [--hours H] [--warmup-minutes M] [--only osc|fg] [--hidden]
//
// KOLVANE_TIME_SCALE sets the pace (60 unless given: an hour of card time in a minute).
#include "app/state.h"
#include "funcgen/fg_play.h"
#include "funcgen/fg_window.h"
#include "oscilloscope/osc_shared.h"
#include "oscilloscope/osc_window.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QSlider>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Anonymous resident memory of this process in kB (heap and thread stacks; no mapped files).
long rssAnonKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::atol(line.c_str() + 8);
    return -1;
}

// The program's own event loop for a while: the main thread sleeps between events.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double cardMinutes(const kv::SimCard& card) { return card.SamplePosition() / double(kv::SimRate) / 60.0; }

// Runs for warm-up plus the given card time, sampling every card minute; prints the figures.
void soak(const char* what, kv::SimCard& card, double warmupMinutes, double hours, double buffersPerHour)
{
    const int minuteMs = std::max(1, int(std::lround(60000 / kv::timeScale())));
    const double t0 = cardMinutes(card);
    while (cardMinutes(card) - t0 < warmupMinutes)
        runFor(minuteMs / 4);
    std::vector<double> x, y; // card minutes, kB
    const double start = cardMinutes(card);
    while (true) {
        x.push_back(cardMinutes(card) - start);
        y.push_back(double(rssAnonKb()));
        if (x.back() >= hours * 60)
            break;
        runFor(minuteMs);
    }
    // Least squares slope, kB per card minute.
    const double n = double(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double denom = n * sxx - sx * sx;
    const double perMinuteKb = denom > 0 ? (n * sxy - sx * sy) / denom : 0.0;
    const double perHourKb = perMinuteKb * 60;
    std::printf("%s: %.0f min of card time after %.0f min warm-up (time scale %g)\n"
                "  RssAnon %.0f kB -> %.0f kB; growth %+.1f kB per hour of card time"
                " (%+.2f bytes per buffer, %.0f buffers an hour)\n",
                what, x.back(), warmupMinutes, kv::timeScale(), y.front(), y.back(), perHourKb,
                perHourKb * 1024 / buffersPerHour, buffersPerHour);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    double hours = 1, warmup = 2;
    std::string only;
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--hours") && i + 1 < argc)
            hours = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--warmup-minutes") && i + 1 < argc)
            warmup = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--hidden"))
            hidden = true;
        else {
            std::fprintf(stderr, "usage: %s [--hours H] [--warmup-minutes M] [--only osc|fg] [--hidden]\n", argv[0]);
            return 2;
        }
    }
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("KOLVANE_AUDIO", "sim", 0);
    setenv("KOLVANE_TIME_SCALE", "60", 0);
    QApplication app(argc, argv);
    kv::setDialogs(kv::makeAutoDialogs());

    kv::audio::Use(kv::audio::BackendKind::Sim);
    kv::SimCard* card = kv::audio::CurrentSimCard();
    if (!card) {
        std::fprintf(stderr, "no simulated card\n");
        return 1;
    }

    if (only.empty() || only == "osc") {
        // A 1 kHz sine at the line input, the recording source at full volume.
        card->SetControlValue(0, 1, -1, 0, 2);
        card->SetControlValue(0, 1, 2, 0, 65535);
        std::vector<float> volts(44100);
        for (size_t k = 0; k < volts.size(); ++k)
            volts[k] = static_cast<float>(0.7 * std::sin(2 * M_PI * 1000 * k / 44100.0));
        card->SetInputSignal(std::move(volts));
        OscWindowVisible = !hidden;
        auto w = std::make_unique<TFosc>();
        Fosc = w.get();
        w->show();
        runFor(200);
        w->TBvol->setValue(60);
        w->BBstartClick();
        runFor(300);
        if (!OscCapturing) {
            std::fprintf(stderr, "the oscilloscope did not start\n");
            return 1;
        }
        const int samples = BufOsc <= 0 ? 512 : BufOsc * 1024;
        soak(hidden ? "oscilloscope capturing, window hidden" : "oscilloscope capturing, trace drawn", *card,
             warmup, hours, 3600.0 * kv::SimRate / samples);
        w->BBstartClick();
        w->close();
        Fosc = nullptr;
        w.reset();
        card->SetInputSignal({});
    }

    if (only.empty() || only == "fg") {
        auto fg = std::make_unique<TFg>();
        fg->show();
        runFor(200);
        fg->BstartClick();
        runFor(300);
        if (!FgPlaying) {
            std::fprintf(stderr, "the generator did not start\n");
            return 1;
        }
        const int samples = BufGen <= 0 ? 512 : BufGen * 1024;
        soak("function generator playing", *card, warmup, hours, 3600.0 * kv::SimRate / samples);
        fg->BstartClick();
        fg->close();
        fg.reset();
    }
    return 0;
}
