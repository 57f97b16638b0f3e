// The checks of the waveform front end: the same refusals with the same texts on every backend,
// and a refused call leaves the header and the device as they were.
#include "wave_fixture.h"

#include <functional>

using namespace kv;
using namespace wavetest;

namespace {

// Output or input behind one set of calls.
struct Dev {
    // The test sets one of the two, and a null out is what sends a call to in, so one of them has
    // to be there before the first call.
    std::unique_ptr<WaveOut> out;
    std::unique_ptr<WaveIn> in;
    std::shared_ptr<Event> ev = std::make_shared<Event>();

    bool Open(const WaveFormat& f) { return Open(f, ev); }
    bool Open(const WaveFormat& f, std::shared_ptr<Event> e) { return out ? out->Open(f, e) : in->Open(f, e); }
    bool Prepare(WaveHeader& h) { return out ? out->Prepare(h) : in->Prepare(h); }
    bool Queue(WaveHeader& h) { return out ? out->Write(h) : in->AddBuffer(h); }
    // An output has no Start; the row that tests it is skipped for outputs.
    bool Start() { return out ? true : in->Start(); }
    bool Reset() { return out ? out->Reset() : in->Reset(); }
    bool Unprepare(WaveHeader& h) { return out ? out->Unprepare(h) : in->Unprepare(h); }
    bool Close() { return out ? out->Close() : in->Close(); }
    bool IsOpen() const { return out ? out->IsOpen() : in->IsOpen(); }
    QString LastError() const { return out ? out->LastError() : in->LastError(); }
};

struct Buf {
    std::vector<uint8_t> data = std::vector<uint8_t>(64);
    WaveHeader h;
    // The header points into data, so both have to live together. 64 bytes are 32 samples of 16
    // bits; the rows that need an odd length shorten it to 63 without touching the storage.
    Buf()
    {
        h.data = data.data();
        h.length = uint32_t(data.size());
    }
};

// The defaults are a format the devices take, so a row that expects a format refusal changes one
// value and the message shows which.
WaveFormat Fmt(uint16_t channels = 1, uint32_t rate = 44100, uint16_t bits = 16)
{
    WaveFormat f;
    f.channels = channels;
    f.rate = rate;
    f.bits = bits;
    return f;
}

// setup brings a fresh device and buffer to the state in question, and call makes the step under
// test, whose outcome is compared with error.
struct Row {
    const char* what;
    bool held;      // needs a buffer that stays queued (not on ALSA's output, which plays at once)
    bool inputOnly; // Start
    std::function<void(Dev&, Buf&)> setup;
    std::function<bool(Dev&, Buf&)> call;
    const char* error; // nullptr: the call succeeds
};

void Opened(Dev& d, Buf&) { ASSERT_TRUE(d.Open(Fmt())) << d.LastError().toStdString(); }
void Prepared(Dev& d, Buf& b)
{
    // An ASSERT that fails in Opened returns from Opened alone; this function goes on, and the
    // test looks for fatal failures once setup is back.
    Opened(d, b);
    ASSERT_TRUE(d.Prepare(b.h));
}
void Queued(Dev& d, Buf& b)
{
    Prepared(d, b);
    ASSERT_TRUE(d.Queue(b.h));
}
void Nothing(Dev&, Buf&) {}

// Each row gets a new device and buffer, so their order does not matter. The length is checked
// when queueing, not when preparing: 63 bytes are 31.5 samples of 16 bits, so Prepare passes and
// the queue call is refused, while on 8 bits the same 63 bytes are 63 samples and go through. A
// header of length 0 may lack data.
const Row Rows[] = {
    {"Prepare before Open", false, false, Nothing, [](Dev& d, Buf& b) { return d.Prepare(b.h); }, "device not open"},
    {"queue before Open", false, false, Nothing, [](Dev& d, Buf& b) { return d.Queue(b.h); }, "device not open"},
    {"Start before Open", false, true, Nothing, [](Dev& d, Buf&) { return d.Start(); }, "device not open"},
    {"Reset before Open", false, false, Nothing, [](Dev& d, Buf&) { return d.Reset(); }, "device not open"},
    {"Close before Open", false, false, Nothing, [](Dev& d, Buf&) { return d.Close(); }, "device not open"},
    {"Open twice", false, false, Opened, [](Dev& d, Buf&) { return d.Open(Fmt()); }, "already open"},
    {"two channels", false, false, Nothing, [](Dev& d, Buf&) { return d.Open(Fmt(2)); },
     "format not supported: 2 ch, 44100 Hz, 16 bit"},
    {"48000 Hz", false, false, Nothing, [](Dev& d, Buf&) { return d.Open(Fmt(1, 48000)); },
     "format not supported: 1 ch, 48000 Hz, 16 bit"},
    {"24 bit", false, false, Nothing, [](Dev& d, Buf&) { return d.Open(Fmt(1, 44100, 24)); },
     "format not supported: 1 ch, 44100 Hz, 24 bit"},
    {"no event", false, false, Nothing, [](Dev& d, Buf&) { return d.Open(Fmt(), nullptr); }, "no completion event"},
    {"Prepare without data", false, false, [](Dev& d, Buf& b) { Opened(d, b); b.h.data = nullptr; },
     [](Dev& d, Buf& b) { return d.Prepare(b.h); }, "buffer without data"},
    {"Prepare a queued header", true, false, Queued, [](Dev& d, Buf& b) { return d.Prepare(b.h); }, "buffer still queued"},
    {"queue unprepared", false, false, Opened, [](Dev& d, Buf& b) { return d.Queue(b.h); }, "buffer not prepared"},
    {"queue after Unprepare", false, false, [](Dev& d, Buf& b) { Prepared(d, b); ASSERT_TRUE(d.Unprepare(b.h)); },
     [](Dev& d, Buf& b) { return d.Queue(b.h); }, "buffer not prepared"},
    {"queue twice", true, false, Queued, [](Dev& d, Buf& b) { return d.Queue(b.h); }, "buffer already queued"},
    {"half a sample on 16 bit", false, false, [](Dev& d, Buf& b) { b.h.length = 63; Prepared(d, b); },
     [](Dev& d, Buf& b) { return d.Queue(b.h); }, "buffer length 63 is not a whole number of samples"},
    {"Unprepare a queued header", true, false, Queued, [](Dev& d, Buf& b) { return d.Unprepare(b.h); }, "buffer still queued"},
    // What the checks let through.
    {"odd length on 8 bit", false, false,
     [](Dev& d, Buf& b) { b.h.length = 63; ASSERT_TRUE(d.Open(Fmt(1, 44100, 8))); ASSERT_TRUE(d.Prepare(b.h)); },
     [](Dev& d, Buf& b) { return d.Queue(b.h); }, nullptr},
    {"empty header without data", false, false, [](Dev& d, Buf& b) { Opened(d, b); b.h.data = nullptr; b.h.length = 0; },
     [](Dev& d, Buf& b) { return d.Prepare(b.h) && d.Queue(b.h); }, nullptr},
    {"Unprepare before Open", false, false, Nothing, [](Dev& d, Buf& b) { return d.Unprepare(b.h); }, nullptr},
};

class AudioWaveChecks : public WaveBackends {};

TEST_P(AudioWaveChecks, EveryBackendRefusesTheSameCallsWithTheSameTexts)
{
    for (bool input : {false, true}) {
        for (const Row& r : Rows) {
            if (r.inputOnly && !input)
                continue;
            // ALSA's null PCM takes an output buffer at once, so the header might no longer be
            // queued when the call is made, and the refusal would not come.
            if (r.held && !input && !Sim())
                continue;
            SCOPED_TRACE(std::string(input ? "input: " : "output: ") + r.what);
            Dev d;
            if (input)
                d.in = audio::CreateWaveIn();
            else
                d.out = audio::CreateWaveOut();
            Buf b;
            r.setup(d, b);
            // A failed setup would make the later checks meaningless, so the whole test ends here,
            // not just the row.
            if (testing::Test::HasFatalFailure())
                return;
            // Taken after setup and before the call, so that a refusal is compared with the state
            // it met.
            const bool wasOpen = d.IsOpen();
            const uint32_t flags = b.h.flags.load();
            const bool ok = r.call(d, b);
            if (r.error) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(d.LastError().toStdString(), r.error);
                EXPECT_EQ(b.h.flags.load(), flags) << "a refused call leaves the header alone";
                EXPECT_EQ(d.IsOpen(), wasOpen) << "and the device as it was";
            } else {
                EXPECT_TRUE(ok) << d.LastError().toStdString();
            }
            // The device still works after the refusal: a reset returns what is queued.
            if (d.IsOpen()) {
                // b is destroyed before d, so the device has to hand the buffer back and close
                // before the row ends.
                EXPECT_TRUE(d.Reset());
                EXPECT_FALSE(b.h.IsQueued());
                EXPECT_TRUE(d.Close());
            } else {
                // A device that was not opened, or refused to open, still has to open with a good
                // format.
                EXPECT_TRUE(d.Open(Fmt())) << d.LastError().toStdString();
                EXPECT_TRUE(d.Close());
            }
        }
    }
}

TEST_P(AudioWaveChecks, TheCardsOwnRefusalsStillReachLastError)
{
    // Past the front end's checks the backend decides: a busy simulated device, a missing PCM.
    Install(false);
    auto out = audio::CreateWaveOut();
    EXPECT_FALSE(out->Open(Fmt(), std::make_shared<Event>()));
    EXPECT_FALSE(out->IsOpen());
    if (Sim()) {
        EXPECT_EQ(out->LastError(), "simulated open failure");
        EXPECT_EQ(SimCard()->FaultsStruck(), 1);
        // On the simulated card this keeps the card and just clears the open fault, so out, made
        // earlier, still belongs to it. With holder on the device, the same out now meets a
        // different refusal.
        Install(true);
        auto holder = audio::CreateWaveOut();
        ASSERT_TRUE(holder->Open(Fmt(), std::make_shared<Event>()));
        EXPECT_FALSE(out->Open(Fmt(), std::make_shared<Event>()));
        EXPECT_EQ(out->LastError(), "device busy");
    } else {
        EXPECT_TRUE(out->LastError().startsWith("snd_pcm_open() at alsa_wave.cpp:")) << out->LastError().toStdString();
    }
    // This header was not prepared either, so the text shows that the open check comes before the
    // one for preparation.
    WaveHeader h;
    EXPECT_FALSE(out->Write(h)) << "the failed open left it closed";
    EXPECT_EQ(out->LastError(), "device not open");
}

INSTANTIATE_TEST_SUITE_P(, AudioWaveChecks, testing::Values(Card::Sim, Card::Alsa), CardName);

} // namespace
