// kv::WaveOutSession / kv::WaveInSession and kv::RunningFlag: the device is taken down in order
// (reset, unprepare every buffer, close, then the event) on every way out, and a failed open
// leaves nothing behind.
#include "platform/audio/wave_session.h"
#include "wave_fixture.h"

#include <stdexcept>

using namespace kv;
using namespace wavetest;

namespace {

using Calls = std::vector<std::string>;

class AudioWaveSession : public WaveBackends {
protected:
    WaveFormat Fmt(uint16_t bits = 16)
    {
        WaveFormat f;
        f.bits = bits;
        return f;
    }
    // The device is free: a plain device opens and closes on it.
    void ExpectDeviceFree(bool input)
    {
        // These plain devices come from the spying backend as well and add their own calls to the
        // log, so the tests compare log.calls before they call this.
        auto ev = std::make_shared<Event>();
        if (input) {
            auto in = audio::CreateWaveIn();
            EXPECT_TRUE(in->Open(Fmt(), ev)) << in->LastError().toStdString();
            EXPECT_TRUE(in->Close());
        } else {
            auto out = audio::CreateWaveOut();
            EXPECT_TRUE(out->Open(Fmt(), ev)) << out->LastError().toStdString();
            EXPECT_TRUE(out->Close());
        }
    }
};

TEST_P(AudioWaveSession, OpenGivesARingOfPreparedBuffersAndSignalsOnce)
{
    WaveOutSession s;
    // At 8 bits mono, 100 bytes are 100 samples, which is what Advance plays below; the fill byte
    // 128 is the midpoint of unsigned samples, silence.
    ASSERT_TRUE(s.Open(Fmt(8), 3, 100, 128)) << s.LastError().toStdString();
    EXPECT_TRUE(s.IsOpen());
    ASSERT_EQ(s.Count(), 3);
    EXPECT_EQ(s.Bytes(), 100u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.Header(i).length, 100u);
        EXPECT_EQ(s.Header(i).data, s.Data(i));
        EXPECT_EQ(s.Header(i).flags.load(), uint32_t(WaveHeader::Prepared)) << i;
        EXPECT_EQ(s.Data(i)[0], 128);
        EXPECT_EQ(s.Data(i)[99], 128);
    }
    s.Wait(); // the open's signal: returns at once
    ASSERT_TRUE(s.Write(0));
    Advance(100);
    // A return from Wait need not mean that this buffer is finished, so the flag decides. The
    // simulated clock has already played it; ALSA's worker does so in its own time.
    while (!s.Header(0).IsDone())
        s.Wait();
    EXPECT_FALSE(s.Write(3));
    EXPECT_EQ(s.LastError(), "no buffer 3 (the ring has 3)");
    EXPECT_FALSE(s.Write(-1));
}

TEST_P(AudioWaveSession, BuffersComeBackDoneBeforeTheyAreUnpreparedAndTheDeviceClosed)
{
    for (bool input : {false, true}) {
        SCOPED_TRACE(input ? "input" : "output");
        log.calls.clear();
        std::weak_ptr<Event> event;
        {
            // Two of three buffers queued and held: the simulated clock stands still, ALSA's
            // input is never started.
            WaveInSession in;
            WaveOutSession out;
            bool opened = input ? in.Open(Fmt(), 3, 512) : out.Open(Fmt(), 3, 512);
            ASSERT_TRUE(opened);
            event = log.event;
            ASSERT_TRUE(input ? in.AddBuffer(0) && in.AddBuffer(1) : out.Write(0) && out.Write(1));
            input ? in.Close() : out.Close();
            // The spy keeps the event weakly, so expiry proves that neither the session nor the
            // device still owns it.
            EXPECT_TRUE(event.expired()) << "the session lets go of the event once the device is closed";
            EXPECT_FALSE(input ? in.IsOpen() : out.IsOpen());
            EXPECT_EQ(input ? in.Count() : out.Count(), 0);
        }
        // The two queued buffers are back as done before a buffer is unprepared, and the third,
        // not queued, is idle. Successful Prepare calls are not logged, hence none between Open
        // and Reset.
        EXPECT_EQ(log.calls, (Calls{"Open", "Reset", "Unprepare done", "Unprepare done", "Unprepare idle", "Close"}));
        ExpectDeviceFree(input);
    }
}

TEST_P(AudioWaveSession, CloseTwiceAndCallsAfterCloseAreHarmless)
{
    WaveInSession s;
    ASSERT_TRUE(s.Open(Fmt(), 2, 256));
    ASSERT_TRUE(s.AddBuffer(0));
    ASSERT_TRUE(s.Start());
    s.Close();
    s.Close();
    // One Close in the list for two calls: the second finds nothing open and does not reach the
    // device.
    EXPECT_EQ(log.calls, (Calls{"Open", "Reset", "Unprepare done", "Unprepare idle", "Close"}));
    EXPECT_FALSE(s.AddBuffer(0));
    EXPECT_EQ(s.LastError(), "device not open");
    EXPECT_FALSE(s.Start());
    EXPECT_FALSE(s.Reset());
    s.Wait(); // no event: returns at once instead of blocking forever
    ExpectDeviceFree(true);
    // Reopened, it starts afresh.
    ASSERT_TRUE(s.Open(Fmt(), 4, 128));
    EXPECT_EQ(s.Count(), 4);
}

TEST_P(AudioWaveSession, AThrowOutOfTheOwningScopeClosesTheDeviceAndClearsTheFlag)
{
    std::atomic<bool> playing{false};
    std::weak_ptr<Event> event;
    try {
        // Declared before the session, the flag is destroyed after it, so it still reads true
        // while the device is being closed. Swapping the two would announce the end with buffers
        // still queued.
        RunningFlag flag(playing);
        WaveOutSession s;
        ASSERT_TRUE(s.Open(Fmt(), 4, 1024));
        event = log.event;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(s.Write(i));
        EXPECT_TRUE(playing.load());
        throw std::runtime_error("a fault in the generator's loop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(playing.load());
    EXPECT_TRUE(event.expired());
    ASSERT_GE(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[1], "Reset");
    EXPECT_EQ(log.calls.back(), "Close");
    for (size_t i = 2; i + 1 < log.calls.size(); ++i)
        EXPECT_EQ(log.calls[i], "Unprepare done") << i;
    // Four Unprepare calls plus Open, Reset and Close, 7 in all. Each buffer was queued, so each
    // comes back done; on the simulated card the clock has not moved, so that is the work of
    // Reset.
    EXPECT_EQ(log.calls.size(), 4u + 3u);
    ExpectDeviceFree(false);
    // The card plays on without touching the freed buffers (an ASan build would see it).
    Advance(44100);
}

TEST_P(AudioWaveSession, AFailedOpenLeavesNothingOpenAndTheDeviceFree)
{
    // On the simulated card this sets the open fault for both directions; on ALSA it installs a
    // backend whose PCM does not exist. It has to come before the sessions open.
    Install(false);
    for (bool input : {false, true}) {
        SCOPED_TRACE(input ? "input" : "output");
        log.calls.clear();
        WaveInSession in;
        WaveOutSession out;
        EXPECT_FALSE(input ? in.Open(Fmt(), 2, 512) : out.Open(Fmt(), 2, 512));
        EXPECT_FALSE(input ? in.IsOpen() : out.IsOpen());
        EXPECT_EQ(input ? in.Count() : out.Count(), 0);
        QString why = input ? in.LastError() : out.LastError();
        if (Sim())
            EXPECT_EQ(why, "simulated open failure");
        else
            EXPECT_TRUE(why.startsWith("snd_pcm_open() at alsa_wave.cpp:")) << why.toStdString();
        EXPECT_TRUE(log.event.expired()) << "the event is not kept by a failed open";
        EXPECT_FALSE(input ? in.AddBuffer(0) : out.Write(0));
        // A device that did not open gets no Reset, Unprepare or Close.
        EXPECT_EQ(log.calls, Calls{"Open"});
    }
    if (Sim())
        EXPECT_EQ(SimCard()->FaultsStruck(), 2) << "the test saw its fault strike";
    Install(true);
    ExpectDeviceFree(false);
    ExpectDeviceFree(true);
    WaveOutSession again;
    EXPECT_TRUE(again.Open(Fmt(), 2, 512)) << again.LastError().toStdString();
}

TEST_P(AudioWaveSession, AFailedPrepareUndoesTheBuffersAlreadyPrepared)
{
    // The third of four Prepare calls fails, so two buffers are ready and have to be unprepared;
    // the third was refused and the fourth not reached, which is why the list holds two Unprepare
    // entries. The error text has to survive the clean-up calls.
    log.failPrepareAt = 3;
    WaveOutSession s;
    EXPECT_FALSE(s.Open(Fmt(), 4, 256));
    EXPECT_EQ(s.LastError(), "refused by the spy");
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(log.calls, (Calls{"Open", "Prepare refused", "Reset", "Unprepare idle", "Unprepare idle", "Close"}));
    ExpectDeviceFree(false);
}

TEST_P(AudioWaveSession, AnImpossibleRingIsRefusedBeforeTheDeviceIsOpened)
{
    struct Row {
        int count;
        std::size_t bytes;
    } rows[] = {{-1, 256}, {2, std::size_t(1) << 32}};
    // The second row's size is one more than a 32-bit length can hold: 2^32 cast to uint32_t would
    // be 0.
    for (const Row& r : rows) {
        WaveOutSession s;
        EXPECT_FALSE(s.Open(Fmt(), r.count, r.bytes));
        EXPECT_TRUE(s.LastError().startsWith("no such buffer ring")) << s.LastError().toStdString();
        EXPECT_FALSE(s.IsOpen());
    }
    // Checked before the next session opens, because its Open would be logged.
    EXPECT_TRUE(log.calls.empty());
    WaveOutSession none;
    EXPECT_TRUE(none.Open(Fmt(), 0, 256)) << "an empty ring is a device without buffers";
    EXPECT_EQ(none.Count(), 0);
}

TEST(AudioRunningFlag, SetForTheScopeClearedAtItsEnd)
{
    std::atomic<bool> flag{false};
    {
        RunningFlag f(flag);
        EXPECT_TRUE(flag.load());
    }
    EXPECT_FALSE(flag.load());
}

INSTANTIATE_TEST_SUITE_P(, AudioWaveSession, testing::Values(Card::Sim, Card::Alsa), CardName);

} // namespace
