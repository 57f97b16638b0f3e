// The ALSA waveform devices on the "null" PCM: open, play, capture, reset, close.
#include "alsa_fixture.h"
#include "platform/audio/alsa_backend.h"
#include "platform/thread/event.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <vector>

using namespace kv;

namespace {

// Ties a wave header to its storage, with n in bytes. The header points into the vector, so the
// vector must not be resized and the Buffer has to outlive its time in a device's queue.
struct Buffer {
    explicit Buffer(size_t n) : data(n)
    {
        h.data = data.data();
        h.length = uint32_t(n);
    }
    std::vector<uint8_t> data;
    WaveHeader h;
};

// ALSA's null PCM discards what is played, so the test needs no sound hardware. The 2048 bytes are
// 1024 samples at 16 bits and 2048 at 8.
TEST(AudioAlsaWave, OutputPlaysAndClosesOnTheNullPcm)
{
    for (uint16_t bits : {16, 8}) {
        auto out = alsa::CreateWaveOut("null");
        auto ev = std::make_shared<Event>();
        WaveFormat f;
        f.bits = bits;
        ASSERT_TRUE(out->Open(f, ev)) << out->LastError().toStdString();
        // A wait of zero only checks the event, so the signal must already be there when Open
        // returns.
        EXPECT_TRUE(ev->WaitFor(0)) << "open signals";
        Buffer a(2048), b(2048);
        ASSERT_TRUE(out->Prepare(a.h));
        ASSERT_TRUE(out->Prepare(b.h));
        // The generators' loop: write, wait, switch buffers.
        Buffer* cur = &a;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(out->Write(cur->h));
            ASSERT_TRUE(ev->WaitFor(5000)) << "buffer " << i << " never finished";
            cur = cur == &a ? &b : &a;
        }
        // Both headers have to be done before they are unprepared, which is why Reset comes first.
        EXPECT_TRUE(out->Reset());
        EXPECT_TRUE(a.h.IsDone());
        EXPECT_TRUE(b.h.IsDone());
        EXPECT_TRUE(out->Unprepare(a.h));
        EXPECT_TRUE(out->Unprepare(b.h));
        EXPECT_TRUE(out->Close());
        EXPECT_FALSE(out->IsOpen());
    }
}

// Capture order is open, prepare, queue, then start, so the buffers are already waiting when
// recording begins.
TEST(AudioAlsaWave, InputFillsBuffersOnTheNullPcm)
{
    auto in = alsa::CreateWaveIn("null");
    auto ev = std::make_shared<Event>();
    ASSERT_TRUE(in->Open(WaveFormat{}, ev)) << in->LastError().toStdString();
    ev->WaitFor(0);
    Buffer a(1024), b(1024);
    in->Prepare(a.h);
    in->Prepare(b.h);
    in->AddBuffer(a.h);
    in->AddBuffer(b.h);
    ASSERT_TRUE(in->Start());
    for (int i = 0; i < 2 && !b.h.IsDone(); ++i)
        ASSERT_TRUE(ev->WaitFor(5000));
    // Waits for b's own state, not for a number of signals, since both buffers may finish before
    // one wait returns. b was queued last, so a has to be done by then. A timeout leaves the test,
    // so the loop can't hang.
    while (!b.h.IsDone())
        ASSERT_TRUE(ev->WaitFor(5000));
    EXPECT_TRUE(a.h.IsDone());
    EXPECT_EQ(a.h.bytesRecorded.load(), 1024u);
    EXPECT_TRUE(in->Reset());
    EXPECT_TRUE(in->Close());
}

TEST(AudioAlsaWave, ResetReturnsQueuedBuffersAndCloseIsClean)
{
    auto out = alsa::CreateWaveOut("null");
    auto ev = std::make_shared<Event>();
    ASSERT_TRUE(out->Open(WaveFormat{}, ev));
    // Held by pointer so that each header keeps its address while the vector grows; the device has
    // been given references to them.
    std::vector<std::unique_ptr<Buffer>> bufs;
    for (int i = 0; i < 4; ++i) {
        bufs.push_back(std::make_unique<Buffer>(44100 * 2)); // a second each
        out->Prepare(bufs.back()->h);
        out->Write(bufs.back()->h);
    }
    // Four seconds of sound are queued. Reset has to hand back all of them, whether played or not.
    EXPECT_TRUE(out->Reset());
    for (auto& b : bufs)
        EXPECT_TRUE(b->h.IsDone());
    // Written without another Prepare: a header stays prepared through Reset.
    ASSERT_TRUE(out->Write(bufs[0]->h));
    EXPECT_TRUE(out->Close()) << "with a buffer queued again: close returns it";
    EXPECT_TRUE(bufs[0]->h.IsDone());
}

TEST(AudioAlsaWave, AnEmptyBufferComesBackDoneOnBothDirections)
{
    // An empty header holds no sample: it returns at once, as on the simulated card, instead of
    // keeping the worker spinning on a zero-frame transfer that never finishes it.
    for (bool capture : {false, true}) {
        SCOPED_TRACE(capture ? "input" : "output");
        auto ev = std::make_shared<Event>();
        std::unique_ptr<WaveOut> out;
        std::unique_ptr<WaveIn> in;
        // The 256-byte buffer is queued behind the empty one. Its completion shows that the worker
        // got past the empty header instead of stopping at it.
        Buffer empty(0), after(256);
        if (capture) {
            in = alsa::CreateWaveIn("null");
            ASSERT_TRUE(in->Open(WaveFormat{}, ev));
            ev->WaitFor(0);
            ASSERT_TRUE(in->Prepare(empty.h));
            ASSERT_TRUE(in->Prepare(after.h));
            ASSERT_TRUE(in->AddBuffer(empty.h));
            ASSERT_TRUE(in->AddBuffer(after.h));
            ASSERT_TRUE(in->Start());
        } else {
            out = alsa::CreateWaveOut("null");
            ASSERT_TRUE(out->Open(WaveFormat{}, ev));
            ev->WaitFor(0);
            ASSERT_TRUE(out->Prepare(empty.h));
            ASSERT_TRUE(out->Prepare(after.h));
            ASSERT_TRUE(out->Write(empty.h));
            ASSERT_TRUE(out->Write(after.h));
        }
        while (!after.h.IsDone())
            ASSERT_TRUE(ev->WaitFor(5000)) << "the buffer behind the empty one never finished";
        EXPECT_TRUE(empty.h.IsDone());
        EXPECT_EQ(empty.h.bytesRecorded.load(), 0u);
        EXPECT_TRUE(capture ? in->Close() : out->Close());
    }
}

// Steps one device through its refusals in order: a refused format leaves it closed, a write then
// fails, a valid open still works, an unprepared header is rejected, and a second open is turned
// down.
TEST(AudioAlsaWave, FailuresAreReportedWithTheirReason)
{
    auto out = alsa::CreateWaveOut("kolvane_no_such_pcm");
    EXPECT_FALSE(out->Open(WaveFormat{}, std::make_shared<Event>()));
    EXPECT_TRUE(out->LastError().startsWith("snd_pcm_open() at alsa_wave.cpp:")) << out->LastError().toStdString();
    WaveFormat stereo;
    stereo.channels = 2;
    auto ok = alsa::CreateWaveOut("null");
    EXPECT_FALSE(ok->Open(stereo, std::make_shared<Event>()));
    Buffer a(64);
    EXPECT_FALSE(ok->Write(a.h)) << "not open";
    ASSERT_TRUE(ok->Open(WaveFormat{}, std::make_shared<Event>()));
    EXPECT_FALSE(ok->Write(a.h)) << "not prepared";
    EXPECT_FALSE(ok->Open(WaveFormat{}, std::make_shared<Event>())) << "already open";
    ok->Close();
}

// Returns -1 if the plugin isn't loaded or lacks the counter, so call it only after a PCM of this
// plugin has been opened.
int InjectedUnderruns()
{
    // The plugin as alsa-lib loaded it: the same instance, not a second copy.
    void* lib = dlopen(KV_CTL_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return -1;
    auto count = reinterpret_cast<int (*)()>(dlsym(lib, "kvxrun_underruns"));
    int n = count ? count() : -1;
    dlclose(lib);
    return n;
}

TEST(AudioAlsaWave, UnderrunsAreRecoveredAndPlayingGoesOn)
{
    // Declared before the device, so it is destroyed after it and the configuration pointer stays
    // valid throughout.
    alsatest::PcmConfig cfg;
    auto out = alsa::CreateWaveOut("xrun", cfg.Get());
    auto ev = std::make_shared<Event>();
    ASSERT_TRUE(out->Open(WaveFormat{}, ev)) << out->LastError().toStdString();
    ev->WaitFor(0);
    // The counter belongs to the plugin and not to this stream, so the test compares it with its
    // starting value.
    int before = InjectedUnderruns();
    ASSERT_GE(before, 0);
    Buffer a(4096), b(4096);
    out->Prepare(a.h);
    out->Prepare(b.h);
    Buffer* cur = &a;
    // Every one of the twelve writes must signal in time, so an underrun that stalled the stream
    // would show up at the buffer it hit.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(out->Write(cur->h));
        ASSERT_TRUE(ev->WaitFor(5000)) << "buffer " << i << " never finished";
        cur = cur == &a ? &b : &a;
    }
    EXPECT_GT(InjectedUnderruns(), before) << "the test never saw its fault";
    EXPECT_TRUE(out->Reset());
    EXPECT_TRUE(out->Close());
}

// The PCM takes 48000 Hz only, while the default format asks for 44100. Open has to fail and name
// the rate it wanted, not go on at another speed.
TEST(AudioAlsaWave, ARefusedRateIsAFailedOpen)
{
    alsatest::PcmConfig cfg;
    auto out = alsa::CreateWaveOut("xrun48k", cfg.Get());
    EXPECT_FALSE(out->Open(WaveFormat{}, std::make_shared<Event>()));
    EXPECT_TRUE(out->LastError().contains("44100")) << out->LastError().toStdString();
    EXPECT_FALSE(out->IsOpen());
}

} // namespace
