#pragma once
// The quarter-period tone stepping shared by the function generator's playback thread, the
// programmable generator's synthesis and the calibration tone. A period is walked one quarter
// at a time: x = k * step + carry runs from near 0 up to the quarter's limit (pi/2 radians, or
// the amplitude for a triangle); when x passes the limit the next quarter begins with the
// overshoot as its carry. Each user keeps its own state (across buffers or per command) and
// only decides how x becomes a sample.
//
// Pure and allocation-free; the state is plain data owned by one thread at a time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

// The shapes walked by quarters (noise has no period and does not step).
enum class ToneWave : int { Sine = 0, Triangle = 1, Square = 2, NoiseTone = 3 };

// Carry at the start of a wave: the generators start at 0.0011, the calibration tone at
// 0.00011 radian, so neither first sample sits exactly on zero.
inline constexpr double kToneStartCarry = 0.0011;
inline constexpr double kTunStartCarry = 0.00011;
inline constexpr double kQuarterAngle = std::numbers::pi / 2.0;

// Round half to even into a plain integer. NaN gives 0 and values beyond the 32-bit range are
// clamped, so a broken amplitude can never make the conversion undefined.
std::int32_t RoundTone(double v);

// Quarter length in samples (a real number): rate / freq / 4.
double QuarterLength(double rate, double freq);
// Step per sample in radians (sine, square, noise + F) or in sample units (triangle with peak A).
double AngleStep(double quarterLength);
double TriangleStep(double amplitude, double quarterLength);

struct ToneStep {
    int quarter = 1;  // 1..4
    int k = 1;        // samples written in this quarter, plus one after a restart
    double carry = kToneStartCarry;

    void Restart(double startCarry = kToneStartCarry)
    {
        quarter = 1;
        k = 1;
        carry = startCarry;
    }

    // Limit of the current quarter for a wave: the peak for a triangle, else pi/2.
    static double Limit(ToneWave wave, double amplitude)
    {
        return wave == ToneWave::Triangle ? amplitude : kQuarterAngle;
    }

    // One step of the loop: true with x when the next sample lies in the current quarter (the
    // sample is counted); false when x passed the limit and the next quarter began instead.
    // The overshoot becomes the new carry, less one step if it exceeds a step (a triangle whose
    // peak was lowered mid-quarter can overshoot by more). Needs limit > 0.
    bool Step(double step, double limit, double& x)
    {
        x = k * step + carry;
        if (x > limit) {
            quarter = quarter == 4 ? 1 : quarter + 1;
            k = 0;
            carry = x - limit;
            if (carry > step)
                carry -= step;
            return false;
        }
        ++k;
        return true;
    }

    // Walks `count` samples. `amplitude()` is read once per loop step (the triangle's limit and
    // the sample value follow it at once); `put(i, quarter, x, A)` writes sample i. Several
    // quarters may pass between two samples when a quarter is shorter than one sample. A limit
    // of zero or less (a triangle of no amplitude) has no quarter to walk: the sample is then
    // emitted at x = 0 with A = 0 and the state stays, so a silent triangle cannot spin.
    template <class AmplitudeFn, class EmitFn>
    void Run(std::size_t count, ToneWave wave, double step, AmplitudeFn&& amplitude, EmitFn&& put)
    {
        std::size_t i = 0;
        while (i < count) {
            const double a = amplitude();
            const double limit = Limit(wave, a);
            if (!(limit > 0.0)) {
                put(i, quarter, 0.0, 0.0);
                ++i;
                continue;
            }
            double x;
            if (Step(step, limit, x)) {
                put(i, quarter, x, a);
                ++i;
            }
        }
    }
};

// +1 in the positive half of the period (quarters 1 and 2), -1 in the negative half.
inline int QuarterSign(int quarter) { return quarter <= 2 ? 1 : -1; }

// The generators' signed sample for x in a quarter (sine, triangle, square; noise + F takes
// its magnitude from the random generator and only QuarterSign from here).
//   sine:     R(sin x A), R(cos x A), -R(sin x A), -R(cos x A)
//   triangle: R(x), R(A - x), -R(x), -R(A - x)
//   square:   R(A), R(A), -R(A), -R(A)
std::int32_t ToneValue(ToneWave wave, int quarter, double x, double amplitude);

// The function generator's 8-bit byte (before taking its low 8 bits):
//   sine:     R(sin x A + 128), R(cos x A + 128), R(128 - sin x A), R(128 - cos x A)
//   triangle: R(x) + 128, R(A - x) + 128, 128 - R(x), 128 - R(A - x)
//   square:   128 + R(A), then 128 - R(A)
std::int32_t ToneByteValue(ToneWave wave, int quarter, double x, double amplitude);

// The calibration tone's byte for its 16-bit sample s: 128 + |s| div 256 in quarters 1 and 2,
// 128 - |s| div 256 in quarters 3 and 4.
std::uint8_t TunToneByte(std::int32_t s, int quarter);

// Sample forms: a 16-bit sample is the low 16 bits of the integer, an 8-bit one the low 8 bits.
inline std::int16_t Low16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
inline std::uint8_t Low8(std::int32_t v) { return static_cast<std::uint8_t>(v); }
