/*
 * Table-driven checks of the text and number conversions: each test runs rows of input and
 * expected output through one function, or a pair of inverse ones, and prints the row's text or
 * name when it fails. The rows matter most at the edges, where they fix rounding, overflow,
 * separators and empty input. A change of behaviour there shows up as a failed row, so new edge
 * cases belong in the tables.
 */
#include "app/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Also marks a row of ConvertLevel whose value must stay not-a-number.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Two decimals at most, a decimal comma and no trailing zeros. Ties are decided on the hundredfold
// value, half to even: 0.015 gives 1.5 and so 2, 0.025 gives 2.5 and also 2, hence "0,02" for
// both. The rows around 2147483647 and -2147483648 sit on both sides of the 32-bit limit of the
// integer part.
TEST(Conversions, FormatNumber2)
{
    struct Row { double x; const char* text; };
    const Row rows[] = {
        {12.5, "12,5"},
        {3.0, "3"},
        {1.999, "2"},
        {-1.234, "-1,23"},
        {0.005, "0"},   // k = 0,5 rounds to even
        {0.015, "0,02"},
        {0.025, "0,02"},
        {-0.004, "0"},  // never "-0"
        {-0.0, "0"},
        {100.0, "100"},
        {10.1, "10,1"},
        {-775.0, "-775"},
        {2147483647.25, "2147483647,25"},
        {-2147483648.5, "-2147483648,5"},
        // The integer part does not fit 32 bits: the general float text instead of an error.
        {2147483648.0, "2147483648"},
        {-1e20, "-1E20"},
        {NaN, "NAN"},
        {Inf, "INF"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FormatNumber2(r.x), QString::fromLatin1(r.text)) << r.text;
}

// The function returns a text and also changes its first argument. Mode "d" gives ref * 10^(value
// / 20), so -20 at 775 becomes 77.5; "m" is the inverse. On failure the two results part: "m"
// leaves the value and returns "-0,0", while "d" returns the reference with "+" and leaves the
// last step that worked. So 1e5 dB ends as the exponent 5000, and 6000 dB as 10^300, because only
// the product with 1e300 overflows. At 200 dB the value 775e10 is right, but its text is still
// "+775".
TEST(Conversions, ConvertLevel)
{
    struct Row {
        const char* name;
        double value;
        const char* mode;
        double ref;
        double valueAfter; // NaN: check only that it is finite-less as stated
        const char* text;
    };
    const Row rows[] = {
        {"dB to mV at 0 dB", 0, "D", 775, 775, "775"},
        {"dB to mV, lower case", -20, "d", 775, 77.5, "77,5"},
        {"dB to mV, +6 dB", 6, "d", 775, 775 * std::pow(10.0, 0.3), "1546,33"},
        {"mV to dB at the reference", 775, "m", 775, 0, "0"},
        {"mV to dB, upper case", 77.5, "M", 775, -20, "-20"},
        {"mV to dB of 0 leaves it", 0, "m", 775, 0, "0"},
        {"mV to dB of a negative leaves it", -5, "m", 775, -5, "-5"},
        {"other mode leaves the value", 1.234, "x", 775, 1.234, "1,23"},
        {"mV to dB with reference 0", 10, "m", 0, 10, "-0,0"},
        {"mV to dB with a negative reference", 10, "m", -775, 10, "-0,0"},
        {"dB to mV overflows in the power", 1e5, "d", 775, 5000, "+775"},
        {"dB to mV overflows in the product", 6000, "d", 1e300, std::pow(10.0, 300), "+1E300"},
        {"dB to mV beyond 32 bits", 200, "d", 775, 775e10, "+775"},
        {"mV to dB not a number", NaN, "m", 775, NaN, "-0,0"},
    };
    for (const Row& r : rows) {
        // A copy, since the call overwrites its argument and the row is const.
        double v = r.value;
        EXPECT_EQ(ConvertLevel(v, QString::fromLatin1(r.mode), r.ref), QString::fromLatin1(r.text))
            << r.name;
        // NaN equals nothing, so EXPECT_NEAR could not pass for it. For the other rows the
        // tolerance is relative, which makes it 0 for an expected 0: those must match exactly.
        if (std::isnan(r.valueAfter))
            EXPECT_TRUE(std::isnan(v)) << r.name;
        else
            EXPECT_NEAR(v, r.valueAfter, std::fabs(r.valueAfter) * 1e-12) << r.name;
    }
}

// A sign survives only in front, and a minus only when allowed: "-1-2" gives "-12" or "12". The
// first separator becomes the comma and later ones go, so "1.2,3" gives "1,23". A comma that would
// lead the result is dropped, but one after a minus stays.
TEST(Conversions, FilterNumberText)
{
    struct Row { const char* text; bool allowMinus; const char* filtered; };
    const Row rows[] = {
        {" 1,2,3 ", true, "1,23"},
        {",5", true, "5"},
        {"-1-2", false, "12"},
        {"-1-2", true, "-12"},
        {"ab", true, ""},
        {"", true, ""},
        {"+12,5", false, "+12,5"},
        {"1+2", true, "12"},
        {"1.5", true, "1,5"},     // a typed point is the decimal separator
        {"763.62", false, "763,62"},
        {"1.2,3", true, "1,23"},  // point or comma: only the first separator stays
        {"1,2.3", true, "1,23"},
        {".5", true, "5"},
        {"-.5", true, "-,5"},
        {"a,5", true, "5"},       // the comma leads once the letter is gone
        {"-,5", true, "-,5"},
        {"12 мВ", true, "12"},
    };
    // The input is read as UTF-8 because a row holds Cyrillic letters; the filtered texts are
    // plain ASCII.
    for (const Row& r : rows)
        EXPECT_EQ(FilterNumberText(QString::fromUtf8(r.text), r.allowMinus), QString::fromLatin1(r.filtered))
            << r.text;
}

// Both brackets turn into ";" one for one, paired or not; other characters stay, Cyrillic ones
// included.
TEST(Conversions, CardKey)
{
    struct Row { QString name, key; };
    const Row rows[] = {
        {"Audio [USB] Device", "Audio ;USB; Device"},
        {"Sim Loopback [virtual]", "Sim Loopback ;virtual;"},
        {"", ""},
        {QStringLiteral("Нет звуковых карт"), QStringLiteral("Нет звуковых карт")},
        {"]x[", ";x;"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CardKeyFromName(r.name), r.key) << r.name.toStdString();
}

// "%&" ends each item instead of standing between items. That keeps an empty list ("") apart from
// a list of one empty item ("%&"), so both directions can be checked on the same row.
TEST(Conversions, PackedList)
{
    struct Row { const char* name; QStringList items; QString packed; };
    const Row rows[] = {
        {"two items", {"1", "2,5"}, "1%&2,5%&"},
        {"empty list", {}, ""},
        {"one empty item", {""}, "%&"},
        {"empty item inside", {"a", "", "b"}, "a%&%&b%&"},
        {"cyrillic", {QStringLiteral("Пила"), QStringLiteral("Синус")}, QStringLiteral("Пила%&Синус%&")},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(PackList(r.items), r.packed) << r.name;
        EXPECT_EQ(UnpackList(r.packed), r.items) << r.name;
    }
    // A stored value without the last "%&" still gives its items; a plain text is one item.
    EXPECT_EQ(UnpackList("a%&b"), (QStringList{"a", "b"}));
    EXPECT_EQ(UnpackList("abc"), QStringList{"abc"});
}

// The content picks the direction: a CR means packing, otherwise a "%" means unpacking. In
// "50%\r\n" the CR decides, so the "%" stays as text and the line break adds "%&", giving "50%%&".
TEST(Conversions, ConvertLineBreaks)
{
    struct Row { const char* name; QString in, out; };
    const Row rows[] = {
        {"packs", "1\r\n2,5\r\n", "1%&2,5%&"},
        {"unpacks", "1%&2,5%&", "1\r\n2,5\r\n"},
        {"neither CR nor %", "plain & simple", "plain & simple"},
        {"CR wins over %", "50%\r\n", "50%%&"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ConvertLineBreaks(r.in), r.out) << r.name;
}

} // namespace
