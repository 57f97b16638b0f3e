// The bench card's signal chain, played and captured through the waveform devices.
#include "platform/audio/sim_chain.h"
#include "sim_fixture.h"

using namespace kv;
using namespace simtest;

namespace {

// Sends known samples through the card and compares what comes back with values worked out by
// hand. The first two tests call the fader and converter functions directly; the others run on a
// card from the fixture, many of them through Loop, which plays and captures over the same stretch
// of the card's clock. That clock moves by Advance, so sample i of the capture belongs to sample i
// of the output. Control, load and cable settings stay on the card between Loop calls within a
// test, so later expectations build on earlier settings.
TEST(AudioSimChain, FaderLaw)
{
    // The law goes in steps of 1.5 dB, one for each 2048 control units, starting at -46.5 dB. For
    // 0x8000 that is 32768 / 2048 = 16 steps, so -46.5 + 24 = -22.5 dB. 63487 is the last value of
    // step 30 and 63488 the first of step 31, which is 0 dB. Values outside 0 to 65535 take the
    // level of the nearer end.
    struct Row {
        int value;
        double db;
    } rows[] = {{0, -46.5}, {2047, -46.5}, {2048, -45.0}, {0x8000, -22.5}, {63487, -1.5}, {63488, 0.0}, {65535, 0.0},
                {-1, -46.5}, {70000, 0.0}};
    for (const auto& r : rows)
        EXPECT_DOUBLE_EQ(sim::FaderDb(r.value), r.db) << r.value;
    EXPECT_NEAR(sim::FaderGain(0x8000), std::pow(10.0, -22.5 / 20), 1e-15);
}

TEST(AudioSimChain, ConverterRoundsHalfToEvenAndClips)
{
    // For the 8-bit column, 384 / 256 = 1.5 rounds to 2 and gives 130, while 128 / 256 = 0.5
    // rounds to 0 and stays at 128. -32640 is -127.5 steps, which goes to the even -128 and so to
    // byte 0. 32767.4 rounds to 128 steps, one too many for a byte, and clips to 255.
    struct Row {
        double v;
        int s16, s8;
    } rows[] = {{0.5, 0, 128}, {1.5, 2, 128}, {2.5, 2, 128}, {-2.5, -2, 128}, {128.0, 128, 128}, {384.0, 384, 130},
                {40000, 32767, 255}, {-40000, -32768, 0}, {32767.4, 32767, 255}, {-256 * 127.5, -32640, 0},
                // A broken input signal: infinities clip, NaN is silence.
                {HUGE_VAL, 32767, 255}, {-HUGE_VAL, -32768, 0}, {std::nan(""), 0, 128}};
    for (const auto& r : rows) {
        EXPECT_EQ(sim::Convert16(r.v), r.s16) << r.v;
        EXPECT_EQ(sim::Convert8(r.v), r.s8) << r.v;
    }
}

class AudioSimLoopback : public SimBench {
protected:
    // Plays `out` (16-bit) and captures the same samples in `bits`; returns the capture.
    std::vector<int> Loop(const std::vector<int>& outSamples, uint16_t bits = 16, uint16_t outBits = 16)
    {
        auto out = audio::CreateWaveOut();
        auto in = audio::CreateWaveIn();
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used
        // in a function that returns a vector.
        EXPECT_TRUE(out->Open(Format(outBits), std::make_shared<Event>()));
        EXPECT_TRUE(in->Open(Format(bits), std::make_shared<Event>()));
        size_t n = outSamples.size();
        Buffer& o = NewBuffer(n * outBits / 8);
        if (outBits == 16)
            o.Fill16(outSamples);
        else
            for (size_t i = 0; i < n; ++i)
                o.data[i] = uint8_t(outSamples[i]);
        Buffer& c = NewBuffer(n * bits / 8);
        out->Prepare(o.header);
        in->Prepare(c.header);
        // The capture buffer is queued and the input started before the output is written, and the
        // clock stands still meanwhile. Both sides therefore begin at the same sample position. An
        // Advance between these calls would shift the capture against the output.
        in->AddBuffer(c.header);
        in->Start();
        out->Write(o.header);
        card->Advance(int64_t(n));
        EXPECT_TRUE(c.header.IsDone());
        std::vector<int> got(n);
        for (size_t i = 0; i < n; ++i)
            got[i] = bits == 16 ? c.Sample16(i) : c.data[i];
        in->Close();
        out->Close();
        return got;
    }

    double PeakOf(const std::vector<int>& s)
    {
        int m = 0;
        for (int v : s)
            m = std::max(m, std::abs(v));
        // The int becomes a double here, so the caller's on / off is a real ratio and not an
        // integer division. An empty capture gives 0.
        return m;
    }
};

TEST_F(AudioSimLoopback, UnityLoopbackReturnsTheSamplesAsWritten)
{
    std::vector<int> s = {0, 1, -1, 32767, -32768, 12345, -4321};
    EXPECT_EQ(Loop(s), s);
}

TEST_F(AudioSimLoopback, EightBitOutputAndInputAroundTheMidpoint)
{
    // 8-bit out byte u is (u - 128) x 256; 8-bit in is 128 + round(v / 256).
    std::vector<int> bytes = {128, 200, 0, 255, 129};
    // Traced: 200 gives 72 x 256 = 18432, 255 gives 127 x 256 = 32512, and 0 gives -128 x 256 =
    // -32768. The top byte therefore stays short of 32767.
    EXPECT_EQ(Loop(bytes, 16, 8), (std::vector<int>{0, 18432, -32768, 32512, 256}));
    EXPECT_EQ(Loop(bytes, 8, 8), bytes);
    std::vector<int> s16 = {0, 128, 384, -32768, 32767, 640};
    EXPECT_EQ(Loop(s16, 8), (std::vector<int>{128, 128, 130, 0, 255, 130})) << "half to even: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2";
}

TEST_F(AudioSimLoopback, MeterReadsTheLoadVoltage)
{
    // A full-scale 1000 Hz sine, 100 whole periods per 4410 samples: 1000 mV rms without load.
    struct Row {
        const char* load;
        int index;
        // The expected values fit a source resistance of 150 Ohm in series with the load: mv =
        // 1000 x R / (R + 150). For 600 Ohm that is 600 / 750 = 800 mV, and for 50 Ohm 50 / 200 =
        // 250 mV.
        double mv;
    } rows[] = {{"none", 0, 1000.0}, {"10 k", 1, 985.22}, {"1.5 k", 2, 909.09}, {"600", 3, 800.0},
                {"150", 4, 500.0},   {"75", 5, 333.33},   {"50", 6, 250.0}};
    auto out = audio::CreateWaveOut();
    ASSERT_TRUE(out->Open(Format(), std::make_shared<Event>()));
    Buffer& b = NewBuffer(4410 * 2);
    b.Fill16(Sine(4410, 1000, 32767));
    out->Prepare(b.header);
    EXPECT_EQ(card->MeterMv(), 0.0) << "nothing played yet";
    for (const auto& r : rows) {
        card->SetLoad(r.index);
        // The same buffer is written again on each pass without a new Prepare. That works because
        // the Advance of 4410 samples finishes it; a buffer still queued would be refused.
        out->Write(b.header);
        card->Advance(4410);
        EXPECT_NEAR(card->MeterMv(), r.mv, 0.01) << "load " << r.load;
    }
    // The meter follows the controls: master muted is silence.
    Set(Spk, Own, 1, 1);
    out->Write(b.header);
    card->Advance(4410);
    EXPECT_EQ(card->MeterMv(), 0.0);
}

TEST_F(AudioSimLoopback, LoadAndFadersReachTheLineInput)
{
    std::vector<int> s(100, 20000);
    card->SetLoad(4); // 150 Ohm: half
    EXPECT_EQ(Loop(s)[50], 10000);
    card->SetLoad(0);
    Set(Spk, Own, 0, 0x8000); // master -22.5 dB
    EXPECT_EQ(Loop(s)[50], int(std::nearbyint(20000 * std::pow(10.0, -22.5 / 20))));
    // The master goes back to 0 dB first, or the two faders would add up to -24 dB. Alone, the
    // record fader gives 20000 x 0.8414, rounded to 16828.
    Set(Spk, Own, 0, 65535);
    Set(Rec, Line, 0, 63487); // record -1.5 dB
    EXPECT_EQ(Loop(s)[50], int(std::nearbyint(20000 * std::pow(10.0, -1.5 / 20))));
}

TEST_F(AudioSimLoopback, MicrophoneInputAndItsBoost)
{
    // Microphone full scale is 100 mV rms: 5 mV rms reads 1/20 of full scale, x10 with the boost.
    card->SetCable(SimCable::Mic);
    Set(Rec, Own, 0, Mic);
    Set(Rec, Mic, 0, 65535);
    std::vector<float> sine(4410);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = float(0.005 * std::sqrt(2.0) * std::sin(2 * M_PI * 1000 * double(i) / 44100));
    card->SetInputSignal(sine);
    // Loop needs something to play, and zeros leave the microphone signal alone in the capture.
    std::vector<int> silence(4410, 0);

    Set(Rec, Mic, 1, 0);
    double off = PeakOf(Loop(silence));
    Set(Rec, Mic, 1, 1);
    // The two captures together take 8820 samples from a signal of 4410, so the expected peaks
    // also depend on the signal going on after its end.
    double on = PeakOf(Loop(silence));
    EXPECT_NEAR(off, 32767 / 20.0, 1.0);
    EXPECT_NEAR(on, 32767 / 2.0, 1.0);
    EXPECT_NEAR(20 * std::log10(on / off), 20.0, 0.01);
}

TEST_F(AudioSimLoopback, OnlyTheSelectedSourceReachesTheConverter)
{
    std::vector<int> s(64, 16000);
    // Set once for the last row, which expects the wave mix at full level. The other rows differ
    // in cable and selection, not in this fader.
    Set(Rec, Wave, 0, 65535);
    struct Row {
        const char* name;
        SimCable cable;
        int select;
        int expected;
    } rows[] = {
        {"line, cable on line", SimCable::Line, Line, 16000},
        {"line, cable on mic", SimCable::Mic, Line, 0},
        {"line, no cable", SimCable::None, Line, 0},
        {"mic, cable on line", SimCable::Line, Mic, 0},
        {"nothing selected", SimCable::Line, -1, 0},
        {"wave out mix, no cable", SimCable::None, Wave, 16000},
    };
    for (const auto& r : rows) {
        card->SetCable(r.cable);
        Set(Rec, Own, 0, r.select);
        EXPECT_EQ(Loop(s)[10], r.expected) << r.name;
    }
}

TEST_F(AudioSimLoopback, WaveOutMixTapsBeforeTheMaster)
{
    std::vector<int> s(64, 16000);
    Set(Rec, Own, 0, Wave);
    Set(Rec, Wave, 0, 65535);
    Set(Spk, Own, 1, 1); // master muted: the jack is silent, the wave mix is not
    EXPECT_EQ(Loop(s)[10], 16000);
    EXPECT_EQ(card->MeterMv(), 0.0);
    // The master is still muted here, so the drop to 16000 x 0.07499, rounded to 1200, can come
    // only from the wave fader.
    Set(Spk, Wave, 0, 0x8000); // the wave fader is before the tap
    EXPECT_EQ(Loop(s)[10], int(std::nearbyint(16000 * std::pow(10.0, -22.5 / 20))));
    Set(Spk, Wave, 1, 1);
    EXPECT_EQ(Loop(s)[10], 0);
}

TEST_F(AudioSimLoopback, AControlWriteReachesTheNextCapturedSample)
{
    auto out = audio::CreateWaveOut();
    auto in = audio::CreateWaveIn();
    out->Open(Format(), std::make_shared<Event>());
    in->Open(Format(), std::make_shared<Event>());
    Buffer& o = NewBuffer(200 * 2);
    o.Constant16(20000);
    Buffer& c = NewBuffer(200 * 2);
    out->Prepare(o.header);
    in->Prepare(c.header);
    in->AddBuffer(c.header);
    in->Start();
    out->Write(o.header);
    card->Advance(120);
    // Through the mixer component, like the program.
    auto mixer = audio::CreateMixer();
    // 120 samples have been captured at this point, indexes 0 to 119, so the write must show from
    // index 120 on. The new value is 20000 x 0.00473, rounded to 95. A card that rendered ahead,
    // or applied controls once per buffer, would fail one of the two checks below.
    ASSERT_TRUE(mixer->SetControlValue(Rec, Line, 0, 0)); // -46.5 dB
    card->Advance(80);
    ASSERT_TRUE(c.header.IsDone());
    EXPECT_EQ(c.Sample16(119), 20000);
    EXPECT_EQ(c.Sample16(120), int(std::nearbyint(20000 * std::pow(10.0, -46.5 / 20))));
}

TEST_F(AudioSimLoopback, NoiseAndOffsetOnlyWhenSet)
{
    std::vector<int> silence(4410, 0);
    for (int v : Loop(silence))
        ASSERT_EQ(v, 0);
    card->SetDcOffset(100);
    card->SetNoise(10.0, 42);
    auto got = Loop(silence);
    // The mean isolates the offset and the deviation around it the noise. With 4410 samples of rms
    // 10 the mean scatters by about 10 / sqrt(4410) = 0.15, well inside the tolerance of 1.0.
    double mean = 0, var = 0;
    for (int v : got)
        mean += v;
    mean /= double(got.size());
    for (int v : got)
        var += (v - mean) * (v - mean);
    double rms = std::sqrt(var / double(got.size()));
    EXPECT_NEAR(mean, 100, 1.0);
    EXPECT_NEAR(rms, 10.0, 0.5);
    // Setting the seed again must restart the noise sequence, so that the second capture equals
    // the first sample for sample.
    card->SetNoise(10.0, 42);
    EXPECT_EQ(Loop(silence), got) << "seeded";
}

} // namespace
