// The trace renderer on synthetic buffers: rows and columns of known waves, the three trigger
// modes, strobe pictures built over several buffers, overlay sweeps, 8-bit traces.
#include "oscilloscope/osc_canvas.h"
#include "oscilloscope/osc_grid.h"
#include "oscilloscope/trace_render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace osc;

namespace {

const QRgb Trace = qRgb(255, 255, 0);

std::vector<std::uint8_t> pcm16(int n, const std::function<int(int)>& f)
{
    std::vector<std::uint8_t> b(n * 2);
    for (int k = 0; k < n; ++k) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(f(k)));
        b[2 * k] = v & 0xFF;
        b[2 * k + 1] = v >> 8;
    }
    return b;
}

std::vector<std::uint8_t> pcm8(int n, const std::function<int(int)>& f)
{
    std::vector<std::uint8_t> b(n);
    for (int k = 0; k < n; ++k)
        b[k] = static_cast<std::uint8_t>(f(k));
    return b;
}

TraceBuffer bufferOf(const std::vector<std::uint8_t>& b, int bits)
{
    TraceBuffer t{b.data(), static_cast<int>(b.size()), 0, 0};
    t.peakMax = bits == 8 ? 0 : -32768;
    t.peakMin = bits == 8 ? 255 : 32767;
    for (int i = 0; i + (bits == 8 ? 1 : 2) <= t.bytes; i += bits == 8 ? 1 : 2) {
        t.peakMax = std::max(t.peakMax, SampleAt(t, bits, i));
        t.peakMin = std::min(t.peakMin, SampleAt(t, bits, i));
    }
    return t;
}

QImage blackGrid(int w, int h)
{
    QImage g = NewPicture(w, h);
    g.fill(qRgb(0, 0, 0));
    return g;
}

std::set<int> litRows(const QImage& img, int x)
{
    std::set<int> rows;
    for (int y = 0; y < img.height(); ++y)
        if (img.pixel(x, y) == Trace)
            rows.insert(y);
    return rows;
}

bool columnLit(const QImage& img, int x) { return !litRows(img, x).empty(); }

// 16-bit square wave, period 40: samples 0..9 low, 10..29 high, 30..49 low, ...
int square16(int k) { return ((k + 10) % 40) < 20 ? -1000 : 1000; }

} // namespace

TEST(OscTrace, SquareWaveLandsOnItsRowsAndColumns)
{
    // Scale 25 puts +-1000 at 40 pixels from the middle row 50: high row 10, low row 90.
    const auto data = pcm16(2048, square16);
    const TraceBuffer b = bufferOf(data, 16);
    TraceSettings s;
    s.scale = 25;
    TraceState st;
    const QImage grid = blackGrid(200, 100);
    QImage frame;
    ASSERT_TRUE(RenderFrame(TraceRoutine::SampleLine, b, s, st, frame, grid));
    // Sync +: the trigger is sample 30, the first low one after the high run. The trace then
    // runs low over columns 0..19, rises at 19/20 and stays high over 20..39, one pixel per sample.
    EXPECT_EQ(litRows(frame, 0), std::set<int>({90}));
    EXPECT_EQ(litRows(frame, 10), std::set<int>({90}));
    EXPECT_EQ(litRows(frame, 30), std::set<int>({10}));
    EXPECT_EQ(litRows(frame, 45), std::set<int>({90}));
    // The edge from sample 49 (x 19) to sample 50 (x 20) is one vertical stroke over both columns.
    std::set<int> edge = litRows(frame, 19);
    const std::set<int> upper = litRows(frame, 20);
    edge.insert(upper.begin(), upper.end());
    EXPECT_EQ(edge.size(), 81u);
    EXPECT_EQ(*edge.begin(), 10);
    EXPECT_EQ(*edge.rbegin(), 90);
    // Sample mode stops at the right edge: columns 0..200 are the trace, nothing beyond.
    EXPECT_TRUE(columnLit(frame, 199));
}

TEST(OscTrace, StretchedSweepAndPoints)
{
    const auto data = pcm16(2048, square16);
    const TraceBuffer b = bufferOf(data, 16);
    TraceSettings s;
    s.scale = 25;
    s.sweepStep = 3; // three pixels per sample
    TraceState st;
    QImage frame;
    ASSERT_TRUE(RenderFrame(TraceRoutine::SamplePoints, b, s, st, frame, blackGrid(200, 100)));
    // Dots only: the trigger dot at 0, then samples 31.. at x = 3, 6, ...; the first high
    // sample (50) at x = 60.
    EXPECT_EQ(litRows(frame, 0), std::set<int>({90}));
    EXPECT_EQ(litRows(frame, 3), std::set<int>({90}));
    EXPECT_FALSE(columnLit(frame, 1));
    EXPECT_FALSE(columnLit(frame, 2));
    EXPECT_EQ(litRows(frame, 57), std::set<int>({90}));
    EXPECT_EQ(litRows(frame, 60), std::set<int>({10}));
}

TEST(OscTrace, TriggerModesStartWhereTheyShould)
{
    // Sawtooth -1000, -950, ..., 950 with period 40, started five samples in.
    auto ramp = [](int k) { return -1000 + 50 * ((k + 5) % 40); };
    const auto data = pcm16(2048, ramp);
    const TraceBuffer b = bufferOf(data, 16);
    struct Row {
        const char* name;
        SyncMode mode;
        int triggerSample; // first sample of the trace
        int value;
    };
    const Row rows[] = {
        {"plus: first sample below the band under the peak", SyncMode::Plus, 35, -1000},
        {"zero: first sample reaching zero from below", SyncMode::Zero, 15, 0},
        {"minus: first sample above the band over the trough", SyncMode::Minus, 36, -950},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TraceSettings s;
        s.scale = 25;
        s.sync = r.mode;
        TraceState st;
        QImage frame = blackGrid(200, 100);
        Canvas c(frame);
        c.SetPen(Trace, 1);
        int x = 0;
        const TriggerResult t = FindTrigger(b, s, st, c, 0, 50, true, x);
        c.Flush();
        EXPECT_EQ(t.state, TriggerState::Triggered);
        EXPECT_EQ(t.triggerOffset, 2 * r.triggerSample);
        EXPECT_EQ(t.offset, 2 * r.triggerSample + 2);
        EXPECT_EQ(litRows(frame, 0), std::set<int>({SampleRow(r.value, 50, s)}));
    }
}

TEST(OscTrace, NoTriggerRunsFreeFromTheFirstSample)
{
    const auto data = pcm16(2048, [](int k) { return 400; });
    const TraceBuffer b = bufferOf(data, 16);
    for (SyncMode m : {SyncMode::Plus, SyncMode::Zero, SyncMode::Minus}) {
        TraceSettings s;
        s.scale = 10;
        s.sync = m;
        TraceState st;
        QImage frame;
        ASSERT_TRUE(RenderFrame(TraceRoutine::SumLine, b, s, st, frame, blackGrid(100, 100)));
        // One sweep only, at row 50 - 40.
        EXPECT_EQ(litRows(frame, 0), std::set<int>({10}));
        EXPECT_EQ(litRows(frame, 99), std::set<int>({10}));
    }
}

TEST(OscTrace, OverlayDrawsEveryTriggeredSweepSampleModeOne)
{
    // Highs all 1000 (they arm sync +), lows sink period by period: each sweep of 40 pixels
    // shows its own low row.
    auto wave = [](int k) {
        const int period = k / 40, phase = k % 40;
        return phase < 20 ? 1000 : -100 - 60 * period;
    };
    const auto data = pcm16(2048, wave);
    const TraceBuffer b = bufferOf(data, 16);
    TraceSettings s;
    s.scale = 100;
    TraceState st;
    QImage sum, sample;
    ASSERT_TRUE(RenderFrame(TraceRoutine::SumLine, b, s, st, sum, blackGrid(30, 400)));
    ASSERT_TRUE(RenderFrame(TraceRoutine::SampleLine, b, s, st, sample, blackGrid(30, 400)));
    EXPECT_EQ(litRows(sample, 5).size(), 1u);
    EXPECT_GT(litRows(sum, 5).size(), 10u);
}

TEST(OscTrace, StrobePictureAccumulatesOverBuffers)
{
    // 250 columns at 22 samples per pixel need 5500 samples: three buffers of 2048.
    TraceSettings s;
    s.scale = 10;
    s.sweepNormal = false;
    s.sweepStep = 22;
    TraceState st;
    const QImage grid = blackGrid(250, 100);
    QImage frame;
    const int levels[] = {100, 200, 300};
    std::vector<std::vector<std::uint8_t>> bufs;
    for (int level : levels)
        bufs.push_back(pcm16(2048, [level](int) { return level; }));

    // Buffer 1 (free run): samples 22, 44, ..., 2046 make columns 1..93.
    EXPECT_FALSE(RenderFrame(TraceRoutine::StrobeLine, bufferOf(bufs[0], 16), s, st, frame, grid));
    EXPECT_EQ(st.strobeX, 93);
    EXPECT_EQ(st.strobeCarry, 42); // next sample is 2068: 20 samples into the next buffer, + 2
    EXPECT_TRUE(litRows(frame, 50).count(40));
    EXPECT_FALSE(columnLit(frame, 100));

    // Buffer 2 goes on from sample 20 and keeps what buffer 1 drew.
    EXPECT_FALSE(RenderFrame(TraceRoutine::StrobeLine, bufferOf(bufs[1], 16), s, st, frame, grid));
    EXPECT_EQ(st.strobeX, 186);
    EXPECT_TRUE(litRows(frame, 50).count(40));
    EXPECT_TRUE(litRows(frame, 150).count(30));
    EXPECT_FALSE(columnLit(frame, 200));

    // Buffer 3 finishes the picture.
    EXPECT_TRUE(RenderFrame(TraceRoutine::StrobeLine, bufferOf(bufs[2], 16), s, st, frame, grid));
    EXPECT_EQ(st.strobeX, 0);
    EXPECT_EQ(st.strobeCarry, 0);
    EXPECT_TRUE(litRows(frame, 50).count(40));
    EXPECT_TRUE(litRows(frame, 240).count(20));

    // The next buffer starts a new picture from the grid.
    EXPECT_FALSE(RenderFrame(TraceRoutine::StrobePoints, bufferOf(bufs[0], 16), s, st, frame, grid));
    EXPECT_FALSE(columnLit(frame, 150));
}

// A normal-sweep frame between two strobe frames drops the unfinished picture: the next strobe
// picture starts from the grid, not from the normal frame's trace.
TEST(OscTrace, NormalSweepDropsAnUnfinishedStrobePicture)
{
    TraceSettings strobe;
    strobe.scale = 10;
    strobe.sweepNormal = false;
    strobe.sweepStep = 22;
    TraceSettings normal = strobe;
    normal.sweepNormal = true;
    normal.sweepStep = 1;
    TraceState st;
    const QImage grid = blackGrid(250, 100);
    QImage frame;
    const auto low = pcm16(2048, [](int) { return 100; });  // row 40
    const auto high = pcm16(2048, [](int) { return 300; }); // row 20

    EXPECT_FALSE(RenderFrame(TraceRoutine::StrobeLine, bufferOf(low, 16), strobe, st, frame, grid));
    ASSERT_NE(st.strobeX, 0);
    EXPECT_TRUE(RenderFrame(TraceRoutine::SampleLine, bufferOf(high, 16), normal, st, frame, grid));
    EXPECT_EQ(st.strobeX, 0);
    EXPECT_EQ(st.strobeCarry, 0);
    EXPECT_TRUE(litRows(frame, 150).count(20));
    // A new strobe picture: columns 1..93 only, none of the normal frame's trace left.
    EXPECT_FALSE(RenderFrame(TraceRoutine::StrobeLine, bufferOf(high, 16), strobe, st, frame, grid));
    EXPECT_EQ(st.strobeX, 93);
    EXPECT_FALSE(columnLit(frame, 150));
}

TEST(OscTrace, EightBitSquareWave)
{
    // Bytes 88 and 168 are -40 and +40 around the midpoint 128; scale 256 gives 40 pixels.
    const auto data = pcm8(2048, [](int k) { return square16(k) > 0 ? 168 : 88; });
    const TraceBuffer b = bufferOf(data, 8);
    EXPECT_EQ(b.peakMax, 168);
    TraceSettings s;
    s.bits = 8;
    s.scale = 256;
    TraceState st;
    st.zeroLevel = 128;
    QImage frame;
    ASSERT_TRUE(RenderFrame(TraceRoutine::SampleLine, b, s, st, frame, blackGrid(200, 100)));
    EXPECT_EQ(litRows(frame, 10), std::set<int>({90}));
    EXPECT_EQ(litRows(frame, 30), std::set<int>({10}));
    // Inverted: mirrored about the middle row.
    s.invert = -1;
    ASSERT_TRUE(RenderFrame(TraceRoutine::SampleLine, b, s, st, frame, blackGrid(200, 100)));
    EXPECT_EQ(litRows(frame, 10), std::set<int>({10}));
    EXPECT_EQ(litRows(frame, 30), std::set<int>({90}));
}

TEST(OscTrace, AutomaticOffsetPutsTheMeanOnTheMiddleRow)
{
    struct Row {
        const char* name;
        int bits;
        int value;
        double scale;
        int zero;
    };
    const Row rows[] = {
        {"16 bit", 16, 500, 10, 50},
        {"8 bit", 8, 148, 256, 148},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto data = r.bits == 8 ? pcm8(1024, [&](int) { return r.value; })
                                      : pcm16(1024, [&](int) { return r.value; });
        const TraceBuffer b = bufferOf(data, r.bits);
        TraceSettings s;
        s.bits = r.bits;
        s.scale = r.scale;
        TraceState st;
        MeasureZeroAndSlope(b, s, st);
        EXPECT_EQ(st.zeroLevel, r.zero);
        for (int inv : {1, -1}) {
            s.invert = inv;
            QImage frame;
            ASSERT_TRUE(RenderFrame(TraceRoutine::SampleLine, b, s, st, frame, blackGrid(100, 200)));
            EXPECT_EQ(litRows(frame, 50), std::set<int>({100})) << "invert " << inv;
        }
    }
}

TEST(OscTrace, SlopeIsMeasuredAtTheMeanAfterALowerSample)
{
    // Triangle 0..+-: rises 10 units per sample through its mean 0; at scale 1 a rise of 10 pixels
    // per pixel of sweep, at three pixels per sample a third of that.
    auto tri = [](int k) {
        const int p = k % 40;
        return p < 20 ? -100 + 10 * p : 100 - 10 * (p - 20);
    };
    const auto data = pcm16(1024, tri);
    const TraceBuffer b = bufferOf(data, 16);
    TraceSettings s;
    TraceState st;
    MeasureZeroAndSlope(b, s, st);
    EXPECT_DOUBLE_EQ(st.slope, 10.0);
    s.sweepStep = 2;
    st = {};
    MeasureZeroAndSlope(b, s, st);
    EXPECT_DOUBLE_EQ(st.slope, 5.0);
}

TEST(OscTrace, StabilisationMovesTheStartRight)
{
    // With sync 0 the trigger sample is 0 on a rising edge; a sample of 30 at slope 10 would
    // start 3 pixels to the right.
    auto wave = [](int k) { return (k % 40) < 20 ? -1000 : 30; };
    const auto data = pcm16(2048, wave);
    const TraceBuffer b = bufferOf(data, 16);
    TraceSettings s;
    s.sync = SyncMode::Zero;
    s.stabilise = true;
    TraceState st;
    st.slope = 10;
    QImage frame = blackGrid(100, 100);
    Canvas c(frame);
    int x = 0;
    FindTrigger(b, s, st, c, 0, 50, false, x);
    EXPECT_EQ(x, 3);
    // Not in strobe.
    s.sweepNormal = false;
    x = 0;
    FindTrigger(b, s, st, c, 0, 50, false, x);
    EXPECT_EQ(x, 0);
}

TEST(OscTrace, ChoosesTheRoutineFromSweepAndMenu)
{
    EXPECT_EQ(ChooseRoutine(true, false, true), TraceRoutine::SumLine);
    EXPECT_EQ(ChooseRoutine(true, true, true), TraceRoutine::SumPoints);
    EXPECT_EQ(ChooseRoutine(true, false, false), TraceRoutine::SampleLine);
    EXPECT_EQ(ChooseRoutine(true, true, false), TraceRoutine::SamplePoints);
    EXPECT_EQ(ChooseRoutine(false, false, true), TraceRoutine::StrobeLine);
    EXPECT_EQ(ChooseRoutine(false, true, false), TraceRoutine::StrobePoints);
}

TEST(OscTrace, WildSamplesAtATinyScaleStayBounded)
{
    const auto data = pcm16(2048, [](int k) { return k % 2 ? 32767 : -32768; });
    TraceSettings s;
    s.scale = 1e-9;
    s.sync = SyncMode::Zero;
    TraceState st;
    QImage frame;
    EXPECT_TRUE(RenderFrame(TraceRoutine::SumLine, bufferOf(data, 16), s, st, frame, blackGrid(500, 240)));
}
