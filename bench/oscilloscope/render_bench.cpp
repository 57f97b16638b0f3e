// One frame of 2048 samples (the default buffer) into a 500 x 240 picture, per display mode.
// The frame includes the grid copy and the read-out texts, as the drawing thread does it.
#include "oscilloscope/osc_grid.h"
#include "oscilloscope/trace_render.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace osc;

namespace {

struct Fixture {
    std::vector<std::uint8_t> data;
    TraceBuffer buffer;
    QImage grid;
    GridStyle style;
    ScaleTexts texts;

    Fixture()
    {
        // A 1 kHz sine at half scale with a little harmonic content, as the card gives it.
        data.resize(2048 * 2);
        for (int k = 0; k < 2048; ++k) {
            const double t = k / 44100.0;
            const auto v = static_cast<std::int16_t>(
                std::nearbyint(16000 * std::sin(2 * M_PI * 1000 * t) + 800 * std::sin(2 * M_PI * 3000 * t)));
            data[2 * k] = static_cast<std::uint16_t>(v) & 0xFF;
            data[2 * k + 1] = static_cast<std::uint16_t>(v) >> 8;
        }
        buffer = {data.data(), static_cast<int>(data.size()), 16800, -16800};
        const GridGeometry g = ComputeGridGeometry(500, 240, 1);
        texts = DrawGridPicture(grid, g, style, true, TimeScaleText(g.px, true, 1), "???");
    }
};

void frame(benchmark::State& state, TraceRoutine routine, int step)
{
    static Fixture f;
    TraceSettings s;
    s.scale = 16000.0 / 100; // the sine fills most of the height
    s.sweepNormal = routine != TraceRoutine::StrobeLine && routine != TraceRoutine::StrobePoints;
    s.sweepStep = step;
    TraceState st;
    QImage trace;
    for (auto _ : state) {
        const bool done = RenderFrame(routine, f.buffer, s, st, trace, f.grid);
        if (done)
            DrawReadouts(trace, QStringLiteral("???"), f.texts, f.style);
        benchmark::DoNotOptimize(trace.constBits());
    }
}

} // namespace

BENCHMARK_CAPTURE(frame, overlay_lines, TraceRoutine::SumLine, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, overlay_points, TraceRoutine::SumPoints, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, sample_lines, TraceRoutine::SampleLine, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, sample_points, TraceRoutine::SamplePoints, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, strobe_lines_x2, TraceRoutine::StrobeLine, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, strobe_points_x2, TraceRoutine::StrobePoints, 2)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv); // fonts for the read-out texts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
