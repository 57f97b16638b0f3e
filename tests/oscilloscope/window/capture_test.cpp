// The capture thread and the start and stop of a run, on the simulated card.
#include "osc_fixture.h"

#include "app/state.h"
#include "oscilloscope/osc_shared.h"
#include "oscilloscope/osc_threads.h"
#include "platform/audio/audio_system.h"
#include "platform/ini/ini_file.h"
#include "platform/thread/event.h"
#include "platform/time/time_scale.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSlider>

#include <cmath>
#include <sched.h>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr double VoltsPerLsb = 1.4142135623730951 / 32767.0; // the card's converter scale

// Runs until the capture thread has handed over at least n buffers (seen as changes of the
// buffer in use).
bool runFrames(OscFixture*, TFosc*, int n)
{
    int seen = 0, last = -2;
    return kvtest::waitUntil([&] {
        const int h = OscBufferInUse.load();
        if (h >= 0 && h != last) {
            ++seen;
            last = h;
        }
        return seen >= n;
    });
}

} // namespace

// Four times the card's speed: a buffer of 2048 samples every 11.6 ms.
class OscCapture : public OscFixture {
protected:
    void SetUp() override
    {
        kv::setTimeScale(4);
        OscFixture::SetUp();
    }
    void TearDown() override
    {
        OscFixture::TearDown();
        kv::setTimeScale(1);
    }
};

TEST_F(OscCapture, BufferSizesFollowTheSetting)
{
    struct Row {
        int bufOsc;
        bool eightBit;
        uint32_t bytes;
    };
    const Row rows[] = {{-1, false, 1024}, {0, false, 1024}, {1, false, 2048}, {2, true, 2048}};
    open();
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "BufOsc " << r.bufOsc << (r.eightBit ? " 8 bit" : " 16 bit"));
        BufOsc = r.bufOsc;
        if (r.eightBit)
            w->N8dClick();
        else
            w->N16dClick();
        card->ClearBufferLog();
        w->BBstartClick();
        ASSERT_TRUE(kvtest::waitUntil([] { return OscCapturing.load(); }));
        ASSERT_TRUE(kvtest::waitUntil([this] { return card->BufferLog().size() >= 4; }));
        w->BBstartClick();
        ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
        for (const kv::SimBufferLogEntry& e : card->BufferLog()) {
            EXPECT_EQ(e.direction, kv::SimBufferLogEntry::In);
            EXPECT_EQ(e.bytes, r.bytes);
            EXPECT_EQ(e.bits, r.eightBit ? 8 : 16);
        }
    }
}

TEST_F(OscCapture, AmplitudeOfKnownInputs)
{
    recordFromLine();
    squareInput(16384 * VoltsPerLsb, 100);
    open();
    struct Row {
        bool eightBit;
        int max, min, amplitude;
    };
    // 8 bit: 128 +- 64 gives (64 + 64) / 2 x 32767 / 127 = 16512.5, to even 16513... 16512.503.
    const Row rows[] = {{false, 16384, -16384, 16384}, {true, 192, 64, 16513}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.eightBit ? "8 bit" : "16 bit");
        if (r.eightBit)
            w->N8dClick();
        else
            w->N16dClick();
        w->BBstartClick();
        ASSERT_TRUE(runFrames(this, w, 3));
        EXPECT_EQ(OscPeakMax.load(), r.max);
        EXPECT_EQ(OscPeakMin.load(), r.min);
        EXPECT_EQ(OscAmplitude.load(), r.amplitude);
        w->BBstartClick();
        ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
    }
}

TEST_F(OscCapture, AtMostThreeQueuedAndTheDrawnBufferIsLeftAlone)
{
    // A ramp that never repeats within a buffer: a buffer refilled while drawn would change.
    recordFromLine();
    std::vector<float> ramp(9973);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>((static_cast<int>(i) - 4986) * 6 * VoltsPerLsb);
    card->SetInputSignal(ramp);
    open();
    w->BBstartClick();
    ASSERT_TRUE(runFrames(this, w, 2));

    // Hold the main thread: the drawing thread's next frame then waits in its synchronised call
    // with its buffer in use (after at most a few buffers' time), while recording goes on in
    // the other four.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const int held = OscBufferInUse.load();
    ASSERT_GE(held, 0);
    std::vector<std::uint8_t> snapshot;
    const std::uint8_t* data = OscFrameStart.load();
    const int bytes = OscBufferSize.load();
    snapshot.assign(data, data + bytes);
    const size_t logBefore = card->BufferLog().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // no events served: eight buffers' time
    EXPECT_EQ(OscBufferInUse.load(), held);
    EXPECT_EQ(std::memcmp(snapshot.data(), data, static_cast<size_t>(bytes)), 0);
    EXPECT_GT(card->BufferLog().size(), logBefore + 3); // the ring went on meanwhile

    // Queue depth from the log: buffer k of the run is filled from the start of the run on, in
    // order; at each add, the adds not yet filled (whole buffers of samples since the start)
    // may be at most three.
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
    const auto log = card->BufferLog();
    ASSERT_GE(log.size(), 8u);
    const int samples = static_cast<int>(log[0].bytes / 2);
    int64_t filledUntil = log[0].samplePosition; // where the device is filling
    int pending = 0, maxPending = 0;
    std::vector<int64_t> adds;
    for (const auto& e : log)
        adds.push_back(e.samplePosition);
    // Simulate the device: buffers fill one after another from their add on.
    std::vector<int64_t> doneAt(adds.size());
    for (size_t k = 0; k < adds.size(); ++k) {
        const int64_t start = std::max(filledUntil, adds[k]);
        doneAt[k] = start + samples;
        filledUntil = doneAt[k];
    }
    for (size_t k = 0; k < adds.size(); ++k) {
        pending = 0;
        for (size_t j = 0; j <= k; ++j)
            pending += doneAt[j] > adds[k];
        maxPending = std::max(maxPending, pending);
    }
    EXPECT_LE(maxPending, 3);
}

TEST_F(OscCapture, StopResetsAndClosesTheDevice)
{
    recordFromLine();
    squareInput(0.3, 80);
    open();
    w->BBstartClick();
    // Starting until the capture thread's first step, which may already have come.
    EXPECT_TRUE(w->RunState() == OscRunState::Starting || w->RunState() == OscRunState::Capturing);
    ASSERT_TRUE(runFrames(this, w, 2));
    EXPECT_EQ(w->RunState(), OscRunState::Capturing);
    EXPECT_TRUE(w->TimmV->Enabled());
    // The read-out ticks at 90 ms after its first 500 ms; uncalibrated, it reads "???".
    OscAmplitudeText.clear();
    ASSERT_TRUE(kvtest::waitUntil([] { return OscAmplitudeText == QStringLiteral("???"); }));
    EXPECT_EQ(w->TimmV->Interval(), 90);
    EXPECT_FALSE(w->N16d->isEnabled());
    w->BBstartClick();
    EXPECT_EQ(w->RunState(), OscRunState::Stopping);
    EXPECT_TRUE(w->N16d->isEnabled());
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
    EXPECT_EQ(w->RunState(), OscRunState::Stopped);
    EXPECT_EQ(OscBufferInUse.load(), -1);
    EXPECT_EQ(OscFrameStart.load(), nullptr);
    EXPECT_FALSE(w->TimmV->Enabled());
    EXPECT_EQ(w->TimmV->Interval(), 500);
    // The device is free again.
    auto in = kv::audio::CreateWaveIn();
    kv::WaveFormat f;
    EXPECT_TRUE(in->Open(f, std::make_shared<kv::Event>()));
    in->Close();
    // A new start joins the old threads first and runs again.
    w->BBstartClick();
    ASSERT_TRUE(runFrames(this, w, 2));
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
}

TEST_F(OscCapture, StartIsIgnoredWhileTheOldRunCleansUp)
{
    open();
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return OscCapturing.load(); }));
    w->BBstartClick();
    w->BBstartClick(); // start while the old run cleans up: ignored
    EXPECT_EQ(w->BBstartTag, bbStopped);
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
}

TEST_F(OscCapture, FailedOpenReturnsToStopped)
{
    kv::SimFaults faults;
    faults.waveInOpen = true;
    card->SetFaults(faults);
    dialogs->holdMs = 50; // the box holds the capture thread's call, as a real one does
    open();
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([this] { return w->BBstartTag == bbStopped && !w->DrawThread(); }));
    EXPECT_FALSE(OscCapturing.load());
    EXPECT_EQ(w->RunState(), OscRunState::Stopped);
    EXPECT_FALSE(w->TimmV->Enabled());
    EXPECT_TRUE(w->N8d->isEnabled());
    EXPECT_GE(card->FaultsStruck(), 1);
    EXPECT_EQ(dialogs->texts(), std::vector<QString>{QString::fromUtf8("Ошибка открытия звуковой карты")});
    // And it starts once the card is back.
    card->SetFaults({});
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return OscCapturing.load(); }));
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
}

TEST_F(OscCapture, HiddenWindowKeepsMeasuringButDrawsNothing)
{
    recordFromLine();
    squareInput(16384 * VoltsPerLsb, 100);
    open();
    const QImage before = w->PBgraf->Picture().copy();
    OscWindowVisible = false;
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return OscAmplitude.load() == 16384; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->PBgraf->Picture(), before);
    OscWindowVisible = true;
    ASSERT_TRUE(kvtest::waitUntil([&] { return w->PBgraf->Picture() != before; }));
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
}

TEST_F(OscCapture, ClosingWhileCapturingStopsWaitsAndSaves)
{
    open();
    w->BBstartClick();
    ASSERT_TRUE(runFrames(this, w, 1));
    close();
    EXPECT_FALSE(OscCapturing.load());
    EXPECT_EQ(OscBufferInUse.load(), -1);
    EXPECT_FALSE(OscOpen.load());
    EXPECT_EQ(w->BBstartTag, bbStopped);
    EXPECT_EQ(w->CaptureThread(), nullptr);
    EXPECT_EQ(w->DrawThread(), nullptr);
    // Saved after the threads ended: the checked items as "pop" keys, none left checked.
    const kv::IniFile ini;
    EXPECT_EQ(ini.ReadString(QStringLiteral("Fosc"), QStringLiteral("pop14"), QString()), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Fosc"), QStringLiteral("pop24"), QString()), QStringLiteral("1"));
    EXPECT_FALSE(w->Nline->isChecked());
    EXPECT_FALSE(w->N16d->isChecked());
}

// The min-CPU pace on clocks the test moves, so no load on the machine changes what it sees:
// the card's sample clock is manual, and the test plays the 90 ms pace timer (kept quiet by an
// interval of 0; the window only ever enables it). A frame needs a tick of the pace; the pace
// starts when a buffer is handed over and ticks once, 90 ms later; the next buffer is handed
// over only when that frame has released the last. So frames come at most one per 90 ms, and
// one follows every buffer handed over.
TEST_F(OscCapture, MinCpuModeDrawsAtMostOneFramePer90Ms)
{
    kv::SimOptions manual;
    manual.manualClock = true;
    kv::audio::InstallSim(manual);
    card = kv::audio::CurrentSimCard();
    ASSERT_NE(card, nullptr);
    recordFromLine();
    squareInput(0.3, 80);
    open();
    const int pace = w->Timmin->Interval();
    EXPECT_EQ(pace, 90);
    w->Timmin->setInterval(0);

    auto added = [this] {
        int n = 0;
        for (const kv::SimBufferLogEntry& e : card->BufferLog())
            n += e.direction == kv::SimBufferLogEntry::In;
        return n;
    };
    const quint64 shown0 = w->PBgraf->PicturesShown;
    w->BBstartClick();
    // Three buffers with the card before its clock moves; then one added per buffer returned.
    ASSERT_TRUE(kvtest::waitUntil([&] { return added() == 3; }));
    // The mode is chosen after the start, before the first hand-off: the pace is the same, and
    // the drawing thread keeps the priority of a normal run (an idle one, as the mode's own,
    // would get no time at all while other work holds every core).
    w->NminClick();
    const int64_t start = card->BufferLog().front().samplePosition;
    constexpr int Buffer = 2048;

    std::vector<int> frameAt;   // ms of card time of each frame
    int handOffs = 0, lastInUse = -1;
    int pacedSince = -1;        // ms the pace was seen started, -1 while it is off
    constexpr int RunMs = 2000;
    for (int t = 1; t <= RunMs; ++t) {
        card->Advance(start + int64_t(t) * 441 / 10 - card->SamplePosition());
        const int returned = static_cast<int>((card->SamplePosition() - start) / Buffer);
        // The capture thread has handed over (and started the pace) and added the next buffer.
        ASSERT_TRUE(kvtest::waitUntil([&] { return added() == 3 + returned; })) << t << " ms";
        const int inUse = OscBufferInUse.load();
        if (inUse >= 0 && inUse != lastInUse)
            ++handOffs;
        lastInUse = inUse;
        // No frame without a tick of the pace.
        ASSERT_EQ(w->PBgraf->PicturesShown - shown0, frameAt.size()) << t << " ms";
        if (!w->Timmin->Enabled()) {
            pacedSince = -1;
            continue;
        }
        if (pacedSince < 0) {
            pacedSince = t;
            ASSERT_GE(inUse, 0) << "the pace started without a buffer to draw, " << t << " ms";
        }
        if (t - pacedSince < pace)
            continue;
        w->Timmin->OnTimer();
        EXPECT_FALSE(w->Timmin->Enabled()) << "the pace ticks once";
        pacedSince = -1;
        // The frame of the buffer handed over, then the buffer released.
        ASSERT_TRUE(kvtest::waitUntil([&] { return w->PBgraf->PicturesShown - shown0 == frameAt.size() + 1; }))
            << "no frame after the tick at " << t << " ms";
        ASSERT_TRUE(kvtest::waitUntil([] { return OscBufferInUse.load() == -1; }));
        lastInUse = -1;
        frameAt.push_back(t);
    }

    for (size_t i = 1; i < frameAt.size(); ++i)
        EXPECT_GE(frameAt[i] - frameAt[i - 1], pace) << "frames " << i - 1 << " and " << i;
    // Every buffer handed over is drawn (the last may still wait for its tick); the next comes
    // with the next buffer returned (46 ms of card time), so the frames keep up with the pace.
    EXPECT_EQ(static_cast<int>(frameAt.size()) + (lastInUse >= 0 ? 1 : 0), handOffs);
    EXPECT_GE(static_cast<double>(frameAt.size()), RunMs / (pace + Buffer * 1000.0 / 44100) - 1);
    EXPECT_LE(static_cast<double>(frameAt.size()), RunMs / double(pace) + 1);

    w->BBstartClick();
    card->Advance(Buffer);
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
}

TEST_F(OscCapture, TheScreenShowsTheInput)
{
    // +-16384 at 100 x 100 sample units per division over 39 pixels: 64 pixels from the middle.
    recordFromLine();
    squareInput(16384 * VoltsPerLsb, 100);
    open();
    ASSERT_EQ(w->PBgraf->size(), QSize(315, 240));
    w->TBvol->setValue(100);
    settle();
    w->BBstartClick();
    ASSERT_TRUE(runFrames(this, w, 4));
    const QImage pic = w->PBgraf->Picture();
    const QRgb trace = qRgb(255, 255, 0);
    int high = 0, low = 0, edgeColumns = 0;
    for (int x = 0; x < pic.width(); ++x) {
        int other = 0;
        for (int y = 0; y < pic.height(); ++y) {
            if (pic.pixel(x, y) != trace)
                continue;
            if (std::abs(y - (120 - 64)) <= 1)
                ++high;
            else if (std::abs(y - (120 + 64)) <= 1)
                ++low;
            else
                ++other;
        }
        edgeColumns += other > 0;
    }
    EXPECT_GT(high, 100);
    EXPECT_GT(low, 100);
    // Period 100 samples at one pixel per sample: six edges on 315 pixels, two columns each.
    EXPECT_LE(edgeColumns, 14);
    EXPECT_GE(edgeColumns, 6);
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
}

TEST_F(OscCapture, StrobePictureReachesTheScreenOncePerSeveralBuffers)
{
    // 22 samples per pixel on 315 pixels: 6930 samples, more than three buffers of 2048.
    recordFromLine();
    squareInput(0.3, 80);
    open();
    w->TBtpoint->setValue(-21);
    settle();
    w->BBstartClick();
    ASSERT_TRUE(runFrames(this, w, 1));
    const quint64 shown0 = w->PBgraf->PicturesShown;
    QElapsedTimer t;
    t.start();
    kvtest::waitUntil([] { return false; }, 600);
    const double buffers = t.elapsed() * kv::timeScale() / (2048 * 1000.0 / 44100);
    const double pictures = static_cast<double>(w->PBgraf->PicturesShown - shown0);
    EXPECT_LE(pictures, buffers / 3 + 1) << buffers << " buffers";
    EXPECT_GE(pictures, buffers / 6) << buffers << " buffers";
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
}

TEST_F(OscCapture, FramesAreSkippedWhileTheGridWaitsButBuffersAreReleased)
{
    recordFromLine();
    squareInput(0.3, 80);
    open();
    w->BBstartClick();
    ASSERT_TRUE(runFrames(this, w, 1));
    // A redraw request that is never carried out (as while the window closes).
    w->TimoscTag = RedrawGate::Closed;
    w->PBgrafPaint();
    const quint64 shown0 = w->PBgraf->PicturesShown;
    ASSERT_TRUE(runFrames(this, w, 5)); // hand-offs go on: every buffer was released
    EXPECT_EQ(w->PBgraf->PicturesShown, shown0);
    w->TimoscTag = RedrawGate::Open;
    w->PBgrafPaint();
    ASSERT_TRUE(kvtest::waitUntil([&] { return w->PBgraf->PicturesShown > shown0 + 2; }));
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
}

// Closed at once after a start (before the capture thread's first step, or just after it): the
// close ends both threads itself, within its bound, and the window starts again next time.
TEST_F(OscCapture, CloseRightAfterAStartEndsTheRun)
{
    dialogs->holdMs = 20;
    // On one CPU a new thread usually waits for the main thread's time slice: most closes
    // then come before the capture thread's first step.
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    struct Restore {
        cpu_set_t set;
        ~Restore() { sched_setaffinity(0, sizeof set, &set); }
    } restore{all};
    int beforeFirstStep = 0;
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(testing::Message() << "close " << i << " ms after the start");
        w->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(OscOpen.load());
        w->BBstartClick();
        ASSERT_EQ(w->BBstartTag, bbRunning); // not refused by the previous run
        // Half the tries close at once, the others after up to 49 ms of serving the threads.
        if (i % 2)
            kvtest::waitUntil([] { return false; }, i);
        beforeFirstStep += w->RunState() == OscRunState::Starting;
        close();
        ASSERT_TRUE(dialogs->texts().empty()) << dialogs->texts().front().toStdString();
        ASSERT_FALSE(OscCapturing.load());
        ASSERT_EQ(w->CaptureThread(), nullptr);
        ASSERT_EQ(w->DrawThread(), nullptr);
        ASSERT_EQ(OscBufferInUse.load(), -1);
        ASSERT_EQ(w->BBstartTag, bbStopped);
        ASSERT_FALSE(w->TimmV->Enabled());
    }
    RecordProperty("closedBeforeTheFirstStep", beforeFirstStep);
    // And a run after all that records and draws.
    recordFromLine();
    squareInput(0.3, 80);
    open();
    w->BBstartClick();
    ASSERT_TRUE(runFrames(this, w, 2));
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
}

namespace {
// A window whose frames fail: the drawing thread's synchronised call throws.
class FailingFramesScope : public TFosc {
public:
    void DrawTraceFrame(Tgrafrec&) override
    {
        ++frames;
        throw std::runtime_error("frame failed");
    }
    std::atomic<int> frames{0};
};
} // namespace

// A throw in a drawing call ends the drawing thread; the capture thread goes on measuring, and
// the stop and the close still end the run (the hand-off was released).
TEST_F(OscCapture, AFailingFrameEndsTheDrawingThreadAndTheRunStillStops)
{
    dialogs->holdMs = 30;
    delete w;
    auto* failing = new FailingFramesScope;
    w = failing;
    Fosc = w;
    recordFromLine();
    squareInput(16384 * VoltsPerLsb, 100);
    open();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "stopped" : "closed");
        dialogs->shown.clear();
        w->BBstartClick();
        ASSERT_TRUE(kvtest::waitUntil([&] { return w->DrawThread() && w->DrawThread()->Finished(); }));
        EXPECT_EQ(failing->frames.load(), run + 1); // the first frame of each run
        ASSERT_TRUE(kvtest::waitUntil([&] { return !dialogs->texts().empty(); }));
        EXPECT_EQ(dialogs->texts(), std::vector<QString>{QStringLiteral("frame failed")});
        // The read-out goes on without the drawing thread.
        OscAmplitude = 0;
        ASSERT_TRUE(kvtest::waitUntil([] { return OscAmplitude.load() == 16384; }));
        EXPECT_TRUE(OscCapturing.load());
        if (run == 0) {
            w->BBstartClick();
            ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
        } else {
            close();
            EXPECT_FALSE(OscCapturing.load());
            EXPECT_EQ(w->CaptureThread(), nullptr);
            EXPECT_EQ(w->DrawThread(), nullptr);
        }
        EXPECT_EQ(OscBufferInUse.load(), -1);
        EXPECT_EQ(OscFrameStart.load(), nullptr);
        EXPECT_EQ(w->BBstartTag, bbStopped);
        EXPECT_EQ(dialogs->texts().size(), 1u); // no "запись не остановилась"
        // The device is free again.
        auto in = kv::audio::CreateWaveIn();
        EXPECT_TRUE(in->Open(kv::WaveFormat{}, std::make_shared<kv::Event>()));
        in->Close();
    }
}
