// The input calibration as the oscilloscope reads it, the calibrated step and scale, the
// read-out's numbers and texts.
#include "oscilloscope/osc_grid.h"
#include "oscilloscope/osc_level.h"
#include "platform/ini/ini_file.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QString Sec = QStringLiteral("FtunCard");

osc::InputGrid grid(std::vector<double> db, std::vector<int> pos, double oscDb, int oscDig)
{
    return {std::move(db), std::move(pos), oscDb, oscDig};
}

// 0, -0.5, ... -30 dB at positions 65535, 64535, ...
osc::InputGrid halfDbGrid()
{
    osc::InputGrid g;
    for (int i = 0; i <= 60; ++i) {
        g.db.push_back(-0.5 * i);
        g.pos.push_back(65535 - 1000 * i);
    }
    g.oscDig = 20000;
    return g;
}

} // namespace

TEST(OscLevelRead, EachRowFromItsKeys)
{
    kv::IniFile ini;
    ini.WriteString(Sec, "waverec", "0%&-1,5%&");
    ini.WriteString(Sec, "waverecpos", "65535%&63487%&");
    ini.WriteString(Sec, "oscdb_0", "-1,25");
    ini.WriteInteger(Sec, "oscdig_0", 11000);
    ini.WriteString(Sec, "mic_1", "0%&");
    ini.WriteString(Sec, "micpos_1", "65535%&");
    ini.WriteInteger(Sec, "oscdig_1", 12000);
    ini.WriteString(Sec, "line", "0%&-3,5%&-7%&");
    ini.WriteString(Sec, "linepos", "65535%&60000%&$1000%&");
    ini.WriteString(Sec, "oscdb_2", "-2,07");
    ini.WriteInteger(Sec, "oscdig_2", 20000);
    ini.WriteString(Sec, "mic_4", "0%&-1E-5%&");
    ini.WriteString(Sec, "micpos_4", "65535%&100%&");
    ini.WriteString(Sec, "oscdb_4", "-42");
    ini.WriteInteger(Sec, "oscdig_4", 14000);
    // The other microphone slot's calibration point and the calibration window's keys are not
    // the oscilloscope's.
    ini.WriteInteger(Sec, "oscdig_3", 999);

    const osc::InputGrids g = osc::ReadInputGrids(ini, Sec);
    EXPECT_EQ(g[osc::irWave].db, (std::vector<double>{0, -1.5}));
    EXPECT_EQ(g[osc::irWave].pos, (std::vector<int>{65535, 63487}));
    EXPECT_DOUBLE_EQ(g[osc::irWave].oscDb, -1.25);
    EXPECT_EQ(g[osc::irWave].oscDig, 11000);
    EXPECT_EQ(g[osc::irMic].db, (std::vector<double>{0}));
    EXPECT_DOUBLE_EQ(g[osc::irMic].oscDb, 0.0); // missing: 0
    EXPECT_EQ(g[osc::irMic].oscDig, 12000);
    EXPECT_EQ(g[osc::irLine].db, (std::vector<double>{0, -3.5, -7}));
    EXPECT_EQ(g[osc::irLine].pos, (std::vector<int>{65535, 60000, 4096}));
    EXPECT_DOUBLE_EQ(g[osc::irLine].oscDb, -2.07);
    EXPECT_EQ(g[osc::irLine].oscDig, 20000);
    EXPECT_EQ(g[osc::irMic20dB].db, (std::vector<double>{0, -1e-5}));
    EXPECT_DOUBLE_EQ(g[osc::irMic20dB].oscDb, -42.0);
    EXPECT_EQ(g[osc::irMic20dB].oscDig, 14000);
}

TEST(OscLevelRead, DamagedOrRaggedGrids)
{
    struct Case {
        const char* what;
        const char* db;
        const char* pos; // nullptr: key missing
        std::vector<double> wantDb;
        std::vector<int> wantPos;
    };
    const Case cases[] = {
        {"positions shorter", "0%&-1%&-2%&", "65535%&60000%&", {0, -1}, {65535, 60000}},
        {"dB shorter", "0%&-1%&", "65535%&60000%&50000%&", {0, -1}, {65535, 60000}},
        {"no positions", "0%&-1%&", nullptr, {}, {}},
        {"positions without dB", "", "65535%&", {}, {}},
        {"dB item no number", "0%&-1.5%&", "65535%&60000%&", {}, {}},
        {"lone minus of a cut list", "0%&-%&", "65535%&60000%&", {}, {}},
        {"position no integer", "0%&-1%&", "65535%&6e4%&", {}, {}},
        {"bad item past the shorter list", "0%&-1%&x%&", "65535%&60000%&", {}, {}},
        {"empty item", "0%&%&", "65535%&60000%&", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kv::IniFile ini;
        ini.EraseSection(Sec);
        ini.WriteString(Sec, "line", c.db);
        if (c.pos)
            ini.WriteString(Sec, "linepos", c.pos);
        ini.WriteInteger(Sec, "oscdig_2", 20000);
        // A good grid next to it is read whatever the line's grid holds.
        ini.WriteString(Sec, "mic_1", "0%&");
        ini.WriteString(Sec, "micpos_1", "65535%&");
        const osc::InputGrids g = osc::ReadInputGrids(ini, Sec);
        EXPECT_EQ(g[osc::irLine].db, c.wantDb);
        EXPECT_EQ(g[osc::irLine].pos, c.wantPos);
        EXPECT_EQ(g[osc::irLine].oscDig, c.wantDb.empty() ? 0 : 20000);
        EXPECT_EQ(g[osc::irMic].db.size(), 1u);
    }
}

TEST(OscLevelScale, MillivoltsPerDivisionMatchTheTexts)
{
    // The slider's millivolts and its texts come from two tables; they must say the same.
    auto textMv = [](const QString& t) {
        const bool milli = t.endsWith(QStringLiteral("mv"));
        return t.left(t.size() - (milli ? 2 : 1)).toDouble() * (milli ? 1 : 1000);
    };
    for (bool mic20 : {false, true})
        for (int p = 1; p <= 10; ++p) {
            SCOPED_TRACE(p);
            EXPECT_DOUBLE_EQ(osc::MvPerDivision(p, mic20), textMv(osc::VoltsScaleText(true, p, mic20)));
        }
    EXPECT_DOUBLE_EQ(osc::MvPerDivision(1, false), 10000);
    EXPECT_DOUBLE_EQ(osc::MvPerDivision(10, true), 1);
    EXPECT_DOUBLE_EQ(osc::MvPerDivision(0, false), 10000);
    EXPECT_DOUBLE_EQ(osc::MvPerDivision(11, false), 10);
}

TEST(OscLevelScale, StepOfTheHalfScreenSignal)
{
    // 1000 mV per division, 4 divisions in half the height: one division is -0.796 dB, half
    // the screen 11.245 dB; the first step at or below -11.245 dB is -11.5.
    const osc::InputGrid g = halfDbGrid();
    const auto s = osc::ChooseCalibratedStep(g, 1000, 4, 31);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->index, 23);
    EXPECT_DOUBLE_EQ(s->stepDb, -11.5);
    EXPECT_EQ(s->position, 65535 - 23000);
    EXPECT_NEAR(s->scale, 20000 * std::pow(10.0, (-0.796 - 11.5) / 20) / 31, 0.01);
    // The calibration point moves the step: 6 dB more headroom, 12 steps of 0.5 dB fewer.
    osc::InputGrid higher = g;
    higher.oscDb = 6;
    EXPECT_EQ(osc::ChooseCalibratedStep(higher, 1000, 4, 31)->index, 11);
    // A small division needs no attenuation.
    EXPECT_EQ(osc::ChooseCalibratedStep(g, 10, 4, 31)->index, 0);
}

TEST(OscLevelScale, StepLimitsAndUnusableInputs)
{
    struct Case {
        const char* what;
        osc::InputGrid g;
        int wantIndex;
        int wantPosition;
    };
    const Case cases[] = {
        {"one step", grid({0}, {65535}, -60, 20000), 0, 65535},
        {"two steps: never the last", grid({0, -40}, {65535, 1000}, -60, 20000), 0, 65535},
        {"three steps: the next-to-last at most", grid({0, -1, -2}, {65535, 2000, 1000}, -60, 20000), 1, 2000},
        {"positions beyond the control", grid({0, -1, -2}, {70000, -5, 0}, -60, 20000), 1, 0},
        {"position above", grid({0, -1}, {70000, 0}, -60, 20000), 0, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = osc::ChooseCalibratedStep(c.g, 10000, 4, 31);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->index, c.wantIndex);
        EXPECT_EQ(s->position, c.wantPosition);
    }
    // Nothing before the first grid, nor without a grid.
    EXPECT_FALSE(osc::ChooseCalibratedStep(halfDbGrid(), 1000, 0, 31));
    EXPECT_FALSE(osc::ChooseCalibratedStep(halfDbGrid(), 1000, 4, 0));
    EXPECT_FALSE(osc::ChooseCalibratedStep(osc::InputGrid{}, 1000, 4, 31));
    // A grid calibrated at amplitude 0 gives a scale of 0, which the window does not take.
    EXPECT_EQ(osc::ChooseCalibratedStep(grid({0}, {65535}, 0, 0), 1000, 4, 31)->scale, 0.0);
}

TEST(OscLevelReadout, NumbersAndTexts)
{
    const osc::InputGrid g = grid({0}, {65535}, 0, 20000);
    // The calibration amplitude at the calibration level 0 dB: 775 mV rms x 1.41.
    EXPECT_NEAR(osc::ReadingMv(20000, g, 0), 1092.75, 1e-9);
    EXPECT_EQ(osc::AmplitudeText(osc::ReadingMv(20000, g, 0)), QStringLiteral("1,09 V"));
    // Half the amplitude at a step 6.02 dB down reads the same voltage.
    EXPECT_NEAR(osc::ReadingMv(10000, g, -20 * std::log10(2.0)), 1092.75, 1e-9);
    EXPECT_NEAR(osc::ReadingMv(2000, grid({0}, {65535}, -20, 20000), 0), 10.9275, 1e-9);

    struct Text {
        double mv;
        const char* text;
    };
    for (const Text& t : {Text{1000, "1000 mV"}, Text{1000.01, "1 V"}, Text{12346, "12,35 V"},
                          Text{0.004, "0 mV"}, Text{149.554, "149,55 mV"}})
        EXPECT_EQ(osc::AmplitudeText(t.mv), QString::fromUtf8(t.text)) << t.mv;

    // Round(20000 x 1.14) = 22800 is still measured; one more overloads.
    EXPECT_FALSE(osc::Overloaded(22800, 20000));
    EXPECT_TRUE(osc::Overloaded(22801, 20000));
    // A small calibration amplitude: Round(25 x 1.14) = 28.
    EXPECT_FALSE(osc::Overloaded(28, 25));
    EXPECT_TRUE(osc::Overloaded(29, 25));
    // Calibrated at 0: every amplitude overloads (the reading would divide by it).
    EXPECT_TRUE(osc::Overloaded(1, 0));
}
