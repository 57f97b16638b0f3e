// The card's own sample clock with real audio threads, sped up by the time scale.
#include "platform/audio/mixer.h"
#include "platform/time/time_scale.h"
#include "sim_fixture.h"
#include "tests/support/test_support.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace kv;
using namespace simtest;

namespace {

class AudioSimClock : public SimBench {
protected:
    void SetUp() override
    {
        setTimeScale(20);
        Make(false);
    }
    void TearDown() override { setTimeScale(1); }
};

// A playback thread as the generators run it: two buffers, refill as the event reports one done.
void PlayBuffers(WaveOut& out, int count, size_t samples, std::atomic<int>& played, std::atomic<bool>& failed)
{
    auto ev = std::make_shared<Event>();
    if (!out.Open(WaveFormat{}, ev)) {
        failed = true;
        return;
    }
    Buffer a(samples * 2), b(samples * 2);
    a.Fill16(Sine(samples, 1000, 20000));
    b.Fill16(Sine(samples, 1000, 20000));
    out.Prepare(a.header);
    out.Prepare(b.header);
    Buffer* cur = &a;
    for (int i = 0; i < count; ++i) {
        out.Write(cur->header);
        if (!ev->WaitFor(5000)) { // the first wait returns at once: the open signalled
            failed = true;
            break;
        }
        cur = cur == &a ? &b : &a;
        ++played;
    }
    out.Reset();
    out.Unprepare(a.header);
    out.Unprepare(b.header);
    out.Close();
}

TEST_F(AudioSimClock, OutputBuffersFinishOnTheScaledSampleClock)
{
    auto out = audio::CreateWaveOut();
    std::atomic<int> played{0};
    std::atomic<bool> failed{false};
    auto t0 = std::chrono::steady_clock::now();
    int64_t p0 = card->SamplePosition();
    std::thread t(PlayBuffers, std::ref(*out), 9, size_t(2205), std::ref(played), std::ref(failed));
    t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(failed);
    EXPECT_EQ(played, 9);
    // Eight whole buffers have played before the ninth wait returned: 8 x 50 ms / 20.
    EXPECT_GE(secs, 8 * 0.05 / 20 * 0.95);
    EXPECT_GE(card->SamplePosition() - p0, 8 * 2205);
}

TEST_F(AudioSimClock, CaptureRingWhilePlayingAndWritingTheMixer)
{
    // The oscilloscope's pattern: five buffers, add one per cycle, wait; the generator plays at
    // the same time and the main thread moves a fader meanwhile.
    auto out = audio::CreateWaveOut();
    auto in = audio::CreateWaveIn();
    std::atomic<int> played{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::thread player([&] {
        while (!stop && !failed) {
            PlayBuffers(*out, 4, 1024, played, failed);
        }
    });
    std::atomic<int> cycles{0};
    std::atomic<int> peak{0};
    std::thread capture([&] {
        auto ev = std::make_shared<Event>();
        if (!in->Open(WaveFormat{}, ev)) {
            failed = true;
            return;
        }
        std::vector<std::unique_ptr<Buffer>> ring;
        for (int i = 0; i < 5; ++i) {
            ring.push_back(std::make_unique<Buffer>(1024 * 2));
            in->Prepare(ring.back()->header);
        }
        in->AddBuffer(ring[0]->header);
        in->Start();
        int e = 0;
        while (!stop) {
            for (auto& b : ring)
                if (b->header.IsDone())
                    for (size_t i = 0; i < 1024; ++i)
                        peak = std::max<int>(peak, std::abs(b->Sample16(i)));
            e = (e + 1) % 5;
            if (!ring[size_t(e)]->header.IsQueued())
                in->AddBuffer(ring[size_t(e)]->header);
            if (!ev->WaitFor(5000)) {
                failed = true;
                break;
            }
            ++cycles;
        }
        in->Reset();
        for (auto& b : ring)
            in->Unprepare(b->header);
        in->Close();
    });
    auto mixer = audio::CreateMixer();
    for (int i = 0; i < 40 && !failed; ++i) {
        mixer->SetControlValue(Spk, Own, 0, i % 2 ? 65535 : 60000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool cycled = kvtest::waitUntil([&] { return cycles >= 20 || failed; }, 10000);
    stop = true;
    player.join();
    capture.join();
    EXPECT_TRUE(cycled) << "the capture never went round";
    EXPECT_FALSE(failed);
    EXPECT_GE(cycles, 20);
    EXPECT_GT(peak, 10000) << "the loopback reached the capture";
}

TEST_F(AudioSimClock, AFullInputBufferCarriesTheTimeOfItsLastSample)
{
    // What the calibration's reading rests on: a buffer's first sample is no older than its
    // stamp minus its length, so a frame that begins after a fader write shows the write.
    auto in = audio::CreateWaveIn();
    auto ev = std::make_shared<Event>();
    ASSERT_TRUE(in->Open(WaveFormat{}, ev));
    constexpr size_t Samples = 4410;
    const int64_t lengthNs = int64_t(1e9 * Samples / (44100.0 * 20));
    Buffer a(Samples * 2), b(Samples * 200); // b: half a second here, never full before the reset
    in->Prepare(a.header);
    in->Prepare(b.header);
    in->AddBuffer(a.header);
    const int64_t started = WaveClockNs();
    ASSERT_TRUE(in->Start());
    ASSERT_TRUE(kvtest::waitUntil([&] { return a.header.IsDone(); }, 5000));
    const int64_t seen = WaveClockNs();
    const int64_t end = a.header.recordedEndNs.load();
    EXPECT_GE(end - lengthNs, started - 2000) << "the first sample came after the start";
    EXPECT_LE(end, seen);
    // A buffer cut short by Reset has no time of its own.
    in->AddBuffer(b.header);
    EXPECT_EQ(b.header.recordedEndNs.load(), 0);
    EXPECT_TRUE(in->Reset());
    EXPECT_TRUE(b.header.IsDone());
    EXPECT_LT(b.header.bytesRecorded.load(), uint32_t(Samples * 200));
    EXPECT_EQ(b.header.recordedEndNs.load(), 0);
    in->Unprepare(a.header);
    in->Unprepare(b.header);
    in->Close();
}

TEST_F(AudioSimClock, PositionFollowsScaledRealTimeWhileIdle)
{
    // With nothing open the clock thread sleeps; the position still follows real time.
    int64_t p0 = card->SamplePosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int64_t p1 = card->SamplePosition();
    EXPECT_GE(p1 - p0, int64_t(0.010 * 44100 * 20 * 0.9));
}

TEST_F(AudioSimClock, ANewTimeScaleChangesThePaceNotThePosition)
{
    int64_t p0 = card->SamplePosition();
    setTimeScale(1);
    int64_t p1 = card->SamplePosition();
    EXPECT_GE(p1, p0);
    EXPECT_LT(p1 - p0, 44100 * 20 / 10) << "no jump by the new scale";
    auto t1 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64_t p2 = card->SamplePosition();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    EXPECT_GE(p2 - p1, int64_t(0.020 * 44100 * 0.9));
    EXPECT_LE(double(p2 - p1), secs * 44100 * 1.05 + 1) << "the old scale no longer applies";
}

} // namespace
