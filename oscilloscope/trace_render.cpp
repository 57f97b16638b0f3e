/*
 * Draws buffers of samples as lines or dots on an image that starts as the grid. RenderFrame takes
 * its baseline from ZeroOffset, lets FindTrigger place the pen, then walks the samples with
 * SampleRow giving each row. The zero level and slope in TraceState come from MeasureZeroAndSlope,
 * so that has to run first for them to fit the buffer. A strobe picture can span several calls,
 * which hand its position on in the same state.
 */
#include "oscilloscope/trace_render.h"

#include "oscilloscope/osc_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace osc {

namespace {

int roundToInt(double v)
{
    // Far outside any screen, but still an int: a tiny scale must not overflow.
    v = std::nearbyint(v);
    // Negated so that NaN, which fails this comparison, also lands here and never reaches the
    // cast.
    if (!(v > -1e7))
        return -10000000;
    if (v > 1e7)
        return 10000000;
    return static_cast<int>(v);
}

bool arming(int v, const TraceBuffer& b, const TraceSettings& s, const TraceState& st)
{
    // With syncLevel 50 the band is 5 units deep in 8 bit and 50 in 16 bit: an 8-bit peakMax of
    // 200 arms Plus from 196 up.
    const int level = s.bits == 8 ? s.syncLevel / 10 : s.syncLevel;
    switch (s.sync) {
    case SyncMode::Plus:
        return v > b.peakMax - level;
    case SyncMode::Zero:
        return (s.bits == 8 ? v : roundToInt(v / s.scale)) < st.zeroLevel;
    case SyncMode::Minus:
        return v < b.peakMin + level;
    }
    return false;
}

void dot(Canvas& c, int x, int y)
{
    c.MoveTo(x, y);
    c.LineTo(x + 1, y);
}

} // namespace

TraceRoutine ChooseRoutine(bool sweepNormal, bool points, bool overlay)
{
    if (!sweepNormal)
        return points ? TraceRoutine::StrobePoints : TraceRoutine::StrobeLine;
    if (overlay)
        return points ? TraceRoutine::SumPoints : TraceRoutine::SumLine;
    return points ? TraceRoutine::SamplePoints : TraceRoutine::SampleLine;
}

int SampleAt(const TraceBuffer& b, int bits, int offset)
{
    if (bits == 8)
        return b.data[offset];
    // The cast restores the sign: bytes FF FF join to 65535 and become -1. Two bytes must remain
    // at offset.
    return static_cast<std::int16_t>(b.data[offset] | (b.data[offset + 1] << 8));
}

int SampleRow(int v, int y0, const TraceSettings& s)
{
    if (s.bits == 8)
        return y0 + roundToInt(((128 - v) * 256) / s.scale) * s.invert;
    return y0 - roundToInt(v / s.scale) * s.invert;
}

int ZeroOffset(const TraceState& st, const TraceSettings& s)
{
    // An 8-bit zero level of 130 at scale 64 gives 2 * 256 / 64 = 8 rows down, which SampleRow
    // takes back for a sample of 130.
    const int z = s.bits == 8 ? roundToInt(((st.zeroLevel - 128) * 256) / s.scale) : st.zeroLevel;
    return z * s.invert;
}

void MeasureZeroAndSlope(const TraceBuffer& b, const TraceSettings& s, TraceState& st)
{
    const int bps = BytesPerSample(s.bits);
    const int n = std::min(500, b.bytes / bps);
    if (n <= 0)
        return;
    long long sum = 0;
    int k = 1, count = -1, avg = 0, last = 0;
    for (int j = 1; j <= n; ++j) {
        const int v = SampleAt(b, s.bits, (j - 1) * bps);
        const int d = s.bits == 8 ? v : roundToInt(v / s.scale);
        sum += d;
        if (j == 20 * k) {
            avg = roundToInt(static_cast<double>(sum) / j);
            ++k;
        }
        if (k > 1) {
            // Once a mean exists, a sample off it restarts the distance count, so a slope arises
            // only when the signal comes back to the mean from below: from -6 to 0 with sweepStep
            // 2 gives 6 / 2 = 3. Without such a rise the old slope stays.
            if (d != avg) {
                last = d;
                count = 0;
            }
            if (count != -1) {
                if (d - last > 0)
                    st.slope = static_cast<double>(d - last) / count;
                count += s.sweepStep;
            }
        }
    }
    st.zeroLevel = roundToInt(static_cast<double>(sum) / n);
}

TriggerResult FindTrigger(const TraceBuffer& b, const TraceSettings& s, TraceState& st,
                          Canvas& c, int start, int y0, bool drawFirst, int& x)
{
    const int bps = BytesPerSample(s.bits);
    const int lastOffset = b.bytes - bps;
    TriggerState state = TriggerState::Disarmed;
    for (int i = start; i <= lastOffset; i += bps) {
        const int v = SampleAt(b, s.bits, i);
        // Plus with peakMax 1000 and level 10 passes over 985, arms at 995 and triggers at 980; a
        // search that starts outside the band must enter it first.
        if (arming(v, b, s, st)) {
            state = TriggerState::Armed;
            continue;
        }
        if (state != TriggerState::Armed)
            continue;
        // The first sample outside the arming band after it held: the trigger.
        if (s.stabilise && st.slope != 0.0 && s.sweepNormal) {
            // A value just above the zero level sets the reference and starts at column 0; others
            // shift against it. With zero level 128 and slope 2, 132 stores 66, then 140 gives 70
            // - 66 = 4.
            if (s.bits == 8) {
                x = roundToInt(v / st.slope);
                if (st.zeroLevel + 2 <= v && v < st.zeroLevel + 7)
                    st.stabilisationRef = x;
                x -= st.stabilisationRef;
            } else {
                x = roundToInt(std::fabs(v / s.scale) / st.slope);
            }
        }
        const int y = SampleRow(v, y0, s);
        c.MoveTo(x, y);
        if (drawFirst)
            c.LineTo(x + 1, y);
        return {i + bps, TriggerState::Triggered, i};
    }
    // Free run returns start unchanged, which RenderFrame's overlay loop takes as the sign to
    // stop.
    const int y = start <= lastOffset ? SampleRow(SampleAt(b, s.bits, start), y0, s) : y0;
    c.MoveTo(0, y);
    if (drawFirst)
        c.LineTo(1, y);
    return {start, TriggerState::FreeRun, -1};
}

bool RenderFrame(TraceRoutine routine, const TraceBuffer& b, const TraceSettings& s,
                 TraceState& st, QImage& trace, const QImage& grid)
{
    const bool strobe = routine == TraceRoutine::StrobeLine || routine == TraceRoutine::StrobePoints;
    const bool points = routine == TraceRoutine::SumPoints || routine == TraceRoutine::SamplePoints ||
                        routine == TraceRoutine::StrobePoints;
    const bool overlay = routine == TraceRoutine::SumLine || routine == TraceRoutine::SumPoints;

    // Frame preparation: a strobe picture in progress keeps what is drawn so far, unless the
    // screen changed size meanwhile (then the picture starts again).
    const bool continuing = strobe && st.strobeX != 0 && trace.size() == grid.size();
    if (!continuing) {
        // Reuse the frame's pixels when the size holds: one block copy per frame.
        if (trace.size() == grid.size() && trace.format() == grid.format() && !trace.isNull()) {
            // bits() detaches first if the pixels are shared, so another holder of the image keeps
            // its picture.
            std::memcpy(trace.bits(), grid.constBits(), static_cast<size_t>(grid.sizeInBytes()));
        } else {
            trace = grid.copy();
        }
        // A new frame drops an unfinished strobe picture (also when the sweep left strobe
        // meanwhile), so that a later strobe picture starts from the grid.
        st.strobeX = 0;
        st.strobeCarry = 0;
    }
    const int w = grid.width();
    const int mid = grid.height() / 2;
    const int y0 = mid + ZeroOffset(st, s);
    const int bps = BytesPerSample(s.bits);
    // A step of 0 would hold the normal sweep in one column and strobe on one sample.
    const int step = std::max(1, s.sweepStep);
    if (!b.data || b.bytes < bps)
        return !strobe;

    Canvas c(trace);
    c.SetPen(s.traceColor, s.traceWidth);

    if (!strobe) {
        int x = 0;
        int i = FindTrigger(b, s, st, c, 0, y0, points, x).offset;
        const int end = b.bytes - bps; // the last sample is not drawn
        while (i < end) {
            const bool edge = points ? x > w : x + step > w;
            if (!edge) {
                const int y = SampleRow(SampleAt(b, s.bits, i), y0, s);
                x += step;
                if (points)
                    dot(c, x, y);
                else
                    c.LineTo(x, y);
                i += bps;
                continue;
            }
            if (!overlay)
                break;
            // Overlay: every further triggered sweep of the buffer is drawn over the others.
            x = 0;
            const int j = FindTrigger(b, s, st, c, i, y0, points, x).offset;
            if (j <= i)
                break;
            i = j;
        }
        return true;
    }

    int x;
    int i;
    if (st.strobeX == 0) {
        x = 0;
        const TriggerResult t = FindTrigger(b, s, st, c, 0, y0, points, x);
        i = t.state == TriggerState::Triggered ? t.triggerOffset : 0;
        i += step * bps;
    } else {
        x = st.strobeX;
        i = std::max(0, st.strobeCarry - 2);
        c.MoveTo(st.strobePen.x(), st.strobePen.y());
    }
    bool complete = false;
    while (i < b.bytes) {
        x += 1;
        if (x > w) {
            complete = true;
            break;
        }
        const int y = SampleRow(SampleAt(b, s.bits, i), y0, s);
        if (points)
            dot(c, x, y);
        else
            c.LineTo(x, y);
        i += step * bps;
    }
    if (complete) {
        st.strobeX = 0;
        st.strobeCarry = 0;
        return true;
    }
    // 1000 bytes in 16 bit with step 3 may end at i = 1002, so the carry is 4 and the next buffer
    // starts at byte 2, which keeps the spacing even.
    st.strobeCarry = i - (b.bytes - 2);
    st.strobeX = x;
    // The next call makes a new Canvas, so the pen is restored from here; it also needs the same
    // trace image to go on drawing.
    st.strobePen = c.PenPos();
    return false;
}

} // namespace osc
