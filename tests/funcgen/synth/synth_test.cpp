// The function generator's synthesised stream, sample for sample, against the generator's
// formulas written out plainly here (independent of app/tonestep).
#include "funcgen/fg_synth.h"

#include "app/random.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using std::nearbyint;
constexpr double kPi2 = std::numbers::pi / 2;

// The generator's loop, per buffer, with its state kept across buffers.
struct Reference {
    int q = 1, k = 1;
    double carry = 0.0011, step = 0;
    int recW = -1;
    double recF = 0;

    std::vector<int> Buffer(int wave, double freq, double a, int bits, int n)
    {
        std::vector<int> out;
        if (wave == 4) {
            recW = 4;
            for (int i = 0; i < n; ++i) {
                int d = RandomU(5);
                if (bits == 16) {
                    int r = static_cast<std::int16_t>(nearbyint(a));
                    out.push_back(d == 0 ? r : d <= 2 ? RandomU(r + 1) : -RandomU(r + 1));
                } else {
                    int b = static_cast<std::uint8_t>(nearbyint(a));
                    out.push_back(d == 0 ? b : d <= 2 ? 128 + RandomU(b + 1) : 128 - RandomU(b + 1));
                }
            }
            return out;
        }
        double Q = 44100.0 / freq / 4.0;
        step = wave == 1 ? a / Q : kPi2 / Q;
        if (wave != recW || freq != recF) {
            q = 1;
            k = 1;
            carry = 0.0011;
            recW = wave;
            recF = freq;
        }
        int i = 0;
        while (i <= n - 1) {
            double x = k * step + carry;
            double limit = wave == 1 ? a : kPi2;
            if (x > limit) {
                q = q == 4 ? 1 : q + 1;
                k = 0;
                carry = x - limit;
                if (carry > step)
                    carry -= step;
                continue;
            }
            out.push_back(bits == 16 ? Sample16(wave, x, a) : Sample8(wave, x, a));
            ++k;
            ++i;
        }
        return out;
    }

    int Sample16(int w, double x, double a)
    {
        int v = 0;
        switch (w) {
        case 0: v = q == 1 ? nearbyint(std::sin(x) * a) : q == 2 ? nearbyint(std::cos(x) * a)
                  : q == 3 ? -nearbyint(std::sin(x) * a) : -nearbyint(std::cos(x) * a); break;
        case 1: v = q == 1 ? nearbyint(x) : q == 2 ? nearbyint(a - x) : q == 3 ? -nearbyint(x) : -nearbyint(a - x); break;
        case 2: v = q <= 2 ? nearbyint(a) : -nearbyint(a); break;
        case 3: {
            int r = static_cast<std::int16_t>(nearbyint(a));
            v = q <= 2 ? RandomU(r + 1) : -RandomU(r + 1);
        } break;
        }
        return static_cast<std::int16_t>(v);
    }

    int Sample8(int w, double x, double a)
    {
        int v = 0;
        switch (w) {
        case 0: v = q == 1 ? nearbyint(std::sin(x) * a + 128) : q == 2 ? nearbyint(std::cos(x) * a + 128)
                  : q == 3 ? nearbyint(128 - std::sin(x) * a) : nearbyint(128 - std::cos(x) * a); break;
        case 1: v = q == 1 ? nearbyint(x) + 128 : q == 2 ? nearbyint(a - x) + 128
                  : q == 3 ? 128 - nearbyint(x) : 128 - nearbyint(a - x); break;
        case 2: v = q <= 2 ? 128 + nearbyint(a) : 128 - nearbyint(a); break;
        case 3: {
            int b = static_cast<std::uint8_t>(nearbyint(a));
            v = q <= 2 ? 128 + RandomU(b + 1) : 128 - RandomU(b + 1);
        } break;
        }
        return static_cast<std::uint8_t>(v);
    }
};

// The shared values of one generator under test.
struct Gen {
    std::atomic<int> wave{0};
    std::atomic<double> freq{1000.0};
    std::atomic<double> amp{22100.0};
    FgSynth synth;

    std::vector<int> Buffer(int bits, int n)
    {
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(n) * bits / 8);
        synth.Fill({&wave, &freq, &amp, 44100.0}, raw.data(), n, bits);
        std::vector<int> out;
        for (int i = 0; i < n; ++i)
            out.push_back(bits == 16 ? static_cast<std::int16_t>(raw[2 * i] | raw[2 * i + 1] << 8) : raw[i]);
        return out;
    }
};

// On a mismatch the stream is left next to the test's output for a person to look at.
void DumpStream(const std::string& name, const std::vector<int>& got, int bits)
{
    QFile f(QString::fromStdString(name + ".raw"));
    if (!f.open(QIODevice::WriteOnly))
        return;
    for (int v : got) {
        if (bits == 16) {
            char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
            f.write(b, 2);
        } else {
            char b = static_cast<char>(v);
            f.write(&b, 1);
        }
    }
}

void ExpectSame(const std::vector<int>& got, const std::vector<int>& want, const std::string& name, int bits)
{
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) {
            DumpStream(name, got, bits);
            FAIL() << name << ": sample " << i << " is " << got[i] << ", expected " << want[i];
        }
    }
}

struct StreamCase {
    const char* name;
    int wave;
    int bits;
    double freq;
    double amp;
};

class FgSynthStream : public ::testing::TestWithParam<StreamCase> {};

// Three buffers of 1024 samples: at 10 Hz a quarter (1102.5 samples) spans a buffer boundary,
// at 18000 Hz (0.6125 samples a quarter) several quarters pass between samples.
TEST_P(FgSynthStream, MatchesFormulasAcrossBuffers)
{
    const StreamCase& c = GetParam();
    Gen g;
    g.wave = c.wave;
    g.freq = c.freq;
    g.amp = c.amp;
    Reference ref;
    for (int b = 0; b < 3; ++b) {
        RandomSeed(100 + b);
        auto got = g.Buffer(c.bits, 1024);
        RandomSeed(100 + b);
        auto want = ref.Buffer(c.wave, c.freq, c.amp, c.bits, 1024);
        ExpectSame(got, want, std::string(c.name) + " buffer " + std::to_string(b), c.bits);
    }
}

std::vector<StreamCase> StreamCases()
{
    static const char* waves[] = {"sine", "triangle", "square", "noiseF"};
    static std::vector<std::string> names;
    std::vector<StreamCase> cases;
    names.reserve(64);
    for (int w = 0; w < 4; ++w)
        for (int bits : {16, 8})
            for (double f : {1000.0, 10.0, 18000.0}) {
                names.push_back(std::string(waves[w]) + "_" + std::to_string(bits) + "bit_" +
                                std::to_string(static_cast<int>(f)) + "Hz");
                cases.push_back({names.back().c_str(), w, bits, f, bits == 16 ? 22100.0 : 86.0});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, FgSynthStream, ::testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FgSynth, FirstSampleAfterRestart)
{
    Gen g;
    auto s = g.Buffer(16, 4);
    const double step = kPi2 / (44100.0 / 1000 / 4);
    EXPECT_EQ(s[0], nearbyint(std::sin(step + 0.0011) * 22100));
    EXPECT_EQ(s[1], nearbyint(std::sin(2 * step + 0.0011) * 22100));
}

struct ChangeCase {
    const char* name;
    int wave2;
    double freq2;
    double amp2;
    bool restarts;
};

class FgSynthChange : public ::testing::TestWithParam<ChangeCase> {};

// A change of waveform or frequency restarts the wave at the next buffer; a change of
// amplitude alone continues it and takes effect at the very next sample.
TEST_P(FgSynthChange, RestartOrContinue)
{
    const ChangeCase& c = GetParam();
    Gen g;  // sine 1000 Hz, 22100
    Reference ref;
    ref.Buffer(0, 1000, 22100, 16, 1000);
    g.Buffer(16, 1000);
    g.wave = c.wave2;
    g.freq = c.freq2;
    g.amp = c.amp2;
    auto got = g.Buffer(16, 1000);
    ExpectSame(got, ref.Buffer(c.wave2, c.freq2, c.amp2, 16, 1000), c.name, 16);

    Reference fresh;
    auto restarted = fresh.Buffer(c.wave2, c.freq2, c.amp2, 16, 1000);
    EXPECT_EQ(got == restarted, c.restarts) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FgSynthChange,
    ::testing::Values(ChangeCase{"frequency", 0, 1200, 22100, true},
                      ChangeCase{"waveform", 2, 1000, 22100, true},
                      ChangeCase{"amplitude", 0, 1000, 11000, false},
                      ChangeCase{"nothing", 0, 1000, 22100, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FgSynth, AmplitudeChangeIsTheVeryNextSample)
{
    Gen g;
    Reference ref;
    auto a = g.Buffer(16, 500);
    ref.Buffer(0, 1000, 22100, 16, 500);
    g.amp = 11000;
    auto b = g.Buffer(16, 1);
    // Same phase as the continued wave, new amplitude.
    EXPECT_EQ(b[0], ref.Buffer(0, 1000, 11000, 16, 1)[0]);
}

TEST(FgSynth, TriangleWithLoweredAmplitude)
{
    // x near the old peak passes the new limit by more than a step: the carry loses a step.
    Gen g;
    g.wave = FgTriangle;
    g.amp = 20000;
    Reference ref;
    for (int n : {8, 1000}) {
        ExpectSame(g.Buffer(16, n), ref.Buffer(1, 1000, 20000, 16, n), "before", 16);
    }
    g.amp = 5000;
    auto got = g.Buffer(16, 2000);
    ExpectSame(got, ref.Buffer(1, 1000, 5000, 16, 2000), "lowered", 16);
    for (int v : got)
        EXPECT_LE(std::abs(v), 5000);
}

TEST(FgSynth, SilentTriangleFillsTheBuffer)
{
    Gen g;
    g.wave = FgTriangle;
    g.amp = 0;
    for (int v : g.Buffer(16, 300))
        EXPECT_EQ(v, 0);
    for (int v : g.Buffer(8, 300))
        EXPECT_EQ(v, 128);
}

TEST(FgSynth, WaveOutsideRangePlaysSine)
{
    for (int w : {7, 5, -1, -3}) {
        Gen g;
        g.wave = w;
        Reference ref;
        ExpectSame(g.Buffer(16, 500), ref.Buffer(0, 1000, 22100, 16, 500), "wave " + std::to_string(w), 16);
        EXPECT_EQ(g.wave.load(), 0) << w;
    }
}

TEST(FgSynth, EightBitNoise)
{
    RandomSeed(7);
    Gen g;
    g.wave = FgNoise;
    g.amp = 82;
    int at82 = 0, n = 0;
    for (int b = 0; b < 20; ++b)
        for (int v : g.Buffer(8, 6144)) {
            ++n;
            at82 += v == 82;
            ASSERT_GE(v, 128 - 82);
            ASSERT_LE(v, 128 + 82);
        }
    // One in five is the byte 82 itself; 128 - U(83) adds about 0.5 %.
    const double share = static_cast<double>(at82) / n;
    EXPECT_NEAR(share, 0.2 + 0.4 / 83, 0.01) << at82 << " of " << n;
}

TEST(FgSynth, NoiseLeavesTheWaveStateAndRestartsAfter)
{
    Gen g;
    g.Buffer(16, 700);
    g.wave = FgNoise;
    g.Buffer(16, 100);
    g.wave = FgSine;
    Reference fresh;
    ExpectSame(g.Buffer(16, 300), fresh.Buffer(0, 1000, 22100, 16, 300), "after noise", 16);
}

}  // namespace
