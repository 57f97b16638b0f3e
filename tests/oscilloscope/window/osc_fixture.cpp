#include "osc_fixture.h"

#include "app/mixer_map.h"
#include "app/state.h"
#include "oscilloscope/osc_shared.h"
#include "platform/audio/audio_system.h"
#include "platform/time/time_scale.h"

#include <QCoreApplication>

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

void OscFixture::settle()
{
    // The grid is rebuilt 50 ms after the last size change; a show may bring several.
    kvtest::waitUntil([] { return false; }, 120);
    kvtest::waitUntil([this] { return w->PgrafTag == GridRebuild::Done; }, 1000);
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
