#pragma once
// The calibration rig's signal arithmetic, apart from threads and windows: the 1000 Hz tone
// written a buffer at a time, and the measurement and geometry of one trace frame. The rig
// threads (tun_rig.h) and the window call these; tests call them directly.
#include "app/tonestep.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr double TunRate = 44100.0;
inline constexpr double TunFreq = 1000.0;
inline constexpr int TunChannels = 1;

// The tone: one sine of continuous phase over any number of buffers, walked by quarters with
// the shared stepping, starting 0.00011 radian into the first quarter. The state belongs to the
// tone thread.
class TunTone {
public:
    TunTone();

    // Writes `samples` samples into `out` (2 bytes each for 16 bit, 1 byte for 8 bit).
    // amplitude() is read once per sample: the amplitude plus correction, clamped to 0..32767.
    template <class AmplitudeFn>
    void Fill(void* out, std::size_t samples, int bits, AmplitudeFn&& amplitude)
    {
        auto* p16 = static_cast<std::int16_t*>(out);
        auto* p8 = static_cast<std::uint8_t*>(out);
        step_.Run(samples, ToneWave::Sine, angleStep_,
                  [&] { return ClampAmplitude(amplitude()); },
                  [&](std::size_t i, int quarter, double x, double a) {
                      const std::int32_t s = ToneValue(ToneWave::Sine, quarter, x, a);
                      if (bits == 16)
                          p16[i] = Low16(s);
                      else
                          p8[i] = TunToneByte(s, quarter);
                  });
    }

    static double ClampAmplitude(double a);

private:
    ToneStep step_;
    double angleStep_;
};

// The generator correction (SEgen) allowed at a tone amplitude: the amplitude, rounded half to
// even, plus the correction stays within 0..32767; a correction beyond that is cut back to the
// limit. An amplitude outside 0..32767 (or not a number) counts as the nearest limit.
int TunClampCorrection(double amplitude, int correction);

// One frame of the calibration trace, computed from the handed buffer.
struct TunFrame {
    int measuredAmp = 1;   // TunMeasuredAmp: half the peak-to-peak value, at least 1
    // The same over each half of the peak span, the smaller of the two (at least 1): below
    // measuredAmp when the level changed inside the window (a dropout's edge, a cable moved).
    int steadyAmp = 1;
    int scale = 1;         // sample units per pixel
    int zeroY = 0;         // y of sample value 0
    // The trace: the first point is the pen's start at x = 0, then one point per sample.
    std::vector<int> ys;   // y of x = 0, 1, 2, ...
    bool triggered = false;
};

// A 16-bit frame: the window is the last 720 samples of the buffer (the whole buffer when it is
// shorter), peaks over its first 701 samples. `samples` is the buffer's sample count.
TunFrame TunFrame16(const std::int16_t* buf, int samples, int height, int width);
// An 8-bit frame: the last 390 bytes, peaks over the first 351; a byte u reads as
// (128 - u) x 256, so the 8-bit trace stands the other way up.
TunFrame TunFrame8(const std::uint8_t* buf, int samples, int height, int width);

// The measurement texts drawn on the trace.
// With the AGC on: "АРУ-" + arrows + "-[" + amp + "]", otherwise " [" + amp + "]".
QString TunAmpText(bool agcOn, const QString& arrows, int measuredAmp);
