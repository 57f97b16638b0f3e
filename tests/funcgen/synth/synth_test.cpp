// The function generator's synthesised stream, sample for sample, against the generator's
// formulas written out plainly here (independent of app/tonestep).
#include "funcgen/fg_synth.h"

#include "app/random.h"
#include "platform/audio/wav_file.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// On a mismatch the stream is written as a WAV file into the test's folder (kept when a test
// fails) for a person to listen to or look at; returns its path for the failure message.
std::string DumpStream(const std::string& name, const std::vector<int>& got, int bits)
{
    std::string file = name;
    for (char& c : file)
        if (c == ' ' || c == '/')
            c = '_';
    const std::string path = (kvtest::testDir() / (file + ".wav")).string();
    kv::audio::WavAppender wav;
    if (!wav.Start(path, bits == 16 ? kv::audio::WavAppender::Kind::Pcm16 : kv::audio::WavAppender::Kind::Pcm8))
        return "(could not write " + path + ")";
    for (int v : got) {
        if (bits == 16) {
            const std::uint8_t b[2] = {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF)};
            wav.Append(b, 2);
        } else {
            const auto b = static_cast<std::uint8_t>(v);
            wav.Append(&b, 1);
        }
    }
    wav.Close();
    return path;
}

void ExpectSame(const std::vector<int>& got, const std::vector<int>& want, const std::string& name, int bits)
{
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) {
            FAIL() << name << ": sample " << i << " is " << got[i] << ", expected " << want[i]
                   << "; stream written to " << DumpStream(name, got, bits);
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

// One second of sound as the playback thread makes it (buffers of 1024 samples, the last one
// shorter), checked against values worked out by hand from the formulas, not against another
// copy of the loop: a few literal samples (the first four after the restart and four around
// the first quarter's end), the RMS and the number of zero crossings.
struct MeasuredCase {
    const char* name;
    int wave;
    int bits;
    double freq;
    double amp;
    std::array<int, 4> first;     // samples 0..3
    std::array<int, 4> atTen;     // samples 10..13
    double rms;                   // about the midpoint (0, or 128 for 8 bit)
    int crossings;                // sign changes about the midpoint in 44100 samples
};

// Sine 1000 Hz: Q = 44100 / 1000 / 4 = 11.025 samples, step = (pi/2) / Q = 0.1424758, the first
// x = step + 0.0011 = 0.1435758, sin x * 22100 = 3162.1 -> 3162; x of sample 10 is 1.5683, the
// peak 22100; then quarter 2 (cos) starts at the carry. 8 bit: sin x * 86 + 128 = 140.3 -> 140.
// Triangle: step = A / Q = 2004.535, the first x = 2004.536 -> 2005. 10 Hz: Q = 1102.5, the
// first x = 0.0025248, * 22100 = 55.8 -> 56. 18000 Hz: Q = 0.6125 and step = 2.5645 > pi/2: the
// first step already passes the quarter, so sample 0 lies in quarter 2 at x = 2.5656 - pi/2 =
// 0.9948, cos x * 22100 = 12036. RMS: A / sqrt 2 (sine), A / sqrt 3 (triangle), A (square).
const MeasuredCase kMeasured[] = {
    {"sine_16bit_1000Hz", FgSine, 16, 1000, 22100, {3162, 6236, 9183, 11945}, {22100, 21884, 21224, 20134}, 15627.1, 2000},
    {"triangle_16bit_1000Hz", FgTriangle, 16, 1000, 22100, {2005, 4009, 6014, 8018}, {22050, 20146, 18141, 16137}, 12759.4, 2000},
    {"square_16bit_1000Hz", FgSquare, 16, 1000, 22100, {22100, 22100, 22100, 22100}, {22100, 22100, 22100, 22100}, 22100.0, 2000},
    {"sine_8bit_1000Hz", FgSine, 8, 1000, 86, {140, 152, 164, 174}, {214, 213, 211, 206}, 60.8, 2000},
    {"triangle_8bit_1000Hz", FgTriangle, 8, 1000, 86, {136, 144, 151, 159}, {214, 206, 199, 191}, 49.7, 2000},
    {"square_8bit_1000Hz", FgSquare, 8, 1000, 86, {214, 214, 214, 214}, {214, 214, 214, 214}, 86.0, 2000},
    {"sine_16bit_10Hz", FgSine, 16, 10, 22100, {56, 87, 119, 150}, {371, 402, 434, 465}, 15627.1, 20},
    {"sine_16bit_18000Hz", FgSine, 16, 18000, 22100, {12036, -20199, 21821, -16376}, {1392, -13199, 20732, -21551}, 15627.1, 36000},
    {"triangle_16bit_440Hz", FgTriangle, 16, 440, 21200, {846, 1692, 2538, 3384}, {9307, 10153, 10999, 11845}, 12239.8, 880},
};

class FgSynthMeasured : public ::testing::TestWithParam<MeasuredCase> {};

TEST_P(FgSynthMeasured, LiteralSamplesRmsAndZeroCrossings)
{
    const MeasuredCase& c = GetParam();
    Gen g;
    g.wave = c.wave;
    g.freq = c.freq;
    g.amp = c.amp;
    std::vector<int> stream;
    while (stream.size() < 44100) {
        const int n = std::min<int>(1024, 44100 - static_cast<int>(stream.size()));
        const auto b = g.Buffer(c.bits, n);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    const int mid = c.bits == 16 ? 0 : 128;
    double sum = 0;
    int crossings = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        sum += double(stream[i] - mid) * (stream[i] - mid);
        if (i > 0 && (stream[i - 1] < mid) != (stream[i] < mid))
            ++crossings;
    }
    const double rms = std::sqrt(sum / stream.size());
    const std::array<int, 4> first{stream[0], stream[1], stream[2], stream[3]};
    const std::array<int, 4> atTen{stream[10], stream[11], stream[12], stream[13]};
    const bool ok = first == c.first && atTen == c.atTen && std::abs(rms - c.rms) < 0.1 && crossings == c.crossings;
    EXPECT_TRUE(ok) << c.name << ": samples 0..3 " << ::testing::PrintToString(first) << " (expected "
                    << ::testing::PrintToString(c.first) << "), 10..13 " << ::testing::PrintToString(atTen)
                    << " (expected " << ::testing::PrintToString(c.atTen) << "), RMS " << rms << " (expected "
                    << c.rms << "), zero crossings " << crossings << " (expected " << c.crossings << ")"
                    << (ok ? std::string() : "; stream written to " + DumpStream(c.name, stream, c.bits));
}

INSTANTIATE_TEST_SUITE_P(Table, FgSynthMeasured, ::testing::ValuesIn(kMeasured),
                         [](const auto& info) { return std::string(info.param.name); });

// Noise + F: random magnitudes whose sign follows the square wave. Magnitudes U(r + 1) are
// uniform in 0..r, so the RMS is sqrt(r (2r + 1) / 6), about r / sqrt 3; the sign changes
// twice a period (a drawn 0 in a negative half adds a crossing now and then).
TEST(FgSynth, NoiseToneRmsAndCrossings)
{
    RandomSeed(11);
    Gen g;
    g.wave = FgNoiseTone;
    std::vector<int> stream;
    for (int b = 0; b < 44100 / 441; ++b) {
        const auto part = g.Buffer(16, 441);
        stream.insert(stream.end(), part.begin(), part.end());
    }
    double sum = 0;
    int crossings = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        sum += double(stream[i]) * stream[i];
        crossings += i > 0 && (stream[i - 1] < 0) != (stream[i] < 0);
    }
    const double rms = std::sqrt(sum / stream.size());
    const double want = std::sqrt(22100.0 * (2 * 22100 + 1) / 6);
    const bool ok = std::abs(rms - want) < 0.01 * want && crossings >= 2000 && crossings <= 2010;
    EXPECT_TRUE(ok) << "RMS " << rms << " (expected " << want << "), zero crossings " << crossings
                    << (ok ? std::string() : "; stream written to " + DumpStream("noiseF_16bit_1000Hz", stream, 16));
}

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
