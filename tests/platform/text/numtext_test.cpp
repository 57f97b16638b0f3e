/*
 * Checks number and text conversion that uses a decimal comma and does not follow the C++ notation
 * in detail. Floats are written with at most 15 significant digits, so reading back is close but
 * not exact. The parsers report failure through a flag together with the value 0, and their
 * OrThrow forms raise kv::ConvertError instead.
 */
#include "platform/text/numtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(NumText, RoundsHalfToEven)
{
    // A tie goes to the even neighbour, so 1.5 and 2.5 both give 2, while 2.4 and 2.6 simply go to
    // the nearest integer.
    const double rows[][2] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, -0}, {-1.5, -2}, {2.4, 2}, {2.6, 3}};
    for (const auto& r : rows)
        EXPECT_EQ(kv::roundHalfEven(r[0]), r[1]) << r[0];
}

TEST(NumText, GeneralFloatText)
{
    struct Row { double x; const char* text; };
    // Plain notation runs from 0,0001 to below 1E15 and the exponent form takes over outside it.
    // The choice follows rounding: 9.999999999999999e14 has 16 digits, rounds to 15 as 1E15 and is
    // written that way.
    const Row rows[] = {
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {-775, "-775"},
        {12.5, "12,5"},
        {0.1, "0,1"},
        {1.0 / 3, "0,333333333333333"},
        {2.0 / 3, "0,666666666666667"},
        {-0.1234567890123456, "-0,123456789012346"},
        {0.0001, "0,0001"},
        {0.00012, "0,00012"},
        {0.00001, "1E-5"},
        {-1.5e-7, "-1,5E-7"},
        {123456789012345, "123456789012345"},
        {999999999999999, "999999999999999"},
        {1e15, "1E15"},
        {1.25e20, "1,25E20"},
        {9.999999999999999e14, "1E15"},
        {5e-324, "4,94065645841247E-324"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(kv::floatToStr(r.x), QString::fromLatin1(r.text)) << r.text;
}

TEST(NumText, GeneralTextReadsBack)
{
    for (double x : {0.1, -12.345, 1e-9, 3.0e200, 65535.0, 1.0 / 7}) {
        bool ok = false;
        const double back = kv::strToFloat(kv::floatToStr(x), &ok);
        EXPECT_TRUE(ok) << x;
        // The bound is relative: 1/7 is written as 0,142857142857143, which is off by about one
        // part in 1e15 and so within 1e-14.
        EXPECT_NEAR(back, x, std::fabs(x) * 1e-14) << x;
    }
}

TEST(NumText, ParsesFloatsWithDecimalComma)
{
    struct Row { const char* text; bool ok; double value; };
    // Blanks on either side are accepted, a decimal point is not. A value too small for a double,
    // 1E-400, is a valid 0, but one too large, 1E400, is an error.
    const Row rows[] = {
        {"12,5", true, 12.5},
        {"  -0,25 ", true, -0.25},
        {"+3", true, 3},
        {",5", true, 0.5},
        {"5,", true, 5},
        {"1,5E-7", true, 1.5e-7},
        {"2e3", true, 2000},
        {"1E-400", true, 0},
        {"1.5", false, 0},
        {"1E400", false, 0},
        {"", false, 0},
        {",", false, 0},
        {"-", false, 0},
        {"1E", false, 0},
        {"1 000", false, 0},
        {"INF", false, 0},
        {"NAN", false, 0},
        {"0x10", false, 0},
        {"12abc", false, 0},
    };
    for (const Row& r : rows) {
        // Starts as the opposite of the expected result, so a parser that leaves the flag alone
        // fails the row.
        bool ok = !r.ok;
        const double v = kv::strToFloat(QString::fromLatin1(r.text), &ok);
        EXPECT_EQ(ok, r.ok) << r.text;
        EXPECT_DOUBLE_EQ(v, r.value) << r.text;
    }
    EXPECT_THROW(kv::strToFloatOrThrow("1.5"), kv::ConvertError);
    EXPECT_EQ(kv::strToFloatOrThrow("1,5"), 1.5);
}

TEST(NumText, ParsesIntegersDecimalAndHex)
{
    struct Row { const char* text; bool ok; int value; };
    // Hex may fill all 32 bits and wraps to negative: $FF000008 is 4278190088, less 4294967296
    // gives -16777208. Decimal must fit a signed int, so 2147483648 fails. Leading blanks are
    // allowed but, unlike for floats, trailing ones are not.
    const Row rows[] = {
        {"0", true, 0},
        {"-16777208", true, -16777208},
        {"  42", true, 42},
        {"+7", true, 7},
        {"$FF000008", true, -16777208},
        {"0xff", true, 255},
        {"0X1F", true, 31},
        {"$ffffffff", true, -1},
        {"-$10", true, -16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"$100000000", false, 0},
        {"42 ", false, 0},
        {"4,2", false, 0},
        {"", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"-", false, 0},
        {"12abc", false, 0},
        {"$G", false, 0},
    };
    for (const Row& r : rows) {
        // Preset to the wrong answer here too, so the flag must really be written.
        bool ok = !r.ok;
        const int v = kv::strToInt(QString::fromLatin1(r.text), &ok);
        EXPECT_EQ(ok, r.ok) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
    EXPECT_THROW(kv::strToIntOrThrow("x"), kv::ConvertError);
}

} // namespace
