// The parser: segments and commands into the five parallel lists, and the repeat flag.
#include "proggen/siglang.h"

#include <gtest/gtest.h>

using prg::CommandLists;

namespace {

// Everything one ParseProgram call leaves behind, with lines as the parser rewrote them.
struct Parsed {
    bool failed;
    bool repeat;
    CommandLists lists;
    QStringList lines;
};

// repeatBefore sets the flag before the call, so a test can tell a flag that was cleared from one
// that was never touched.
Parsed parse(QStringList lines, bool repeatBefore = false)
{
    Parsed p;
    p.repeat = repeatBefore;
    // A true result means failure, the reverse of ok() on the checker's fault.
    p.failed = prg::ParseProgram(lines, p.lists, p.repeat);
    p.lines = lines;
    return p;
}

TEST(PrgParser, SumOnOneLineAndOverTwoLinesGiveTheSameSegment)
{
    for (const QStringList& program :
         {QStringList{"S1000_0_100=T500_-5_50"}, QStringList{"S1000_0_100=", "T500_-5_50"}}) {
        const Parsed p = parse(program);
        ASSERT_FALSE(p.failed);
        // An index is "segment,command", both counted from 0. An equals sign at the end of a line
        // keeps the segment open for the next line.
        EXPECT_EQ(p.lists.CmdIndex, (QStringList{"0,0", "0,1"}));
        EXPECT_EQ(p.lists.CmdForm, (QStringList{"S", "T"}));
        EXPECT_EQ(p.lists.CmdFreq, (QStringList{"1000", "500"}));
        EXPECT_EQ(p.lists.CmdLevel, (QStringList{"0", "-5"}));
        EXPECT_EQ(p.lists.CmdDuration, (QStringList{"100", "50"}));
        EXPECT_FALSE(p.repeat);
    }
}

TEST(PrgParser, SegmentsCountOverTheProgram)
{
    // Three lines joined by trailing equals signs make segment 0, S0000 is segment 1 and the last
    // sum is segment 2. S1_1_1 stands after REPEAT and is not read.
    const Parsed p = parse({"S1000_-3_1500=", "R1000_-1_1000=", "N1000_-20_1000",
                            "S0000_-2_1000", "S1321_-2_1000=S5_0_10", "REPEAT", "S1_1_1"});
    ASSERT_FALSE(p.failed);
    EXPECT_EQ(p.lists.CmdIndex, (QStringList{"0,0", "0,1", "0,2", "1,0", "2,0", "2,1"}));
    EXPECT_EQ(p.lists.CmdForm, (QStringList{"S", "R", "N", "S", "S", "S"}));
    // Fields stay as typed: 0000 is not turned into 0.
    EXPECT_EQ(p.lists.CmdFreq, (QStringList{"1000", "1000", "1000", "0000", "1321", "5"}));
    EXPECT_EQ(p.lists.CmdLevel, (QStringList{"-3", "-1", "-20", "-2", "-2", "0"}));
    EXPECT_EQ(p.lists.CmdDuration, (QStringList{"1500", "1000", "1000", "1000", "1000", "10"}));
    EXPECT_TRUE(p.repeat);
}

TEST(PrgParser, RepeatOnlyWhenTheProgramEndsWithRepeat)
{
    EXPECT_TRUE(parse({"S1000_0_100", "  REPEAT  "}).repeat);
    EXPECT_TRUE(parse({"REPEAT"}).repeat);
    // The star ends the program before REPEAT is reached, and the flag that came in as true is
    // cleared.
    EXPECT_FALSE(parse({"S1000_0_100", "*", "REPEAT"}, true).repeat);
    EXPECT_FALSE(parse({"S1000_0_100"}, true).repeat);
    EXPECT_FALSE(parse({"*"}, true).repeat);
    EXPECT_FALSE(parse({}, true).repeat);
}

TEST(PrgParser, LinesRewrittenWithSingleEquals)
{
    // A run of equals signs shrinks to one but keeps its meaning at the line end, so T500 and R100
    // share segment 1. Text after the star stays as it was.
    const Parsed p = parse({"S1000_0_100==S500_0_100", "T500_0_10===", "R100_0_10", "*", "a==b"});
    ASSERT_FALSE(p.failed);
    EXPECT_EQ(p.lines, (QStringList{"S1000_0_100=S500_0_100", "T500_0_10=", "R100_0_10", "*",
                                    "a==b"}));
    EXPECT_EQ(p.lists.CmdIndex, (QStringList{"0,0", "0,1", "1,0", "1,1"}));
}

TEST(PrgParser, NoCommandsGiveEmptyLists)
{
    const Parsed p = parse({"*", "S1000_0_100"});
    EXPECT_FALSE(p.failed);
    EXPECT_TRUE(p.lists.empty());
}

TEST(PrgParser, UncheckedTextFailsWithEmptyLists)
{
    // The last two programs begin with a good command, so entries already collected must be thrown
    // away when a later one fails.
    for (const QStringList& program :
         {QStringList{"X1000_0_100"}, QStringList{"S1000"}, QStringList{"S1000_0_100=s5_0_1"},
          QStringList{"S1000_0_100", "S1_2"}}) {
        const Parsed p = parse(program);
        EXPECT_TRUE(p.failed) << program.join(u'|').toStdString();
        EXPECT_TRUE(p.lists.empty());
        EXPECT_TRUE(p.lists.CmdFreq.isEmpty() && p.lists.CmdDuration.isEmpty());
    }
}

TEST(PrgParser, ListsStartFreshAtEveryParse)
{
    CommandLists lists;
    bool repeat = false;
    QStringList lines{"S1000_0_100"};
    ASSERT_FALSE(prg::ParseProgram(lines, lists, repeat));
    // If the second call added to the first one's entries, size() would be 2.
    ASSERT_FALSE(prg::ParseProgram(lines, lists, repeat));
    EXPECT_EQ(lists.size(), 1);
}

TEST(PrgParser, CheckedProgramsAlwaysParse)
{
    // The checker turns these into S1000_0_100=, T500_-5_50==, N1000_-20_100, R0_0_10 and REPEAT,
    // the form the parser accepts. The equals signs left on the first two lines join three
    // commands into segment 0.
    QStringList lines{" = s1000_0_100 =", "t500_-5_50 = = ", "", "n 1000_-20_100", "r0_0_10==",
                      "repeat"};
    ASSERT_TRUE(prg::CheckProgram(lines, prg::LevelRef{}).ok());
    const Parsed p = parse(lines);
    ASSERT_FALSE(p.failed);
    EXPECT_EQ(p.lists.CmdIndex, (QStringList{"0,0", "0,1", "0,2", "1,0"}));
    EXPECT_TRUE(p.repeat);
}

} // namespace
