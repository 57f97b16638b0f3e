// The window's rules without the window: the typed-frequency filter and conversion, the
// auto-repeat bands.
#include "funcgen/fg_logic.h"

#include <gtest/gtest.h>

namespace {

// The first non-digit after a digit becomes the comma and later ones are dropped: "1a2b" gives
// "1,2". The flag reports a replaced character, so a comma typed as such leaves it false.
TEST(FgFreqText, Filter)
{
    struct Row {
        const char* in;
        const char* out;
        bool placed;
    } rows[] = {
        {"1000.5", "1000,5", true}, {"ab1", "1", false},   {"1a2b", "1,2", true},
        {"1000,5", "1000,5", false}, {",5", "5", false},   {"1,2,3", "1,23", false},
        {"abc", "", false},          {"12 кГц", "12,", true}, {"", "", false},
    };
    for (const Row& r : rows) {
        // Starting from the opposite value shows that the filter sets the flag on every row, even
        // for empty text.
        bool placed = !r.placed;
        EXPECT_EQ(FgFilterFreqText(QString::fromUtf8(r.in), &placed), QString::fromUtf8(r.out)) << r.in;
        EXPECT_EQ(placed, r.placed) << r.in;
    }
}

// A position counts half hertz, clamped to 20..36000: "1000" gives 2000, "7" gives 14 and is
// raised to 20. The fractions 3, 5 and 7 all land on the same half, 2001.
TEST(FgFreqText, TypedPosition)
{
    struct Row {
        const char* text;
        bool ok;
        int position;
    } rows[] = {
        {"1000,3", true, 2001}, {"1000,5", true, 2001}, {"1000,7", true, 2001}, {"1000", true, 2000},
        {"7", true, 20},        {"18001", true, 36000}, {"5000", true, 10000},   {"10,", true, 20},
        {"99999999999999999999999", true, 36000},       {"", false, -1},         {"abc", false, -1},
        {"1000.5", false, -1},  // the filter turns the point into a comma before Enter
    };
    for (const Row& r : rows) {
        // Rejected rows expect this -1 to be still there after the call.
        int p = -1;
        EXPECT_EQ(FgTypedPosition(QString::fromUtf8(r.text), p), r.ok) << r.text;
        EXPECT_EQ(p, r.position) << r.text;
    }
    // Beyond the range of a real number the text is no number at all.
    int p = -1;
    EXPECT_FALSE(FgTypedPosition(QString(400, u'9'), p));
}

TEST(FgRepeat, BandsAndIntervals)
{
    // Upper band edges are inclusive: 400 still steps by 10, 401 by 20. Outside 20..36000 the
    // frequency step is 0, while the level step stays nonzero.
    struct Row {
        int p, freq, level;
    } rows[] = {{20, 10, 10},       {400, 10, 10},      {401, 20, 20},      {2000, 20, 20},
                {2001, 60, 60},     {10000, 60, 60},    {10001, 100, 100},  {20000, 100, 100},
                {20001, 200, 200},  {36000, 200, 200},  {36001, 0, 500},    {65535, 0, 500},
                {0, 0, 10},         {19, 0, 10}};
    for (const Row& r : rows) {
        EXPECT_EQ(FgFreqStep(r.p), r.freq) << r.p;
        EXPECT_EQ(FgLevelStep(r.p, 65535), r.level) << r.p;
    }
    // With a maximum of 30 the step drops to 1; under 65535 the lowest band steps by 10.
    EXPECT_EQ(FgLevelStep(5, 30), 1);
    // Arguments 1 and 7 give 0; between them the interval shrinks from 250 to 10.
    EXPECT_EQ(FgRepeatInterval(1), 0);
    EXPECT_EQ(FgRepeatInterval(2), 250);
    EXPECT_EQ(FgRepeatInterval(4), 70);
    EXPECT_EQ(FgRepeatInterval(6), 10);
    EXPECT_EQ(FgRepeatInterval(7), 0);
}

TEST(FgRange, Table)
{
    // The same 36000 caps typed positions, that is 18000 Hz in half-hertz units.
    EXPECT_EQ(FgRangeOf(FgRangeMax).maxPosition, 36000);
    EXPECT_EQ(FgRangeOf(FgRangeMid).startPosition, 200);
    EXPECT_EQ(FgRangeOf(FgRangeMin).maxPosition, 360);
    EXPECT_EQ(QString::fromUtf8(FgRangeOf(FgRangeMid).caption), QString::fromUtf8("Св-ва сигнала  [10-1800гц]"));
}

}  // namespace
