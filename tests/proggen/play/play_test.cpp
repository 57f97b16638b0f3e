// The playback thread on the simulated card with a manual sample clock: a buffer completes only
// when the test plays it, so what reaches the card's PCM tap is exact.
#include "proggen/prg_play.h"

#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/thread/event.h"
#include "platform/ui/dialogs.h"
#include "proggen/wavfile.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>

#include <string>
#include <vector>

namespace {

// Data bytes that are never silence, so that padding and gaps show.
std::string Pattern(std::size_t bytes, int bits)
{
    std::string s(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
        s[i] = static_cast<char>(bits == 8 ? 1 + i % 97 : 1 + (i * 7) % 200);
    return s;
}

void WriteWorkFile(const std::string& data, int bits)
{
    const prg::WavHeaderBytes h = prg::MakeWavHeader(1, bits, static_cast<std::uint32_t>(data.size()));
    kvtest::writeFile(prg::WorkFileName.toStdString(),
                      std::string(reinterpret_cast<const char*>(h.data()), h.size()) + data);
}

class PrgPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::SimOptions o;
        o.manualClock = true;
        kv::audio::InstallSim(o);
        card = kv::audio::CurrentSimCard();
        ASSERT_NE(card, nullptr);
        PrgBits = 16;
        PrgBufLen = 1024;  // 2048 bytes at 16 bit
        PrgRepeatOn = false;
        PrgExtraBuffer = true;
        card->StartRecording();
    }

    void TearDown() override
    {
        if (player) {
            player->Terminate();
            // Let it leave its wait.
            while (!player->Finished()) {
                card->Advance(4096);
                kvtest::waitUntil([&] { return player->Finished(); }, 50);
            }
            player.reset();
        }
        PrgBits = 16;
    }

    std::vector<kv::SimBufferLogEntry> Written() const
    {
        std::vector<kv::SimBufferLogEntry> out;
        for (const auto& e : card->BufferLog())
            if (e.direction == kv::SimBufferLogEntry::Out)
                out.push_back(e);
        return out;
    }

    void Start()
    {
        PrgBufLen = 1024;  // the thread turned the last one into bytes
        player.reset(new trprogr(QDir::current().absoluteFilePath(prg::WorkFileName)));
        player->OnEnded = [this](bool normal) { endedNormally = normal ? 1 : 0; };
        player->Resume();
    }

    // Plays the oldest queued buffer once the thread has queued the one after it (two are then
    // queued, so the card never runs dry). False when the thread ended instead.
    bool PlayNext()
    {
        const std::size_t need = played + 2;
        if (!kvtest::waitUntil([&] { return Written().size() >= need || player->Finished(); }))
            return false;
        const auto log = Written();
        if (log.size() < need)
            return false;
        card->Advance(log[played].bytes / (log[played].bits / 8));
        ++played;
        return true;
    }

    // Plays until the thread ends by itself (at most `limit` buffers).
    void PlayToEnd(int limit = 50)
    {
        for (int i = 0; i < limit && !player->Finished(); ++i) {
            if (!PlayNext()) {
                // The last buffer queued: play it and see the thread go.
                card->Advance(4096);
                kvtest::waitUntil([&] { return player->Finished(); }, 200);
            }
        }
        ASSERT_TRUE(kvtest::waitUntil([&] { return player->Finished(); }));
    }

    kv::ScopedScriptedDialogs dialogs;
    kv::SimCard* card = nullptr;
    kv::ThreadPtr<trprogr> player;
    std::size_t played = 0;
    int endedNormally = -1;
};

TEST(PrgBufferPlanTest, LengthsOfARun)
{
    const struct {
        std::uint64_t D;
        std::uint32_t bytes;
        bool seamless;
        std::uint32_t B, E;
    } rows[] = {
        {88200, 12288, true, 12288, 14472},  // 7 buffers + 2184: each pass E then six buffers
        {8820, 12288, true, 17640, 0},       // two copies of a short program per buffer
        {12288, 12288, true, 12288, 0},
        {24576, 12288, true, 24576, 0},      // two buffers a pass: one buffer of the whole pass
        {12289, 12288, true, 12289, 0},      // the additional buffer alone would be the pass
        {88200, 12288, false, 12288, 0},
        {8820, 12288, false, 12288, 0},
        {5000, 2048, true, 2048, 2952},
        {600, 2048, true, 2400, 0},
    };
    for (const auto& r : rows) {
        const PrgBufferPlan p = PlanPrgBuffers(r.D, r.bytes, r.seamless);
        EXPECT_EQ(p.B, r.B) << r.D << " " << r.bytes;
        EXPECT_EQ(p.E, r.E) << r.D << " " << r.bytes;
    }
}

TEST_F(PrgPlay, OnceIsTheDataPaddedToItsLastBufferThenTheThreadEnds)
{
    const std::string data = Pattern(5000, 16);
    WriteWorkFile(data, 16);
    Start();
    PlayToEnd();
    EXPECT_FALSE(PrgPlaying);
    EXPECT_EQ(endedNormally, 1);
    EXPECT_TRUE(PrgErrorText.Get().isEmpty());
    EXPECT_EQ(PrgBufLen.load(), 2048u) << "bytes once running";
    // Three data buffers and one silent one, cut by the reset once the last data has played.
    const auto log = Written();
    ASSERT_EQ(log.size(), 4u);
    for (const auto& e : log)
        EXPECT_EQ(e.bytes, 2048u);
    const std::string pcm = card->RecordedPcm();
    ASSERT_GE(pcm.size(), 3 * 2048u);
    EXPECT_EQ(pcm.substr(0, 5000), data);
    EXPECT_EQ(pcm.substr(5000), std::string(pcm.size() - 5000, '\0')) << "only silence after the program";
}

TEST_F(PrgPlay, OnceAtEightBitPadsWithTheMidpoint)
{
    PrgBits = 8;
    const std::string data = Pattern(1500, 8);
    WriteWorkFile(data, 8);
    Start();
    PlayToEnd();
    const auto log = Written();
    ASSERT_EQ(log.size(), 3u);  // 1024 + 476 data, then one silent buffer
    EXPECT_EQ(log[0].bits, 8);
    EXPECT_EQ(log[0].bytes, 1024u);
    const std::string pcm = card->RecordedPcm();
    ASSERT_GE(pcm.size(), 2048u);
    EXPECT_EQ(pcm.substr(0, 1500), data);
    EXPECT_EQ(pcm.substr(1500, 548), std::string(548, '\x80'));
}

TEST_F(PrgPlay, RepeatWithoutTheAdditionalBufferLeavesTheLastBuffersPaddingAsAGap)
{
    PrgRepeatOn = true;
    PrgExtraBuffer = false;
    const std::string data = Pattern(5000, 16);
    WriteWorkFile(data, 16);
    Start();
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(PlayNext());
    const std::string period = data + std::string(3 * 2048 - 5000, '\0');
    const std::string pcm = card->RecordedPcm();
    ASSERT_EQ(pcm.size(), 9 * 2048u);
    EXPECT_EQ(pcm, period + period + period);
    EXPECT_TRUE(PrgPlaying) << "endless until stopped";
}

TEST_F(PrgPlay, SeamlessRepeatOfALongProgramStartsEachPassWithTheAdditionalBuffer)
{
    PrgRepeatOn = true;
    const std::string data = Pattern(5000, 16);
    WriteWorkFile(data, 16);
    Start();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(PlayNext());
    const auto log = Written();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(log[static_cast<std::size_t>(i)].bytes, i % 2 == 0 ? 2952u : 2048u) << i;
    const std::string pcm = card->RecordedPcm();
    ASSERT_EQ(pcm.size(), 4 * 5000u);
    EXPECT_EQ(pcm, data + data + data + data) << "no gap and no extra sample at the joins";
}

// Between one and two buffers long, a pass would be the additional buffer alone, queued again
// while it still plays: the pass is one buffer instead, the two buffers taking turns.
TEST_F(PrgPlay, SeamlessRepeatBetweenOneAndTwoBuffersLong)
{
    PrgRepeatOn = true;
    for (std::size_t bytes : {3000u, 4096u}) {
        SCOPED_TRACE(bytes);
        card->ClearBufferLog();
        card->StartRecording();
        played = 0;
        const std::string data = Pattern(bytes, 16);
        WriteWorkFile(data, 16);
        Start();
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(PlayNext());
        for (const auto& e : Written())
            EXPECT_EQ(e.bytes, bytes);
        EXPECT_EQ(card->RecordedPcm(), data + data + data + data + data);
        player->Terminate();
        card->Advance(8192);
        ASSERT_TRUE(kvtest::waitUntil([&] { return player->Finished(); }));
        player.reset();
    }
}

TEST_F(PrgPlay, SeamlessRepeatOfAShortProgramRepeatsItInsideEachBuffer)
{
    PrgRepeatOn = true;
    const std::string data = Pattern(600, 16);
    WriteWorkFile(data, 16);
    Start();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(PlayNext());
    EXPECT_EQ(PrgBufLen.load(), 2400u);
    std::string want;
    for (int i = 0; i < 20; ++i)
        want += data;
    EXPECT_EQ(card->RecordedPcm(), want);
}

TEST_F(PrgPlay, StopAtAnyMomentEndsAfterTheBufferThatPlays)
{
    const std::string data = Pattern(20000, 16);
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (int stopAfter : {0, 1, 4, 9}) {
            SCOPED_TRACE(testing::Message() << "repeat " << repeat << " stop after " << stopAfter);
            card->ClearBufferLog();
            played = 0;
            PrgRepeatOn = repeat == 1;
            WriteWorkFile(data, 16);
            Start();
            for (int i = 0; i < stopAfter; ++i)
                ASSERT_TRUE(PlayNext());
            ASSERT_TRUE(kvtest::waitUntil([&] { return Written().size() >= played + 2; }));
            player->Terminate();
            const std::size_t queued = Written().size();
            card->Advance(4096);  // the buffer it waits for
            ASSERT_TRUE(kvtest::waitUntil([&] { return player->Finished(); }));
            EXPECT_FALSE(PrgPlaying);
            EXPECT_EQ(Written().size(), queued) << "nothing queued after the stop was seen";
            EXPECT_EQ(endedNormally, 1);
            player.reset();
            // Device and working file are free again.
            auto out = kv::audio::CreateWaveOut();
            EXPECT_TRUE(out->Open({}, std::make_shared<kv::Event>())) << out->LastError().toStdString();
            out->Close();
            prg::WorkFile f;
            EXPECT_TRUE(f.Open(prg::WorkFileName, prg::WorkFile::Mode::ReadWrite));
        }
    }
}

TEST_F(PrgPlay, ErrorTexts)
{
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<prg::WorkFile>&)> setUp;
        const char* text;
        int normalEnd;
    };
    const Case cases[] = {
        {"missing", [](auto&) { QFile::remove(prg::WorkFileName); }, PrgErrNoFile, 1},
        {"busy",
         [](auto& holder) {
             WriteWorkFile(Pattern(5000, 16), 16);
             holder = std::make_unique<prg::WorkFile>();
             ASSERT_TRUE(holder->Open(prg::WorkFileName, prg::WorkFile::Mode::ReadWrite));
         },
         PrgErrBusy, 0},
        {"header only", [](auto&) { WriteWorkFile(std::string(), 16); }, PrgErrTooShort, 0},
        {"half a sample", [](auto&) { WriteWorkFile(std::string(1, '\x05'), 16); }, PrgErrTooShort, 0},
        {"empty file", [](auto&) { kvtest::writeFile(prg::WorkFileName.toStdString(), ""); }, PrgErrTooShort, 0},
        {"card busy",
         [this](auto&) {
             WriteWorkFile(Pattern(5000, 16), 16);
             kv::SimFaults f;
             f.waveOutOpen = true;
             card->SetFaults(f);
         },
         PrgErrOpen, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<prg::WorkFile> holder;
        c.setUp(holder);
        endedNormally = -1;
        Start();
        ASSERT_TRUE(kvtest::waitUntil([&] { return player->Finished(); }));
        EXPECT_EQ(PrgErrorText.Get(), QString::fromUtf8(c.text));
        EXPECT_EQ(endedNormally, c.normalEnd);
        EXPECT_FALSE(PrgPlaying);
        EXPECT_TRUE(Written().empty());
        player.reset();
        card->SetFaults({});
    }
    EXPECT_EQ(card->FaultsStruck(), 1);
    EXPECT_TRUE(dialogs->shown.empty()) << "the window shows the texts, not the thread";
}

}  // namespace
