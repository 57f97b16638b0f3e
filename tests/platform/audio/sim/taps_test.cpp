// The probes scripts read: the PCM tap, the volts tap.
#include "platform/audio/sim_chain.h"
#include "sim_fixture.h"
#include "tests/support/test_support.h"

using namespace kv;
using namespace simtest;

namespace {

// WAV fields are little-endian. The casts through uint8_t matter where char is signed: the byte
// 0xC8 would otherwise widen to -56 and spoil the higher bytes instead of giving 200.
uint32_t U32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t U16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

class AudioSimTaps : public SimBench {
protected:
    void SetUp() override
    {
        // Stands in for SimBench::SetUp, since the tap files have to be named in the options
        // before the card is made.
        SimOptions o;
        o.tapPcmFile = "tap_pcm.wav";
        o.tapFile = "tap_volts.wav";
        Make(true, o);
    }
};

TEST_F(AudioSimTaps, PcmTapStartsAtEveryOpenInThatFormat)
{
    auto out = audio::CreateWaveOut();
    ASSERT_TRUE(out->Open(Format(16), std::make_shared<Event>()));
    Buffer& a = NewBuffer(2 * 100);
    a.Fill16(Sine(100, 1000, 10000));
    out->Prepare(a.header);
    out->Write(a.header);
    card->Advance(100);
    std::string f = kvtest::readFile("tap_pcm.wav");
    ASSERT_EQ(f.size(), 44u + 200u);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    EXPECT_EQ(U32(f, 4), 36u + 200u) << "sizes kept current while the device is open";
    EXPECT_EQ(U16(f, 34), 16);
    EXPECT_EQ(U32(f, 40), 200u);
    EXPECT_EQ(f.substr(44), std::string(a.data.begin(), a.data.end()));
    out->Close();

    ASSERT_TRUE(out->Open(Format(8), std::make_shared<Event>()));
    Buffer& b = NewBuffer(50);
    std::fill(b.data.begin(), b.data.end(), 200);
    out->Prepare(b.header);
    out->Write(b.header);
    card->Advance(50);
    out->Close();
    // The same file now holds 44 + 50 bytes, so the second open began it anew instead of adding to
    // the 200 bytes of the first.
    f = kvtest::readFile("tap_pcm.wav");
    ASSERT_EQ(f.size(), 44u + 50u);
    EXPECT_EQ(U16(f, 34), 8);
    EXPECT_EQ(U32(f, 40), 50u);
    EXPECT_EQ(uint8_t(f[44]), 200);
}

TEST_F(AudioSimTaps, VoltsTapHoldsTheLoadVoltageAsFloat)
{
    card->SetLoad(4);
    auto out = audio::CreateWaveOut();
    ASSERT_TRUE(out->Open(Format(16), std::make_shared<Event>()));
    Buffer& a = NewBuffer(2 * 10);
    a.Constant16(32767);
    out->Prepare(a.header);
    out->Write(a.header);
    card->Advance(20); // 10 samples played, then 10 of silence while open
    out->Close();
    std::string f = kvtest::readFile("tap_volts.wav");
    ASSERT_EQ(f.size(), 44u + 20u * 4);
    EXPECT_EQ(U16(f, 20), 3) << "IEEE float";
    EXPECT_EQ(U16(f, 34), 32);
    EXPECT_EQ(U32(f, 24), 44100u);
    // Copied out with memcpy because the bytes of a string need not be aligned for a float. Sample
    // 0 lies in the ten played ones, sample 15 in the silence after them; the expected peak is
    // 1.414 * 0.5, about 0.707 V.
    float v0, v15;
    std::memcpy(&v0, f.data() + 44, 4);
    std::memcpy(&v15, f.data() + 44 + 15 * 4, 4);
    EXPECT_NEAR(v0, std::sqrt(2.0) * 0.5, 1e-6) << "150 Ohm halves the peak of 1.414 V";
    EXPECT_EQ(v15, 0.0f);
}

} // namespace
