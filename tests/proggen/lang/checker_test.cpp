// The signal-program checker: normalisation of the memo and every fault with its place.
#include "proggen/siglang.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using prg::CheckProgram;
using prg::LevelRef;
using prg::ProgramFault;

namespace {

// QString copies of the texts for the tables (defined before them in this file).
const QString kErrForm = prg::ErrForm.toString();
const QString kErrFreqChar = prg::ErrFreqChar.toString();
const QString kErrFreqRange = prg::ErrFreqRange.toString();
const QString kErrLevelChar = prg::ErrLevelChar.toString();
const QString kErrDurationChar = prg::ErrDurationChar.toString();
const QString kErrDurationRange = prg::ErrDurationRange.toString();
// The range fault names the limit of the command's own form, so the expected text is put together
// per row. max is written with a decimal comma, as in a program: levelRange("1,2") gives the head
// followed by 1,2dB.
QString levelRange(const char* max)
{
    return prg::ErrLevelRangeHead.toString() + QString::fromUtf8(max) + QStringLiteral("dB");
}
// The limit of a sine when a row leaves maxLevel at 0.0; the other forms have limits of their own.
const QString kLevelRange0 = levelRange("0");

// One memo and the fault expected from it. Rows that end at length take the defaults, a maximum of
// 0 dB and 16 bits.
struct FaultCase {
    const char* name;
    QStringList lines;
    QString text; // empty: the program passes
    // line counts from 0 in the list as it stands after normalising, column from 1 within that
    // line. An empty field is still given length 1: S_0_100 is reported at column 2, length 1.
    int line, column, length;
    // The limit of a sine in dB. Other forms are shifted from it: at 3.0 a triangle may go up to
    // 1,2, a square to 5,75 and 8-bit noise to -0,25.
    double maxLevel = 0.0;
    // Matters for noise: with a maximum of 3.0, N1000_0_100 passes at 16 bits and fails at 8.
    int bits = 16;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FaultCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state; it ties the parameter type to the suite name that TEST_P and
// INSTANTIATE_TEST_SUITE_P share.
class CheckerFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(CheckerFaults, ReportsTextAndPlace)
{
    const FaultCase& c = GetParam();
    // CheckProgram rewrites the list it is given, while the parameter is const, so the row is
    // copied first.
    QStringList lines = c.lines;
    const ProgramFault f = CheckProgram(lines, LevelRef{c.maxLevel, 22100, c.bits});
    EXPECT_EQ(f.Text, c.text);
    // Passing rows fill the place with zeros that are not compared; the empty text alone is their
    // verdict.
    if (!c.text.isEmpty()) {
        EXPECT_EQ(f.Line, c.line);
        EXPECT_EQ(f.Column, c.column);
        EXPECT_EQ(f.Length, c.length);
    }
}

// Columns count from the start of the line, not of the command: in S1000_0_100=T500_x_50 the first
// command takes columns 1 to 11, the equals sign 12, T 13, the digits 14 to 16 and the underscore
// 17, so x is at 18. A wrong character marks its whole field, as 10a0 with length 4. Digits that
// are merely too large are a range fault, even 400 of them. In LineIndexAfterDeletedLine the line
// of equals signs is dropped first, so the third line is reported as index 1.
const FaultCase kFaultCases[] = {
    // form
    {"UnknownForm", {"X1000_0_100"}, kErrForm, 0, 1, 1},
    {"CyrillicEsIsNoSine", {"с1000_0_100"}, kErrForm, 0, 1, 1},
    // frequency
    {"FrequencyLetter", {"S10a0_0_100"}, kErrFreqChar, 0, 2, 4},
    {"FrequencyTab", {"S1000\t_0_100"}, kErrFreqChar, 0, 2, 5},
    {"FrequencyBelowTen", {"S5_0_100"}, kErrFreqRange, 0, 2, 1},
    {"FrequencyAbove18000", {"S18001_0_100"}, kErrFreqRange, 0, 2, 5},
    {"FrequencyEmpty", {"S_0_100"}, kErrFreqRange, 0, 2, 1},
    {"FrequencyFormOnly", {"S"}, kErrFreqRange, 0, 2, 1},
    {"FrequencyOverflowIsRange", {"S99999999999_0_100"}, kErrFreqRange, 0, 2, 11},
    {"FrequencyLimitsPass", {"S10_0_100=S18000_0_100=S0_0_100=S0000_0_100"}, {}, 0, 0, 0},
    // level characters
    {"LevelSecondComma", {"S1000_1,2,_100"}, kErrLevelChar, 0, 7, 4},
    {"LevelLeadingComma", {"S1000_,5_100"}, kErrLevelChar, 0, 7, 2},
    {"LevelTrailingMinus", {"S1000_5-_100"}, kErrLevelChar, 0, 7, 2},
    {"LevelTrailingPlus", {"S1000_5+_100"}, kErrLevelChar, 0, 7, 2},
    {"LevelLoneMinus", {"S1000_-_100"}, kErrLevelChar, 0, 7, 1},
    {"LevelLonePlus", {"S1000_+_100"}, kErrLevelChar, 0, 7, 1},
    {"LevelMinusCommaIsChar", {"S1000_-,_100"}, kErrLevelChar, 0, 7, 2},
    {"LevelPlusCommaIsChar", {"S1000_+,_100"}, kErrLevelChar, 0, 7, 2},
    {"LevelLetter", {"S1000_1e3_100"}, kErrLevelChar, 0, 7, 3},
    {"LevelSignedFormsPass", {"S1000_-,5_100=S1000_+0_100=S1000_-5,_100"}, {}, 0, 0, 0, 2.5},
    {"LevelPlusCommaFivePasses", {"S1000_+2,5_100"}, {}, 0, 0, 0, 2.5},
    // level range
    {"LevelEmpty", {"S1000__100"}, kLevelRange0, 0, 7, 1},
    {"LevelMissing", {"S1000"}, kLevelRange0, 0, 7, 1},
    {"LevelBelowMinus70", {"S1000_-70,01_100"}, kLevelRange0, 0, 7, 6},
    {"LevelMinus70Passes", {"S1000_-70_100"}, {}, 0, 0, 0},
    {"LevelAboveMax", {"S1000_0,01_100"}, kLevelRange0, 0, 7, 4},
    {"LevelHuge", {"S1000_99999999999999999999_100"}, kLevelRange0, 0, 7, 20},
    {"LevelOverflowIsRange", {"S1000_" + QString(400, u'9') + ",5_100"}, kLevelRange0, 0, 7, 402},
    {"NegativeLevelOverflowIsRange", {"S1000_-" + QString(400, u'9') + "_100"}, kLevelRange0, 0, 7,
     401},
    // the maximum the fault text shows passes, though grid maximum + correction is a rounding
    // error below it
    {"TriangleAtShownMaxPasses", {"T1000_-31,74_100"}, {}, 0, 0, 0, -29.94},
    {"TriangleAboveShownMax", {"T1000_-31,73_100"}, levelRange("-31,74"), 0, 7, 6, -29.94},
    {"SquareAtShownMaxPasses", {"R1000_-15,94_100"}, {}, 0, 0, 0, -18.69},
    {"Noise8BitAtShownMaxPasses", {"N1000_-33,23_100"}, {}, 0, 0, 0, -29.98, 8},
    {"TriangleAtItsMaxPasses", {"T1000_1,2_100"}, {}, 0, 0, 0, 3.0},
    {"TriangleAboveItsMax", {"T1000_1,3_100"},
     levelRange("1,2"), 0, 7, 3, 3.0},
    {"SquareAtItsMaxPasses", {"R1000_5,75_100"}, {}, 0, 0, 0, 3.0},
    {"SquareAboveItsMax", {"R1000_5,76_100"},
     levelRange("5,75"), 0, 7, 4, 3.0},
    {"Noise16BitPasses", {"N1000_0_100"}, {}, 0, 0, 0, 3.0, 16},
    {"Noise8BitFails", {"N1000_0_100"},
     levelRange("-0,25"), 0, 7, 1, 3.0, 8},
    // duration
    {"DurationExtraField", {"S1000_0_100_5"}, kErrDurationChar, 0, 9, 5},
    {"DurationLetter", {"S1000_0_1o0"}, kErrDurationChar, 0, 9, 3},
    {"DurationEmpty", {"S1000_0_"}, kErrDurationRange, 0, 9, 1},
    {"DurationMissing", {"S1000_0"}, kErrDurationRange, 0, 9, 1},
    {"DurationBelowTen", {"S1000_0_9"}, kErrDurationRange, 0, 9, 1},
    {"DurationAbove9999", {"S1000_0_10000"}, kErrDurationRange, 0, 9, 5},
    {"DurationOverflowIsRange", {"S1000_0_99999999999"}, kErrDurationRange, 0, 9, 11},
    {"DurationLimitsPass", {"S1000_0_10=S1000_0_9999"}, {}, 0, 0, 0},
    // places in sums and lines
    {"SecondCommandOfSum", {"S1000_0_100=T500_x_50"}, kErrLevelChar, 0, 18, 1},
    {"RunOfEqualsSkipped", {"S1000_0_100==S5_0_100"}, kErrFreqRange, 0, 15, 1},
    {"LineIndexAfterDeletedLine", {"S1000_0_100", "===", "S1000_0_5"}, kErrDurationRange, 1,
     9, 1},
    {"ColumnAfterLeadingEqualsGo", {"==S1000_0_5"}, kErrDurationRange, 0, 9, 1},
    {"SumOverLines", {"S1000_0_100=", "T500_-5_50=", "N1000_-20_100"}, {}, 0, 0, 0},
    {"FaultOnSecondLineOfSum", {"S1000_0_100=", "T500_-5_5"}, kErrDurationRange, 1, 9, 1},
    // normalised before checking
    {"LowerCaseAndBlanks", {"s 1000 _ -3,5 _ 200"}, {}, 0, 0, 0, -3.5},
    {"LowerCaseAndBlanksTooLoud", {"s 1000 _ -3,5 _ 200"},
     levelRange("-4"), 0, 7, 4, -4.0},
    // stop lines
    {"NothingAfterStar", {"S1000_0_100", "*", "garbage"}, {}, 0, 0, 0},
    {"NothingAfterRepeat", {"S1000_0_100", "REPEAT", "garbage"}, {}, 0, 0, 0},
    {"RepeatWithText", {"S1000_0_100", "  REPEAT now", "garbage"}, {}, 0, 0, 0},
    {"LowerRepeatStopsCheck", {"S1000_0_100", "repeat", "g a r b a g e"}, {}, 0, 0, 0},
    {"StarFirst", {"*", "garbage"}, {}, 0, 0, 0},
    {"EmptyMemo", {}, {}, 0, 0, 0},
    {"RandomWithRepeatIsNoKeyword", {"RANDOM", "REPEAT"}, kErrFreqChar, 0, 2, 5},
};

// The lambda makes the name field the last part of the test name, so names must be unique within
// the table and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PrgChecker, CheckerFaults, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NormCase {
    const char* name;
    QStringList lines;
    // Lines that the rewriting drops are left out here, so the number of lines is compared along
    // with their text.
    QStringList normalised;
};

void PrintTo(const NormCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckerNormalises : public testing::TestWithParam<NormCase> {};

TEST_P(CheckerNormalises, RewritesTheMemo)
{
    const NormCase& c = GetParam();
    QStringList lines = c.lines;
    // The returned fault is left unread: what counts here is the rewritten memo, whether or not
    // its commands would pass.
    CheckProgram(lines, LevelRef{});
    EXPECT_EQ(lines, c.normalised);
}

// Rewriting stops at a line starting with "*" or at an upper-case REPEAT, and what follows keeps
// its case, blanks and equals signs. A lower-case repeat does not stop it: "a b" after it still
// becomes AB, up to the star. A tab standing alone makes a blank line, which goes, but a tab
// inside a command stays. Trailing equals signs go only from the last line before the stop,
// because on an earlier line they join the command to the next one.
const NormCase kNormCases[] = {
    {"UpperCaseNoBlanks", {"s 1000 _ -3,5 _ 200"}, {"S1000_-3,5_200"}},
    {"OtherControlCharactersStay", {"s1000_0\t_100"}, {"S1000_0\t_100"}},
    {"LeadingAndTrailingEquals", {"==S1000_0_100="}, {"S1000_0_100"}},
    {"OnlyEqualsRemoved", {"S1000_0_100", "===", "R500_0_100"}, {"S1000_0_100", "R500_0_100"}},
    {"BlankLinesRemoved", {"", "S1000_0_100", "  ", "\t", "R500_0_100"},
     {"S1000_0_100", "R500_0_100"}},
    {"EqualsWithBlanksRemoved", {" = = S1000_0_100 = "}, {"S1000_0_100"}},
    {"InnerEqualsStay", {"S1000_0_100==R500_0_100"}, {"S1000_0_100==R500_0_100"}},
    {"OnlyLastLineLosesTrailingEquals", {"S1000_0_100=", "T500_-5_50=="},
     {"S1000_0_100=", "T500_-5_50"}},
    {"LastLineBeforeStop", {"S1000_0_100=", "T500_-5_50=", "REPEAT", "x="},
     {"S1000_0_100=", "T500_-5_50", "REPEAT", "x="}},
    {"TextAfterStarUntouched", {"s1000_0_100", "* комментарий a b", "x y="},
     {"S1000_0_100", "* комментарий a b", "x y="}},
    {"StarFirstTouchesNothing", {"*", "s 1", "="}, {"*", "s 1", "="}},
    {"LowerRepeatNormalisedUpToStar", {"s1000_0_100", "repeat", "a b", "*", "c d"},
     {"S1000_0_100", "REPEAT", "AB", "*", "c d"}},
    {"EqualsBeforeStopLineDropped", {"===", "REPEAT"}, {"REPEAT"}},
};

INSTANTIATE_TEST_SUITE_P(PrgChecker, CheckerNormalises, testing::ValuesIn(kNormCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Upper-casing has to reach beyond ASCII, including ё, which lies outside the run а to я in
// Unicode. The memo is rewritten even though the check then fails on its first letter.
TEST(PrgChecker, CyrillicLettersUpperCased)
{
    QStringList lines{QStringLiteral("ж ё")};
    const ProgramFault f = CheckProgram(lines, LevelRef{});
    EXPECT_EQ(lines, QStringList{QStringLiteral("ЖЁ")});
    EXPECT_EQ(f.Text, prg::ErrForm);
}

TEST(PrgChecker, CheckCommandStartsAtMinusOne)
{
    // A fresh CommandFault has no place yet; -1 cannot be mistaken for a position in the text,
    // which 0 could be.
    const prg::CommandFault none;
    EXPECT_EQ(none.Position, -1);
    EXPECT_EQ(none.Length, -1);
    const prg::CommandFault ok = prg::CheckCommand(QStringLiteral("S1000_0_100"), LevelRef{});
    EXPECT_TRUE(ok.Text.isEmpty());
}

// ---- RANDOM and RANDOM-1 ----

struct Generated {
    int freq, duration;
    // Kept as text, because the sign and the decimal comma are part of what is compared.
    QString level;
};

// Takes generated lines apart into numbers and the level text. A line that does not match is
// reported and still adds an entry with zeros, so the result keeps one entry per line and the
// caller's range checks fail as well.
std::vector<Generated> splitCommands(const QStringList& lines)
{
    static const QRegularExpression re(QStringLiteral("^S(\\d+)_([-+0-9,]+)_(\\d+)$"));
    std::vector<Generated> out;
    for (const QString& l : lines) {
        const auto m = re.match(l);
        // ASSERT_TRUE would not compile here, since the function returns a value.
        EXPECT_TRUE(m.hasMatch()) << l.toStdString();
        out.push_back({m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2)});
    }
    return out;
}

TEST(PrgRandom, RandomGives256ShortSines)
{
    // The keyword goes in with blanks, in lower case and with an empty line after it, so it is
    // recognised only if normalising comes before the expansion.
    QStringList lines{QStringLiteral(" random "), QString()};
    const LevelRef ref{2.556, 22100, 16}; // shown as 2,56 on the label: too loud
    const ProgramFault f = CheckProgram(lines, ref);
    EXPECT_TRUE(f.ok()) << f.Text.toStdString();
    ASSERT_EQ(lines.size(), 256);
    // The minima start far above and the maxima below the expected values, so the first command
    // replaces all four.
    int minF = 1 << 30, maxF = 0, minD = 1 << 30, maxD = 0;
    for (const Generated& g : splitCommands(lines)) {
        EXPECT_EQ(g.level, QStringLiteral("+2,55")) << "written as the sine label shows it";
        minF = std::min(minF, g.freq);
        maxF = std::max(maxF, g.freq);
        minD = std::min(minD, g.duration);
        maxD = std::max(maxD, g.duration);
    }
    EXPECT_GE(minF, 200);
    EXPECT_LE(maxF, 6000);
    EXPECT_GE(minD, 20);
    EXPECT_LE(maxD, 80);
    // No seed is set, so this must hold for any state of the generator. If 256 durations are drawn
    // evenly from the 61 values 20..80, the chance that none falls below 30 is (51/61)^256, about
    // 10^-20.
    EXPECT_LT(minD, 30) << "durations should spread over 20..80";
    EXPECT_GT(maxD, 70);
}

TEST(PrgRandom, Random1GivesTheOrderedSweep)
{
    // Line breaks and a tab around the keyword must not keep it from being recognised.
    QStringList lines{QStringLiteral("\r\nRANDOM-1\t")};
    const ProgramFault f = CheckProgram(lines, LevelRef{-3.456, 22100, 16});
    EXPECT_TRUE(f.ok()) << f.Text.toStdString();
    // One line for each multiple of 50 Hz from 50 to 17800: 17800 / 50 = 356. The level -3.456 is
    // cut downwards to -3,46, since -3,45 would be above the maximum.
    ASSERT_EQ(lines.size(), 356);
    EXPECT_EQ(lines.front(), QStringLiteral("S50_-3,46_100"));
    EXPECT_EQ(lines[1], QStringLiteral("S100_-3,46_100"));
    EXPECT_EQ(lines.back(), QStringLiteral("S17800_-3,46_100"));
}

// ExpandRandom gets the memo as one text and answers with an empty string unless the keyword,
// apart from surrounding blanks and line breaks, is all there is.
TEST(PrgRandom, OnlyTheWholeMemoExpands)
{
    const LevelRef ref;
    EXPECT_TRUE(prg::ExpandRandom(QStringLiteral("RANDOM\r\nREPEAT\r\n"), ref).isEmpty());
    EXPECT_TRUE(prg::ExpandRandom(QStringLiteral("RANDOM_\r\n"), ref).isEmpty());
    EXPECT_TRUE(prg::ExpandRandom(QStringLiteral("RANDOM-2\r\n"), ref).isEmpty());
    EXPECT_TRUE(prg::ExpandRandom(QStringLiteral("random\r\n"), ref).isEmpty())
        << "case is the normalisation's business";
    EXPECT_FALSE(prg::ExpandRandom(QStringLiteral("  RANDOM \r\n\r\n"), ref).isEmpty());
    const QString text = prg::ExpandRandom(QStringLiteral("RANDOM-1"), ref);
    // A default LevelRef gives level 0, and the last line also ends with CR LF, so the count of
    // line breaks equals the count of commands.
    EXPECT_TRUE(text.endsWith(QStringLiteral("S17800_0_100\r\n")));
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 356);
}

// The value is cut towards minus infinity, not rounded, yet must survive binary fractions: 0.29 *
// 100 is 28.999999999999996 as a double, and a plain floor would give 0,28. The allowance has to
// be tiny, because 2.559999 must still give 2,55. Trailing zeros and a bare comma are dropped.
TEST(PrgRandom, LevelTextIsTheLargestTwoDecimalValueNotAboveTheMaximum)
{
    const struct {
        double max;
        const char* text;
    } rows[] = {
        {0.0, "0"},      {2.5, "2,5"},     {2.556, "2,55"}, {2.559999, "2,55"}, {0.29, "0,29"},
        {-3.456, "-3,46"}, {-0.5, "-0,5"}, {-0.001, "-0,01"}, {12.0, "12"},     {1.1, "1,1"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(prg::MaxLevelText(r.max), QString::fromUtf8(r.text)) << r.max;
    // MaxLevelText writes no plus sign; the template and the label add one for values above zero,
    // and zero stays unsigned.
    EXPECT_EQ(prg::CommandTemplate(2.556), QStringLiteral("s1000_+2,55_1000"));
    EXPECT_EQ(prg::CommandTemplate(0.0), QStringLiteral("s1000_0_1000"));
    EXPECT_EQ(prg::CommandTemplate(-0.001), QStringLiteral("s1000_-0,01_1000"));
    EXPECT_EQ(prg::LevelLabelText(2.5), QStringLiteral("+2,5"));
}

// The level text is read back by the checker and compared with the same maximum it was made from,
// so an error in either direction of the conversion would show as a range fault. The template's
// lower-case s passes because CheckProgram upper-cases it first.
TEST(PrgRandom, TemplatePassesItsOwnCheck)
{
    for (double max : {0.0, 2.556, -3.456, 0.29, 1.005, 7.777}) {
        QStringList lines{prg::CommandTemplate(max)};
        EXPECT_TRUE(CheckProgram(lines, LevelRef{max, 22100, 16}).ok()) << max;
    }
}

} // namespace
