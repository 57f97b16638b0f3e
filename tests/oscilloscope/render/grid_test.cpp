// Screen grid geometry and picture, and the ms and V per division texts.
#include "oscilloscope/osc_canvas.h"
#include "oscilloscope/osc_grid.h"

#include <gtest/gtest.h>

using namespace osc;

// Checks the screen grid as numbers, as texts and as pixels. ComputeGridGeometry turns a size and
// line width into the centre, the division pitch and the line positions, and DrawGridPicture
// paints from that result and hands back the captions with their rows. The pitch links the parts:
// 254 pixels give 31 per division, and the same 31 goes into TimeScaleText for the caption.
TEST(OscGridGeometry, DesignSizeOfThePaintBox)
{
    const GridGeometry g = ComputeGridGeometry(254, 214, 1);
    EXPECT_EQ(g.cx, 127);
    EXPECT_EQ(g.cy, 107);
    EXPECT_EQ(g.px, 31);
    EXPECT_EQ(g.halfDivs, 4);
    EXPECT_EQ(g.tick, 7);
    EXPECT_TRUE(g.fullGrid);
    EXPECT_TRUE(g.ticks);
    // Rows above the axis down to the first at or above the top; below likewise.
    EXPECT_EQ(g.upper, (std::vector<int>{76, 45, 14, -17}));
    // 107 + 4 x 31 = 231 is past the 214 rows, as -17 is above them, so the outermost line on each
    // side falls outside the picture.
    EXPECT_EQ(g.lower, (std::vector<int>{138, 169, 200, 231}));
}

TEST(OscGridGeometry, WhatTheWidthAllows)
{
    struct Row {
        const char* name;
        int w, h, width;
        bool full, axes, ticks;
        int px;
    };
    // The pitch is an eighth of the width, cut to an integer and at least 1: 282 / 8 gives 35, and
    // 5 / 8 gives 1. A tick is a quarter of that, so px 16 gives 4 and passes the limit, while px
    // 15 gives 3 and does not.
    const Row rows[] = {
        {"width 4 full grid from cx 141", 282, 200, 4, true, false, false, 35},
        {"width 4 at cx 140 axes only", 280, 200, 4, false, true, false, 35},
        {"width 4 at cx 100 plain", 200, 200, 4, false, false, false, 25},
        {"ticks need tick > 3 at width 1", 128, 100, 1, true, false, true, 16},
        {"no ticks at px 15", 120, 100, 1, true, false, false, 15},
        {"narrower than 8 pixels", 5, 5, 1, false, false, false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const GridGeometry g = ComputeGridGeometry(r.w, r.h, r.width);
        EXPECT_EQ(g.fullGrid, r.full);
        EXPECT_EQ(g.axesOnly, r.axes);
        EXPECT_EQ(g.ticks, r.ticks);
        EXPECT_EQ(g.px, r.px);
    }
    // The last argument suppresses the full grid at a size that otherwise gets it.
    EXPECT_FALSE(ComputeGridGeometry(254, 214, 1, true).fullGrid);
}

TEST(OscScaleTexts, MsPerDivisionAndFrequency)
{
    struct Row {
        const char* name;
        int px;
        bool normal;
        int step;
        const char* text;
    };
    // A division lasts px / 44 ms, multiplied by the strobe step or divided by the stretch, and
    // the frequency is its reciprocal. Both are cut, not rounded, to five characters: 31 / 44 =
    // 0.7045 shows as 0,704, and 1419.35 as "1419,".
    const Row rows[] = {
        {"design size: cut keeps the trailing comma", 31, true, 1, "0,704 (1419,гц)"},
        {"strobe by 3", 31, false, 3, "2,113 (473,1гц strobed3)"},
        {"stretched by 2", 31, true, 2, "0,352 (2838,гц)"},
        {"500 wide window", 62, true, 1, "1,409 (709,6гц)"},
        {"one pixel per division", 1, true, 1, "0,022 (44000гц)"},
        {"strobe by 22", 62, false, 22, "31 (32,25гц strobed22)"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TimeScaleText(r.px, r.normal, r.step), QString::fromUtf8(r.text)) << r.name;
}

TEST(OscScaleTexts, VoltsPerDivision)
{
    // Without a calibration there is no voltage to show, whatever the position.
    EXPECT_EQ(VoltsScaleText(false, 5, false), "???");
    EXPECT_EQ(VoltsScaleText(true, 1, false), "10v");
    EXPECT_EQ(VoltsScaleText(true, 5, false), "500mv");
    EXPECT_EQ(VoltsScaleText(true, 10, false), "10mv");
    // The last flag makes each division ten times smaller, as 20 dB of gain does: 10v becomes 1v.
    EXPECT_EQ(VoltsScaleText(true, 1, true), "1v");
    EXPECT_EQ(VoltsScaleText(true, 10, true), "1mv");
}

TEST(OscGridPicture, LinesAxesTicksAndTexts)
{
    GridStyle style; // black window, blue grid, red axes and texts
    const GridGeometry g = ComputeGridGeometry(254, 214, 1);
    QImage pic;
    const ScaleTexts t = DrawGridPicture(pic, g, style, false, TimeScaleText(31, true, 1), "???");
    ASSERT_EQ(pic.size(), QSize(254, 214));
    const QRgb grid = TColorToRgb(style.gridColor), axes = TColorToRgb(style.axesColor);
    EXPECT_EQ(pic.pixel(127, 30), axes);       // vertical axis
    EXPECT_EQ(pic.pixel(127 + 31, 30), grid);  // grid lines either side
    // 93 is 3 x 31, the third line left of the axis.
    EXPECT_EQ(pic.pixel(127 - 93, 30), grid);
    EXPECT_EQ(pic.pixel(20, 107), axes);       // horizontal axis
    EXPECT_EQ(pic.pixel(20, 76), grid);
    EXPECT_EQ(pic.pixel(240, 200), grid);
    EXPECT_EQ(pic.pixel(127 + 7, 105), axes);  // a tick: 2 above to 2 below the axis
    EXPECT_EQ(pic.pixel(127 + 7, 109), axes);
    EXPECT_EQ(pic.pixel(127 + 7, 110), qRgb(0, 0, 0));
    // Two ticks of 7 above the centre, at the right end of the mark.
    EXPECT_EQ(pic.pixel(129, 107 - 14), axes); // a tick on the vertical axis
    EXPECT_EQ(t.time, QString::fromUtf8(" ms/дел - 0,704 (1419,гц)"));
    EXPECT_EQ(t.timeY, 214 - 16);
    EXPECT_EQ(t.volts, QString::fromUtf8(" V/дел - ???"));
    EXPECT_EQ(t.voltsY, 214 - 32);

    // While a run is on, the texts are left to the frames.
    QImage running;
    DrawGridPicture(running, g, style, true, "x", "y");
    // Caption pixels have the axes' colour, so they are counted on a row where the first picture
    // had its time text. Stopping at column 100 keeps the vertical axis at 127 out of the count.
    int red = 0;
    for (int x = 0; x < 100; ++x)
        red += running.pixel(x, t.timeY + 4) == axes;
    EXPECT_EQ(red, 0);

    style.hideText = true;
    // A row of -1 tells the caller that there is no caption to draw.
    const ScaleTexts hidden = DrawGridPicture(pic, g, style, false, "x", "y");
    EXPECT_EQ(hidden.timeY, -1);
    EXPECT_EQ(hidden.voltsY, -1);
    EXPECT_TRUE(hidden.time.isEmpty());
}

TEST(OscGridPicture, HiddenGridIsPlainBackground)
{
    GridStyle style;
    style.windowColor = 0x00FFFFFF;
    style.hideGrid = true;
    style.hideText = true;
    const GridGeometry g = ComputeGridGeometry(254, 214, 1, true);
    QImage pic;
    DrawGridPicture(pic, g, style, false, "", "");
    // The steps of 7 and 5 land on column 189 (127 + 2 x 31) and row 45 (107 - 2 x 31), where grid
    // lines would show if they were drawn.
    for (int x = 0; x < 254; x += 7)
        for (int y = 0; y < 214; y += 5)
            ASSERT_EQ(pic.pixel(x, y), qRgb(255, 255, 255));
}
