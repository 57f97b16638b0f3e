#pragma once
// The trace renderer: one captured buffer into one frame over a copy of the grid picture.
// Plain values in, pixels out; no window and no thread. The drawing thread measures the zero
// level and slope on its own thread and runs RenderFrame on the main thread (the picture and
// the settings it reads are main-thread values).
//
// Positions in a buffer are byte offsets; a sample is 2 bytes (16 bit, signed little-endian) or
// 1 byte (8 bit, unsigned, 128 = zero). Rounding is half to even throughout.
#include <QImage>
#include <QPoint>
#include <QRgb>

#include <cstdint>

namespace osc {

// The synchronisation menu (TFosc.SyncMode): 0 "синхронизация +", 1 "0", 2 "-".
enum class SyncMode : int { Plus = 0, Zero = 1, Minus = 2 };

// Where a trigger search ended.
enum class TriggerState {
    Disarmed,  // searching: the arming condition has not held yet
    Armed,     // the arming condition held; the next sample outside it is the trigger
    Triggered, // found: the trace starts at the trigger sample
    FreeRun,   // no trigger in the rest of the buffer: drawn from the start sample
};

// One routine per frame, chosen from the sweep and the menu.
enum class TraceRoutine { SumLine, SumPoints, SampleLine, SamplePoints, StrobeLine, StrobePoints };

// sweepNormal: normal or stretched sweep (false: strobe); points: "график точки";
// overlay: "наложение сигнала" checked and "min загрузка процессора" not.
TraceRoutine ChooseRoutine(bool sweepNormal, bool points, bool overlay);

// What one frame reads. Written on the main thread only.
struct TraceSettings {
    int bits = 16;              // 16 or 8
    double scale = 1.0;         // 16-bit sample units per screen pixel (OscScale)
    int invert = 1;             // +1, or -1 for "инвертировать сигнал" (OscInvert)
    SyncMode sync = SyncMode::Plus;
    int syncLevel = 10;         // chosen level x 10 (OscSyncLevel)
    bool sweepNormal = true;    // OscSweepNormal
    int sweepStep = 1;          // pixels per sample (normal), samples per pixel (strobe)
    bool stabilise = false;     // "стабилизация сигнала" checked
    QRgb traceColor = qRgb(255, 255, 0);
    int traceWidth = 1;
};

// The handed buffer and the peaks the capture thread measured on it.
struct TraceBuffer {
    const std::uint8_t* data = nullptr;
    int bytes = 0;
    int peakMax = 0; // raw sample units
    int peakMin = 0;
};

// State of the drawing thread that survives from frame to frame.
struct TraceState {
    int zeroLevel = 0;        // 16 bit: pixels; 8 bit: raw byte (128 = no offset)
    double slope = 0.0;       // pixels of rise per pixel of sweep near the zero level
    int strobeX = 0;          // x reached by an unfinished strobe picture; 0 = new picture
    int strobeCarry = 0;      // byte overshoot past the previous buffer, plus 2
    int stabilisationRef = 0; // 8-bit stabilisation reference x
    QPoint strobePen;         // where the pen stood when the previous buffer ran out
};

inline int BytesPerSample(int bits) { return bits == 8 ? 1 : 2; }
int SampleAt(const TraceBuffer& b, int bits, int offset);

// Zero level and slope over the first 500 samples (drawing thread).
void MeasureZeroAndSlope(const TraceBuffer& b, const TraceSettings& s, TraceState& st);

// The baseline offset Z in pixels; mirrored with the inversion, so that the mean measured by
// the automatic offset lies on the middle row either way.
int ZeroOffset(const TraceState& st, const TraceSettings& s);

// The screen row of sample value v over baseline y0.
int SampleRow(int v, int y0, const TraceSettings& s);

class Canvas;

struct TriggerResult {
    int offset = 0;     // offset of the sample after the trigger, or start when none
    TriggerState state = TriggerState::FreeRun;
    int triggerOffset = -1; // the trigger sample itself
};

// Searches from start; puts the pen at the trace's first point (with a dot when drawFirst).
// x: unchanged unless stabilisation moves the start to the right.
TriggerResult FindTrigger(const TraceBuffer& b, const TraceSettings& s, TraceState& st,
                          Canvas& c, int start, int y0, bool drawFirst, int& x);

// Draws one frame onto trace, starting from a copy of grid unless a strobe picture is in
// progress. Returns true when the picture is finished and goes to the screen (always for the
// normal sweep; for strobe only when the picture reached the right edge).
bool RenderFrame(TraceRoutine routine, const TraceBuffer& b, const TraceSettings& s,
                 TraceState& st, QImage& trace, const QImage& grid);

} // namespace osc
