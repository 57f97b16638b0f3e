// The calibration tone sample for sample, and the measurement of one trace frame.
#include "calibration/tun_signal.h"

#include "app/buffer_rule.h"
#include "calibration/tun_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Fill counts in samples, not bytes, and asks its callable for the amplitude. The tone is taken by
// reference because it keeps its phase: a second call on the same object goes on where the first
// stopped, while a new TunTone starts from the beginning.
std::vector<int16_t> Tone16(TunTone& tone, size_t n, double amp)
{
    std::vector<int16_t> v(n);
    tone.Fill(v.data(), n, 16, [amp] { return amp; });
    return v;
}

// Radians per sample of a 1000 Hz tone at 44100 Hz, about 0.1425. One period is 44.1 samples, so
// the sample pattern repeats only after 441 samples, or ten periods.
const double Step = 2 * std::numbers::pi * 1000.0 / 44100.0;

TEST(TunSignal, BufferSamplesFromSettings)
{
    // Zero and negative settings give 512 samples; the positive ones here give 1024 per unit, so 3
    // gives 3072.
    struct Case {
        int setting, samples;
    } cases[] = {{-3, 512}, {0, 512}, {1, 1024}, {2, 2048}, {3, 3072}, {16, 16384}};
    for (const Case& c : cases)
        EXPECT_EQ(kv::BufferSamples(c.setting), c.samples) << c.setting;
}

TEST(TunSignal, GeneratorCorrectionStaysWithinFullScale)
{
    // The allowed correction keeps amplitude plus correction within 0..32767. The amplitude is
    // rounded before the subtraction: 32700.5 becomes 32700 and leaves 67, 32701.5 becomes 32702
    // and leaves 65. Rounding the differences 66.5 and 65.5 instead would give 66 for both.
    struct Case {
        const char* name;
        double amplitude;
        int correction, allowed;
    } cases[] = {
        {"within range", 20000.0, 150, 150},
        {"negative within range", 20000.0, -200, -200},
        {"cut at full scale", 32700.0, 200, 67},
        {"full scale allows none up", 32767.0, 1, 0},
        {"full scale allows down", 32767.0, -200, -200},
        {"cut at zero", 100.0, -200, -100},
        {"silence allows none down", 0.0, -1, 0},
        {"rounded half to even, down", 32700.5, 200, 67},
        {"rounded half to even, up", 32701.5, 200, 65},
        {"above full scale counts as full scale", 40000.0, 0, 0},
        {"below zero counts as zero", -50.0, -10, 0},
        {"not a number counts as zero", std::nan(""), 30, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TunClampCorrection(c.amplitude, c.correction), c.allowed) << c.name;
}

TEST(TunSignal, ToneSamplesAtFullScale)
{
    TunTone tone;
    const auto s = Tone16(tone, 8, 32767.0);
    // The first sample is already one step into the sine, not zero: 32767 * sin(0.14248 + 0.00011)
    // is about 4656.
    EXPECT_EQ(s[0], 4656);
    EXPECT_EQ(s[1], 9215);
    EXPECT_EQ(s[2], 13586);
    // Two seconds against one continuous sine: the quarters join without a seam.
    TunTone t2;
    const auto l = Tone16(t2, 88200, 32767.0);
    int maxS = 0, minS = 0;
    for (size_t n = 0; n < l.size(); ++n) {
        // The reference needs the small phase offset: near a zero crossing 0.00011 rad is worth
        // about 3.6 counts, more than the tolerance of 1. n + 1 matches the tone's start one step
        // in.
        const double ref = 32767.0 * std::sin((n + 1) * Step + 0.00011);
        ASSERT_NEAR(l[n], ref, 1.0) << "sample " << n;
        maxS = std::max<int>(maxS, l[n]);
        minS = std::min<int>(minS, l[n]);
    }
    EXPECT_EQ(maxS, 32767);
    EXPECT_EQ(minS, -32767);
}

TEST(TunSignal, ToneIsContinuousAcrossBuffers)
{
    TunTone whole, parts;
    const auto a = Tone16(whole, 3072, 32767.0);
    std::vector<int16_t> b;
    // The lengths add up to the 3072 samples of the whole buffer. The single sample and the odd
    // remainder make buffers start at arbitrary points of a period.
    for (size_t len : {512u, 1024u, 1u, 1535u}) {
        const auto p = Tone16(parts, len, 32767.0);
        b.insert(b.end(), p.begin(), p.end());
    }
    EXPECT_EQ(a, b);
}

TEST(TunSignal, EightBitBytesFollowTheSixteenBitSamples)
{
    for (double amp : {32767.0, 1000.0, 255.0}) {
        SCOPED_TRACE(amp);
        // Two fresh tones, so that both formats start at the same phase and can be compared sample
        // by sample.
        TunTone t16, t8;
        const auto s = Tone16(t16, 4410, amp);
        std::vector<uint8_t> u(4410);
        t8.Fill(u.data(), u.size(), 8, [amp] { return amp; });
        int lo = 255, hi = 0;
        for (size_t n = 0; n < s.size(); ++n) {
            // Dividing the magnitude cuts toward zero on both sides of 128: 300 gives 129 and -300
            // gives 127. Full scale gives 127 steps, hence bytes 1 to 255, and an amplitude of 255
            // never leaves 128.
            const int m = std::abs(s[n]) / 256;
            ASSERT_EQ(u[n], s[n] >= 0 ? 128 + m : 128 - m) << n;
            lo = std::min<int>(lo, u[n]);
            hi = std::max<int>(hi, u[n]);
        }
        if (amp == 32767.0) {
            EXPECT_EQ(lo, 1);
            EXPECT_EQ(hi, 255);
        }
        if (amp == 255.0) {
            EXPECT_EQ(lo, 128);
            EXPECT_EQ(hi, 128);
        }
    }
}

TEST(TunSignal, AmplitudePlusCorrectionIsClamped)
{
    struct Case {
        const char* name;
        double amp;
        int peak;
    } cases[] = {{"above full scale", 32767.0 + 200, 32767}, {"below zero", -10.0, 0}, {"NaN", NAN, 0}};
    for (const Case& c : cases) {
        TunTone t;
        // 441 samples are ten whole periods, enough for one of them to fall close to the crest and
        // round to the full amplitude.
        const auto s = Tone16(t, 441, c.amp);
        int peak = 0;
        for (int16_t v : s)
            peak = std::max(peak, std::abs(int(v)));
        EXPECT_EQ(peak, c.peak) << c.name;
    }
}

TEST(TunSignal, FrameMeasurement)
{
    struct Case {
        const char* name;
        std::vector<int16_t> buf;
        int amp;
        // A trigger needs the signal to cross the middle, so a constant level has none, however
        // high it is.
        bool triggered;
    };
    TunTone tone;
    std::vector<Case> cases = {
        {"silence", std::vector<int16_t>(2048, 0), 1, false},
        {"constant +1000", std::vector<int16_t>(2048, 1000), 1000, false},
        {"full-scale tone", Tone16(tone, 2048, 32767.0), 32767, true},
        {"short buffer of 512", Tone16(tone, 512, 10000.0), 10000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TunFrame f = TunFrame16(c.buf.data(), int(c.buf.size()), 107, 256);
        EXPECT_NEAR(f.measuredAmp, c.amp, 1);
        EXPECT_EQ(f.triggered, c.triggered);
        // Without this an empty trace would pass the range checks below unexamined.
        ASSERT_FALSE(f.ys.empty());
        EXPECT_LE(f.ys.size(), 257u);
        for (int y : f.ys) {
            EXPECT_GE(y, 0);
            EXPECT_LT(y, 107);
        }
    }
}

TEST(TunSignal, FrameGeometryOfASine)
{
    TunTone tone;
    const auto buf = Tone16(tone, 2048, 10000.0);
    const TunFrame f = TunFrame16(buf.data(), 2048, 107, 256);
    EXPECT_EQ(f.scale, 204); // round(10000 / (53 - 4))
    EXPECT_EQ(f.zeroY, 53);
    int top = 107, bottom = 0;
    for (int y : f.ys) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    // y grows downward, so the crest is the smallest y. 10000 / 204 is 49 in whole pixels, which
    // puts the trace between rows 4 and 102.
    EXPECT_EQ(top, 53 - 10000 / 204);
    EXPECT_EQ(bottom, 53 + 10000 / 204);
    EXPECT_EQ(f.ys.size(), 257u);
    // The trigger is a rising crossing of the middle: the trace starts at the middle and rises.
    EXPECT_LE(std::abs(f.ys[0] - 53), 1);
    // Rising on the trace means a y that is smaller or equal.
    EXPECT_LE(f.ys[3], f.ys[0]);
}

// A level that changes inside the window (the signal cut or back within its last 16 ms) reads
// anywhere between the two levels; the half of the window that reads lower tells such a frame.
TEST(TunSignal, FrameOfAChangingLevelReadsLowerInOneHalf)
{
    constexpr int N = 2048, Window0 = N - 720; // the peak span: 701 samples from the window's start
    struct Case {
        const char* name;
        // Half-open range of samples set to zero; equal ends silence nothing. A half of the span
        // reads low when under about a quarter period (11 samples) of tone is left in it: a cut at
        // 360 leaves some ten samples in the second half, one at 690 leaves several periods.
        int cutFrom, cutUntil; // samples silenced
        bool steady;
    };
    const Case cases[] = {
        {"a steady tone", 0, 0, true},
        {"cut before the window", 0, Window0, true},
        {"cut after the peak span", Window0 + 701, N, true},
        {"cut late in the peak span: its half still holds whole periods", Window0 + 690, N, true},
        {"cut early in the span's second half", Window0 + 360, N, false},
        {"back within its first half", 0, Window0 + 340, false},
        {"back within its second half", 0, Window0 + 690, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TunTone tone;
        auto buf = Tone16(tone, N, 20000.0);
        std::fill(buf.begin() + c.cutFrom, buf.begin() + c.cutUntil, int16_t(0));
        const TunFrame f = TunFrame16(buf.data(), N, 107, 256);
        // The last argument is 1 for 16-bit frames and 256 for the 8-bit ones below, the spacing
        // of sample values in each format.
        EXPECT_EQ(TunReadingSteady(f.measuredAmp, f.steadyAmp, 1, 1), c.steady)
            << f.measuredAmp << " against " << f.steadyAmp;
        if (c.steady) {
            EXPECT_NEAR(f.steadyAmp, f.measuredAmp, 20000 * 0.002) << "within 0.02 dB";
        }
    }
    std::vector<uint8_t> u(1024);
    TunTone tone8;
    tone8.Fill(u.data(), u.size(), 8, [] { return 20000.0; });
    const TunFrame steady8 = TunFrame8(u.data(), 1024, 107, 256);
    EXPECT_TRUE(TunReadingSteady(steady8.measuredAmp, steady8.steadyAmp, 1, 256));
    // Silence in 8-bit samples is 128, not 0. The window starts at 1024 - 390 = 634, so the bytes
    // from 814 on are silenced.
    std::fill(u.begin() + 1024 - 390 + 180, u.end(), uint8_t(128)); // the span's second half silent
    const TunFrame cut8 = TunFrame8(u.data(), 1024, 107, 256);
    EXPECT_FALSE(TunReadingSteady(cut8.measuredAmp, cut8.steadyAmp, 1, 256));
}

TEST(TunSignal, EightBitFrame)
{
    // Bytes above 128 turn negative in the frame. A constant negative level has no positive peak,
    // so the reading stays at 1, whereas a constant +1000 reads 1000 in FrameMeasurement.
    std::vector<uint8_t> dc(1024, 200);
    EXPECT_EQ(TunFrame8(dc.data(), 1024, 107, 256).measuredAmp, 1); // (128-200)*256 everywhere

    TunTone tone;
    std::vector<uint8_t> u(1024);
    tone.Fill(u.data(), u.size(), 8, [] { return 32767.0; });
    const TunFrame f = TunFrame8(u.data(), 1024, 107, 256);
    // The low byte of the amplitude is lost in 8 bits: the peak is 127 steps of 256, or 32512, not
    // 32767.
    EXPECT_EQ(f.measuredAmp, 127 * 256);
    EXPECT_TRUE(f.triggered);
    // The window (390 bytes) ends at the buffer; its last byte is never drawn.
    EXPECT_LE(f.ys.size(), 390u);
}

TEST(TunSignal, AmpTexts)
{
    // With the flag set, a prefix, the given marker and a dash precede the bracketed number;
    // without it the number follows a single space.
    EXPECT_EQ(TunAmpText(true, QStringLiteral(">>"), 123), QStringLiteral("АРУ->>-[123]"));
    EXPECT_EQ(TunAmpText(false, QString(), 1), QStringLiteral(" [1]"));
}

} // namespace
