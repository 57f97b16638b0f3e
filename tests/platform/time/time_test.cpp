#include "platform/time/tick_schedule.h"
#include "platform/time/time_scale.h"
#include "platform/time/timer.h"
#include "platform/ui/dialogs.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// Restores the scale a test changed.
class TimeScaleTest : public testing::Test {
protected:
    void SetUp() override { saved_ = kv::timeScale(); }
    // gtest calls this even when a fatal assertion ended the test body early, so a changed scale
    // never reaches the next test.
    void TearDown() override { kv::setTimeScale(saved_); }

private:
    double saved_ = 1.0;
};

// Processes events for about ms real milliseconds.
void runEventsFor(int ms)
{
    QEventLoop loop;
    // The shot is armed before exec() blocks. With the loop as receiver, it is dropped if the loop
    // is destroyed first.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

using TimeScale = TimeScaleTest;

TEST_F(TimeScale, ScaledMsDividesRoundsHalfToEvenAndNeverDropsToZero)
{
    struct Row {
        const char* name;
        double scale;
        int ms;
        int expected;
    };
    // The division comes first, then rounding, then the lower bound: 5 / 1000 is 0.005, which
    // would round to 0, yet a positive wait must stay at least 1 ms.
    const Row rows[] = {
        {"unscaled", 1.0, 250, 250},
        {"tenfold", 10.0, 1000, 100},
        {"half up to even", 4.0, 10, 2},    // 2.5 -> 2
        {"half to even up", 4.0, 14, 4},    // 3.5 -> 4
        {"tiny stays one", 1000.0, 5, 1},
        {"zero stays zero", 10.0, 0, 0},
        {"negative is zero", 10.0, -5, 0},
        {"slower than real", 0.5, 100, 200},
        {"invalid scale is one", -3.0, 100, 100},
        {"zero scale is one", 0.0, 100, 100},
    };
    for (const Row& r : rows) {
        kv::setTimeScale(r.scale);
        EXPECT_EQ(kv::scaledMs(r.ms), r.expected) << r.name;
    }
}

TEST(TimeScaleText, ParsedWhateverTheLocale)
{
    struct Row {
        const char* text;
        double expected;
    };
    // Point and comma both work as the decimal separator, and outer blanks are ignored. Trailing
    // characters reject the whole text, so "10x" gives 1 and not 10, as do zero, negative and
    // non-finite values.
    const Row rows[] = {
        {"10", 10.0}, {"0.5", 0.5}, {"0,5", 0.5}, {" 20 ", 20.0}, {"+4", 4.0}, {"1e2", 100.0},
        {nullptr, 1.0}, {"", 1.0}, {"abc", 1.0}, {"10x", 1.0}, {"0", 1.0}, {"-5", 1.0},
        {"inf", 1.0}, {"nan", 1.0},
    };
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(kv::parseTimeScale(r.text), r.expected) << (r.text ? r.text : "(unset)");
}

TEST_F(TimeScale, SleepIsScaled)
{
    kv::setTimeScale(20.0);
    QElapsedTimer t;
    t.start();
    kv::sleepMs(2000); // 100 ms at this scale
    const qint64 e = t.elapsed();
    // The lower bound allows for a sleep that wakes a little early. The upper one is far above 100
    // ms but still below the unscaled 2000 ms.
    EXPECT_GE(e, 95);
    EXPECT_LT(e, 1500) << "sleep not divided by the time scale";
}

// ---- tick schedule, on a clock the test sets ----

// The deadlines of n ticks of a schedule started at 0 and handled exactly when due.
std::vector<std::int64_t> OnTimeDeadlines(int ms, double scale, int n)
{
    kv::TickSchedule s;
    s.start(0, ms, scale);
    std::vector<std::int64_t> due;
    for (int i = 0; i < n; ++i) {
        due.push_back(s.dueNs());
        s.ticked(s.dueNs());
    }
    return due;
}

TEST(TickSchedule, AScaledIntervalKeepsItsCardTimeOverARun)
{
    // Every interval the calibration ticks at (k = 1..3) at the scales the suites and the docs
    // use: n ticks last n intervals of card time within one nanosecond of real time, also where
    // the scale does not divide the interval (20 ms at 8 is 2.5 ms, never 2 or 3 on average).
    for (double scale : {1.0, 2.5, 4.0, 8.0, 10.0, 20.0})
        for (int ms : {20, 40, 50, 60, 80, 100, 200, 300, 500, 700, 900, 1000, 4000, 5000, 201, 209}) {
            SCOPED_TRACE(testing::Message() << ms << " ms at scale " << scale);
            const int n = 1000;
            const std::vector<std::int64_t> due = OnTimeDeadlines(ms, scale, n);
            for (int i : {0, 1, 7, 100, n - 1}) {
                const double cardMs = double(due[size_t(i)]) * scale / 1e6;
                EXPECT_NEAR(cardMs, double(i + 1) * ms, scale * 1e-6) << "tick " << i + 1;
            }
            // No single period strays by more than the nanosecond its deadline is rounded to.
            for (size_t i = 1; i < due.size(); ++i)
                ASSERT_NEAR(double(due[i] - due[i - 1]), ms * 1e6 / scale, 1.0) << i;
        }
}

TEST(TickSchedule, ALateTickKeepsThePhaseAndAStallDropsTheMissedTicks)
{
    kv::TickSchedule s;
    s.start(1000, 20, 8.0); // 2.5 ms
    EXPECT_EQ(s.dueNs(), 1000 + 2500000);
    // Handled 2 ms late: the next keeps its own deadline, 0.5 ms later.
    s.ticked(1000 + 4500000);
    EXPECT_EQ(s.dueNs(), 1000 + 5000000);
    EXPECT_EQ(s.delayMs(1000 + 4500000), 1) << "rounded up: never before the deadline";
    EXPECT_EQ(s.delayMs(1000 + 5000000), 0);
    // Handled 3.4 ms late, with the next 0.9 ms overdue (within the millisecond the timer is
    // armed to): the next is due at once, nothing is dropped.
    s.ticked(1000 + 8400000);
    EXPECT_EQ(s.dueNs(), 1000 + 7500000);
    EXPECT_EQ(s.delayMs(1000 + 8400000), 0);
    s.ticked(1000 + 8500000);
    EXPECT_EQ(s.dueNs(), 1000 + 10000000);
    // The next overdue by more than that: the missed ticks are given up, the count starts again
    // from then.
    s.ticked(1000 + 13600000);
    EXPECT_EQ(s.dueNs(), 1000 + 13600000 + 2500000);
    s.ticked(s.dueNs());
    EXPECT_EQ(s.dueNs(), 1000 + 13600000 + 5000000);
    s.ticked(1000 + 60000000); // a stall of 40 ms
    EXPECT_EQ(s.dueNs(), 1000 + 60000000 + 2500000);
    // A restart counts from its own moment, with the scale it is given.
    s.start(7, 1000, 20.0);
    EXPECT_EQ(s.dueNs(), 7 + 50000000);
    EXPECT_EQ(s.delayMs(7), 50);
    s.start(7, 1000, 0.0); // not a scale: real time
    EXPECT_EQ(s.dueNs(), 7 + 1000000000);
}

// ---- timer ----

class TimerTest : public TimeScaleTest {
protected:
    // Made anew with the fixture for each test, so the record of shown dialogs starts empty.
    kv::ScopedScriptedDialogs dialogs;
};

TEST_F(TimerTest, StartsDisabledAndKeepsLogicalIntervalUnderScale)
{
    kv::setTimeScale(10.0);
    kv::Timer t;
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(t.Interval(), 1000);
    int ticks = 0;
    t.OnTimer = [&] { ++ticks; };
    t.setEnabled(true);
    EXPECT_EQ(t.Interval(), 1000) << "the interval is logical state, not the scaled period";
    // 1000 ms at scale 10 is 100 ms: well over one tick in 450 ms, while unscaled there is none.
    runEventsFor(450);
    // Four ticks are due by 450 ms. The range accepts late or merged ticks.
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, 5);
}

TEST_F(TimerTest, AScaledTimerNeverTicksFasterThanItsCardTime)
{
    // 20 ms at scale 8 is 2.5 ms of real time. A loaded machine may make ticks late (and drop
    // them), never early: in any stretch the ticks cannot outnumber the periods it spans. A
    // period rounded to 2 ms gives a quarter more.
    kv::setTimeScale(8.0);
    kv::Timer t;
    QElapsedTimer clock;
    std::int64_t ticks = 0;
    std::int64_t lastNs = 0;
    t.OnTimer = [&] {
        ++ticks;
        lastNs = clock.nsecsElapsed();
    };
    t.setInterval(20);
    clock.start();
    t.setEnabled(true);
    runEventsFor(400);
    t.setEnabled(false);
    ASSERT_GT(ticks, 10) << "the timer hardly ran";
    EXPECT_LE(double(ticks), double(lastNs) / 2.5e6 + 1) << ticks << " ticks in " << lastNs / 1e6 << " ms";
}

TEST_F(TimerTest, IntervalZeroKeepsTimerQuietAndAChangeStartsIt)
{
    kv::Timer t;
    int ticks = 0;
    t.OnTimer = [&] { ++ticks; };
    // Set before enabling, so the default 1000 ms period never begins. Enabled() then reports the
    // request and isRunning() whether ticks are really due.
    t.setInterval(0);
    t.setEnabled(true);
    EXPECT_TRUE(t.Enabled());
    EXPECT_FALSE(t.isRunning());
    runEventsFor(30);
    EXPECT_EQ(ticks, 0);
    t.setInterval(10);
    EXPECT_TRUE(t.isRunning());
    EXPECT_TRUE(kvtest::waitUntil([&] { return ticks > 0; }, 2000));
}

TEST_F(TimerTest, IntervalChangeOnDisabledTimerDoesNotStartIt)
{
    kv::Timer t;
    t.setInterval(10);
    EXPECT_FALSE(t.isRunning());
    t.setEnabled(true);
    EXPECT_TRUE(t.isRunning());
    t.setEnabled(false);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.Interval(), 10);
}

// When the first tick arrives after a change made 150 ms into a 300 ms period: near 300 ms when
// the change kept the phase, near 450 ms when it restarted the timer.
struct PhaseRow {
    const char* name;
    void (*change)(kv::Timer&);
    bool restarts;
};

// gtest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const PhaseRow& r, std::ostream* os) { *os << r.name; }

class TimerPhase : public TimerTest, public testing::WithParamInterface<PhaseRow> {};

TEST_P(TimerPhase, FirstTickAfterChange)
{
    const PhaseRow& row = GetParam();
    kv::setTimeScale(1.0);
    kv::Timer t;
    QElapsedTimer clock;
    // Negative until the first tick. Later ticks leave it alone, so the time is not overwritten
    // while waiting.
    qint64 firstTick = -1;
    t.OnTimer = [&] {
        if (firstTick < 0)
            firstTick = clock.elapsed();
    };
    t.setInterval(300);
    clock.start();
    t.setEnabled(true);
    runEventsFor(150);
    // A tick before the change would say nothing about whether the change kept the phase.
    ASSERT_LT(firstTick, 0) << "machine too slow for this test";
    row.change(t);
    ASSERT_TRUE(kvtest::waitUntil([&] { return firstTick >= 0; }, 3000));
    // 400 ms lies between the two outcomes: about 300 when the phase is kept, about 150 + 300 when
    // the period starts over.
    if (row.restarts)
        EXPECT_GE(firstTick, 400) << row.name;
    else
        EXPECT_LT(firstTick, 400) << row.name;
}

// The interval 301 differs by only 1 ms, so a late tick there can come only from the restart and
// not from the longer period: 150 + 301 = 451.
INSTANTIATE_TEST_SUITE_P(
    Rules, TimerPhase,
    testing::Values(PhaseRow{"enable again", [](kv::Timer& t) { t.setEnabled(true); }, false},
                    PhaseRow{"same interval", [](kv::Timer& t) { t.setInterval(300); }, false},
                    PhaseRow{"other interval", [](kv::Timer& t) { t.setInterval(301); }, true},
                    PhaseRow{"disable and enable", [](kv::Timer& t) {
                                 t.setEnabled(false);
                                 t.setEnabled(true);
                             }, true}),
    [](const testing::TestParamInfo<PhaseRow>& i) {
        // gtest accepts only letters, digits and underscores in a parameter name, so "enable
        // again" becomes "enable_again".
        std::string n = i.param.name;
        for (char& c : n)
            if (c == ' ')
                c = '_';
        return n;
    });

TEST_F(TimerTest, TagIsCarried)
{
    kv::Timer t;
    EXPECT_EQ(t.Tag, 0);
    t.Tag = -1;
    EXPECT_EQ(t.Tag, -1);
}

TEST_F(TimerTest, ThrowingHandlerIsReportedAndTimerGoesOn)
{
    kv::Timer t;
    int ticks = 0;
    t.OnTimer = [&] {
        ++ticks;
        throw std::runtime_error("Деление на ноль");
    };
    t.setInterval(5);
    t.setEnabled(true);
    ASSERT_TRUE(kvtest::waitUntil([&] { return ticks >= 2; }, 3000)) << "timer stopped after an exception";
    // Guards the index below, and shows that each of the first two throws was reported.
    ASSERT_GE(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[0].kind, kv::ScriptedDialogs::Kind::Message);
    EXPECT_EQ(dialogs->shown[0].messageKind, kv::MessageKind::Error);
    EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("Деление на ноль"));
}

TEST_F(TimerTest, TickDuringModalWorkInHandlerIsDropped)
{
    kv::Timer t;
    int entered = 0;
    int depth = 0;
    int maxDepth = 0;
    // The 60 ms loop spans about twelve periods of 5 ms. If one of those ticks entered the handler
    // again, depth would reach 2 and maxDepth would keep it.
    t.OnTimer = [&] {
        ++entered;
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (entered == 1)
            runEventsFor(60); // like a message box: the event loop runs inside the handler
        --depth;
    };
    t.setInterval(5);
    t.setEnabled(true);
    ASSERT_TRUE(kvtest::waitUntil([&] { return entered >= 2; }, 3000));
    EXPECT_EQ(maxDepth, 1);
}

TEST_F(TimerTest, HandlerMayDeleteItsTimerOrReplaceItsHandler)
{
    auto* t = new kv::Timer;
    bool gone = false;
    t->OnTimer = [&] {
        // The lambda replaces itself and deletes its timer, then still reads its captures to set
        // gone. The running closure must therefore outlive both the handler slot and the timer.
        t->OnTimer = [] {};
        delete t;
        gone = true;
    };
    t->setInterval(1);
    t->setEnabled(true);
    EXPECT_TRUE(kvtest::waitUntil([&] { return gone; }, 3000));
}

} // namespace
