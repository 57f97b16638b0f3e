// The playback thread on the simulated card with a manual sample clock: every buffer completes
// only when the test advances the clock.
#include "funcgen/fg_play.h"

#include "app/state.h"
#include "funcgen/fg_synth.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/thread/event.h"
#include "platform/ui/dialogs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <stdexcept>

namespace {

class FgPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::SimOptions o;
        o.manualClock = true;
        kv::audio::InstallSim(o);
        card = kv::audio::CurrentSimCard();
        ASSERT_NE(card, nullptr);
        FgWave = FgSine;
        FgFreq = 1000.0;
        FgBits = 16;
        FgAmplitude = 21200.0;
        FgBufLen = 1024;
    }

    int Written() const
    {
        int n = 0;
        for (const auto& e : card->BufferLog())
            n += e.direction == kv::SimBufferLogEntry::Out;
        return n;
    }

    kv::ScopedScriptedDialogs dialogs;
    kv::SimCard* card = nullptr;
};

TEST_F(FgPlay, StopEndsAfterTheNextBufferAndReleasesTheDevice)
{
    kv::ThreadPtr<Tfgplay> player(new Tfgplay);
    player->Resume();
    // Both buffers go out at once; the thread then waits for the first to play.
    ASSERT_TRUE(kvtest::waitUntil([&] { return Written() == 2; }));
    EXPECT_TRUE(FgPlaying);
    EXPECT_EQ(FgBufLen.load(), 2048);
    card->Advance(1024);  // the first buffer played: the first is refilled and queued again
    ASSERT_TRUE(kvtest::waitUntil([&] { return Written() == 3; }));

    player->Terminate();
    QApplication::processEvents();
    EXPECT_TRUE(FgPlaying);  // still waiting for the buffer that plays
    card->Advance(1024);
    ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
    player->WaitFor();
    EXPECT_EQ(Written(), 3);  // nothing written after the stop was seen

    // The device is closed: it opens again.
    auto out = kv::audio::CreateWaveOut();
    auto ev = std::make_shared<kv::Event>();
    EXPECT_TRUE(out->Open({}, ev)) << out->LastError().toStdString();
    out->Close();
}

TEST_F(FgPlay, WaveOutsideRangeIsPlayedAsSine)
{
    FgWave = 7;
    card->StartRecording();
    kv::ThreadPtr<Tfgplay> player(new Tfgplay);
    player->Resume();
    ASSERT_TRUE(kvtest::waitUntil([&] { return Written() == 2; }));
    EXPECT_EQ(FgWave.load(), FgSine);
    card->Advance(2048);
    player->Terminate();
    card->Advance(2048);
    ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
    const std::string pcm = card->RecordedPcm();
    ASSERT_GE(pcm.size(), 4096u);

    std::atomic<int> wave{FgSine};
    std::atomic<double> freq{1000.0}, amp{21200.0};
    FgSynth synth;
    std::string want(4096, '\0');
    synth.Fill({&wave, &freq, &amp, 44100.0}, reinterpret_cast<std::uint8_t*>(want.data()), 2048, 16);
    EXPECT_EQ(pcm.substr(0, 4096), want);
}

TEST_F(FgPlay, EightBitBuffers)
{
    FgBits = 8;
    FgAmplitude = 82;
    kv::ThreadPtr<Tfgplay> player(new Tfgplay);
    player->Resume();
    ASSERT_TRUE(kvtest::waitUntil([&] { return Written() == 2; }));
    EXPECT_EQ(FgBufLen.load(), 1024);  // one byte a sample
    for (const auto& e : card->BufferLog()) {
        EXPECT_EQ(e.bits, 8);
        EXPECT_EQ(e.bytes, 1024u);
    }
    player->Terminate();
    card->Advance(1024);
    ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
}

TEST_F(FgPlay, FailedOpenIsReportedOnTheMainThread)
{
    kv::SimFaults f;
    f.waveOutOpen = true;
    card->SetFaults(f);
    bool hookOnMain = false;
    kv::ThreadPtr<Tfgplay> player(new Tfgplay);
    player->OnOpenFailed = [&] { hookOnMain = kv::Thread::isMainThread(); };
    player->Resume();
    ASSERT_TRUE(kvtest::waitUntil([&] { return player->Finished(); }));
    EXPECT_FALSE(FgPlaying);
    EXPECT_TRUE(hookOnMain);
    EXPECT_EQ(dialogs->texts(), std::vector<QString>{"Ошибка открытия звуковой карты"});
    EXPECT_EQ(card->FaultsStruck(), 1);
    EXPECT_EQ(Written(), 0);
}

// A call to the main thread that throws (here the hook after the message) ends the thread
// through the exception: the device is not open and the running flag still goes down, so the
// window can start again.
TEST_F(FgPlay, ThrowInTheFailedOpenCallStillClearsTheRunningFlag)
{
    kv::SimFaults f;
    f.waveOutOpen = true;
    card->SetFaults(f);
    kv::ThreadPtr<Tfgplay> player(new Tfgplay);
    player->OnOpenFailed = [] { throw std::runtime_error("hook failed"); };
    player->Resume();
    ASSERT_TRUE(kvtest::waitUntil([&] { return player->Finished(); }));
    EXPECT_FALSE(FgPlaying);
    // The exception is reported on the main thread after the message.
    ASSERT_TRUE(kvtest::waitUntil([&] { return dialogs->shown.size() == 2; }));
    EXPECT_EQ(dialogs->texts()[0], "Ошибка открытия звуковой карты");
    EXPECT_TRUE(dialogs->texts()[1].contains("hook failed")) << dialogs->texts()[1].toStdString();

    // Nothing was left open: the card plays for the next thread.
    card->SetFaults({});
    kv::ThreadPtr<Tfgplay> next(new Tfgplay);
    next->Resume();
    ASSERT_TRUE(kvtest::waitUntil([&] { return Written() == 2; }));
    EXPECT_TRUE(FgPlaying);
    next->Terminate();
    card->Advance(2048);
    ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
}

}  // namespace
