// The calibration rig on the simulated bench card: the tone as written, buffer sizes, the
// measured amplitude of known inputs, stopping, and a device that does not open.
#include "calibration/tun_rig.h"

#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Shared base for the rig tests. SetUp puts a fresh simulated card in place and points the rig's
// callbacks at counters in the fixture, so a test can wait for frames or failures instead of
// sleeping.
class TunRigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::setTimeScale(10);
        kv::audio::InstallSim(options);
        card = kv::audio::CurrentSimCard();
        ASSERT_NE(card, nullptr);
        // These are globals that outlive a test. Setting TunMeasuredAmp to 1 also means a later
        // high reading must come from a measurement made in this test.
        TunAmplitude = 32767.0;
        TunGenCorrection = 0;
        TunMeasuredAmp = 1;
        rig.Target.size = [] { return QSize(256, 107); };
        rig.Target.agcOn = [] { return false; };
        rig.Target.fontSize = [] { return 8; };
        rig.Target.present = [this](const QImage& img) {
            ++frames;
            lastFrame = img;
        };
        rig.OnOpenFailed = [this] { ++failures; };
    }
    void TearDown() override
    {
        // Most tests have already stopped the rig, and one never starts it, so Stop and WaitEnded
        // must bear being called again or on an idle rig.
        rig.Stop();
        EXPECT_TRUE(rig.WaitEnded());
        EXPECT_TRUE(TunRig::Idle());
        kv::setTimeScale(1);
    }
    // Line input at unity: a volt signal at the jack reaches the converter unchanged.
    void LineInputAtUnity()
    {
        ASSERT_TRUE(card->SetControlValue(0, 1, 2, 0, 65535)); // recording "Line In" volume
        ASSERT_TRUE(card->SetControlValue(0, 1, -1, 0, 2));    // recording source: line
    }
    bool WaitFor(const std::function<bool()>& done) { return kvtest::waitUntil(done); }

    kv::SimOptions options;
    kv::SimCard* card = nullptr;
    // Declared before the counters and lastFrame, so it is destroyed after them. Its callbacks
    // write to those members, which is why TearDown has to end the run first.
    TunRig rig;
    int frames = 0;
    int failures = 0;
    QImage lastFrame;
};

TEST_F(TunRigTest, ToneIsWrittenSampleForSampleAcrossBuffers)
{
    // Recording starts before the rig does, so that got[0] is the very first sample of the tone.
    card->StartRecording();
    rig.Start({1, 2, true, true});
    // Four buffers of 1024 two-byte samples, 8192 bytes, so the comparison crosses several buffer
    // boundaries.
    const size_t want = 4 * 1024 * 2;
    ASSERT_TRUE(WaitFor([&] { return card->RecordedPcm().size() >= want; }));
    rig.Stop();
    ASSERT_TRUE(rig.WaitEnded());
    const std::string pcm = card->RecordedPcm();
    std::vector<int16_t> got(pcm.size() / 2);
    std::memcpy(got.data(), pcm.data(), got.size() * 2);
    ASSERT_GE(got.size(), 4096u);
    // The full comparison below takes its expected samples from TunTone itself. These literals pin
    // the start of the tone independently of it.
    EXPECT_EQ(got[0], 4656);
    EXPECT_EQ(got[1], 9215);
    EXPECT_EQ(got[2], 13586);
    TunTone ref;
    std::vector<int16_t> expect(got.size());
    // One Fill over the whole length, while the rig fills buffer by buffer: a phase lost or
    // restarted at a boundary would make the two differ.
    ref.Fill(expect.data(), expect.size(), 16, [] { return 32767.0; });
    EXPECT_EQ(got, expect);
}

TEST_F(TunRigTest, EightBitToneBytes)
{
    card->StartRecording();
    rig.Start({0, 0, false, true});
    ASSERT_TRUE(WaitFor([&] { return card->RecordedPcm().size() >= 2048; }));
    rig.Stop();
    ASSERT_TRUE(rig.WaitEnded());
    const std::string pcm = card->RecordedPcm();
    TunTone ref;
    std::string expect(pcm.size(), '\0');
    ref.Fill(expect.data(), expect.size(), 8, [] { return 32767.0; });
    EXPECT_EQ(pcm, expect);
    // 4656 / 256 is 18 in integer division, so the first byte is 146 around the unsigned midpoint
    // of 128. The cast matters where char is signed, as 146 would read as -110.
    EXPECT_EQ(uint8_t(pcm[0]), 128 + 4656 / 256);
}

// The card's clock moved by the test: both tone buffers can come back before the tone thread
// runs again, as on a busy machine, and their two returns read as one signal.
class TunToneOnAManualClock : public TunRigTest {
protected:
    void SetUp() override
    {
        // Must come before the base SetUp, which hands the options to InstallSim.
        options.manualClock = true;
        TunRigTest::SetUp();
    }
    int writes() const
    {
        int n = 0;
        for (const auto& e : card->BufferLog())
            n += e.direction == kv::SimBufferLogEntry::Out;
        return n;
    }
};

TEST_F(TunToneOnAManualClock, BothBuffersAreQueuedAgainAfterALateWake)
{
    constexpr int n = 1024;
    // The thread is created here without rig.Start, so its buffer length and sample width are set
    // by hand before Resume lets it run.
    TunGenBufLen = n;
    TunGenBits = 16;
    card->StartRecording();
    kv::ThreadPtr<Ttun> tone(new Ttun);
    tone->Resume();
    ASSERT_TRUE(WaitFor([&] { return writes() >= 2; }));
    // The clock stands still until this call, so 2048 samples pass in one step and both queued
    // buffers are finished together.
    card->Advance(2 * n); // both buffers back before the thread woke
    // With the clock stopped again, a thread that refilled one buffer per wake would stay at 3
    // writes. EXPECT rather than ASSERT lets the test go on to terminate the thread.
    EXPECT_TRUE(WaitFor([&] { return writes() >= 4; })) << "one buffer queued at a time from here on";
    card->Advance(2 * n);
    EXPECT_EQ(card->RecordedPcm().size(), size_t(4 * n * 2)) << "silence played between two buffers";
    tone->Terminate();
    // Its wait ends at the next buffer back.
    ASSERT_TRUE(WaitFor([&] {
        // Nothing else moves the clock, so without this the thread would wait for its buffer for
        // ever.
        card->Advance(n);
        return tone->Finished();
    }));
}

TEST_F(TunRigTest, BufferSizesFromTheSettings)
{
    struct Case {
        const char* name;
        TunRigSettings s;
        // A positive setting counts units of 1024 samples, and zero or less gives 512. At 16 bit
        // that is doubled: 3 gives 3072 samples, 6144 bytes. At 8 bit, 1 gives 1024 bytes.
        uint32_t outBytes, inBytes;
    } cases[] = {
        {"defaults", {3, 2, true, true}, 3072 * 2, 2048 * 2},
        {"zero gives 512", {0, 0, true, true}, 512 * 2, 512 * 2},
        {"negative gives 512", {-2, -1, true, true}, 1024, 1024},
        {"8 bit", {1, 0, false, false}, 1024, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries of the previous case have other sizes and would fail the check below. That run
        // has fully ended, so it adds no more.
        card->ClearBufferLog();
        rig.Start(c.s);
        ASSERT_TRUE(WaitFor([&] {
            int outs = 0, ins = 0;
            for (const auto& e : card->BufferLog())
                (e.direction == kv::SimBufferLogEntry::Out ? outs : ins)++;
            return outs >= 3 && ins >= 3;
        }));
        rig.Stop();
        ASSERT_TRUE(rig.WaitEnded());
        for (const auto& e : card->BufferLog())
            EXPECT_EQ(e.bytes, e.direction == kv::SimBufferLogEntry::Out ? c.outBytes : c.inBytes);
        EXPECT_FALSE(TunGenRunning);
        EXPECT_FALSE(TunOscRunning);
    }
}

TEST_F(TunRigTest, MeasuredAmplitudeOfKnownInputs)
{
    LineInputAtUnity();
    const double fullScalePeakVolts = std::sqrt(2.0); // 1000 mV rms is peak 32767
    auto sine = [](double peakVolts) {
        // 4410 samples at 44100 a second hold exactly 100 periods of 1000 Hz, so the end of the
        // signal meets its start without a jump.
        std::vector<float> v(441 * 10);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = float(peakVolts * std::sin(2 * M_PI * 1000.0 * double(i) / 44100.0));
        return v;
    };
    struct Case {
        const char* name;
        std::vector<float> volts;
        bool osc16;
        // Silence must read exactly 1, not 0. At 8 bit one converter step is 256 of the 16-bit
        // scale, hence a tolerance of 300 where 16 bit gets 40.
        int amp, tolerance;
    } cases[] = {
        {"silence", std::vector<float>(1000, 0.0f), true, 1, 0},
        {"sine of half scale", sine(fullScalePeakVolts / 2), true, 16384, 40},
        {"sine of half scale, 8 bit", sine(fullScalePeakVolts / 2), false, 16384, 300},
        {"DC of +1000", std::vector<float>(1000, float(1000.0 / 32767.0 * fullScalePeakVolts)), true, 1000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card->SetInputSignal(c.volts);
        // Reset only after the previous run has ended, so the three frames awaited were all drawn
        // from the new signal.
        frames = 0;
        rig.Start({3, 2, true, c.osc16});
        ASSERT_TRUE(WaitFor([&] { return frames >= 3; }));
        EXPECT_NEAR(TunMeasuredAmp, c.amp, c.tolerance);
        EXPECT_EQ(lastFrame.size(), QSize(256, 107));
        rig.Stop();
        ASSERT_TRUE(rig.WaitEnded());
    }
}

TEST_F(TunRigTest, ShortCaptureBufferIsMeasuredWhole)
{
    LineInputAtUnity();
    // Control 0 is the volume and control 1 the mute. The tone passes both master and wave on its
    // way back to the input, so either one turned down would lower the reading.
    for (int ctl : {0, 1})
        for (int conn : {-1, 0}) // master and wave at maximum, not muted
            ASSERT_TRUE(card->SetControlValue(0, 0, conn, ctl, ctl == 0 ? 65535 : 0));
    rig.Start({3, 0, true, true}); // 512 samples against a 720-sample window
    ASSERT_TRUE(WaitFor([&] { return frames >= 3; }));
    EXPECT_GT(TunMeasuredAmp, 30000); // the looped-back full-scale tone
}

TEST_F(TunRigTest, StopEndsWithinABuffer)
{
    // In real time the polling delay costs few samples. At the fixture's scale of 10 it would
    // count tenfold against the limit below.
    kv::setTimeScale(1);
    rig.Start({3, 2, true, true});
    ASSERT_TRUE(WaitFor([] { return TunGenRunning && TunOscRunning; }));
    ASSERT_TRUE(WaitFor([&] { return card->SamplePosition() > 3 * 3072; }));
    const int64_t at = card->SamplePosition();
    rig.Stop();
    ASSERT_TRUE(WaitFor([] { return !TunGenRunning && !TunOscRunning; }));
    const int64_t took = card->SamplePosition() - at;
    // Two tone buffers are 6144 samples, about 139 ms at 44100 a second.
    EXPECT_LE(took, 2 * 3072) << "samples between the stop and both threads' end";
}

TEST_F(TunRigTest, FailedOpenIsReportedAndTheRunCanEnd)
{
    for (bool failOut : {true, false}) {
        SCOPED_TRACE(failOut ? "output" : "input");
        kv::ScopedScriptedDialogs dialogs;
        dialogs->holdMs = 50; // the other thread runs on while the box is open
        kv::SimFaults f;
        f.waveOutOpen = failOut;
        f.waveInOpen = !failOut;
        card->SetFaults(f);
        failures = 0;
        frames = 0;
        rig.Start({3, 2, true, true});
        ASSERT_TRUE(WaitFor([&] { return failures >= 1; }));
        EXPECT_EQ(dialogs->texts(), std::vector<QString>{TunOpenErrorText});
        // Checked without a wait: once the failure is reported, the flag of the thread that could
        // not open must already be down.
        EXPECT_FALSE(failOut ? TunGenRunning.load() : TunOscRunning.load());
        rig.Stop();
        EXPECT_TRUE(rig.WaitEnded());
        EXPECT_TRUE(TunRig::Idle());
        if (!failOut) {
            EXPECT_EQ(frames, 0) << "a capture that failed never wakes the trace thread";
        }
        // Shows that the injected fault was really met, so the round did not pass on some other
        // failure.
        EXPECT_GE(card->FaultsStruck(), 1);
        card->SetFaults({});
    }
}

// A message box that cannot be shown: the call synchronised to the main thread throws.
class FailingBoxes : public kv::ScriptedDialogs {
public:
    void message(const QString& text, kv::MessageKind kind, const QString& caption) override
    {
        // The base call comes first so that the text is recorded even though the box then throws.
        // Other texts pass normally, which lets the report of the escaped throw through: two
        // rounds with two texts each make the 4 awaited at the end.
        ScriptedDialogs::message(text, kind, caption);
        if (text == TunOpenErrorText)
            throw std::runtime_error("no box");
    }
};

TEST_F(TunRigTest, RunningFlagsClearWhenTheFailureBoxThrows)
{
    auto owned = std::make_unique<FailingBoxes>();
    // Ownership moves to setDialogs on the next line. The reference is good only until the
    // previous dialogs are put back.
    FailingBoxes& boxes = *owned;
    auto previous = kv::setDialogs(std::move(owned));
    for (bool failOut : {true, false}) {
        SCOPED_TRACE(failOut ? "output" : "input");
        kv::SimFaults f;
        f.waveOutOpen = failOut;
        f.waveInOpen = !failOut;
        card->SetFaults(f);
        failures = 0;
        rig.Start({3, 2, true, true});
        ASSERT_TRUE(WaitFor([&] { return failures >= 1; })) << "the run is told of the failure all the same";
        ASSERT_TRUE(WaitFor([&] { return failOut ? !TunGenRunning.load() : !TunOscRunning.load(); }));
        rig.Stop();
        EXPECT_TRUE(rig.WaitEnded());
        EXPECT_TRUE(TunRig::Idle());
        card->SetFaults({});
    }
    // The escaped throw is reported on the main thread, once per thread.
    EXPECT_TRUE(WaitFor([&] { return boxes.texts().size() >= 4; }));
    kv::setDialogs(std::move(previous));
}

TEST_F(TunRigTest, DestroyingARunningRigEndsItsThreads)
{
    auto running = std::make_unique<TunRig>();
    // The copied callbacks still point into the fixture, so this second rig counts into the same
    // frames member.
    running->Target = rig.Target;
    running->Start({0, 0, true, true});
    ASSERT_TRUE(WaitFor([&] { return frames >= 2; })) << "the trace thread is drawing";
    // No Stop or WaitEnded comes first: the destructor has to do both, as the checks follow at
    // once.
    running.reset(); // the window goes while calibrating
    EXPECT_TRUE(TunRig::Idle());
    EXPECT_FALSE(TunGenRunning);
    EXPECT_FALSE(TunOscRunning);
}

TEST_F(TunRigTest, TerminateBeforeTheFirstLoopTest)
{
    rig.Start({3, 2, true, true});
    // The threads may not have reached their loops yet, so a stop request made this early must not
    // be lost when they do start.
    rig.Stop();
    EXPECT_TRUE(rig.WaitEnded());
    EXPECT_FALSE(TunGenRunning);
    EXPECT_FALSE(TunOscRunning);
    EXPECT_EQ(TunDrawIndex, -1);
}

} // namespace
