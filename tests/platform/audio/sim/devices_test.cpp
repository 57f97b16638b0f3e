// Waveform devices of the simulated card on its manual clock: exact sample accounting.
#include "sim_fixture.h"

using namespace kv;
using namespace simtest;

namespace {

// SimBench gives each test a fresh card on a manual clock, so samples pass just when a test calls
// card->Advance(n), and a check can name the exact sample at which a header, the event or the log
// must change. Devices are locals of the test while buffers belong to the fixture. A device is
// therefore destroyed before the memory its queue may still refer to.
class AudioSimDevices : public SimBench {};

TEST_F(AudioSimDevices, OutputSignalsAtOpenAndPerFinishedBuffer)
{
    auto out = audio::CreateWaveOut();
    auto ev = std::make_shared<Event>();
    ASSERT_TRUE(out->Open(Format(), ev)) << out->LastError().toStdString();
    // Signalled polls with WaitFor(0) and takes the signal with it. The one from Open has to be
    // used up here, or it would satisfy the check after buffer a without any buffer having
    // finished.
    EXPECT_TRUE(Signalled(*ev)) << "open signals once";
    EXPECT_FALSE(Signalled(*ev)) << "auto-reset";

    // 200 bytes of 16-bit mono are 100 samples, so a ends at sample 100 and b at sample 200.
    Buffer& a = NewBuffer(200);
    Buffer& b = NewBuffer(200);
    ASSERT_TRUE(out->Prepare(a.header));
    ASSERT_TRUE(out->Prepare(b.header));
    ASSERT_TRUE(out->Write(a.header));
    ASSERT_TRUE(out->Write(b.header));
    EXPECT_TRUE(a.header.IsQueued());
    EXPECT_FALSE(a.header.IsDone());

    card->Advance(99);
    EXPECT_FALSE(a.header.IsDone()) << "one sample of the 100 is still to play";
    EXPECT_FALSE(Signalled(*ev));
    card->Advance(1);
    EXPECT_TRUE(a.header.IsDone());
    EXPECT_FALSE(a.header.IsQueued());
    EXPECT_FALSE(b.header.IsDone());
    EXPECT_TRUE(Signalled(*ev));
    card->Advance(100);
    EXPECT_TRUE(b.header.IsDone());
    EXPECT_TRUE(Signalled(*ev));

    // Nothing is queued any more, but this order also suits buffers in flight: Unprepare refuses a
    // queued header, and Reset is what hands it back.
    EXPECT_TRUE(out->Reset());
    EXPECT_TRUE(out->Unprepare(a.header));
    EXPECT_TRUE(out->Unprepare(b.header));
    EXPECT_TRUE(out->Close());
    EXPECT_FALSE(out->IsOpen());
}

TEST_F(AudioSimDevices, OutputPlaysQueuedBuffersBackToBackThenSilence)
{
    auto out = audio::CreateWaveOut();
    ASSERT_TRUE(out->Open(Format(), std::make_shared<Event>()));
    // Recording starts before the clock moves, so v[0] is the first sample of a.
    card->StartRecording();
    Buffer& a = NewBuffer(2 * 10);
    Buffer& b = NewBuffer(2 * 10);
    a.Constant16(1000);
    b.Constant16(-2000);
    for (Buffer* x : {&a, &b}) {
        out->Prepare(x->header);
        out->Write(x->header);
    }
    // Two buffers of 10 samples and 10 samples more, to see what an output with an empty queue
    // gives.
    card->Advance(30);
    std::vector<float> v = card->RecordedVolts();
    ASSERT_EQ(v.size(), 30u);
    // Code 32767 stands for a peak of 1.414 V, so 1000 is about 0.0432 V and -2000 about -0.0863
    // V.
    const double perLsb = std::sqrt(2.0) / 32767.0;
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(v[size_t(i)], 1000 * perLsb, 1e-7) << i;
    for (int i = 10; i < 20; ++i)
        EXPECT_NEAR(v[size_t(i)], -2000 * perLsb, 1e-7) << i;
    // Compared exactly, unlike the played samples: an idle output has no rounding to allow for.
    for (int i = 20; i < 30; ++i)
        EXPECT_EQ(v[size_t(i)], 0.0f) << i;
    // The volts cover 30 samples, the PCM just the 2 x 20 bytes that were written.
    EXPECT_EQ(card->RecordedPcm().size(), 40u) << "PCM as written, without the silence";
}

TEST_F(AudioSimDevices, InputReturnsBuffersInOrderAndDropsWhileNoneIsQueued)
{
    // A ramp in place of the loopback: sample k of the card's clock reads k at the converter.
    std::vector<float> ramp(1000);
    // The volts of one converter step. Entry k of the ramp is k steps high, so a captured value
    // tells the clock position at which it was taken.
    const double perLsb = std::sqrt(2.0) / 32767.0;
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = float(double(k) * perLsb);
    card->SetInputSignal(ramp);

    auto in = audio::CreateWaveIn();
    auto ev = std::make_shared<Event>();
    ASSERT_TRUE(in->Open(Format(), ev));
    // Takes the signal of Open, so that the check after the capture needs one from a buffer.
    EXPECT_TRUE(Signalled(*ev));
    Buffer& a = NewBuffer(2 * 50);
    Buffer& b = NewBuffer(2 * 50);
    Buffer& c = NewBuffer(2 * 50);
    for (Buffer* x : {&a, &b}) {
        in->Prepare(x->header);
        in->AddBuffer(x->header);
    }
    // Prepared but held back: with just a and b queued, the input runs dry after 100 samples.
    in->Prepare(c.header);
    card->Advance(10);
    EXPECT_EQ(a.header.bytesRecorded.load(), 0u) << "nothing is recorded before Start";
    ASSERT_TRUE(in->Start());
    // Fills a with ramp positions 10 to 59 and b with 60 to 109. One Advance finishes both, so the
    // event is checked for being signalled, not for how often.
    card->Advance(100);
    ASSERT_TRUE(a.header.IsDone());
    ASSERT_TRUE(b.header.IsDone());
    EXPECT_TRUE(Signalled(*ev));
    EXPECT_EQ(a.header.bytesRecorded.load(), 100u);
    // 10 samples passed before Start: the ramp's position 10 begins buffer a.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(a.Sample16(size_t(i)), 10 + i) << i;
        EXPECT_EQ(b.Sample16(size_t(i)), 60 + i) << i;
    }
    // Nothing queued for 30 samples: they are lost, not kept for later.
    card->Advance(30);
    in->AddBuffer(c.header);
    card->Advance(50);
    ASSERT_TRUE(c.header.IsDone());
    // 10 + 100 + 30 samples have passed when c is added, so it holds positions 140 to 189. Samples
    // kept from the gap would make it begin at 110.
    EXPECT_EQ(c.Sample16(0), 140);
    EXPECT_EQ(c.Sample16(49), 189);
    in->Close();
}

TEST_F(AudioSimDevices, ResetReturnsEveryQueuedBufferMarkedDone)
{
    auto in = audio::CreateWaveIn();
    auto ev = std::make_shared<Event>();
    ASSERT_TRUE(in->Open(Format(), ev));
    // Clears the signal of Open; the result does not matter.
    ev->WaitFor(0);
    std::vector<Buffer*> bufs;
    for (int i = 0; i < 5; ++i) {
        // The pointer stays good while more buffers are made, since the fixture holds each one
        // through its own unique_ptr.
        bufs.push_back(&NewBuffer(2 * 64));
        in->Prepare(bufs.back()->header);
        in->AddBuffer(bufs.back()->header);
    }
    in->Start();
    // 64 samples fill the first buffer (128 bytes), 20 go into the second (40 bytes), and the
    // other three stay empty.
    card->Advance(64 + 20);
    ASSERT_TRUE(in->Reset());
    for (Buffer* x : bufs) {
        EXPECT_TRUE(x->header.IsDone());
        EXPECT_FALSE(x->header.IsQueued());
    }
    EXPECT_EQ(bufs[0]->header.bytesRecorded.load(), 128u);
    EXPECT_EQ(bufs[1]->header.bytesRecorded.load(), 40u) << "the partly filled head keeps its samples";
    EXPECT_EQ(bufs[2]->header.bytesRecorded.load(), 0u);
    EXPECT_TRUE(Signalled(*ev));
    // Stopped: buffers added after the reset wait for the next Start.
    in->AddBuffer(bufs[2]->header);
    card->Advance(100);
    // The header went back in without a second Prepare. Adding it must have cleared the done mark
    // left by Reset, and the 100 samples passed unrecorded.
    EXPECT_FALSE(bufs[2]->header.IsDone());
    in->Start();
    card->Advance(64);
    EXPECT_TRUE(bufs[2]->header.IsDone());

    auto out = audio::CreateWaveOut();
    // At 8 bits a sample is one byte, so 100 bytes last 100 samples and Reset strikes 30 samples
    // into o1, with o2 not yet begun.
    ASSERT_TRUE(out->Open(Format(8), std::make_shared<Event>()));
    Buffer& o1 = NewBuffer(100);
    Buffer& o2 = NewBuffer(100);
    for (Buffer* x : {&o1, &o2}) {
        out->Prepare(x->header);
        out->Write(x->header);
    }
    card->Advance(30);
    ASSERT_TRUE(out->Reset());
    EXPECT_TRUE(o1.header.IsDone());
    EXPECT_TRUE(o2.header.IsDone());
    // Output stays open and plays the next write.
    out->Write(o1.header);
    card->Advance(100);
    EXPECT_TRUE(o1.header.IsDone());
}

TEST_F(AudioSimDevices, CloseWithQueuedBuffersReturnsThem)
{
    auto out = audio::CreateWaveOut();
    ASSERT_TRUE(out->Open(Format(), std::make_shared<Event>()));
    Buffer& a = NewBuffer(64);
    out->Prepare(a.header);
    out->Write(a.header);
    // A refused Unprepare must leave the header in the queue, because Close is expected to return
    // it next.
    EXPECT_FALSE(out->Unprepare(a.header)) << "still queued";
    ASSERT_TRUE(out->Close());
    EXPECT_TRUE(a.header.IsDone());
    // Works on a closed device: Close returns the buffer but does not unprepare it.
    EXPECT_TRUE(out->Unprepare(a.header));
}

TEST_F(AudioSimDevices, HeaderMisuseAndBadFormatsFail)
{
    auto out = audio::CreateWaveOut();
    Buffer& a = NewBuffer(64);
    EXPECT_FALSE(out->Write(a.header)) << "not open";
    // Each of the three formats differs from the accepted one in a single field, so a refusal can
    // be put down to that field.
    WaveFormat stereo = Format();
    stereo.channels = 2;
    WaveFormat rate = Format();
    rate.rate = 48000;
    WaveFormat bits = Format(24);
    for (const WaveFormat& f : {stereo, rate, bits}) {
        EXPECT_FALSE(out->Open(f, std::make_shared<Event>()));
        EXPECT_FALSE(out->LastError().isEmpty());
    }
    EXPECT_FALSE(out->Open(Format(), nullptr)) << "no completion event";
    // The same object opens after four refused attempts, so a failed Open must leave nothing
    // behind that blocks the next.
    ASSERT_TRUE(out->Open(Format(), std::make_shared<Event>()));
    EXPECT_FALSE(out->Write(a.header)) << "not prepared";
    // 63 bytes are 31 samples of 16 bits and one byte over. Prepare comes first, so that the
    // length is the reason for the refusal and not a missing Prepare.
    Buffer& odd = NewBuffer(63);
    out->Prepare(odd.header);
    EXPECT_FALSE(out->Write(odd.header)) << "half a sample";
    out->Prepare(a.header);
    EXPECT_TRUE(out->Write(a.header));
    // The clock has not moved since the first Write, so the header is still in the queue.
    EXPECT_FALSE(out->Write(a.header)) << "already queued";
}

TEST_F(AudioSimDevices, FailingOpensAreReportedAndCounted)
{
    SimFaults f;
    f.waveOutOpen = true;
    f.waveInOpen = true;
    card->SetFaults(f);
    auto out = audio::CreateWaveOut();
    auto in = audio::CreateWaveIn();
    EXPECT_FALSE(out->Open(Format(), std::make_shared<Event>()));
    EXPECT_FALSE(in->Open(Format(), std::make_shared<Event>()));
    EXPECT_EQ(out->LastError(), "simulated open failure");
    // One for each refused open, output and input together.
    EXPECT_EQ(card->FaultsStruck(), 2);
    // Default faults clear both switches, and the device that failed before can then be opened.
    card->SetFaults({});
    EXPECT_TRUE(out->Open(Format(), std::make_shared<Event>()));
}

TEST_F(AudioSimDevices, ASecondOpenOfABusyDeviceFails)
{
    auto first = audio::CreateWaveOut();
    auto second = audio::CreateWaveOut();
    ASSERT_TRUE(first->Open(Format(), std::make_shared<Event>()));
    EXPECT_FALSE(second->Open(Format(), std::make_shared<Event>()));
    EXPECT_EQ(second->LastError(), "device busy");
    // Close on a device that never opened reports failure and must not release the card held by
    // the first one.
    EXPECT_FALSE(second->Close());
    EXPECT_TRUE(first->IsOpen()) << "the failed device's calls do not touch the open one";
    first->Close();
    EXPECT_TRUE(second->Open(Format(), std::make_shared<Event>()));
}

TEST_F(AudioSimDevices, BufferLogListsWritesAndAdds)
{
    auto out = audio::CreateWaveOut();
    auto in = audio::CreateWaveIn();
    out->Open(Format(8), std::make_shared<Event>());
    in->Open(Format(16), std::make_shared<Event>());
    Buffer& a = NewBuffer(100);
    Buffer& b = NewBuffer(200);
    out->Prepare(a.header);
    in->Prepare(b.header);
    // Moves the clock off zero, so that the logged position 7 cannot be mistaken for an unset
    // field.
    card->Advance(7);
    out->Write(a.header);
    in->AddBuffer(b.header);
    auto log = card->BufferLog();
    // Two opens and two Prepares came before, yet there are just two lines: one for the Write and
    // one for the AddBuffer.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].direction, SimBufferLogEntry::Out);
    EXPECT_EQ(log[0].samplePosition, 7);
    EXPECT_EQ(log[0].bytes, 100u);
    EXPECT_EQ(log[0].bits, 8);
    EXPECT_EQ(log[1].direction, SimBufferLogEntry::In);
    EXPECT_EQ(log[1].bits, 16);
}

// A card that runs for hours keeps only the last lines of its log, the latest at the end.
TEST_F(AudioSimDevices, BufferLogKeepsTheLastLinesOnly)
{
    auto in = audio::CreateWaveIn();
    ASSERT_TRUE(in->Open(Format(16), std::make_shared<Event>()));
    Buffer& b = NewBuffer(64);
    in->Prepare(b.header);
    // Starting with an empty queue loses nothing here, as the clock stands still until the first
    // buffer is added.
    in->Start();
    // Runs past the limit several times over and ends off a multiple of it, so trimming is tested
    // at an uneven point as well.
    const int adds = int(SimBufferLogLimit) * 3 + 5;
    for (int i = 0; i < adds; ++i) {
        in->AddBuffer(b.header);
        card->Advance(32); // filled: back with the caller, added again in the next round
        ASSERT_TRUE(b.header.IsDone()) << i;
    }
    const auto log = card->BufferLog();
    ASSERT_EQ(log.size(), SimBufferLogLimit);
    // Round i adds its buffer at sample i x 32. The last line is from round adds - 1, and the
    // oldest one kept from round adds - SimBufferLogLimit.
    EXPECT_EQ(log.back().samplePosition, int64_t(adds - 1) * 32);
    EXPECT_EQ(log.front().samplePosition, int64_t(adds - int(SimBufferLogLimit)) * 32);
    in->Reset();
    in->Unprepare(b.header);
    in->Close();
}

} // namespace
