#include "osc_fixture.h"

#include "app/mixer_map.h"
#include "app/state.h"
#include "oscilloscope/osc_shared.h"
#include "platform/audio/audio_system.h"
#include "platform/time/time_scale.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>
#include <vector>

void OscFixture::SetUp()
{
    kv::audio::Use(kv::audio::BackendKind::Sim);
    card = kv::audio::CurrentSimCard();
    ASSERT_NE(card, nullptr);
    OscWindowVisible = true;
    MixerError = false;
    ResetOscPos = false;
    BufOsc = 2;
    MixerMap.Reset(); // unbound until a test binds a panel
    w = new TFosc;
    Fosc = w;
}

void OscFixture::TearDown()
{
    if (w) {
        if (OscOpen)
            close();
        delete w;
        w = nullptr;
    }
    kv::audio::Use(kv::audio::BackendKind::Sim);
}

void OscFixture::open()
{
    w->show();
    settle();
}

void OscFixture::close()
{
    w->close();
    QCoreApplication::processEvents();
}

bool OscFixture::waitFor(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void OscFixture::settle()
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 120)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    waitFor([this] { return w->PgrafTag == 0; }, 1000);
}

void OscFixture::recordFromLine()
{
    // Recording destination 1; its selection control 0 picks connection 2 (line), whose
    // volume is control 0.
    card->SetControlValue(0, 1, -1, 0, 2);
    card->SetControlValue(0, 1, 2, 0, 65535);
}

void OscFixture::squareInput(double peakVolts, int periodSamples)
{
    std::vector<float> v(static_cast<size_t>(periodSamples));
    for (int i = 0; i < periodSamples; ++i)
        v[i] = static_cast<float>(i < periodSamples / 2 ? peakVolts : -peakVolts);
    card->SetInputSignal(std::move(v));
}
