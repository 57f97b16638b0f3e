#include "calibration/tun_signal.h"

#include "platform/text/numtext.h"

#include <algorithm>
#include <cstdlib>

TunTone::TunTone()
    : angleStep_(AngleStep(QuarterLength(TunRate, TunFreq)))
{
    step_.Restart(kTunStartCarry);
}

double TunTone::ClampAmplitude(double a)
{
    // A raised amplitude with a positive correction can pass full scale; the tone clips there
    // rather than wrapping its samples. NaN (never set) plays silence.
    if (!(a > 0.0))
        return 0.0;
    return std::min(a, 32767.0);
}

int TunClampCorrection(double amplitude, int correction)
{
    const int amp = int(kv::roundHalfEven(TunTone::ClampAmplitude(amplitude)));
    return std::clamp(correction, -amp, 32767 - amp);
}

namespace {

template <class ValueFn>
TunFrame ComputeFrame(int samples, int window, int peakSpan, int height, int width, ValueFn&& value)
{
    TunFrame f;
    if (samples <= 0)
        return f;
    // A short buffer (512 samples against a 720-sample window) is drawn whole.
    const int w = std::min(window, samples);
    const int w0 = samples - w;
    const int span = std::min(peakSpan, w);
    // Extremes of each half of the peak span; the whole span's are theirs.
    int mx[2] = {-32768, -32768}, mn[2] = {32767, 32767};
    for (int i = w0; i < w0 + span; ++i) {
        const int v = value(i);
        const int h = (i - w0) * 2 < span ? 0 : 1;
        mx[h] = std::max(mx[h], v);
        mn[h] = std::min(mn[h], v);
    }
    const auto ampOf = [](int lo, int hi) { return std::max(1, std::abs(std::abs(lo) + hi) / 2); };
    const int lo = std::min(mn[0], mn[1]), hi = std::max(mx[0], mx[1]);
    int mid = (lo + hi) / 2;
    f.measuredAmp = ampOf(lo, hi);
    f.steadyAmp = span < 2 ? f.measuredAmp : std::min({f.measuredAmp, ampOf(mn[0], mx[0]), ampOf(mn[1], mx[1])});

    const int half = height / 2;
    const int divisor = std::max(1, half - 4); // the form keeps the box far higher than 10 px
    f.scale = std::max(1, static_cast<int>(kv::roundHalfEven(double(f.measuredAmp) / divisor)));
    mid /= f.scale;
    f.zeroY = half + mid;
    auto y = [&](int v) { return f.zeroY - v / f.scale; };

    int cursor = w0;
    bool below = false;
    for (int i = w0; i < samples; ++i) {
        const int v = value(i);
        if (v / f.scale < mid) {
            below = true;
        } else if (below) {
            f.triggered = true;
            f.ys.push_back(y(v));
            cursor = i + 1;
            break;
        }
    }
    if (!f.triggered)
        f.ys.push_back(y(value(w0))); // drawn from the window's first sample, which lands on x = 1 too

    // One pixel per sample; the buffer's last sample is never drawn.
    for (int x = 1; x <= width && cursor < samples - 1; ++x, ++cursor)
        f.ys.push_back(y(value(cursor)));
    return f;
}

} // namespace

TunFrame TunFrame16(const std::int16_t* buf, int samples, int height, int width)
{
    return ComputeFrame(samples, 720, 701, height, width, [buf](int i) { return int(buf[i]); });
}

TunFrame TunFrame8(const std::uint8_t* buf, int samples, int height, int width)
{
    return ComputeFrame(samples, 390, 351, height, width,
                        [buf](int i) { return (128 - int(buf[i])) * 256; });
}

QString TunAmpText(bool agcOn, const QString& arrows, int measuredAmp)
{
    if (agcOn)
        return QStringLiteral("АРУ-") + arrows + QStringLiteral("-[") + QString::number(measuredAmp)
            + u']';
    return QStringLiteral(" [") + QString::number(measuredAmp) + u']';
}
