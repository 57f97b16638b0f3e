// The window's plain rules: sweep slider, caption, stored settings' ranges, reachable places.
#include "oscilloscope/osc_rules.h"

#include <gtest/gtest.h>

using namespace osc;

// Checks the window's rules as plain functions, without opening a window: each test walks a table
// that pairs inputs with the expected result. Slider positions become a sweep and then its two
// scales, capture options become a caption, stored settings are forced into range against a screen
// size, and a window rectangle is held against the screens present.
TEST(OscRules, SweepSliderGivesStepMsAndSamplesPerDivision)
{
    struct Row {
        int position;
        bool normal;
        // The step is the distance from 0 plus one: pixels per sample when normal is true, samples
        // per pixel when it is false. So 20 gives 21 and -21 gives 22.
        int step;
        double ms;      // per division of 31 pixels
        // A normal sweep divides the 31 pixels by the step, strobe multiplies them: 31 / 2 = 15.5
        // at position 1, 31 x 2 = 62 at -1. The ms column is this one divided by 44 samples per
        // ms.
        double samples; // per division of 31 pixels
    };
    const Row rows[] = {
        {20, true, 21, 31 / 44.0 / 21, 31 / 21.0},   // slider at the bottom: most stretched
        {1, true, 2, 31 / 44.0 / 2, 15.5},
        {0, true, 1, 31 / 44.0, 31},                 // one pixel per sample
        {-1, false, 2, 31 / 44.0 * 2, 62},           // strobe
        {-21, false, 22, 31 / 44.0 * 22, 31 * 22},   // slider at the top
        {25, true, 21, 31 / 44.0 / 21, 31 / 21.0},   // beyond the range: its ends
        {-1000, false, 22, 31 / 44.0 * 22, 31 * 22},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "position " << r.position);
        const Sweep s = SweepFromSlider(r.position);
        EXPECT_EQ(s, (Sweep{r.normal, r.step}));
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so the function may divide in
        // another order than the table.
        EXPECT_DOUBLE_EQ(MsPerDivision(31, s), r.ms);
        EXPECT_DOUBLE_EQ(SamplesPerDivision(31, s), r.samples);
    }
}

TEST(OscRules, Caption)
{
    struct Row {
        CaptionInput input;
        bool mic20db, eightBit, uncalibrated;
        const char* caption;
    };
    const Row rows[] = {
        {CaptionInput::Line, false, false, true, "Осцилограф [Лин. вх.  16x44100] не откалиброван"},
        {CaptionInput::Line, true, true, false, "Осцилограф [Лин. вх.  8x44100]"}, // the switch is the mic's
        {CaptionInput::Microphone, false, false, false, "Осцилограф [Микрофон  16x44100]"},
        {CaptionInput::Microphone, true, true, true, "Осцилограф [Микрофон +20db  8x44100] не откалиброван"},
        {CaptionInput::Wave, false, false, false, "Осцилограф [Wave вх.  16x44100]"},
    };
    // The comparison is exact, so the two spaces before the sample format count.
    for (const Row& r : rows)
        EXPECT_EQ(Caption(r.input, r.mic20db, r.eightBit, r.uncalibrated), QString::fromUtf8(r.caption));
}

TEST(OscRules, StoredSettingsAreBroughtIntoRange)
{
    struct Row {
        const char* name;
        StoredSettings read;
        QSize screen;
        StoredSettings used;
    };
    const StoredSettings defaults;
    // Input and expected value both start from the defaults and differ from them just in the
    // fields a row is about, so a side effect on another field shows as a mismatch.
    auto with = [&](auto change) {
        StoredSettings s = defaults;
        change(s);
        return s;
    };
    const QSize screen(1024, 768);
    // The minimum of 200 x 120 wins over the screen: on 150 x 100 a width of 500 still ends at
    // 200. QSize() is invalid and sets no upper limit, so 5000 stays. The style keeps its low four
    // bits rather than being clamped: -1 becomes 15, where a clamp to 0..15 would give 0.
    const Row rows[] = {
        {"defaults stay", defaults, screen, defaults},
        {"window larger than the screen",
         with([](StoredSettings& s) { s.width = 100000; s.height = 5000; }), screen,
         with([](StoredSettings& s) { s.width = 1024; s.height = 768; })},
        {"window too small", with([](StoredSettings& s) { s.width = -5; s.height = 3; }), screen,
         with([](StoredSettings& s) { s.width = 200; s.height = 120; })},
        {"screen smaller than the minimum", with([](StoredSettings& s) { s.width = 500; }), QSize(150, 100),
         with([](StoredSettings& s) { s.width = 200; s.height = 120; })},
        {"no screen: only the minimum", with([](StoredSettings& s) { s.width = 5000; s.height = 50; }), QSize(),
         with([](StoredSettings& s) { s.width = 5000; s.height = 120; })},
        {"line widths 1..4", with([](StoredSettings& s) { s.gridWidth = 9; s.lineWidth = -1; }), screen,
         with([](StoredSettings& s) { s.gridWidth = 4; s.lineWidth = 1; })},
        {"sync level 1..8, averaging 1..11",
         with([](StoredSettings& s) { s.syncLevel = 12; s.meanCount = 0; }), screen,
         with([](StoredSettings& s) { s.syncLevel = 8; s.meanCount = 1; })},
        {"sync level and averaging at their tops", with([](StoredSettings& s) { s.syncLevel = 8; s.meanCount = 11; }),
         screen, with([](StoredSettings& s) { s.syncLevel = 8; s.meanCount = 11; })},
        {"font size and style bits",
         with([](StoredSettings& s) { s.textSize = 0; s.textStyle = 0x7fffffff; }), screen,
         with([](StoredSettings& s) { s.textSize = 1; s.textStyle = 15; })},
        {"font size too large", with([](StoredSettings& s) { s.textSize = 5000; s.textStyle = -1; }), screen,
         with([](StoredSettings& s) { s.textSize = 200; s.textStyle = 15; })},
        {"buffer setting up to the slider's top", with([](StoredSettings& s) { s.bufOsc = 99; }), screen,
         with([](StoredSettings& s) { s.bufOsc = 43; })},
        {"buffer setting below zero", with([](StoredSettings& s) { s.bufOsc = -7; }), screen,
         with([](StoredSettings& s) { s.bufOsc = 0; })},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const StoredSettings got = ClampStored(r.read, r.screen);
        EXPECT_EQ(got.width, r.used.width);
        EXPECT_EQ(got.height, r.used.height);
        // The whole-struct comparison covers the fields beyond the size.
        EXPECT_EQ(got, r.used);
    }
}

TEST(OscRules, APlaceIsReachableWhenEnoughOfTheWindowIsOnAScreen)
{
    const QVector<QRect> one{QRect(0, 0, 1024, 738)};
    const QVector<QRect> two{QRect(0, 0, 1024, 738), QRect(1024, 0, 1280, 1000)};
    struct Row {
        const char* name;
        QRect window;
        QVector<QRect> screens;
        bool reachable;
    };
    // A left edge at -461 leaves 500 - 461 = 39 columns on the screen, one short of enough; a top
    // at 719 leaves 738 - 719 = 19 rows, also too few, while 700 leaves 38. A window smaller than
    // the grip passes when wholly inside, but an empty one is refused.
    const Row rows[] = {
        {"inside", QRect(60, 60, 500, 240), one, true},
        {"50 px left of the screen", QRect(-50, 60, 500, 240), one, true},
        {"hanging over the bottom", QRect(100, 700, 500, 240), one, true},
        {"only 39 px on the screen", QRect(-461, 60, 500, 240), one, false},
        {"just 40 px on the screen", QRect(-460, 60, 500, 240), one, true},
        {"only 19 px high on the screen", QRect(100, 719, 500, 240), one, false},
        {"far left", QRect(-70000, 90000, 500, 240), one, false},
        {"on the second screen", QRect(1500, 500, 500, 240), two, true},
        {"on a screen since removed", QRect(1500, 500, 500, 240), one, false},
        {"across both screens", QRect(800, 100, 500, 240), two, true},
        {"below both", QRect(100, 2000, 500, 240), two, false},
        {"no screens", QRect(60, 60, 500, 240), {}, false},
        {"a window smaller than the grip, wholly inside", QRect(10, 10, 30, 15), one, true},
        {"an empty window", QRect(10, 10, 0, 0), one, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(PlaceReachable(r.window, r.screens), r.reachable) << r.name;
}
