/*
 * Turns a position within a quarter period into a signed sample or a byte value, and works out how
 * far that position moves per sample. The quarter length comes first, the step is derived from it,
 * and each x reached with that step is then converted here. Nothing is kept between calls.
 */
#include "app/tonestep.h"

#include <cstdlib>

std::int32_t RoundTone(double v)
{
    // NaN has to go first: it fails both range comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(v))
        return 0;
    const double r = std::nearbyint(v);  // half to even under the default rounding mode
    if (r >= 2147483647.0)
        return 2147483647;
    if (r <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<std::int32_t>(r);
}

// At 44100 samples per second, 1000 Hz gives 11.025 samples a quarter, from which AngleStep makes
// about 0.1425 radian.
double QuarterLength(double rate, double freq) { return rate / freq / 4.0; }

double AngleStep(double quarterLength) { return kQuarterAngle / quarterLength; }

double TriangleStep(double amplitude, double quarterLength) { return amplitude / quarterLength; }

std::int32_t ToneValue(ToneWave wave, int quarter, double x, double a)
{
    const int sign = QuarterSign(quarter);
    const bool rising = quarter == 1 || quarter == 3;
    switch (wave) {
    case ToneWave::Sine:
        return sign * RoundTone((rising ? std::sin(x) : std::cos(x)) * a);
    case ToneWave::Triangle:
        return sign * RoundTone(rising ? x : a - x);
    case ToneWave::Square:
    case ToneWave::NoiseTone:
        return sign * RoundTone(a);
    }
    return 0;
}

std::int32_t ToneByteValue(ToneWave wave, int quarter, double x, double a)
{
    const bool rising = quarter == 1 || quarter == 3;
    const bool positive = quarter <= 2;
    switch (wave) {
    case ToneWave::Sine: {
        // Rounded after the offset, as the generator always did: R(v + 128) can differ from
        // R(v) + 128 by one where v + 128 is not exact.
        const double v = (rising ? std::sin(x) : std::cos(x)) * a;
        return positive ? RoundTone(v + 128.0) : RoundTone(128.0 - v);
    }
    case ToneWave::Triangle: {
        const std::int32_t v = RoundTone(rising ? x : a - x);
        return positive ? v + 128 : 128 - v;
    }
    case ToneWave::Square:
    case ToneWave::NoiseTone: {
        const std::int32_t v = RoundTone(a);
        return positive ? 128 + v : 128 - v;
    }
    }
    return 128;
}

std::uint8_t TunToneByte(std::int32_t s, int quarter)
{
    // Widened first, since the magnitude of -2147483648 does not fit 32 bits. The sign of s is
    // dropped and the quarter picks the side: -32767 gives m = 127, so byte 1 in quarter 3.
    const std::int32_t m = static_cast<std::int32_t>(std::llabs(static_cast<long long>(s)) / 256);
    return Low8(quarter <= 2 ? 128 + m : 128 - m);
}
