// The calibration procedure on a virtual clock with a model loopback of the simulated card.
#include "calibration/tun_procedure.h"
#include "calibration/tun_window.h"
#include "tests/calibration/procedure/tun_model.h"

#include "app/conversions.h"
#include "app/tun_grid_lists.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"
#include "tests/support/calibration_driver.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <tuple>

using namespace tunmodel;

// Stays in the global namespace, where QString lives: GoogleTest finds PrintTo by
// argument-dependent lookup, and then shows a failed comparison as text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Must equal the section that SaveGrids writes: the card name with its square brackets turned into
// semicolons, behind the prefix. Otherwise Key would find nothing.
const QString Section = QStringLiteral("FtunSim Loopback ;virtual;");
// In virtual milliseconds, so a limit of many minutes costs no real waiting.
constexpr std::int64_t Minute = 60000;

// The inverse of the model's Gain: a ratio of 0.5 gives about -6.02 dB.
double Db(double ratio) { return 20.0 * std::log10(ratio); }

class TunProcedureTest : public ::testing::Test {
protected:
    ModelHost m;
    // Bound to the procedure inside m, so it must be declared after m.
    TunProcedure& p = *m.proc;
    std::set<int> visited;

    // Notes the procedure's state at each evaluation of the condition, so that a test can clear
    // the set, wait, and then ask which states were passed through.
    bool Run(const std::function<bool()>& pred, std::int64_t limit = 60 * Minute)
    {
        return m.RunUntil(
            [&] {
                visited.insert(int(p.TaryTag));
                return pred();
            },
            limit);
    }
    bool RunToState(TunState s, std::int64_t limit = 60 * Minute)
    {
        return Run([&] { return p.TaryTag == s; }, limit);
    }
    // One tick of Tary.
    void Tick()
    {
        // Waits for a change in the tick count and not for a fixed time, because the interval of
        // the timer differs from state to state.
        const auto before = m.tary->Ticks();
        ASSERT_TRUE(m.RunUntil([&] { return m.tary->Ticks() > before; }, 10 * Minute));
    }
    // A whole first run of the current input and load, ending back in the AGC.
    void FullRun()
    {
        ASSERT_TRUE(m.StartAndSettle());
        ASSERT_TRUE(m.CalibrateToEnd());
        // CalibrateToEnd also returns true for a run that stopped, so the run tag and the final
        // report are what prove that the calibration succeeded.
        ASSERT_EQ(p.SBstartTag, TunRunTag::Running);
        ASSERT_TRUE(m.status.contains(QStringLiteral("завершена"))) << qPrintable(m.status);
    }
    // The file is compared as raw bytes, so even a rewritten but equivalent entry would count as a
    // change.
    std::string IniBytes() const { return kvtest::readFile("metrology.ini"); }
    // The default text tells a missing key from one stored with an empty value.
    QString Key(const QString& key) const { return kv::IniFile().ReadString(Section, key, QStringLiteral("<none>")); }
};

// --- the timers -------------------------------------------------------------------------

TEST(TunVirtualClockTest, TimersFollowTheClassLibraryRules)
{
    TunVirtualClock clock;
    TunVirtualTimer t(clock, 100);
    std::vector<std::int64_t> ticks;
    t.OnTimer = [&] { ticks.push_back(clock.Now()); };
    clock.Advance(500);
    EXPECT_TRUE(ticks.empty()) << "a new timer is disabled";
    t.setEnabled(true);
    // The clock is now at 650, with one tick at 600. A restart here would move the next tick from
    // 700 to 750, which the expected list would show.
    clock.Advance(150);
    t.setEnabled(true); // no restart
    t.setInterval(100); // the same interval: no restart
    clock.Advance(100);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{600, 700}));
    t.setInterval(300); // a different interval restarts from now (750)
    // From 750 the new interval gives 1050 and 1350. The advance ends exactly at 1350, so a tick
    // due at the last instant must still fire.
    clock.Advance(600);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{600, 700, 1050, 1350}));
    t.setInterval(0);
    clock.Advance(1000);
    EXPECT_EQ(ticks.size(), 4u) << "interval 0 is quiet";

    // A handler that changes its own interval: the next tick comes that long after this one.
    TunVirtualTimer u(clock, 10);
    std::vector<std::int64_t> uticks;
    u.OnTimer = [&] {
        uticks.push_back(clock.Now());
        // Intervals of 10, 11 and 12 put the ticks at 10, 21 and 33 after the start; the next
        // would come at 46, past the advance of 40.
        u.setInterval(u.Interval() + 1);
    };
    const std::int64_t t0 = clock.Now();
    u.setEnabled(true);
    clock.Advance(40);
    EXPECT_EQ(uticks, (std::vector<std::int64_t>{t0 + 10, t0 + 21, t0 + 33}));
}

// --- the preparation --------------------------------------------------------------------

TEST_F(TunProcedureTest, PreparationCountsNineGoodTicksInTheIntervalAtEveryTimeFactor)
{
    for (int k : {1, 2, 3}) {
        SCOPED_TRACE(k);
        // A fresh host for each factor, because the procedure keeps its intervals and tags between
        // starts. The factor is set before the start so that the restart tick already uses it.
        ModelHost h;
        h.timeFactor = k;
        TunProcedure& q = *h.proc;
        auto tick = [&] {
            const auto before = h.tary->Ticks();
            ASSERT_TRUE(h.RunUntil([&] { return h.tary->Ticks() > before; }, Minute));
        };
        q.SBstartClick();
        EXPECT_EQ(h.tary->Interval(), 100) << "the design interval before the first stop";
        tick(); // TunState::tsRestart
        EXPECT_EQ(q.TaryTag, TunState::tsPrepare);
        EXPECT_EQ(h.tary->Interval(), k * 200);
        EXPECT_EQ(h.timarydig->Interval(), k * 4000);
        EXPECT_EQ(h.timmindig->Interval(), k * 5000);
        EXPECT_EQ(h.status, QStringLiteral("Подготовка к калибровке"));

        // Good, good, weak, weak, then good ticks at a lower level.
        for (int i = 1; i <= 2; ++i) {
            tick();
            // The interval doubles as the counter of good ticks: with factor 2 it goes from 400 to
            // 401 and 402.
            EXPECT_EQ(h.tary->Interval(), k * 200 + i);
        }
        EXPECT_EQ(q.AgcTarget, 28247) << "Round(32767 / 1.16)";
        // The line input now reads the noise floor of 1, whatever the controls hold, and that
        // makes the tick weak.
        h.cable = Cable::None;
        for (int i = 0; i < 2; ++i) {
            tick();
            EXPECT_EQ(h.tary->Interval(), k * 200 + 2) << "a weak tick neither counts nor resets";
            // The running maximum goes back to its lowest value, so the louder signal from before
            // the weak ticks cannot set the target later.
            EXPECT_EQ(q.TunMaxSeen, -32767);
            EXPECT_EQ(h.status, TunStatusWeak);
            EXPECT_FALSE(h.saveEnabled);
        }
        h.cable = Cable::Line;
        // 63000 div 2048 is 30, so the reading falls by 1.5 dB to about 27570 and the target to
        // about 23767. A maximum kept from the earlier ticks would still give 28247.
        h.recVolume[tiLine] = 63000; // one fader step down
        const int lower = h.ModelAmp();
        // Numbered from 3 because the two good ticks before the weak ones still count.
        for (int i = 3; i <= 8; ++i) {
            tick();
            EXPECT_EQ(q.TaryTag, TunState::tsPrepare);
        }
        EXPECT_EQ(q.AgcTarget, int(kv::roundHalfEven(lower / 1.16))) << "the largest amplitude since the weak ticks";
        tick(); // the ninth good tick
        EXPECT_EQ(q.TaryTag, TunState::tsMinAmpStart) << "no known minimum for this load";
        EXPECT_EQ(h.tary->Interval(), k * 20);
    }
}

TEST_F(TunProcedureTest, AStoredInputGridTakesItsAgcPointAtTheFirstGoodTick)
{
    // Steps and positions are parallel lists: step 1 is -1.5 dB at control value 63485.
    m.grids.level[grLine][0] = {0, -1.5, -3};
    m.grids.pos[grLine][0] = {65535, 63485, 61435};
    // Index 2 holds the line input's AGC point. It replaces the target that would otherwise be
    // derived from the measured maximum.
    m.grids.oscDig[2] = 21000;
    m.grids.digMin[0] = 15000;
    // Must follow the filling of the grid, since the slider changes to grid mode only when the
    // current input has positions.
    m.UpdateOscSliderMode();
    // Set by hand: the slider was clamped to 0 on the mode change, so its handler did not run and
    // wrote no control value.
    m.recVolume[tiLine] = 65535; // step 0
    p.SBstartClick();
    Tick(); // restart
    Tick(); // first good tick
    EXPECT_EQ(p.TaryTag, TunState::tsAgc) << "the load's minimum is known: straight to the AGC";
    EXPECT_EQ(p.AgcTarget, 21000);
    EXPECT_EQ(m.tary->Interval(), 20);
}

// --- the controllers --------------------------------------------------------------------

TEST_F(TunProcedureTest, RawAgcStepsByTheLogarithmicError)
{
    // The expected steps are logarithms of measured over target: 100000 x log10(23200 / 20000)
    // rounds to 6446 and 1500 x log10(10000 / 20000) to -452. Too loud a signal is thus corrected
    // far faster than too quiet a one.
    struct Case {
        const char* name;
        int measured;
        int expectStep;
    } cases[] = {
        {"1.16 x target: less input gain", 23200, 6446},
        {"half the target: more input gain", 10000, -452},
        {"at the target", 20000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.AgcTarget = 20000;
        // The loop's memory is cleared for every row; otherwise the direction and the change count
        // of the row before would carry over.
        p.TunDirChanges = 0;
        p.TunRising = p.TunFalling = false;
        m.oscPos = -40000;
        // A fixed reading cuts the feedback, so the step depends only on the ratio and not on
        // where the control stands.
        m.fixedAmp = c.measured;
        EXPECT_FALSE(p.AgcStep());
        EXPECT_EQ(m.oscPos, -40000 + c.expectStep);
        // The control value is the slider's magnitude: a step of 6446 moves the slider to -33554
        // and the control to 33554.
        EXPECT_EQ(m.recVolume[tiLine], 40000 - c.expectStep) << "the control is written at every call";
        // A step of zero jumps the count to 11, the value that marks the loop as settled; any real
        // step here is the first change and counts 1.
        EXPECT_EQ(p.TunDirChanges, c.expectStep == 0 ? 11 : 1);
    }
}

TEST_F(TunProcedureTest, RawAgcSettlesOnASmallStepAndOnItsTimeLimit)
{
    // A step below 5 ends the loop at once, even at phase 0: settled at the next call.
    p.AgcTarget = 20000;
    m.oscPos = -40000;
    // One unit above the target gives a step of only about 2, below the limit of 5.
    m.fixedAmp = 20001;
    EXPECT_FALSE(p.AgcStep());
    EXPECT_EQ(p.TunDirChanges, 11);
    EXPECT_EQ(m.agcArrows, QStringLiteral("><"));
    EXPECT_TRUE(p.AgcStep());

    // The control at its minimum with the signal still too large: the limit runs out after
    // k x 4000 and the AGC settles where it is.
    p.TunDirChanges = 0;
    p.TunRising = p.TunFalling = false;
    m.timeFactor = 2;
    // Set by hand, because no restart tick has run here to scale the limit to the time factor.
    m.timarydig->setInterval(8000);
    // The wanted step is about 51500 but only 1000 is left, so the slider stops at 0 and the
    // signal stays above the target.
    m.oscPos = -1000;
    m.fixedAmp = 32767;
    p.AgcTarget = 10000;
    EXPECT_FALSE(p.AgcStep());
    EXPECT_EQ(m.oscPos, 0);
    EXPECT_TRUE(m.timarydig->Enabled());
    // One millisecond short of the limit, to pin the exact moment at which the tag changes.
    m.Advance(7999);
    EXPECT_EQ(p.TimarydigTag, 0);
    m.Advance(1);
    EXPECT_EQ(p.TimarydigTag, 1);
    EXPECT_FALSE(m.timarydig->Enabled());
    EXPECT_FALSE(p.AgcStep()) << "the call that sees the limit marks the loop settled";
    EXPECT_TRUE(p.AgcStep());
    // The tag is used up on settling, so the next adjustment gets its full time again.
    EXPECT_EQ(p.TimarydigTag, 0);
}

TEST_F(TunProcedureTest, GridAgcMovesOneStepAndSettlesAfterFourDirectionChanges)
{
    m.grids.level[grLine][0] = {0, -1.5, -3, -4.5, -6};
    m.grids.pos[grLine][0] = {65535, 63485, 61435, 59385, 57335};
    m.UpdateOscSliderMode();
    ASSERT_EQ(m.oscMin, 0);
    // Starts in the middle of the five steps, leaving room to move either way.
    m.oscPos = 2;
    p.AgcTarget = 20000;
    // The readings alternate around the target, so each call reverses the direction. In grid mode
    // a higher index means more attenuation: too loud goes from 2 to 3, too quiet back to 2.
    const int amps[] = {25000, 15000, 25000, 15000};
    const int expectPos[] = {3, 2, 3, 2};
    for (int i = 0; i < 4; ++i) {
        m.fixedAmp = amps[i];
        EXPECT_FALSE(p.AgcStep());
        EXPECT_EQ(m.oscPos, expectPos[i]);
        EXPECT_EQ(m.recVolume[tiLine], m.grids.pos[grLine][0][expectPos[i]]);
        EXPECT_EQ(p.TunDirChanges, i + 1);
    }
    EXPECT_EQ(m.tary->Interval(), 200) << "after the fourth change the tick slows down";
    // Settled: it still corrects gross errors, one step per call.
    struct Case {
        // For a target of 20000 the bounds are 22800 and 3000. The rows depend on their order:
        // each starts from the position the row before it left, 2, 2, 3 and 3.
        int amp, dirChanges, expectPos;
    } settled[] = {
        {22000, 4, 2},  // within 1.14 x target: stays
        {22900, 4, 3},  // above 1.14 x target: one step more attenuation
        {22900, 6, 3},  // not with six changes counted
        {2900, 6, 2},   // below 0.15 x target: one step less
    };
    for (const Case& c : settled) {
        m.fixedAmp = c.amp;
        p.TunDirChanges = c.dirChanges;
        EXPECT_TRUE(p.AgcStep());
        EXPECT_EQ(m.oscPos, c.expectPos) << c.amp;
    }
}

TEST_F(TunProcedureTest, GridAgcBelowItsPointAtTheTopStepSettlesThereAfterItsTimeLimit)
{
    m.grids.level[grLine][0] = {0, -1.5, -3};
    m.grids.pos[grLine][0] = {65535, 63485, 61435};
    m.UpdateOscSliderMode();
    m.oscPos = 0;
    p.AgcTarget = 20000;
    m.fixedAmp = 18000;
    EXPECT_FALSE(p.AgcStep());
    EXPECT_EQ(m.oscPos, 0);
    EXPECT_TRUE(m.timarydig->Enabled()) << "the input can give no more";
    m.fixedAmp = 21000; // louder again: one step down, the wait is off
    EXPECT_FALSE(p.AgcStep());
    EXPECT_EQ(m.oscPos, 1);
    EXPECT_FALSE(m.timarydig->Enabled());
    m.fixedAmp = 18000;
    EXPECT_FALSE(p.AgcStep());
    EXPECT_FALSE(p.AgcStep());
    ASSERT_EQ(m.oscPos, 0);
    EXPECT_TRUE(m.timarydig->Enabled());
    EXPECT_EQ(m.timarydig->Interval(), 4000);
    p.TimarydigTimer(); // the AGC's time limit
    EXPECT_TRUE(p.AgcStep());
    EXPECT_EQ(p.AgcTarget, 16364) << "the run aims at what the input gives, 0.8 dB below it";
    EXPECT_TRUE(p.AgcStep());
    EXPECT_EQ(m.oscPos, 0) << "inside the settled band";
}

TEST_F(TunProcedureTest, AmplitudeLoopsAtTheirCeilings)
{
    // The digital loop far below its reference with the tone at the typed level's amplitude:
    // the step is clipped to -1 below the ceiling and the watchdog runs.
    m.grids.genDig[0] = 20000;
    m.amplitude = 20000;
    p.TunRefAmp = 28000;
    // A reading of 100 against 28000 calls for far more tone, yet the amplitude already equals the
    // load's genDig, so the loop must not raise it further.
    m.fixedAmp = 100;
    EXPECT_FALSE(p.DigitalAmplitudeStep());
    EXPECT_DOUBLE_EQ(m.amplitude, 19999);
    EXPECT_TRUE(m.timmindig->Enabled());

    // The minimum search from 0 with a silent input: steps of thousands, then clipped at full
    // scale; both sliders show 32766 and the watchdog runs.
    m.timmindig->setEnabled(false);
    p.TunDirChanges = 0;
    p.TunRising = p.TunFalling = false;
    m.amplitude = 0;
    m.fixedAmp = 1;
    p.TunRefAmp = 28000;
    EXPECT_FALSE(p.MinAmplitudeStep());
    // The first step is 1500 x log10(28000 / 1), about 6671. The tone starts at 0, so the
    // amplitude equals the step.
    EXPECT_NEAR(m.amplitude, 1500 * std::log10(28000.0), 1e-6);
    EXPECT_FALSE(m.timmindig->Enabled());
    // The count only bounds the loop, so that the test ends with a failure and does not hang if
    // the tone stops rising.
    for (int i = 0; i < 30 && m.amplitude < 32766; ++i)
        p.MinAmplitudeStep();
    EXPECT_DOUBLE_EQ(m.amplitude, 32766);
    // The coarse slider holds at most 32000; the fine one carries the remaining 766.
    EXPECT_EQ(m.coarse + m.fine, 32766);
    EXPECT_EQ(m.coarse, 32000);
    EXPECT_TRUE(m.timmindig->Enabled());
}

TEST_F(TunProcedureTest, ALogarithmThatCannotBeComputedSettlesTheLoop)
{
    // A zero reference makes the ratio infinite and a negative one has no logarithm. The loops
    // must take both as a step of 0, since a value that is not finite would otherwise reach the
    // amplitude or the slider.
    struct Case {
        const char* name;
        std::function<bool()> step;
    } cases[] = {
        {"AGC without a target", [&] { p.AgcTarget = 0; return p.AgcStep(); }},
        {"digital amplitude without a reference", [&] { p.TunRefAmp = 0; return p.DigitalAmplitudeStep(); }},
        {"minimum search with a negative reference", [&] { p.TunRefAmp = -999; return p.MinAmplitudeStep(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.TunDirChanges = 0;
        p.TunRising = p.TunFalling = false;
        // The fraction shows up any rounding or small step that an untouched amplitude must not
        // undergo.
        m.amplitude = 12345.5;
        m.oscPos = -30000;
        m.fixedAmp = 5000;
        EXPECT_FALSE(c.step());
        EXPECT_TRUE(std::isfinite(m.amplitude));
        EXPECT_DOUBLE_EQ(m.amplitude, 12345.5) << "step 0";
        EXPECT_EQ(m.oscPos, -30000);
        EXPECT_TRUE(c.step()) << "settled at the next call";
    }
    // A settled minimum search stores its amplitude for the load, rounded up: 12345.5 becomes
    // 12346.
    EXPECT_EQ(m.grids.digMin[0], 12346) << "the last case was the minimum search: Ceil";
}

TEST_F(TunProcedureTest, TenDecibelBoosts)
{
    struct Case {
        const char* name;
        double amplitude;
        int cap;
        bool capped;
        double expectAmp;
        int expectRef; // the reference raised by the same factor as the tone
    } cases[] = {
        {"uncapped", 1000, 32767, false, 3162, 31620},
        {"capped at the typed level's amplitude", 20000, 30000, true, 30000, 15000},
        {"the sliders hold 32767", 25000, 32767, false, 32767, 13107},
        {"at the cap: nothing added", 30000, 30000, true, 30000, 10000},
        {"no tone: no boost", 0, 32767, false, 0, 10000},
        {"a negative amplitude: no boost", -1, 32767, false, -1, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.amplitude = c.amplitude;
        // Marker positions with the sum 133, by which untouched sliders are recognised below.
        m.coarse = 111;
        m.fine = 22;
        // This limit applies only when the call asks for it; without it the ceiling is 32767.
        m.grids.genDig[0] = c.cap;
        p.TunRefAmp = 10000;
        // Ten decibels are a factor of about 3.162, so 1000 becomes 3162. From 20000 the limit
        // allows only 30000, a factor of 1.5, and the reference follows with 15000.
        const double added = p.AddTenDb(c.capped);
        EXPECT_DOUBLE_EQ(m.amplitude, c.expectAmp);
        // The return value is the gain really added: about 3.52 dB for 20000 to 30000, and 0 when
        // the tone could not rise.
        EXPECT_NEAR(added, c.amplitude > 0 ? Db(c.expectAmp / c.amplitude) : 0.0, 1e-9);
        EXPECT_EQ(p.TunRefAmp, c.expectRef);
        EXPECT_EQ(m.coarse + m.fine, c.amplitude > 0 ? int(c.expectAmp) : 133) << "without a tone the sliders stay";
    }
}

TEST_F(TunProcedureTest, SweepIntervalGivesTheWeakestStepsTheLongestWait)
{
    // The values sit on both sides of the limits 1, 500, 1500 and 5000. Only at control value 0 do
    // input and output differ, 900 against 500; the time factor multiplies the result, so factor 3
    // waits 2700 there.
    struct Case {
        int v, input, output;
    } cases[] = {{0, 900, 500}, {1, 80, 80}, {499, 80, 80}, {500, 60, 60}, {1499, 60, 60},
                 {1500, 40, 40}, {4999, 40, 40}, {5000, 20, 20}, {65535, 20, 20}};
    for (int k : {1, 3}) {
        m.timeFactor = k;
        for (const Case& c : cases) {
            EXPECT_EQ(p.SweepInterval(c.v, true), k * c.input) << c.v;
            EXPECT_EQ(p.SweepInterval(c.v, false), k * c.output) << c.v;
        }
    }
}

// --- whole runs -------------------------------------------------------------------------

TEST_F(TunProcedureTest, FirstAgcWriteAndSettling)
{
    p.SBstartClick();
    EXPECT_EQ(m.recVolume[tiLine], 65535) << "the start puts the input control at its maximum";
    ASSERT_TRUE(RunToState(TunState::tsMinAmpDone));
    // The minimum search found the smallest tone that reaches the target at full input gain,
    // and left the tone at full scale.
    const int target = p.AgcTarget;
    // Full scale divided by 1.16 and rounded.
    EXPECT_EQ(target, 28247);
    // With no load and the faders fully open the line input reads the tone one to one, so the
    // smallest sufficient tone is about the target itself.
    EXPECT_NEAR(m.grids.digMin[0], target, target * 0.01);
    EXPECT_DOUBLE_EQ(m.amplitude, 32767);
    EXPECT_EQ(m.status, QStringLiteral("Регулировка входного ослабления, ждите"));
    ASSERT_TRUE(RunToState(TunState::tsAgc));
    // Earlier writes are dropped so that the front entry is the first one the AGC makes.
    m.inputWrites.clear();
    Tick();
    ASSERT_FALSE(m.inputWrites.empty());
    // About 6446, so the first write takes the control from 65535 to 59089.
    const int step = int(kv::roundHalfEven(100000 * std::log10(32767.0 / target)));
    EXPECT_EQ(m.inputWrites.front(), std::make_pair(int(tiLine), 65535 - step)) << "the first AGC write";

    ASSERT_TRUE(Run([&] { return m.saveEnabled; }, Minute));
    EXPECT_EQ(p.TunSettleCount, 51);
    EXPECT_EQ(m.status, TunStatusPressCalibrate);
    // The model's fader moves in jumps of 1.5 dB, so the AGC cannot be held to a closer match.
    EXPECT_LE(std::abs(Db(double(m.MeasuredAmp()) / target)), 1.5) << "within one fader step";
    EXPECT_TRUE(m.aryPoint.startsWith(QStringLiteral("><=[")));
    // The indicators blink until "калибровать".
    EXPECT_TRUE(m.tdb->Enabled());
    const bool lit = m.indicatorsLit;
    m.Advance(500);
    EXPECT_NE(m.indicatorsLit, lit);
}

TEST_F(TunProcedureTest, FullRunOnTheLineInputFollowsTheFaderLaw)
{
    FullRun();
    // The level scale has its zero at 775 mV. The open output gives 1000 mV at full scale, hence a
    // base of about 2.21 dB.
    const double base = Db(1000.0 / 775.0);
    EXPECT_NEAR(p.TunBaseDb, base, 1e-9);
    const std::vector<int> expected = ExpectedFaderRows();
    for (int row : {grLine, grMixer, grWavePl}) {
        SCOPED_TRACE(row);
        const auto& pos = m.grids.pos[row][0];
        const auto& db = m.grids.level[row][0];
        EXPECT_EQ(pos, expected) << "the first position below each 1.5 dB step";
        ASSERT_EQ(db.size(), pos.size());
        // The input grid is relative to its own maximum and starts at 0 dB; the output grids carry
        // the real level and start at the base.
        const double offset = row == grLine ? 0.0 : base;
        for (size_t i = 0; i < pos.size(); ++i)
            EXPECT_NEAR(db[i], offset + FaderDb(pos[i]), 0.1) << pos[i];
        EXPECT_EQ(m.lists[row].tag, TunListState::Complete);
        EXPECT_EQ(m.lists[row].label, TunStepsLabel(int(pos.size())));
        EXPECT_EQ(m.lists[row].rows.size(), qsizetype(pos.size()));
    }
    EXPECT_EQ(m.lists[grLine].rows[1], QStringLiteral("-1,5db = 63485"));
    EXPECT_EQ(m.lists[grMixer].rows[0], QStringLiteral("2,21db [1000mv] = 65535"));
    // The wave recording control is not in the path of the line input, so its list stays empty.
    EXPECT_TRUE(m.lists[grWaveRec].rows.isEmpty());
    // The load's entry gains a mark for each output list completed for it.
    EXPECT_EQ(m.loadItems[0], QStringLiteral("без нагрузки [mixer] [wave]"));
    EXPECT_EQ(m.status, QStringLiteral("Калибровка для \"без нагрузки\" завершена"));
    EXPECT_FALSE(m.locked);
    EXPECT_TRUE(m.saveEnabled);
    EXPECT_EQ(m.saves, 1);
    // The AGC point of the input grid and the amplitudes of the load.
    EXPECT_EQ(m.grids.oscDig[2], p.AgcTarget);
    // The AGC point is kept twice: as the measured target and as the level that produced it,
    // derived from the working amplitude and the base.
    EXPECT_NEAR(m.grids.oscDb[2], Db(double(p.TunWorkAmplitude) / 32767) + base, 1e-9);
    EXPECT_EQ(m.grids.genDig[0], 32767);
    // The working amplitude can differ during the run, so the tone has to be set back before the
    // typed level holds again.
    EXPECT_DOUBLE_EQ(m.amplitude, 32767) << "the tone back at the typed level's amplitude";
    EXPECT_EQ(m.master, 65535);
    EXPECT_EQ(m.wave, 65535);
    // Stored as the other instruments read them.
    EXPECT_EQ(UnpackList(Key(QStringLiteral("linepos"))).size(), qsizetype(expected.size()));
    // The sweep ends at the closed fader, so the last stored position must be 0.
    EXPECT_EQ(UnpackList(Key(QStringLiteral("mixerpos_l0"))).last(), QStringLiteral("0"));
    EXPECT_EQ(Key(QStringLiteral("gendig_l0")), QStringLiteral("32767"));
    EXPECT_EQ(Key(QStringLiteral("digmin_l0")), QString::number(m.grids.digMin[0]));
    EXPECT_EQ(Key(QStringLiteral("oscdig_2")), QString::number(p.AgcTarget));

    // The run goes on with the AGC for the next load; this input now has its grid, so the
    // preparation takes the stored AGC point and the known minimum skips the search.
    visited.clear();
    ASSERT_TRUE(Run([&] { return p.TaryTag == TunState::tsAgc && m.saveEnabled; }, Minute));
    // Goes through the numeric values between the two states, so it relies on the states of the
    // minimum search being consecutive in the enum.
    for (int s = int(TunState::tsMinAmpStart); s <= int(TunState::tsMinAmpDone); ++s)
        EXPECT_EQ(visited.count(s), 0u) << s;
    // Saving re-evaluates the slider's mode, and the line input has a grid from now on.
    EXPECT_EQ(m.oscMin, 0) << "the input slider is in grid mode";
    EXPECT_EQ(m.status, QStringLiteral("Калибровка для \"без нагрузки\" завершена")) << "the report stays";
}

TEST_F(TunProcedureTest, SecondStartOnALoadWithAKnownMinimumGoesStraightToTheAgc)
{
    FullRun();
    // FullRun leaves the procedure running in the AGC, so this click stops it and StartAndSettle
    // clicks once more to start.
    p.SBstartClick(); // stop
    EXPECT_EQ(p.SBstartTag, TunRunTag::Stopped);
    // Stopping brings back the design interval, which the next start relies on for its first tick.
    EXPECT_EQ(m.tary->Interval(), 100);
    visited.clear();
    ASSERT_TRUE(m.StartAndSettle());
    for (int s = int(TunState::tsMinAmpStart); s <= int(TunState::tsMinAmpDone); ++s)
        EXPECT_EQ(visited.count(s), 0u) << s;
}

// The input measured with no load has its grid; 600 Ohm then reads below the grid's AGC point
// even at the top step. The AGC settles there after its time limit and the load's grids come out
// true; the input's grid and its point stay as they were.
TEST_F(TunProcedureTest, AWeakerSecondLoadSettlesAtTheTopStepAndFollowsTheFaderLaw)
{
    FullRun();
    const auto line = m.grids.level[grLine][0];
    const int point = m.grids.oscDig[2];
    const double pointDb = m.grids.oscDb[2];
    m.load = 3;
    for (int l : {grMixer, grWavePl})
        m.lists[l] = List{};
    p.Restart();
    ASSERT_TRUE(m.StartAndSettle(Minute)) << qPrintable(m.status);
    EXPECT_EQ(m.oscPos, 0) << "the top step";
    EXPECT_LT(p.AgcTarget, point);
    ASSERT_TRUE(m.CalibrateToEnd());
    EXPECT_TRUE(m.boxes.empty()) << m.boxes.front().text.toStdString();
    ASSERT_TRUE(m.status.contains(QStringLiteral("завершена"))) << qPrintable(m.status);
    EXPECT_NEAR(p.TunBaseDb, Db(m.MeterMv() / 775.0), 1e-6);
    for (int row : {grMixer, grWavePl}) {
        SCOPED_TRACE(row);
        const auto& pos = m.grids.pos[row][3];
        const auto& db = m.grids.level[row][3];
        EXPECT_EQ(pos, ExpectedFaderRows());
        ASSERT_EQ(db.size(), pos.size());
        for (size_t i = 0; i < pos.size(); ++i)
            EXPECT_NEAR(db[i], p.TunBaseDb + FaderDb(pos[i]), 0.1) << pos[i];
    }
    EXPECT_EQ(m.grids.genDig[3], 32767);
    EXPECT_EQ(m.grids.level[grLine][0], line);
    EXPECT_EQ(m.grids.oscDig[2], point);
    EXPECT_EQ(m.grids.oscDb[2], pointDb);
    EXPECT_EQ(Key(QStringLiteral("oscdig_2")), QString::number(point));
}

// Frames of a 2048-sample capture buffer, on time and later than the check pass's tick (a
// loaded machine): a late frame would read a row as the row before it.
class TunFrameLagTest : public TunProcedureTest, public ::testing::WithParamInterface<int> {};

TEST_P(TunFrameLagTest, RigThatMeasuresOncePerFrameStillGivesTheFaderLaw)
{
    m.frameMs = 46;
    // With a lag the model answers with old readings, and only MeasuredAfterChange tells whether
    // one belongs to the present control value.
    m.lagMs = GetParam();
    FullRun();
    for (int row : {grLine, grMixer}) {
        const auto& pos = m.grids.pos[row][0];
        const auto& db = m.grids.level[row][0];
        // The rows are not compared with the exact list here; the checks are a minimum length,
        // both end positions, strict order and the level at every recorded position.
        ASSERT_GE(pos.size(), 20u);
        EXPECT_EQ(pos.front(), 65535);
        EXPECT_EQ(pos.back(), 0);
        // Sorting seen from the back still allows equal neighbours; the second search rules those
        // out.
        EXPECT_TRUE(std::is_sorted(pos.rbegin(), pos.rend()) && std::adjacent_find(pos.begin(), pos.end()) == pos.end())
            << "positions fall strictly";
        const double offset = row == grLine ? 0.0 : p.TunBaseDb;
        for (size_t i = 0; i < pos.size(); ++i)
            EXPECT_NEAR(db[i], offset + FaderDb(pos[i]), 0.1) << pos[i];
    }
}

// 0 gives frames on time; 400 makes every reading more than eight frames old.
INSTANTIATE_TEST_SUITE_P(Lags, TunFrameLagTest, ::testing::Values(0, 400));

TEST_F(TunProcedureTest, WaveInputWithTheMasterInactive)
{
    // In the model this input is taken before the master fader, so moving the master changes
    // nothing in the reading and no mixer list can be measured.
    m.input = tiWave;
    m.oscPos = -5000;
    FullRun();
    EXPECT_TRUE(m.lists[grMixer].rows.isEmpty());
    EXPECT_EQ(m.lists[grMixer].label, TunInactiveControl);
    EXPECT_EQ(m.master, 65535) << "set back to its maximum";
    EXPECT_EQ(m.grids.pos[grWavePl][0], ExpectedFaderRows());
    EXPECT_EQ(m.grids.pos[grWaveRec][0], ExpectedFaderRows());
    EXPECT_EQ(m.loadItems[0], QStringLiteral("без нагрузки [wave]"));
    // No key may be written for the skipped list, while both wave lists must have theirs.
    EXPECT_EQ(Key(QStringLiteral("mixer_w0")), QStringLiteral("<none>"));
    EXPECT_NE(Key(QStringLiteral("wavepl_w0")), QStringLiteral("<none>"));
    EXPECT_NE(Key(QStringLiteral("waverec")), QStringLiteral("<none>"));
}

TEST_F(TunProcedureTest, MicrophoneWithAndWithoutTheBoostAt600Ohm)
{
    for (int slot : {MicSlotPlain, MicSlot20dB}) {
        SCOPED_TRACE(slot);
        ModelHost h;
        h.input = tiMic;
        h.micSlot = slot;
        // The microphone input hears the tone only over this cable; with the default one it would
        // read the noise floor.
        h.cable = Cable::Mic;
        // Index 3 is the 600 ohm load.
        h.load = 3;
        h.oscPos = -3000;
        ASSERT_TRUE(h.StartAndSettle());
        ASSERT_TRUE(h.CalibrateToEnd());
        ASSERT_TRUE(h.status.contains(QStringLiteral("завершена")));
        const int other = slot == MicSlotPlain ? MicSlot20dB : MicSlotPlain;
        // The microphone has a column for each boost setting, so a run fills its own and must
        // leave the other empty.
        EXPECT_EQ(h.grids.pos[grMic][slot], ExpectedFaderRows());
        EXPECT_TRUE(h.grids.pos[grMic][other].empty());
        EXPECT_EQ(h.grids.oscDig[slot], h.proc->AgcTarget);
        EXPECT_EQ(h.grids.oscDig[other], 0);
        const double base = h.proc->TunBaseDb;
        // The load divider leaves 1000 x 600 / 750 = 800 mV, which is about 0.28 dB above 775 mV.
        EXPECT_NEAR(base, Db(1000.0 * 600 / 750 / 775), 1e-6) << "the meter at 600 ohm";
        const auto& pos = h.grids.pos[grMixer][3];
        const auto& db = h.grids.level[grMixer][3];
        ASSERT_EQ(pos, ExpectedFaderRows());
        for (size_t i = 0; i < pos.size(); ++i)
            EXPECT_NEAR(db[i], base + FaderDb(pos[i]), 0.1) << pos[i];
        // The key names the input and then the load, so the mixer list lands under mixer_m3 or,
        // with the boost, mixer_20m3.
        const QString letter = slot == MicSlotPlain ? QStringLiteral("m") : QStringLiteral("20m");
        kv::IniFile ini;
        EXPECT_TRUE(ini.ValueExists(Section, QStringLiteral("mic_%1").arg(slot)));
        EXPECT_FALSE(ini.ValueExists(Section, QStringLiteral("mic_%1").arg(other)));
        EXPECT_TRUE(ini.ValueExists(Section, QStringLiteral("mixer_") + letter + u'3'));
        // The second pass checks that the first slot's key does not exist, so the file of the
        // first pass must go.
        std::filesystem::remove("metrology.ini");
    }
}

// --- "калибровать" refused ----------------------------------------------------------------

TEST_F(TunProcedureTest, CalibrateRefusesAMissingOrImpossibleLevel)
{
    ASSERT_TRUE(m.StartAndSettle());
    struct Case {
        const char* name;
        bool clicked, autoVolt, mv;
        double level;
        const char* message; // nullptr: the run goes on
    } cases[] = {
        {"no level typed", false, false, true, 500, "Введите значение уровня выходного сигнала\n\r"
                                                     "или кликните в окне ввода левой кнопкой мыши.\n\r"
                                                     "Проверьте правильность выбора нагрузки"},
        {"0 mV", true, false, true, 0, "Уровень выходного сигнала должен быть больше 0 mV"},
        {"negative mV", true, false, true, -5, "Уровень выходного сигнала должен быть больше 0 mV"},
        {"with автозамер no click is needed", false, true, true, 500, nullptr},
        {"a negative level in dB is a level", true, false, false, -5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.boxes.clear();
        // Set directly in place of a click into the level entry, so that each row controls whether
        // a level counts as typed.
        p.ElevelTag = c.clicked;
        m.autoVolt = c.autoVolt;
        m.levelInMv = c.mv;
        m.enteredLevel = c.level;
        p.SBsaveClick();
        if (c.message) {
            ASSERT_EQ(m.boxes.size(), 1u);
            EXPECT_EQ(m.boxes[0].text, QString::fromUtf8(c.message));
            // A refusal leaves the AGC running, so the next row can begin without a new start.
            EXPECT_EQ(p.TaryTag, TunState::tsAgc) << "nothing else changes";
            EXPECT_FALSE(m.locked);
        } else {
            EXPECT_TRUE(m.boxes.empty());
            EXPECT_EQ(p.TaryTag, TunState::tsDigitalStart);
            // Millivolts are converted, 500 mV giving about -3.81 dB, while a level in dB is taken
            // as it stands. That is why -5 is refused in one unit and accepted in the other.
            EXPECT_NEAR(p.TunBaseDb, c.mv ? Db(c.level / 775) : c.level, 1e-9);
            EXPECT_TRUE(m.locked);
            // The accepted click has begun a calibration; it is stopped and settled again so that
            // the next row finds the same state.
            p.SBstartClick(); // stop
            ASSERT_TRUE(m.StartAndSettle());
        }
    }
}

// A typed level far from what the calibrated input measures is asked about, the typed figure
// beside its other unit: a mV reading typed as dB shows as a level in mV no meter read.
TEST_F(TunProcedureTest, TheLevelQuestionNamesTheTypedFigureInBothUnits)
{
    ASSERT_TRUE(m.StartAndSettle());
    struct Case {
        const char* name;
        bool mv;
        double level;
        double measuredDb;
        const char* firstLine;
    } cases[] = {
        {"mV typed", true, 13, 0, "Введённый уровень 13 mV (-35,51 dB)"},
        {"a mV reading typed as dB", false, 20, 2.21, "Введённый уровень 20 dB (7750 mV)"},
        {"a dB text typed as mV", true, 2.21, 2.21, "Введённый уровень 2,21 mV (-50,9 dB)"},
        {"a level below 0 dB", false, -10, 2.21, "Введённый уровень -10 dB (245,08 mV)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.questions.clear();
        p.ElevelTag = true;
        m.levelInMv = c.mv;
        m.enteredLevel = c.level;
        m.inputDb = c.measuredDb;
        p.SBsaveClick();
        ASSERT_EQ(m.questions.size(), 1u);
        EXPECT_EQ(m.questions[0].section(QStringLiteral("\n\r"), 0, 0), QString::fromUtf8(c.firstLine));
        EXPECT_EQ(p.TaryTag, TunState::tsAgc) << "No: nothing else changes";
    }
    // The whole question, as the technician reads it.
    EXPECT_EQ(m.questions[0], QStringLiteral("Введённый уровень -10 dB (245,08 mV)\n\r"
                                             "отличается от измеренного калиброванным входом 2,21 dB (999,54 mV)\n\r"
                                             "более чем на 3 dB.\n\r"
                                             "Проверьте единицы измерения (mV или dB) и выбор нагрузки.\n\r"
                                             "Калибровать с введённым уровнем?"));
    m.inputDb.reset();
}

// --- failing paths ----------------------------------------------------------------------

// No signal at all during the minimum search (the cable out) is no overload: the search holds,
// says "Мал уровень для калибровки" as the AGC does, stores no minimum and shows no box; once the
// signal is back it searches again and the run goes on. A short pull costs a moment only.
TEST_F(TunProcedureTest, LostSignalDuringTheMinimumSearchNeverStoresAMinimum)
{
    m.timeFactor = 2;
    p.SBstartClick();
    ASSERT_TRUE(RunToState(TunState::tsMinAmpSearch));
    m.Advance(100); // the tone on its way up
    m.cable = Cable::None;
    const std::int64_t t0 = m.clock.Now();
    ASSERT_TRUE(Run([&] { return m.status == TunStatusWeak; }, Minute));
    EXPECT_LE(m.clock.Now() - t0, 2 * TunSignalLostMs + 500) << "after k x 2000 ms";
    visited.clear();
    ASSERT_FALSE(Run([&] { return !m.boxes.empty() || p.TaryTag != TunState::tsMinAmpSearch; }, 3 * 2 * 5000 + 2000))
        << "three watchdog periods of k x 5000 and more";
    EXPECT_EQ(m.status, TunStatusWeak);
    EXPECT_TRUE(m.boxes.empty());
    EXPECT_EQ(p.SBstartTag, TunRunTag::Running);
    EXPECT_EQ(visited.count(int(TunState::tsMinAmpDone)), 0u);
    EXPECT_EQ(m.grids.digMin[0], 0);
    EXPECT_EQ(p.TimmindigTag, 0);

    m.cable = Cable::Line;
    ASSERT_TRUE(Run([&] { return m.status == TunStatusMinAmp; }, Minute)) << "searching again";
    ASSERT_TRUE(RunToState(TunState::tsMinAmpDone, Minute));
    EXPECT_GT(m.grids.digMin[0], 0);
    ASSERT_TRUE(m.StartAndSettle());
    ASSERT_TRUE(m.CalibrateToEnd());
    EXPECT_TRUE(m.status.contains(QStringLiteral("завершена"))) << qPrintable(m.status);
    EXPECT_TRUE(m.boxes.empty());
}

// Pulls of the cable during the search, short and long, at either end of the search: no box, the
// minimum found once the signal is back, and the same minimum as without the pull.
TEST(TunMinSearchTest, ACablePulledDuringTheSearchOnlyDelaysIt)
{
    for (int bits : {16, 8}) {
        SCOPED_TRACE(testing::Message() << bits << "-bit capture");
        int undisturbed = 0;
        {
            ModelHost h;
            h.frameMs = 46;
            h.captureBits = bits;
            h.proc->SBstartClick();
            ASSERT_TRUE(h.RunUntil([&] { return h.proc->TaryTag == TunState::tsMinAmpDone; }, Minute));
            undisturbed = h.grids.digMin[0];
        }
        for (int afterMs : {60, 1500})
            for (int pullMs : {500, 3000, 8000}) {
                SCOPED_TRACE(testing::Message() << pullMs << " ms pull " << afterMs << " ms into the search");
                ModelHost h;
                h.frameMs = 46;
                h.captureBits = bits;
                h.proc->SBstartClick();
                ASSERT_TRUE(h.RunUntil([&] { return h.proc->TaryTag == TunState::tsMinAmpSearch; }, Minute));
                h.Advance(afterMs);
                if (h.proc->TaryTag != TunState::tsMinAmpSearch)
                    continue; // found before the pull
                bool weak = false;
                h.silentFrom = h.clock.Now();
                h.silentUntil = h.silentFrom + pullMs;
                ASSERT_TRUE(h.RunUntil(
                    [&] {
                        weak = weak || h.status == TunStatusWeak;
                        return h.proc->TaryTag == TunState::tsMinAmpDone || h.proc->SBstartTag == TunRunTag::Stopped;
                    },
                    Minute));
                EXPECT_TRUE(h.boxes.empty()) << h.boxes.front().text.toStdString();
                EXPECT_EQ(weak, pullMs > TunSignalLostMs) << "said so when it lasted";
                EXPECT_NEAR(h.grids.digMin[0], undisturbed, undisturbed * 0.02);
            }
    }
}

// The search's own box stays for what it is for: a signal that arrives but no tone reaches a
// usable target with (the third watchdog period at full scale).
TEST_F(TunProcedureTest, AMinimumSearchThatCannotReachItsTargetShowsTheOverloadBox)
{
    p.SBstartClick();
    ASSERT_TRUE(RunToState(TunState::tsMinAmpSearch));
    m.Advance(100);    // the noise read with the tone at 0, the tone on its way up
    m.fixedAmp = 3500; // a signal, too weak for any target
    const std::int64_t t0 = m.clock.Now();
    ASSERT_TRUE(Run([&] { return p.SBstartTag == TunRunTag::Stopped; }, 10 * Minute));
    EXPECT_LT(m.clock.Now() - t0, 3 * 5000 + 2000) << "three watchdog periods of k x 5000";
    EXPECT_EQ(visited.count(int(TunState::tsMinAmpDone)), 0u);
    EXPECT_EQ(m.grids.digMin[0], 0);
    ASSERT_EQ(m.boxes.size(), 1u);
    EXPECT_EQ(m.boxes[0].text, QStringLiteral("\"Заброс\" системы АРУ.\n\rСрабатывание защиты входа от перегрузки."
                                              "\n\rПодождите некоторое время,\n\rвыберите вход для калибровки и "
                                              "нажмите \"пуск\""));
    EXPECT_FALSE(m.boxes[0].taryOn);
    EXPECT_FALSE(m.boxes[0].watchdogOn);
    EXPECT_FALSE(m.boxes[0].blinkOn);
    EXPECT_EQ(p.TimmindigTag, 0);
    EXPECT_EQ(m.startCaption, QStringLiteral("пуск"));
    EXPECT_FALSE(m.toneRunning);
}

TEST_F(TunProcedureTest, MinimumSearchWatchdogLowersAReachableTarget)
{
    p.SBstartClick();
    ASSERT_TRUE(RunToState(TunState::tsMinAmpSearch));
    // Index 6 is 50 ohm, which with the source's 150 leaves a quarter. Full scale then reads 8192,
    // and the first target of 28247 is out of reach.
    m.load = 6; // the bench switch moved: full scale now gives 32767 x 50 / 200
    ASSERT_TRUE(Run([&] { return p.TimmindigTag == 1; }, Minute));
    // The first watchdog tick does not stop the run but sets the target 1000 below what was
    // reached.
    EXPECT_EQ(p.TunRefAmp, 8192 - 1000);
    EXPECT_EQ(m.grids.digMin[6], 0);
    ASSERT_TRUE(RunToState(TunState::tsMinAmpDone, Minute));
    // The path still passes a quarter, so reaching 7192 takes a tone of about 28768.
    EXPECT_NEAR(m.grids.digMin[6], 7192 * 4, 7192 * 4 * 0.01);
    EXPECT_TRUE(m.boxes.empty());
}

TEST_F(TunProcedureTest, DigitalAmplitudeWatchdogStopsWithTheCableMessage)
{
    ASSERT_TRUE(m.StartAndSettle());
    m.TypeMeterReading();
    p.SBsaveClick();
    ASSERT_TRUE(RunToState(TunState::tsDigitalAdjust));
    // The cable goes only after the adjustment has begun, so the loss meets the digital loop and
    // not the AGC before it.
    m.cable = Cable::None;
    ASSERT_TRUE(Run([&] { return p.SBstartTag == TunRunTag::Stopped; }, Minute));
    ASSERT_EQ(m.boxes.size(), 1u);
    EXPECT_EQ(m.boxes[0].text, QStringLiteral("СБОЙ КАЛИБРОВКИ\n\rПроверьте кабель калибровки и \n\r"
                                              "верность выбора резистора нагрузки.\n\r"));
    EXPECT_FALSE(m.boxes[0].taryOn);
    EXPECT_FALSE(m.boxes[0].watchdogOn);
    EXPECT_FALSE(m.locked);
    EXPECT_TRUE(m.listsEnabled);
    // The amplitude that belongs to the typed level outlasts the failure, here still full scale.
    EXPECT_EQ(m.grids.genDig[0], 32767);
    EXPECT_EQ(m.status, QStringLiteral(" Калибровка  - Sim Loopback [virtual]"));
}

TEST_F(TunProcedureTest, StopDuringASweepDiscardsTheUnfinishedLists)
{
    struct Case {
        // Stopping saves the grids only while page 1 or 2 is shown.
        int page;
        bool saves;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ModelHost h;
        TunProcedure& q = *h.proc;
        ASSERT_TRUE(h.StartAndSettle());
        h.TypeMeterReading();
        q.SBsaveClick();
        // Waits for more than five rows so that the stop meets a half-filled mixer list, while the
        // line list is swept but not yet checked. Both have to be discarded.
        ASSERT_TRUE(h.RunUntil([&] { return q.TaryTag == TunState::tsMixerSweep && h.lists[grMixer].rows.size() > 5; }, 60 * Minute));
        EXPECT_EQ(h.lists[grLine].tag, TunListState::Measured);
        // Must be set before the click, since the stop looks at the page to decide about saving.
        h.tunPage = c.page;
        q.SBstartClick();
        EXPECT_EQ(q.SBstartTag, TunRunTag::Stopped);
        EXPECT_EQ(q.TaryTag, TunState::tsRestart);
        for (int l = 0; l < TunListCount; ++l) {
            EXPECT_TRUE(h.lists[l].rows.isEmpty()) << l;
            EXPECT_EQ(h.lists[l].tag, TunListState::Empty);
            EXPECT_TRUE(h.grids.level[l][l < 3 ? 0 : 0].empty());
        }
        EXPECT_EQ(h.grids.genDig[0], 32767) << "no output list left for this load";
        EXPECT_EQ(h.saves, c.saves ? 1 : 0);
        EXPECT_FALSE(h.tary->Enabled());
        EXPECT_FALSE(h.timmindig->Enabled());
        EXPECT_FALSE(h.locked);
        EXPECT_TRUE(h.listsEnabled);
        EXPECT_FALSE(h.saveEnabled);
        EXPECT_EQ(h.tary->Interval(), 100);
        // Each page gets a new host, and a file left by the last one would give it stored grids.
        std::filesystem::remove("metrology.ini");
    }
}

TEST_F(TunProcedureTest, StopActsAfterAFailedDeviceOpenAndStartWaitsForTheLastRun)
{
    m.failToneOpen = true;
    p.SBstartClick();
    // The procedure counts as running although the tone failed to open, so its button has to work
    // as a stop.
    EXPECT_EQ(p.SBstartTag, TunRunTag::Running);
    EXPECT_FALSE(m.toneRunning);
    p.SBstartClick();
    EXPECT_EQ(p.SBstartTag, TunRunTag::Stopped) << "the stop is not refused for a thread that never ran";
    EXPECT_EQ(m.startCaption, QStringLiteral("пуск"));
    EXPECT_FALSE(m.tary->Enabled());

    // The stop has cleared this flag. Setting it again imitates a capture that has not ended, and
    // the start must then do nothing.
    m.captureRunning = true; // a thread of the last run still ending
    p.SBstartClick();
    EXPECT_EQ(p.SBstartTag, TunRunTag::Stopped);
    EXPECT_FALSE(m.tary->Enabled());
}

TEST_F(TunProcedureTest, AFailedRecalibrationKeepsTheEarlierGridsByteForByte)
{
    FullRun();
    const std::string before = IniBytes();
    // Copies, because the recalibration rewrites the lists and grids in place.
    const auto mixerRows = m.lists[grMixer].rows;
    const auto mixerDb = m.grids.level[grMixer][0];
    const auto wavePos = m.grids.pos[grWavePl][0];
    ASSERT_FALSE(before.empty());

    struct Case {
        const char* name;
        std::function<void()> fail;
    } cases[] = {
        {"stopped during the check pass",
         [&] {
             // The check pass rewrites rows as it goes, so a stop here has to bring back rows
             // already touched.
             ASSERT_TRUE(Run([&] { return p.TaryTag == TunState::tsCheck && p.CheckListIndex == grMixer; }));
             m.tunPage = 2;
             p.SBstartClick();
         }},
        {"the tone cannot reach the target",
         [&] {
             ASSERT_TRUE(RunToState(TunState::tsDigitalAdjust));
             m.tunPage = 1;
             m.cable = Cable::None;
             ASSERT_TRUE(Run([&] { return p.SBstartTag == TunRunTag::Stopped; }));
             m.cable = Cable::Line;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case enters with the run of FullRun still going and leaves it stopped, so only
        // later cases need a start.
        if (p.SBstartTag == TunRunTag::Stopped) {
            ASSERT_TRUE(m.StartAndSettle());
        }
        ASSERT_TRUE(Run([&] { return p.TaryTag == TunState::tsAgc && m.saveEnabled; }));
        // Differs from the stored 32767, so a failure that did not restore the old amplitude would
        // show below.
        m.amplitude = 30000; // another amplitude for the typed level
        m.TypeMeterReading();
        m.outputWrites.clear();
        p.SBsaveClick();
        EXPECT_EQ(m.lists[grMixer].tag, TunListState::Measured) << "checked again, not swept again";
        const int savesBefore = m.saves;
        c.fail();
        EXPECT_EQ(p.SBstartTag, TunRunTag::Stopped);
        // The first step of a sweep writes 65485, so its absence shows that no sweep began.
        for (const auto& w : m.outputWrites)
            EXPECT_NE(w.second, 65535 - 50) << "no sweep step";
        // The file is saved once more on failure; the byte comparison below proves that the
        // earlier values went back into it.
        EXPECT_EQ(m.saves, savesBefore + 1);
        EXPECT_EQ(m.lists[grMixer].rows, mixerRows);
        EXPECT_EQ(m.lists[grMixer].tag, TunListState::Complete);
        EXPECT_EQ(m.grids.level[grMixer][0], mixerDb);
        EXPECT_EQ(m.grids.pos[grWavePl][0], wavePos);
        EXPECT_EQ(m.grids.genDig[0], 32767) << "the amplitude of the earlier calibration";
        EXPECT_EQ(IniBytes(), before);
        EXPECT_EQ(m.loadItems[0], QStringLiteral("без нагрузки [mixer] [wave]"));
    }
}

TEST_F(TunProcedureTest, RecalibrationOfACompleteLoadReplacesItsGrids)
{
    FullRun();
    ASSERT_TRUE(Run([&] { return p.TaryTag == TunState::tsAgc && m.saveEnabled; }));
    m.amplitude = 30000; // the typed level now holds at this amplitude
    // At 30000 the meter reads about 916 mV, so the new base is about 1.45 dB.
    m.TypeMeterReading();
    m.outputWrites.clear();
    m.inputWrites.clear();
    ASSERT_TRUE(m.CalibrateToEnd());
    ASSERT_TRUE(m.status.contains(QStringLiteral("завершена")));
    for (const auto& w : m.outputWrites)
        EXPECT_NE(w.second, 65535 - 50) << "the complete output lists are checked, not swept";
    // The output controls do not affect the input's own grid, which is relative to its maximum, so
    // it stays valid under a new typed level.
    for (const auto& w : m.inputWrites)
        EXPECT_NE(w.second, 65535 - 50) << "the complete input list is neither swept nor checked";
    EXPECT_EQ(m.grids.genDig[0], 30000);
    EXPECT_EQ(Key(QStringLiteral("gendig_l0")), QStringLiteral("30000"));
    const double base = Db(1000.0 * 30000 / 32767 / 775);
    // The first row must match the base up to rounding; the following rows come from readings and
    // are allowed 0.1 dB.
    EXPECT_NEAR(m.grids.level[grMixer][0][0], base, 1e-9);
    const auto& pos = m.grids.pos[grMixer][0];
    for (size_t i = 0; i < pos.size(); ++i)
        EXPECT_NEAR(m.grids.level[grMixer][0][i], base + FaderDb(pos[i]), 0.1);
}

// --- the check pass, the status and the small handlers ----------------------------------

TEST_F(TunProcedureTest, CheckPassDropsAStepThatReadsAsTheOneBefore)
{
    // A swept list whose third row lies on the same fader step as the second.
    m.toneRunning = m.captureRunning = true;
    // The state is built by hand, with all controls fully open and no timer running, so the loop
    // below drives the check alone.
    m.recVolume[tiLine] = 65535;
    m.master = m.wave = 65535;
    m.oscMin = -65535;
    m.oscPos = -65535;
    m.amplitude = 32767;
    m.grids.genDig[0] = 32767;
    p.AgcTarget = 32767;
    p.TunRefAmp = 32767;
    // Half of full scale, so that with a base of 0 the stored AGC level comes out near -6.02 dB.
    p.TunWorkAmplitude = 16384;
    p.TunBaseDb = 0;
    // Swept rows join level and position with a dash, checked rows with an equals sign. 63485 and
    // 63000 both give 30 when divided by 2048, so the third row reads like the second; 2035 and 0
    // also share a step.
    m.lists[grLine].rows = {QStringLiteral("0 - 65535"), QStringLiteral("-1,5 - 63485"), QStringLiteral("-1,5 - 63000"),
                            QStringLiteral("-3 - 61435"), QStringLiteral("-46,5 - 2035"), QStringLiteral("-46,5 - 0")};
    m.lists[grLine].tag = TunListState::Measured;
    m.lists[grLine].selected = 0;
    int calls = 0;
    // CheckStep returns true once the list is finished; the counter only keeps a stuck check from
    // looping forever.
    while (!p.CheckStep(grLine) && ++calls < 20) {
    }
    EXPECT_EQ(m.lists[grLine].rows,
              (QStringList{QStringLiteral("0db = 65535"), QStringLiteral("-1,5db = 63485"), QStringLiteral("-3db = 61435"),
                           QStringLiteral("-46,5db = 2035"), QStringLiteral("-46,5db = 0")}))
        << "the last row is never dropped";
    EXPECT_EQ(m.grids.pos[grLine][0], (std::vector<int>{65535, 63485, 61435, 2035, 0}));
    EXPECT_EQ(m.grids.level[grLine][0].size(), 5u);
    EXPECT_EQ(m.lists[grLine].tag, TunListState::Complete);
    EXPECT_EQ(m.lists[grLine].selected, 0);
    EXPECT_EQ(m.recVolume[tiLine], 65535) << "the list ends with its control at the first row";
    EXPECT_EQ(m.grids.oscDig[2], 32767);
    EXPECT_NEAR(m.grids.oscDb[2], Db(16384.0 / 32767), 1e-9);
    // A list not measured in this run needs no check.
    m.lists[grMic].tag = TunListState::Complete;
    // Returns true at the first call, so the pass can go straight on to the next list.
    EXPECT_TRUE(p.CheckStep(grMic));
}

TEST_F(TunProcedureTest, StatusTexts)
{
    struct Case {
        // Code 11 stands last in the table because its report stays when another status is asked
        // for, as the check after the loop shows.
        int code;
        const char* text;
    } cases[] = {{-2, " Калибровка  - Sim Loopback [virtual]"},
                 {-1, ""},
                 {0, "Подготовка к калибровке"},
                 {1, "Регулировка входного ослабления, ждите"},
                 {2, "-"},
                 {3, "Регулировка цифровой амплитуды звука"},
                 {4, "Калибровка входных регуляторов"},
                 {5, "-"},
                 {6, "Калибровка выхода mixer"},
                 {7, ""},
                 {8, "Калибровка выхода wave"},
                 {9, ""},
                 {10, "Проверка калибровки"},
                 {12, "Добавлено +10dB"},
                 {13, ""},
                 {99, ""},
                 {11, "Калибровка для \"600 ом\" завершена"}};
    m.load = 3;
    // The mark in the list entry must not appear in the report, which names the load as plain
    // text.
    m.loadItems[3] = QStringLiteral("600 ом [mixer]");
    for (const Case& c : cases) {
        p.ShowStatus(c.code);
        EXPECT_EQ(m.status, QString::fromUtf8(c.text)) << c.code;
    }
    // The report of a finished calibration stays; the blinking stops at its next tick.
    p.ShowStatus(0, TunStatusWeak);
    EXPECT_EQ(m.status, QStringLiteral("Калибровка для \"600 ом\" завершена"));
    m.indicatorsLit = true;
    // Blinking is started by hand; its next tick meets the finished report, switches the dots off
    // and disables its own timer.
    m.tdb->setEnabled(true);
    m.Advance(500);
    EXPECT_FALSE(m.tdb->Enabled());
    EXPECT_FALSE(m.indicatorsLit);
}

TEST_F(TunProcedureTest, InputSliderDuringTheMinimumSearchIsPutBack)
{
    p.SBstartClick();
    ASSERT_TRUE(RunToState(TunState::tsMinAmpSearch));
    // Emptied so that any write caused by the user's move would be seen.
    m.inputWrites.clear();
    // A marker: the handler resets this count when it accepts a move, so 3 shows that it did not.
    p.TunDirChanges = 3;
    m.SetOscPosition(-20000, true); // the user moves the slider
    // The search needs full input gain, because the minimum it stores is defined at that setting.
    EXPECT_EQ(m.oscPos, -65535);
    EXPECT_TRUE(m.inputWrites.empty());
    EXPECT_EQ(p.TunDirChanges, 3);
    // In the AGC the same move is accepted: the control follows, and the loop forgets its
    // directions so that it can settle anew from the new position.
    ASSERT_TRUE(RunToState(TunState::tsAgc));
    p.TunDirChanges = 3;
    p.TunRising = true;
    m.SetOscPosition(-20000, true);
    EXPECT_EQ(m.oscPos, -20000);
    EXPECT_EQ(m.recVolume[tiLine], 20000);
    EXPECT_EQ(p.TunDirChanges, 0) << "the AGC starts its phases again";
    EXPECT_FALSE(p.TunRising);
}

TEST_F(TunProcedureTest, AgcSwitchedOff)
{
    ASSERT_TRUE(m.StartAndSettle());
    // Changed without calling the handler, so the next tick has to notice it by itself.
    m.agc = false;
    Tick();
    EXPECT_EQ(m.status, TunStatusAgcOff);
    EXPECT_FALSE(m.saveEnabled);
    EXPECT_TRUE(p.TdbTag);
    // Looks every quarter of a second for 1.5 seconds, so a lit phase of the blinking would not
    // slip between two looks.
    for (int i = 0; i < 6; ++i) {
        m.Advance(250);
        EXPECT_FALSE(m.indicatorsLit) << "the dots stay dark";
    }
    m.agc = true;
    m.aryPoint = QStringLiteral("x");
    p.CBaryClick();
    EXPECT_EQ(m.status, QStringLiteral("Регулировка входного ослабления, ждите"));
    // Switching the AGC back on starts the regulation from full input gain.
    EXPECT_EQ(m.oscPos, -65535);
    m.agc = false;
    p.CBaryClick();
    EXPECT_TRUE(m.aryPoint.isEmpty());
}

// --- readings that cannot be levels ---------------------------------------------------------

TEST(TunReadingTest, AReadingFitsItsStepOnlyAboveTheNoiseWithoutARiseOrAFallNoFaderStepMakes)
{
    const int ref = 10000;
    const auto at = [&](double db) { return int(std::lround(ref * std::pow(10.0, db / 20))); };
    struct Case {
        const char* name;
        int amp, noise, step;
        bool boundFall, fits;
    } cases[] = {
        {"the level of the row", ref, 1, 1, true, true},
        {"a fader step below", at(-2.0), 1, 1, true, true},
        {"as far as one step can fall", at(-6.4), 1, 1, true, true},
        {"further", at(-6.6), 1, 1, true, false},
        {"further, but no fall bound (a probe)", at(-40), 1, 1, false, true},
        {"a rise within the tolerance", at(0.45), 1, 1, true, true},
        {"a rise", at(0.6), 1, 1, true, false},
        {"a rise within an 8-bit capture's step", at(0.5) + 200, 1, 256, true, true},
        {"a rise beyond it", at(0.5) + 300, 1, 256, true, false},
        {"a rise within the noise", at(0.5) + 40, 50, 1, true, true},
        {"a silent input", 1, 1, 1, false, false},
        {"at the measured noise", 50, 50, 1, false, false},
        {"just above it", 51, 50, 1, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TunReadingFits(c.amp, ref, c.noise, c.step, c.boundFall), c.fits) << c.name;
    EXPECT_TRUE(TunReadingFits(5, 0, 1, 1, true)) << "nothing to compare with";
}

TEST(TunReadingTest, AReadingIsSteadyWhenTheLowerHalfOfItsFrameReadsTheSameLevel)
{
    const int amp = 10000;
    const auto at = [&](double db) { return int(std::lround(amp * std::pow(10.0, db / 20))); };
    struct Case {
        const char* name;
        int steadyAmp, noise, step;
        bool steady;
    } cases[] = {
        {"both halves alike", amp, 1, 1, true},
        {"within the tolerance", at(-0.09), 1, 1, true},
        {"beyond it", at(-0.2), 1, 1, false},
        {"one half silent", 1, 1, 1, false},
        {"beyond it, within the noise", at(-0.1) - 40, 50, 1, true},
        {"within an 8-bit capture's step", at(-0.1) - 200, 1, 256, true},
        {"beyond that step", at(-0.1) - 300, 1, 256, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TunReadingSteady(amp, c.steadyAmp, c.noise, c.step), c.steady) << c.name;
}

TEST(TunReadingTest, SilenceJustBelowARowAtTheCapturesResolutionIsAStepItCannotResolve)
{
    struct Case {
        const char* name;
        int amp, ref, noise, step;
        bool unresolved;
    } cases[] = {
        {"8 bit: silence after a row of one step", 1, 256, 1, 256, true},
        {"after a row of two steps", 1, 512, 1, 256, true},
        {"after a row of three: a dropout", 1, 768, 1, 256, false},
        {"after a strong row: a dropout", 1, 20000, 1, 256, false},
        {"a level, not silence", 256, 256, 1, 256, false},
        {"16 bit: silence after a weak row", 1, 100, 1, 1, false},
        {"16 bit: the measured noise just below a row", 40, 80, 40, 1, true},
        {"16 bit: the noise far below a row", 40, 200, 40, 1, false},
        {"nothing to compare with", 1, 0, 1, 256, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TunReadingUnresolved(c.amp, c.ref, c.noise, c.step), c.unresolved) << c.name;
}

TEST(TunReadingTest, StepsLeftOutCountTheGapsAndTheStepsBelowTheLastRow)
{
    const std::vector<int> whole = ExpectedFaderRows();
    auto without = [&](std::initializer_list<int> rows) {
        std::vector<int> v;
        for (size_t i = 0; i < whole.size(); ++i)
            if (std::find(rows.begin(), rows.end(), int(i)) == rows.end())
                v.push_back(whole[i]);
        return v;
    };
    const int n = int(whole.size());
    struct Case {
        const char* name;
        std::vector<int> positions;
        int left;
    } cases[] = {
        {"every step", whole, 0},
        {"one step left out", without({5}), 1},
        {"three in a row", without({10, 11, 12}), 3},
        {"the row at 0", without({n - 1}), 1},
        {"the last three, down to 0", without({n - 3, n - 2, n - 1}), 3},
        {"a gap and the end", without({4, n - 2, n - 1}), 3},
        {"one row", {65535}, 0},
        {"none", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TunStepsLeftOut(c.positions), c.left) << c.name;
}

// The check pass against the sweep's reading of the same step, the grid's order, and no signal.
TEST(TunReadingTest, ACheckReadingHoldsAgainstTheSweepFallsAndIsASignal)
{
    const double expected = 10000;
    const auto at = [&](double db) { return int(std::lround(expected * std::pow(10.0, db / 20))); };
    struct Agrees {
        const char* name;
        int amp, sweptAmp, noise, step;
        bool agrees;
    } agrees[] = {
        {"as the sweep read it", at(0), 10000, 1, 1, true},
        {"within the tolerance", at(0.09), 10000, 1, 1, true},
        {"within it, below", at(-0.09), 10000, 1, 1, true},
        {"a dip beyond it", at(-0.15), 10000, 1, 1, false},
        {"a load that moved (600 Ohm to none)", at(1.94), 10000, 1, 1, false},
        {"a loose 600 Ohm load", at(-1.94), 10000, 1, 1, false},
        {"beyond it, within the noise", at(-0.1) - 40, 10000, 50, 1, true},
        {"beyond it, within an 8-bit capture's step", at(-0.1) - 400, 10000, 1, 256, true},
        {"the sweep's 8-bit reading at a lower amplitude", at(-0.6), 1000, 1, 256, true},
        {"further than both 8-bit readings", at(-1.0), 10000, 1, 256, false},
        {"the sweep's amplitude unknown: as the check's", at(-0.1) - 2, 0, 1, 1, true},
    };
    for (const Agrees& c : agrees)
        EXPECT_EQ(TunReadingAgrees(c.amp, expected, c.sweptAmp, c.noise, c.step), c.agrees) << c.name;
    EXPECT_TRUE(TunReadingAgrees(5, 0, 0, 1, 1)) << "nothing to hold it against";

    struct Falls {
        const char* name;
        int amp, prev, noise, step;
        bool falls;
    } falls[] = {
        {"a step below", 8000, 10000, 1, 1, true},
        {"the same level (the last row)", 10000, 10000, 1, 1, true},
        {"above it within its uncertainty", 10001, 10000, 1, 1, true},
        {"above it (0.44 dB)", 10520, 10000, 1, 1, false},
        {"above it within an 8-bit capture's step", 10200, 10000, 1, 256, true},
        {"above it within the noise", 10040, 10000, 50, 1, true},
    };
    for (const Falls& c : falls)
        EXPECT_EQ(TunReadingFalls(c.amp, c.prev, c.noise, c.step), c.falls) << c.name;

    struct Signal {
        const char* name;
        int amp, noise, step;
        bool none;
    } signal[] = {
        {"a silent input", 1, 1, 1, true},
        {"the noise", 40, 40, 1, true},
        {"the noise a little higher", 75, 40, 1, true},
        {"a signal", 100, 40, 1, false},
        {"an 8-bit capture's silence", 256, 1, 256, true},
        {"a weak 8-bit signal", 1024, 1, 256, false},
    };
    for (const Signal& c : signal)
        EXPECT_EQ(TunNoSignal(c.amp, c.noise, c.step), c.none) << c.name;
}

// Where a fault strikes, and what it is.
enum class Phase { Agc, InputSweep, MixerSweep, WaveSweep, Check };
enum class Fault {
    CablePulled,  // the signal gone for good (until the test puts the cable back)
    Dropout,      // 100 ms of silence
    CaptureStall, // no frame for 300 ms
    ProgramStall, // no frame for 300 ms, then a silent frame: the tone ran dry meanwhile
};

const char* Name(Phase p)
{
    switch (p) {
    case Phase::Agc: return "automatic gain";
    case Phase::InputSweep: return "input sweep";
    case Phase::MixerSweep: return "mixer sweep";
    case Phase::WaveSweep: return "wave sweep";
    case Phase::Check: return "check pass";
    }
    return "";
}

const char* Name(Fault f)
{
    switch (f) {
    case Fault::CablePulled: return "cable pulled";
    case Fault::Dropout: return "100 ms dropout";
    case Fault::CaptureStall: return "300 ms capture stall";
    case Fault::ProgramStall: return "300 ms program stall";
    }
    return "";
}

// A parameter's name as gtest takes it: letters and digits, the rest '_'.
std::string TestName(std::string n)
{
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

const QString Failure = QStringLiteral("СБОЙ КАЛИБРОВКИ\n\rПроверьте кабель калибровки и \n\r"
                                       "верность выбора резистора нагрузки.\n\r");

// True when the phase has run for a while (before its first +10 dB boost).
bool InPhase(const ModelHost& h, Phase ph, int list)
{
    const TunProcedure& q = *h.proc;
    auto rows = [&](int l) { return h.lists[l].rows.size() >= 5; };
    switch (ph) {
    case Phase::Agc: return q.TaryTag == TunState::tsAgc;
    case Phase::InputSweep: return q.TaryTag == TunState::tsInputSweep && rows(grLine);
    case Phase::MixerSweep: return q.TaryTag == TunState::tsMixerSweep && rows(grMixer);
    case Phase::WaveSweep: return q.TaryTag == TunState::tsWaveSweep && rows(grWavePl);
    case Phase::Check: return q.TaryTag == TunState::tsCheck && q.CheckListIndex == list && h.lists[list].selected >= 5;
    }
    return false;
}

// The run has finished (back to the AGC) or stopped.
bool RunEnded(const ModelHost& h)
{
    const TunState s = h.proc->TaryTag;
    return h.proc->SBstartTag == TunRunTag::Stopped || s == TunState::tsRestart || s == TunState::tsPrepare || s == TunState::tsAgc;
}

// One row for every step of the fader, each within 0.1 dB of its law.
void ExpectWholeFaderGrid(const ModelHost& h, int row, int column, double offset)
{
    SCOPED_TRACE(row);
    const auto& pos = h.grids.pos[row][column];
    const auto& db = h.grids.level[row][column];
    ASSERT_EQ(db.size(), pos.size());
    ASSERT_FALSE(pos.empty());
    EXPECT_EQ(pos.front(), 65535);
    EXPECT_EQ(pos.back(), 0);
    std::set<int> steps;
    for (size_t i = 0; i < pos.size(); ++i) {
        EXPECT_NEAR(db[i], offset + FaderDb(pos[i]), 0.1) << pos[i];
        steps.insert(pos[i] / 2048);
        if (i > 0) {
            EXPECT_LT(pos[i], pos[i - 1]);
        }
    }
    EXPECT_EQ(steps.size(), 32u) << "every fader step has its row";
}

// A rig that draws one frame per 2048-sample capture buffer, as the window's does.
class TunFaultTest : public TunProcedureTest {
protected:
    void SetUp() override { m.frameMs = 46; }

    void Strike(Fault f)
    {
        const std::int64_t now = m.clock.Now();
        switch (f) {
        case Fault::CablePulled: m.cable = Cable::None; break;
        case Fault::Dropout:
            // Over the frame the next tick reads (the check pass ticks every 300 ms).
            m.silentFrom = now + std::max(0, m.tary->Interval() - 80);
            m.silentUntil = m.silentFrom + 100;
            m.edgeDb = 0.7; // the frames across its edges read low
            break;
        case Fault::CaptureStall: m.stalledUntil = now + 300; break;
        case Fault::ProgramStall:
            m.stalledUntil = now + 300;
            m.silentUntil = now + 300 + m.frameMs;
            break;
        }
    }
    bool InPhase(Phase ph, int list) const { return ::InPhase(m, ph, list); }
    // The run to its end (finished or stopped); `each` runs at every tick first.
    bool RunToEnd(const std::function<void()>& each = {})
    {
        return Run([&] {
            if (each)
                each();
            return RunEnded(m);
        });
    }
    // "калибровать" and the run to its end; the fault strikes once, in the phase.
    bool CalibrateStruck(Phase ph, int list, Fault f)
    {
        m.TypeMeterReading();
        p.SBsaveClick();
        bool struck = false;
        const bool ended = RunToEnd([&] {
            if (!struck && InPhase(ph, list)) {
                Strike(f);
                struck = true;
            }
        });
        EXPECT_TRUE(struck) << "the fault struck";
        return ended;
    }
    // "пуск", "калибровать" and the run to its end, the fault struck once in the phase (in the
    // automatic gain stage before the AGC has settled).
    void CalibrateWithFault(Phase ph, Fault f)
    {
        if (ph == Phase::Agc) {
            p.SBstartClick();
            ASSERT_TRUE(RunToState(TunState::tsAgc));
            Strike(f);
            ASSERT_TRUE(m.StartAndSettle());
            ASSERT_TRUE(m.CalibrateToEnd());
        } else {
            ASSERT_TRUE(m.StartAndSettle());
            ASSERT_TRUE(CalibrateStruck(ph, grLine, f));
        }
    }
    void ExpectWholeFaderGrid(int row, double offset) { ::ExpectWholeFaderGrid(m, row, 0, offset); }
    void ExpectFaderGrids()
    {
        ExpectWholeFaderGrid(grLine, 0);
        ExpectWholeFaderGrid(grMixer, p.TunBaseDb);
        ExpectWholeFaderGrid(grWavePl, p.TunBaseDb);
    }
};

// A fault that passes leaves grids as true as a run without one.
class TunPassingFaultTest : public TunFaultTest, public ::testing::WithParamInterface<std::tuple<Phase, Fault>> {};

TEST_P(TunPassingFaultTest, RunEndsWithTheFaderLaw)
{
    const auto [ph, f] = GetParam();
    SCOPED_TRACE(std::string(Name(f)) + " in the " + Name(ph));
    ASSERT_NO_FATAL_FAILURE(CalibrateWithFault(ph, f));
    EXPECT_TRUE(m.boxes.empty()) << m.boxes.front().text.toStdString();
    ASSERT_TRUE(m.status.contains(QStringLiteral("завершена"))) << qPrintable(m.status);
    ExpectFaderGrids();
}

INSTANTIATE_TEST_SUITE_P(Faults, TunPassingFaultTest,
                         ::testing::Combine(::testing::Values(Phase::Agc, Phase::InputSweep, Phase::MixerSweep,
                                                              Phase::WaveSweep, Phase::Check),
                                            ::testing::Values(Fault::Dropout, Fault::CaptureStall, Fault::ProgramStall)),
                         [](const auto& info) {
                             return TestName(std::string(Name(std::get<1>(info.param))) + " in " + Name(std::get<0>(info.param)));
                         });

TEST_F(TunFaultTest, CablePulledInTheAutomaticGainSaysSoAndCarriesOnWhenItIsBack)
{
    p.SBstartClick();
    ASSERT_TRUE(RunToState(TunState::tsAgc));
    m.cable = Cable::None;
    const std::int64_t pulled = m.clock.Now();
    ASSERT_TRUE(Run([&] { return m.status == TunStatusWeak; }, Minute));
    EXPECT_LE(m.clock.Now() - pulled, TunSignalLostMs + 200) << "after a bounded time";
    EXPECT_FALSE(m.saveEnabled);
    m.Advance(10000);
    EXPECT_EQ(m.status, TunStatusWeak) << "while the signal stays away";
    EXPECT_FALSE(m.saveEnabled);
    m.cable = Cable::Line;
    ASSERT_TRUE(Run([&] { return m.status == QStringLiteral("Регулировка входного ослабления, ждите"); }, Minute));
    ASSERT_TRUE(m.StartAndSettle());
    EXPECT_EQ(m.status, TunStatusPressCalibrate);
    ASSERT_TRUE(m.CalibrateToEnd());
    ASSERT_TRUE(m.status.contains(QStringLiteral("завершена"))) << qPrintable(m.status);
    ExpectFaderGrids();
}

// A pulled cable in a sweep or the check pass fails the run; the grids from before stay, in
// memory and byte for byte in "metrology.ini". The first load is 600 Ohm. With an 8-bit capture
// too, also where a sweep has come to the steps it cannot resolve: it takes those as lost, and
// the check pass then fails on its first rows.
class TunCablePulledTest : public TunFaultTest, public ::testing::WithParamInterface<int> {};

TEST_P(TunCablePulledTest, InASweepOrTheCheckPassFailsAndKeepsTheEarlierGrids)
{
    m.captureBits = GetParam();
    m.load = 3;
    FullRun();
    struct Case {
        const char* name;
        std::function<bool()> when;
        std::function<void()> prepare; // what the technician does before "калибровать"
    } cases[] = {
        // the load calibrated again: its grids checked again
        {"check pass", [&] { return InPhase(Phase::Check, grMixer); }, [] {}},
        {"mixer sweep", [&] { return InPhase(Phase::MixerSweep, grMixer); },
         [&] { // another load: its output grids swept
             m.load = 0;
             for (int l : {grMixer, grWavePl}) {
                 m.lists[l] = List{};
             }
             p.Restart();
         }},
        {"wave sweep", [&] { return InPhase(Phase::WaveSweep, grWavePl); }, [] {}},
        {"input sweep", [&] { return InPhase(Phase::InputSweep, grLine); },
         [&] { // the input's grid deleted to measure it again
             m.lists[grLine] = List{};
             m.grids.level[grLine][0].clear();
             m.grids.pos[grLine][0].clear();
             m.SaveGrids();
         }},
        {"input sweep at its weakest steps", [&] { return p.TaryTag == TunState::tsInputSweep && m.recVolume[tiLine] < 16000; }, [] {}},
        {"mixer sweep at its weakest steps", [&] { return p.TaryTag == TunState::tsMixerSweep && m.master < 12000; },
         [&] {
             m.load = 4;
             p.Restart();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        m.boxes.clear();
        if (p.SBstartTag == TunRunTag::Stopped)
            p.SBstartClick();
        ASSERT_TRUE(m.StartAndSettle());
        const std::string before = IniBytes();
        const auto levels = m.grids.level;
        const auto positions = m.grids.pos;
        const auto rows = m.lists;
        m.TypeMeterReading();
        p.SBsaveClick();
        bool struck = false;
        ASSERT_TRUE(RunToEnd([&] {
            if (!struck && c.when()) {
                m.cable = Cable::None;
                struck = true;
            }
        }));
        EXPECT_TRUE(struck) << "the cable was pulled";
        EXPECT_EQ(p.SBstartTag, TunRunTag::Stopped);
        ASSERT_EQ(m.boxes.size(), 1u);
        EXPECT_EQ(m.boxes[0].text, Failure);
        EXPECT_FALSE(m.status.contains(QStringLiteral("завершена")));
        EXPECT_EQ(IniBytes(), before);
        EXPECT_EQ(m.grids.level, levels);
        EXPECT_EQ(m.grids.pos, positions);
        for (int l = 0; l < TunListCount; ++l) {
            if (rows[l].tag == TunListState::Complete) {
                EXPECT_EQ(m.lists[l].rows, rows[l].rows) << l;
            }
        }
        m.cable = Cable::Line;
    }
}

INSTANTIATE_TEST_SUITE_P(CaptureBits, TunCablePulledTest, ::testing::Values(16, 8),
                         [](const auto& info) { return "bits" + std::to_string(info.param); });

TEST_F(TunFaultTest, ASweepWaitsForItsReadingAndFailsWhenTheCaptureStops)
{
    ASSERT_TRUE(m.StartAndSettle());
    m.TypeMeterReading();
    p.SBsaveClick();
    ASSERT_TRUE(Run([&] { return InPhase(Phase::MixerSweep, grMixer); }));
    m.stalledUntil = m.clock.Now() + 2000;
    const size_t writes = m.outputWrites.size();
    m.Advance(1900);
    EXPECT_LE(m.outputWrites.size() - writes, size_t(TunSweepReadingLagMs / 20 + 2)) << "the sweep holds its step";
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(m.status.contains(QStringLiteral("завершена"))) << qPrintable(m.status);
    ExpectFaderGrids();

    // A capture that stops for good: the run fails after a bounded wait, keeping the grids.
    ASSERT_TRUE(Run([&] { return p.TaryTag == TunState::tsAgc && m.saveEnabled; }));
    const std::string before = IniBytes();
    m.TypeMeterReading();
    p.SBsaveClick();
    ASSERT_TRUE(Run([&] { return p.TaryTag == TunState::tsCheck && p.CheckListIndex == grMixer; }));
    m.stalledUntil = std::numeric_limits<std::int64_t>::max();
    const std::int64_t t0 = m.clock.Now();
    ASSERT_TRUE(Run([&] { return p.SBstartTag == TunRunTag::Stopped; }, Minute));
    EXPECT_LE(m.clock.Now() - t0, TunReadingWaitMs + 1000);
    ASSERT_EQ(m.boxes.size(), 1u);
    EXPECT_EQ(m.boxes[0].text, Failure);
    EXPECT_EQ(IniBytes(), before);
}

TEST_F(TunFaultTest, TheNoiseFloorIsTheReadingWithTheToneAtZero)
{
    m.noiseFloor = 40;
    p.SBstartClick();
    ASSERT_TRUE(RunToState(TunState::tsMinAmpDone));
    EXPECT_EQ(p.TunNoiseAmp, 40);
    ASSERT_TRUE(m.StartAndSettle());
    ASSERT_TRUE(CalibrateStruck(Phase::InputSweep, grLine, Fault::Dropout));
    ASSERT_TRUE(m.status.contains(QStringLiteral("завершена"))) << qPrintable(m.status);
    ExpectFaderGrids();
}


// The limits the procedure counts in ticks last their card time at every time scale: the timers
// run as a scaled run schedules them, and each interval keeps its length over the run (20 ms at
// scale 8 is 2.5 ms of real time, not 2).
class TunScaledLimitTest : public TunFaultTest, public ::testing::WithParamInterface<double> {};

TEST_P(TunScaledLimitTest, LostSignalAndNoFrameLimitsLastTheirCardTime)
{
    m.clock.SetTimeScale(GetParam());
    // The signal lost in the AGC (20 ms ticks): "Мал уровень для калибровки" after 2 s of the card.
    p.SBstartClick();
    ASSERT_TRUE(RunToState(TunState::tsAgc));
    ASSERT_EQ(m.tary->Interval(), 20);
    m.cable = Cable::None;
    const std::int64_t pulled = m.clock.Now();
    ASSERT_TRUE(Run([&] { return m.status == TunStatusWeak; }, Minute));
    const std::int64_t lostMs = m.clock.Now() - pulled;
    // After the first frame without the tone (46 ms) and 101 ticks counted past the limit.
    EXPECT_GE(lostMs, TunSignalLostMs + 20);
    EXPECT_LE(lostMs, TunSignalLostMs + 20 + m.frameMs + 20);

    // No frame at all in the "mixer" sweep (20 ms ticks): the run fails after 5 s of the card
    // without a frame of its step.
    m.cable = Cable::Line;
    ASSERT_TRUE(m.StartAndSettle());
    m.TypeMeterReading();
    p.SBsaveClick();
    ASSERT_TRUE(Run([&] { return InPhase(Phase::MixerSweep, grMixer); }));
    ASSERT_EQ(m.tary->Interval(), 20);
    m.stalledUntil = std::numeric_limits<std::int64_t>::max();
    const std::int64_t stalled = m.clock.Now();
    ASSERT_TRUE(Run([&] { return p.SBstartTag == TunRunTag::Stopped; }, Minute));
    ASSERT_EQ(m.boxes.size(), 1u);
    EXPECT_EQ(m.boxes[0].text, Failure);
    const std::int64_t noFrameMs = m.clock.Now() - stalled;
    // The sweep takes frames up to 100 ms older than its step, then counts 251 ticks.
    EXPECT_GE(noFrameMs, TunReadingWaitMs + 20);
    EXPECT_LE(noFrameMs, TunReadingWaitMs + 20 + TunSweepReadingLagMs + 2 * m.frameMs);
}

INSTANTIATE_TEST_SUITE_P(Scales, TunScaledLimitTest, ::testing::Values(1.0, 4.0, 8.0, 20.0),
                         [](const auto& info) { return "scale_" + std::to_string(int(info.param)); });

} // namespace

namespace {

// --- an 8-bit capture -------------------------------------------------------------------

// The same bench with an 8-bit capture: each input at each load, faults struck in every phase.
class TunEightBitTest : public TunFaultTest {
protected:
    void SetUp() override
    {
        TunFaultTest::SetUp();
        m.captureBits = 8;
    }
    void Use(int input, int micSlot, int load)
    {
        m.input = input;
        m.micSlot = micSlot;
        m.cable = input == tiMic ? Cable::Mic : Cable::Line;
        m.load = load;
        m.oscPos = -5000;
    }
    // The grids of the line input and of the load, calibrated on a bench of their own without a
    // fault.
    void CleanRun(int load, TunGridSet& grids)
    {
        ModelHost h;
        h.frameMs = m.frameMs;
        h.captureBits = 8;
        h.load = load;
        ASSERT_TRUE(h.StartAndSettle());
        ASSERT_TRUE(h.CalibrateToEnd());
        grids = h.grids;
    }
    const std::vector<double>& Levels(int row) const { return m.grids.level[row][Column(row)]; }
    const std::vector<int>& Positions(int row) const { return m.grids.pos[row][Column(row)]; }
    int Column(int row) const { return row >= grMixer ? m.load : TunInputGridCell(TunRowInput(row), m.micSlot).column; }
    int InputRow() const { return TunInputGridCell(m.input, m.micSlot).row; }
    // The grids this run measured: the input's, and the output grids of its load.
    std::vector<int> Rows() const
    {
        std::vector<int> rows{InputRow()};
        for (int row : {grMixer, grWavePl})
            if (!m.lists[row].rows.isEmpty())
                rows.push_back(row);
        return rows;
    }
    // Finished, saying how many steps the grids left out of the card's 33, every row within the
    // bounds the window states.
    void ExpectFinishedWithinTheBounds()
    {
        EXPECT_TRUE(m.boxes.empty()) << m.boxes.front().text.toStdString();
        int lost = 0;
        for (int row : Rows()) {
            SCOPED_TRACE(row);
            const int n = int(Positions(row).size());
            EXPECT_GE(n, 10) << "down to -14 dB at least";
            lost += kvtest::simStepsWithoutRow(Positions(row));
            kvtest::expectEightBitBounds(Levels(row), Positions(row), row == InputRow() ? 0.0 : p.TunBaseDb);
        }
        const QString load = m.loadItems[m.load].left(m.loadItems[m.load].indexOf(u'[')).trimmed();
        const QString report = QStringLiteral("Калибровка для \"%1\" завершена").arg(load);
        EXPECT_EQ(m.status.toStdString(),
                  (lost > 0 ? report + QStringLiteral(" (8 бит: потеряно шагов - %1)").arg(lost) : report).toStdString());
    }
};

// The note beside "8 бит" states the bounds the tests hold the grids to.
TEST(TunEightBitNoteTest, StatesTheBoundsTheGridsKeep)
{
    EXPECT_TRUE(TunOsc8BitNote.contains(QStringLiteral("ниже ") + FormatNumber2(TunEightBitCloseDownToDb) + QStringLiteral(" dB")))
        << TunOsc8BitNote.toStdString();
    EXPECT_TRUE(TunOsc8BitNote.contains(QStringLiteral("до ") + FormatNumber2(TunEightBitErrorDb) + QStringLiteral(" dB")))
        << TunOsc8BitNote.toStdString();
}

class TunEightBitLoadTest : public TunEightBitTest, public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

// Every load: the steps below what the capture resolves are counted lost, never failed. A
// weaker load reads its top step lower (150 Ohm 6 dB), so more of its weak steps are lost.
TEST_P(TunEightBitLoadTest, FinishesCountingTheStepsItCannotResolve)
{
    const auto [input, slot, load] = GetParam();
    Use(input, slot, load);
    ASSERT_TRUE(m.StartAndSettle()) << m.status.toStdString();
    ASSERT_TRUE(m.CalibrateToEnd());
    ExpectFinishedWithinTheBounds();
    if (input == tiLine && load == 0) {
        EXPECT_EQ(Positions(grLine).back(), 0) << "without load the weakest step still reads";
    }
}

std::string InputAndLoadName(const ::testing::TestParamInfo<std::tuple<int, int, int>>& info)
{
    const auto [input, slot, load] = info.param;
    const char* names[] = {"wave", "mic", "line"};
    return std::string(names[input]) + (slot == MicSlot20dB ? "20dB" : "") + "_load" + std::to_string(load);
}

INSTANTIATE_TEST_SUITE_P(InputsAndLoads, TunEightBitLoadTest,
                         ::testing::Combine(::testing::Values(int(tiLine), int(tiMic), int(tiWave)), ::testing::Values(MicSlotPlain),
                                            ::testing::Range(0, TunLoadCount)),
                         InputAndLoadName);
INSTANTIATE_TEST_SUITE_P(MicrophoneBoost, TunEightBitLoadTest,
                         ::testing::Combine(::testing::Values(int(tiMic)), ::testing::Values(MicSlot20dB),
                                            ::testing::Values(0, 3, 4, 6)),
                         InputAndLoadName);

// A passing fault leaves an 8-bit calibration as it leaves one without the fault.
class TunEightBitFaultTest : public TunEightBitTest, public ::testing::WithParamInterface<std::tuple<int, Phase, Fault>> {};

TEST_P(TunEightBitFaultTest, PassingFaultsLeaveTheGridsOfARunWithout)
{
    const auto [load, ph, f] = GetParam();
    SCOPED_TRACE(std::string(Name(f)) + " in the " + Name(ph));
    TunGridSet clean;
    ASSERT_NO_FATAL_FAILURE(CleanRun(load, clean));
    Use(tiLine, MicSlotPlain, load);
    ASSERT_NO_FATAL_FAILURE(CalibrateWithFault(ph, f));
    ExpectFinishedWithinTheBounds();
    for (int row : {grLine, grMixer, grWavePl}) {
        const auto& db = clean.level[row][Column(row)];
        ASSERT_EQ(Levels(row).size(), db.size()) << row;
        for (size_t i = 0; i < db.size(); ++i)
            EXPECT_NEAR(Levels(row)[i], db[i], 0.02) << row << " " << Positions(row)[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, TunEightBitFaultTest,
                         ::testing::Combine(::testing::Values(0, 3, 4),
                                            ::testing::Values(Phase::Agc, Phase::InputSweep, Phase::MixerSweep,
                                                              Phase::WaveSweep, Phase::Check),
                                            ::testing::Values(Fault::Dropout, Fault::CaptureStall, Fault::ProgramStall)),
                         [](const auto& info) {
                             return TestName(std::string(Name(std::get<2>(info.param))) + " in " + Name(std::get<1>(info.param))
                                             + " load" + std::to_string(std::get<0>(info.param)));
                         });

// A dropout among the steps it cannot resolve stores nothing of it: the rows of a run without it
// stay as they were, and a row the dropout's edge made the sweep write is measured again by the
// check pass at its own step, never lower than the weakest row of that run.
TEST_F(TunEightBitTest, ADropoutWhereTheSweepCannotResolveLeavesTheGridsOfARunWithout)
{
    TunGridSet clean;
    ASSERT_NO_FATAL_FAILURE(CleanRun(3, clean));
    Use(tiLine, MicSlotPlain, 3);
    ASSERT_TRUE(m.StartAndSettle());
    m.TypeMeterReading();
    p.SBsaveClick();
    int struck = 0;
    ASSERT_TRUE(RunToEnd([&] {
        const bool tail = (p.TaryTag == TunState::tsInputSweep && m.recVolume[tiLine] < 12000)
                          || (p.TaryTag == TunState::tsMixerSweep && m.master < 12000);
        if (tail && m.clock.Now() > m.silentUntil + 1000) {
            m.silentFrom = m.clock.Now();
            m.silentUntil = m.silentFrom + 1000;
            m.edgeDb = 0.7;
            ++struck;
        }
    }));
    EXPECT_GE(struck, 2);
    ExpectFinishedWithinTheBounds();
    for (int row : {grLine, grMixer, grWavePl}) {
        SCOPED_TRACE(row);
        const auto& pos = clean.pos[row][Column(row)];
        const auto& db = clean.level[row][Column(row)];
        ASSERT_GE(Positions(row).size(), pos.size());
        for (size_t i = 0; i < Positions(row).size(); ++i) {
            if (i < pos.size()) {
                // The sweep steps at its own pace beside the frames: a row may stand a few sweep
                // steps apart, on the same step of the fader.
                EXPECT_EQ(Positions(row)[i] / 2048, pos[i] / 2048) << Positions(row)[i];
                EXPECT_EQ(Levels(row)[i], db[i]) << Positions(row)[i];
            } else {
                EXPECT_GE(Levels(row)[i], db.back()) << Positions(row)[i];
            }
        }
    }
}

// Many faults on many benches, 16 and 8 bit: a dropout of 30 to 1000 ms or a stall of 100 to
// 3000 ms in each phase, on each input at no load, 600 and 150 Ohm. A run finishes or fails
// ("СБОЙ КАЛИБРОВКИ"); whatever it keeps in its grids lies on the fader law (16 bit within 0.1 dB,
// 8 bit within the stated bounds): no dropout or dip is ever stored as a level.
TEST(TunFaultTableTest, NoFaultLeavesAWrongGrid)
{
    struct Fault {
        const char* name;
        int dropoutMs, stallMs;
    } faults[] = {{"30 ms dropout", 30, 0}, {"300 ms dropout", 300, 0}, {"1000 ms dropout", 1000, 0},
                  {"100 ms stall", 0, 100}, {"3000 ms stall", 0, 3000}};
    struct Bench {
        int input, slot;
        Cable cable;
    } benches[] = {{tiLine, MicSlotPlain, Cable::Line}, {tiMic, MicSlotPlain, Cable::Mic},
                   {tiMic, MicSlot20dB, Cable::Mic}, {tiWave, MicSlotPlain, Cable::Line}};
    const Phase phases[] = {Phase::Agc, Phase::InputSweep, Phase::MixerSweep, Phase::WaveSweep, Phase::Check};
    std::map<std::string, std::pair<int, int>> table; // bits, fault: finished, failed
    for (int bits : {16, 8})
        for (const Fault& f : faults)
            for (const Phase ph : phases)
                for (const Bench& b : benches)
                    for (int load : {0, 3, 4}) {
                        SCOPED_TRACE(std::to_string(bits) + " bit, " + f.name + " in the " + Name(ph) + ", input "
                                     + std::to_string(b.input) + "/" + std::to_string(b.slot) + ", load " + std::to_string(load));
                        std::filesystem::remove("metrology.ini");
                        ModelHost h;
                        h.frameMs = 46;
                        h.captureBits = bits;
                        h.input = b.input;
                        h.micSlot = b.slot;
                        h.cable = b.cable;
                        h.load = load;
                        h.oscPos = -5000;
                        TunProcedure& q = *h.proc;
                        const int inputRow = TunInputGridCell(b.input, b.slot).row;
                        auto rows = [&](int l) { return h.lists[l].rows.size() >= 5; };
                        auto inPhase = [&] {
                            switch (ph) {
                            case Phase::Agc: return q.TaryTag == TunState::tsAgc;
                            case Phase::InputSweep: return q.TaryTag == TunState::tsInputSweep && rows(inputRow);
                            case Phase::MixerSweep: return q.TaryTag == TunState::tsMixerSweep && rows(grMixer);
                            case Phase::WaveSweep: return q.TaryTag == TunState::tsWaveSweep && rows(grWavePl);
                            case Phase::Check:
                                return q.TaryTag == TunState::tsCheck && q.CheckListIndex == inputRow && h.lists[inputRow].selected >= 5;
                            }
                            return false;
                        };
                        bool struck = false;
                        auto strike = [&] {
                            if (struck || !inPhase())
                                return;
                            struck = true;
                            const std::int64_t now = h.clock.Now();
                            if (f.dropoutMs > 0) {
                                h.silentFrom = now + std::max(0, h.tary->Interval() - 80);
                                h.silentUntil = h.silentFrom + f.dropoutMs;
                                h.edgeDb = 0.7;
                            } else {
                                h.stalledUntil = now + f.stallMs;
                            }
                        };
                        auto ended = [&] {
                            strike();
                            return q.SBstartTag == TunRunTag::Stopped || (struck && q.TaryTag == TunState::tsAgc && h.saveEnabled);
                        };
                        q.SBstartClick();
                        ASSERT_TRUE(h.RunUntil([&] { strike(); return q.SBstartTag == TunRunTag::Stopped || (q.TaryTag == TunState::tsAgc && h.saveEnabled); }, 60 * Minute));
                        if (q.SBstartTag == TunRunTag::Running) {
                            h.TypeMeterReading();
                            q.SBsaveClick();
                            ASSERT_TRUE(h.RunUntil([&] { return ended() || h.status.contains(QStringLiteral("завершена")); }, 60 * Minute));
                        }
                        if (ph == Phase::Agc) {
                            EXPECT_TRUE(struck);
                        }
                        const bool finished = h.status.contains(QStringLiteral("завершена"));
                        EXPECT_TRUE(finished || (h.boxes.size() == 1 && h.boxes[0].text == Failure))
                            << h.status.toStdString() << " " << (h.boxes.empty() ? std::string() : h.boxes[0].text.toStdString());
                        for (int row = 0; row < TunGridRowCount; ++row)
                            for (int col = 0; col < int(h.grids.pos[row].size()); ++col) {
                                const auto& pos = h.grids.pos[row][col];
                                const auto& db = h.grids.level[row][col];
                                if (pos.empty())
                                    continue;
                                SCOPED_TRACE("grid " + std::to_string(row) + "/" + std::to_string(col));
                                ASSERT_EQ(db.size(), pos.size());
                                if (bits == 8) {
                                    kvtest::expectEightBitBounds(db, pos, db[0]);
                                } else {
                                    for (size_t i = 0; i < pos.size(); ++i)
                                        EXPECT_NEAR(db[i] - db[0], FaderDb(pos[i]) - FaderDb(65535), 0.1) << pos[i];
                                }
                            }
                        auto& cell = table[std::to_string(bits) + " bit, " + f.name];
                        (finished ? cell.first : cell.second)++;
                    }
    std::printf("capture, fault -> runs finished / failed (every grid kept on the fader law)\n");
    for (const auto& [k, v] : table)
        std::printf("  %-24s %3d / %d\n", k.c_str(), v.first, v.second);
}

// --- a level that moves under a sweep or the check pass -------------------------------------

// The stored row furthest off the card's fader law over the grids of the file for the input
// (its code) and the load: each grid from its first row (0 dB for the input, the typed level for
// an output). 0 without grids.
double WorstStoredRowDb(int code, int load, QString* where = nullptr)
{
    double worst = 0;
    const QString letter = TunInputLetter(code);
    for (const TunGridKeys& k : {TunInputGridKeys(code), TunOutputGridKeys(true, letter, load), TunOutputGridKeys(false, letter, load)}) {
        const TunStoredGrid g = ReadTunGridLists(kv::IniFile(), Section, k.db, k.pos, TunRaggedRule::Damaged);
        for (size_t i = 0; i < g.db.size(); ++i) {
            const double off = std::abs(g.db[i] - g.db[0] - FaderDb(g.pos[i]));
            if (off > worst) {
                worst = off;
                if (where)
                    *where = k.db + QStringLiteral(" at ") + QString::number(g.pos[i]);
            }
        }
    }
    return worst;
}

// A run of the model rig struck once by a change of the returned level (a dip when negative): a
// loose load resistor, a load switched and back, or switched for good.
struct ShiftOutcome {
    bool struck = false, finished = false, failed = false;
    double worstDb = 0; // the stored row furthest off the fader law
    QString worstAt;
    std::string Text() const
    {
        char b[96];
        std::snprintf(b, sizeof b, "%s, worst stored row %.3f dB off", finished ? "завершена" : failed ? "СБОЙ КАЛИБРОВКИ" : "WRONG",
                      worstDb);
        return b;
    }
};

// "калибровать" on a settled host and the run to its end; shiftDb strikes for lengthMs (0: for
// good) once the phase has run for a while; in the check pass over the frame its next tick reads.
ShiftOutcome CalibrateShifted(ModelHost& h, Phase ph, int list, double shiftDb, int lengthMs)
{
    ShiftOutcome o;
    h.boxes.clear();
    h.TypeMeterReading();
    h.proc->SBsaveClick();
    h.RunUntil(
        [&] {
            if (!o.struck && InPhase(h, ph, list)) {
                const std::int64_t now = h.clock.Now();
                h.shiftDb = shiftDb;
                h.shiftFrom = ph == Phase::Check ? now + std::max(0, h.tary->Interval() - 80) : now;
                h.shiftUntil = lengthMs > 0 ? h.shiftFrom + lengthMs : std::numeric_limits<std::int64_t>::max();
                o.struck = true;
            }
            return RunEnded(h);
        },
        60 * Minute);
    h.shiftUntil = 0;
    o.finished = h.status.contains(QStringLiteral("завершена"));
    o.failed = h.boxes.size() == 1 && h.boxes[0].text == Failure && h.proc->SBstartTag == TunRunTag::Stopped;
    o.worstDb = WorstStoredRowDb(h.input == tiMic ? h.micSlot : h.input, h.load, &o.worstAt);
    return o;
}

// Every struck run ends in the fader law or in the failure, and no row off the law stays in the
// file; a finished one has a row for every step of the fader.
void ExpectSound(const ModelHost& h, const ShiftOutcome& o)
{
    EXPECT_TRUE(o.struck);
    EXPECT_TRUE(o.finished != o.failed) << o.Text();
    EXPECT_LE(o.worstDb, 0.1) << qPrintable(o.worstAt);
    if (o.finished) {
        EXPECT_TRUE(h.boxes.empty());
        ExpectWholeFaderGrid(h, grMixer, h.load, h.proc->TunBaseDb);
        ExpectWholeFaderGrid(h, grWavePl, h.load, h.proc->TunBaseDb);
    }
}

std::string LengthText(int lengthMs) { return lengthMs > 0 ? std::to_string(lengthMs) + " ms" : "for good"; }

struct StrikePhase {
    Phase phase;
    int list;
    const char* name;
};
const StrikePhase SweepAndCheckPhases[] = {
    {Phase::InputSweep, grLine, "input sweep"}, {Phase::MixerSweep, grMixer, "mixer sweep"},
    {Phase::WaveSweep, grWavePl, "wave sweep"}, {Phase::Check, grLine, "check of line"},
    {Phase::Check, grMixer, "check of mixer"},  {Phase::Check, grWavePl, "check of wave"},
};

// A dip of the level in any sweep or in the check pass is never stored: the check pass holds its
// readings against the sweep's readings of the same steps and the grid's order, measures again,
// and fails the run when the dip outlasts that.
TEST(TunLevelShiftTest, ADipInASweepOrTheCheckPassIsNeverStored)
{
    std::printf("dip x length x phase -> outcome\n");
    for (double dip : {0.5, 1.0, 1.94, 3.0})
        for (int length : {100, 300, 1000})
            for (const StrikePhase& ph : SweepAndCheckPhases) {
                char name[80];
                std::snprintf(name, sizeof name, "%.2f dB %s in the %s", dip, LengthText(length).c_str(), ph.name);
                SCOPED_TRACE(name);
                std::filesystem::remove("metrology.ini");
                ModelHost h;
                h.frameMs = 46;
                ASSERT_TRUE(h.StartAndSettle());
                const ShiftOutcome o = CalibrateShifted(h, ph.phase, ph.list, -dip, length);
                std::printf("  %-36s %s\n", name, o.Text().c_str());
                ExpectSound(h, o);
            }
}

// The bench's load switch moved for good or for a moment under a sweep or the check pass, in a
// first calibration of the load and in a calibration again of a load that has its grids (checked
// against them): no row off the fader law stays in the file, and a calibration again that fails
// leaves the earlier grids byte for byte.
TEST(TunLevelShiftTest, ALoadThatMovesIsNeverStored)
{
    std::printf("calibrated load -> bench load, length, run, phase -> outcome\n");
    const char* loads[] = {"none", "10k", "1.5k", "600"};
    for (int calibrated : {0, 3})
        for (int moved : {0, 1, 2, 3})
            for (int length : {100, 300, 1000, 0})
                for (bool again : {false, true})
                    for (const StrikePhase& ph : SweepAndCheckPhases) {
                        // A calibration again sweeps nothing and leaves the input's grid as it is.
                        if (moved == calibrated || (again && (ph.phase != Phase::Check || ph.list == grLine)))
                            continue;
                        char name[96];
                        std::snprintf(name, sizeof name, "%s -> %s %s, %s, %s", loads[calibrated], loads[moved],
                                      LengthText(length).c_str(), again ? "again" : "first", ph.name);
                        SCOPED_TRACE(name);
                        std::filesystem::remove("metrology.ini");
                        ModelHost h;
                        h.frameMs = 46;
                        h.load = calibrated;
                        ASSERT_TRUE(h.StartAndSettle());
                        if (again) {
                            ASSERT_TRUE(h.CalibrateToEnd());
                            ASSERT_TRUE(h.status.contains(QStringLiteral("завершена")));
                            ASSERT_TRUE(h.RunUntil([&] { return h.proc->TaryTag == TunState::tsAgc && h.saveEnabled; }, Minute));
                        }
                        const std::string before = kvtest::readFile("metrology.ini");
                        const ShiftOutcome o = CalibrateShifted(h, ph.phase, ph.list, LoadChangeDb(calibrated, moved), length);
                        std::printf("  %-44s %s\n", name, o.Text().c_str());
                        ExpectSound(h, o);
                        if (again && o.failed) {
                            EXPECT_EQ(kvtest::readFile("metrology.ini"), before);
                        }
                    }
}

// A failed run keeps only what its check pass verified before the fault: 600 Ohm calibrated
// first, the load switched off for good while the "mixer" list is checked. The line input's grid
// was verified and stays; no "mixer" or "wave" grid of 600 Ohm is left, in memory or in the file.
TEST(TunLevelShiftTest, AFailedRunKeepsOnlyTheGridsItsCheckHeld)
{
    ModelHost h;
    h.frameMs = 46;
    h.load = 3;
    ASSERT_TRUE(h.StartAndSettle());
    const ShiftOutcome o = CalibrateShifted(h, Phase::Check, grMixer, LoadChangeDb(3, 0), 0);
    ASSERT_TRUE(o.failed) << o.Text();
    kv::IniFile ini;
    EXPECT_FALSE(ini.ValueExists(Section, QStringLiteral("mixer_l3")));
    EXPECT_FALSE(ini.ValueExists(Section, QStringLiteral("wavepl_l3")));
    EXPECT_TRUE(ini.ValueExists(Section, QStringLiteral("line")));
    EXPECT_TRUE(h.grids.level[grMixer][3].empty());
    EXPECT_TRUE(h.lists[grMixer].rows.isEmpty());
    EXPECT_EQ(h.loadItems[3], QStringLiteral("600 ом"));
    ExpectWholeFaderGrid(h, grLine, 0, 0);
    EXPECT_LE(o.worstDb, 0.1) << qPrintable(o.worstAt);
}

// A healthy bench never fails the check pass: every input, every load, frames on time and late,
// the shortest and the longest calibration time, a first calibration and one again.
TEST(TunLevelShiftTest, AHealthyBenchNeverFailsTheCheckPass)
{
    struct Case {
        int input, slot, load;
    };
    std::vector<Case> cases;
    for (int load = 0; load < TunLoadCount; ++load)
        cases.push_back({tiLine, MicSlotPlain, load});
    for (int load : {0, 3, 6}) {
        cases.push_back({tiMic, MicSlotPlain, load});
        cases.push_back({tiMic, MicSlot20dB, load});
    }
    cases.push_back({tiWave, MicSlotPlain, 0});
    for (const Case& c : cases)
        for (int lag : {0, 400})
            for (int k : {1, 3}) {
                SCOPED_TRACE(testing::Message() << "input " << c.input << " slot " << c.slot << " load " << c.load << " lag "
                                                << lag << " k " << k);
                std::filesystem::remove("metrology.ini");
                ModelHost h;
                h.frameMs = 46;
                h.lagMs = lag;
                h.timeFactor = k;
                h.input = c.input;
                h.micSlot = c.slot;
                h.load = c.load;
                h.cable = c.input == tiMic ? Cable::Mic : Cable::Line;
                for (int run = 0; run < 2; ++run) {
                    ASSERT_TRUE(h.StartAndSettle()) << qPrintable(h.status);
                    ASSERT_TRUE(h.CalibrateToEnd());
                    EXPECT_TRUE(h.status.contains(QStringLiteral("завершена"))) << run << " " << qPrintable(h.status);
                    EXPECT_TRUE(h.boxes.empty()) << run;
                    EXPECT_LE(WorstStoredRowDb(c.input == tiMic ? c.slot : c.input, c.load), 0.1) << run;
                }
            }
}

} // namespace
