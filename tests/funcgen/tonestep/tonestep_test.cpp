// The shared quarter-period stepping against a direct transcription of the loop.
#include "app/tonestep.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks ToneStep against Reference, a plain loop that walks the four quarters of a wave, and
// checks the helpers that turn a position into a 16-bit value or a byte. Walk gathers what Run
// delivers as Sample pairs, so that both sequences can be compared pair by pair. ToneStep keeps
// quarter, k and carry between calls, so consecutive Run calls continue one wave. The remaining
// tests cover quarters shorter than a sample, a falling peak, silence and rounding.
struct Sample {
    int quarter;
    double x;
};

// The loop as the generators describe it, written out plainly.
std::vector<Sample> Reference(double step, double limit, double carry, std::size_t n)
{
    std::vector<Sample> out;
    // The first sample lies one step past the carry, while each later quarter restarts at k = 0,
    // on the carry itself.
    int q = 1, k = 1;
    while (out.size() < n) {
        double x = k * step + carry;
        if (x > limit) {
            q = q == 4 ? 1 : q + 1;
            k = 0;
            carry = x - limit;
            // Only one step is taken off, however large the overshoot. A carry still above the
            // limit ends the next quarter too, without giving a sample.
            if (carry > step)
                carry -= step;
        } else {
            out.push_back({q, x});
            ++k;
        }
    }
    return out;
}

std::vector<Sample> Walk(ToneStep& st, ToneWave wave, double step, double amp, std::size_t n)
{
    std::vector<Sample> out;
    st.Run(n, wave, step, [&] { return amp; },
           [&](std::size_t i, int q, double x, double) {
               // Run counts from 0 in each call, without gaps, even where a quarter ends between
               // samples.
               EXPECT_EQ(i, out.size());
               out.push_back({q, x});
           });
    return out;
}

struct StepCase {
    const char* name;
    double freq;
    ToneWave wave;
    double amp;
    double startCarry;
};

class FgToneStepTable : public ::testing::TestWithParam<StepCase> {};

TEST_P(FgToneStepTable, MatchesTheLoopAcrossChunks)
{
    const StepCase& c = GetParam();
    const double q = QuarterLength(44100.0, c.freq);
    // Triangle positions are in amplitude units and sine positions are angles, so step and limit
    // must come from the same wave.
    const double step = c.wave == ToneWave::Triangle ? TriangleStep(c.amp, q) : AngleStep(q);
    const double limit = ToneStep::Limit(c.wave, c.amp);
    const auto ref = Reference(step, limit, c.startCarry, 3000);

    ToneStep st;
    st.Restart(c.startCarry);
    std::vector<Sample> got;
    for (std::size_t chunk : {1u, 999u, 1000u, 1000u}) {  // seams anywhere
        auto part = Walk(st, c.wave, step, c.amp, chunk);
        got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(got.size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i) {
        ASSERT_EQ(got[i].quarter, ref[i].quarter) << c.name << " sample " << i;
        // Equality is exact: a running sum in place of k * step + carry would round differently
        // and fail here.
        ASSERT_EQ(got[i].x, ref[i].x) << c.name << " sample " << i;
    }
    // At 18000 Hz one step already passes the limit, so the first sample falls in a later quarter.
    if (step + c.startCarry <= limit) {
        EXPECT_EQ(got[0].x, step + c.startCarry);
    }
}

// A quarter lasts 1102.5 samples at 10 Hz, so the seam at sample 1000 falls inside quarter 1; at
// 1000 Hz it lasts 11.025 samples.
INSTANTIATE_TEST_SUITE_P(
    Waves, FgToneStepTable,
    ::testing::Values(StepCase{"sine1000", 1000, ToneWave::Sine, 22100, kToneStartCarry},
                      StepCase{"sine10", 10, ToneWave::Sine, 22100, kToneStartCarry},
                      StepCase{"sine18000", 18000, ToneWave::Sine, 22100, kToneStartCarry},
                      StepCase{"tri1000", 1000, ToneWave::Triangle, 15289, kToneStartCarry},
                      StepCase{"tri18000", 18000, ToneWave::Triangle, 86, kToneStartCarry},
                      StepCase{"tun1000", 1000, ToneWave::Sine, 32767, kTunStartCarry}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FgToneStep, ShortQuartersPassSeveralBetweenSamples)
{
    // 18000 Hz: Q = 0.6125 samples, more than pi/2 per sample.
    const double step = AngleStep(QuarterLength(44100, 18000));
    EXPECT_GT(step, kQuarterAngle);
    ToneStep st;
    auto s = Walk(st, ToneWave::Sine, step, 1000, 441);
    EXPECT_EQ(s.size(), 441u);
    int jumps = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        // Adding 4 keeps the difference positive over the wrap: 4 to 1 gives 1, and 4 to 2 gives
        // 2, a skipped quarter.
        int d = (s[i].quarter - s[i - 1].quarter + 4) % 4;
        if (d >= 2)
            ++jumps;
        EXPECT_LE(s[i].x, kQuarterAngle);
    }
    EXPECT_GT(jumps, 0);
}

TEST(FgToneStep, LoweredTrianglePeakReducesTheCarryByOneStep)
{
    const double q = QuarterLength(44100, 1000);  // 11.025 samples
    const double step = TriangleStep(20000, q);
    ToneStep st;
    Walk(st, ToneWave::Triangle, step, 20000, 8);  // x near 8 steps, quarter 1
    ASSERT_EQ(st.quarter, 1);
    // This is the position the next Step will test, about 9 steps or 16327. Less the new peak and
    // one step of about 1814, the carry is about 13512, still far above 1000.
    const double before = st.k * step + st.carry;
    // Peak drops to 1000 below x: the quarter ends, the overshoot is more than a step.
    double x;
    EXPECT_FALSE(st.Step(step, 1000, x));
    EXPECT_EQ(st.quarter, 2);
    EXPECT_EQ(st.k, 0);
    EXPECT_DOUBLE_EQ(st.carry, before - 1000 - step);
}

// With step and limit both 0, a positive carry stays above the limit and subtracting the step
// changes nothing, so the plain loop would never give a sample.
TEST(FgToneStep, SilentTriangleDoesNotSpin)
{
    ToneStep st;
    std::vector<double> amps;
    st.Run(100, ToneWave::Triangle, 0.0, [] { return 0.0; },
           [&](std::size_t, int, double x, double a) { amps.push_back(ToneValue(ToneWave::Triangle, 2, x, a)); });
    ASSERT_EQ(amps.size(), 100u);
    for (double v : amps)
        EXPECT_EQ(v, 0);
}

// Halves round to the even neighbour. The byte is centred on 128: 128 + 89.5 = 217.5 gives 218.
TEST(FgToneValues, FormsAndRounding)
{
    struct Row {
        const char* name;
        ToneWave wave;
        int quarter;
        double x, a;
        std::int32_t value, byte;
    } rows[] = {
        {"sine q1", ToneWave::Sine, 1, std::asin(0.5), 5, 2, 130},       // R(2.5) = 2
        {"sine q3", ToneWave::Sine, 3, std::asin(0.5), 7, -4, 124},      // R(3.5) = 4, R(124.5)=124
        {"tri q1 half", ToneWave::Triangle, 1, 2.5, 100, 2, 130},
        {"tri q2", ToneWave::Triangle, 2, 10.5, 100, 90, 218},           // R(89.5) = 90
        {"tri q4", ToneWave::Triangle, 4, 3.5, 100, -96, 32},            // R(96.5) = 96
        {"square q2", ToneWave::Square, 2, 0.3, 82.5, 82, 210},
        {"square q4", ToneWave::Square, 4, 0.3, 83.5, -84, 44},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ToneValue(r.wave, r.quarter, r.x, r.a), r.value) << r.name;
        EXPECT_EQ(ToneByteValue(r.wave, r.quarter, r.x, r.a), r.byte) << r.name;
    }
}

TEST(FgToneValues, RoundingGuards)
{
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so RoundTone
    // must handle these before the cast.
    EXPECT_EQ(RoundTone(std::nan("")), 0);
    EXPECT_EQ(RoundTone(1e300), 2147483647);
    EXPECT_EQ(RoundTone(-1e300), -2147483647 - 1);
    EXPECT_EQ(RoundTone(-2.5), -2);
    // Low16 wraps instead of clamping: 40000 becomes -25536.
    EXPECT_EQ(Low16(40000), static_cast<std::int16_t>(40000 - 65536));
    EXPECT_EQ(Low8(-1), 255);
}

// The magnitude is divided by 256, dropping the fraction, and the quarter decides the sign: 256 in
// quarter 4 gives 128 - 1 = 127.
TEST(FgToneValues, CalibrationByte)
{
    EXPECT_EQ(TunToneByte(32767, 1), 255);
    EXPECT_EQ(TunToneByte(-32767, 3), 1);
    EXPECT_EQ(TunToneByte(255, 2), 128);
    EXPECT_EQ(TunToneByte(-255, 4), 128);
    EXPECT_EQ(TunToneByte(256, 4), 127);
}

}  // namespace
