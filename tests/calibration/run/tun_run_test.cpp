// Whole calibrations in the real window on the simulated card, with a time scale: the grids in
// "metrology.ini" against the card's fader law.
#include "calibration/tun_window.h"

#include "app/mixer_map.h"
#include "app/tun_keys.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "tests/support/calibration_driver.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

namespace {

const QString Section = kvtest::SimTunSection;
constexpr double TimeScale = kvtest::WholeCalibrationTimeScale;
constexpr int RealLimitMs = 200000;

class TunRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        card = run.start();
        ASSERT_TRUE(kvtest::openTunWindows()) << "the mixer did not open";
        // Every state the procedure ticks through.
        kvtest::afterEveryTick([this] { visited.insert(int(Ftun->TaryTag)); });
    }
    void TearDown() override
    {
        kvtest::closeTunWindows();
        kv::setTimeScale(1);
    }

    bool Settled() { return run.settled(); }
    // "пуск", the AGC settles, the meter's reading typed in mV, "калибровать", and the run to
    // its report.
    void Calibrate()
    {
        ASSERT_NO_FATAL_FAILURE(run.calibrate([] {
            EXPECT_FALSE(Ftun->GBR->isEnabled()) << "the window is locked";
            EXPECT_FALSE(Ftun->LBline->OnClick) << "the lists do not answer clicks";
            EXPECT_FALSE(Ftun->PMtunAutoPopup);
        }));
        EXPECT_TRUE(Ftun->GBR->isEnabled());
        ExpectListsAnswer();
        EXPECT_TRUE(dialogs->texts().empty()) << dialogs->texts().front().toStdString();
    }
    void ExpectListsAnswer()
    {
        for (int row = 0; row < TunGridRowCount; ++row)
            EXPECT_TRUE(Ftun->GridList(row)->OnClick) << row;
        EXPECT_TRUE(Ftun->PMtunAutoPopup);
    }
    void TypeMeterReading() { run.typeMeterReading(); }
    // "пуск", the AGC settled and, as the meter is read, the calibrated input's level on the
    // trace.
    void StartUntilTheInputReads()
    {
        Ftun->SBstartClick();
        ASSERT_TRUE(Settled());
        ASSERT_TRUE(kvtest::waitUntil([] { return TunLevelText.endsWith(QStringLiteral("mv")); }, RealLimitMs));
    }
    double TypedDb() const { return 20 * std::log10(EnteredLevel / 775.0); }

    kvtest::CalibrationDriver run{TimeScale, RealLimitMs};
    kv::SimCard* card = nullptr;
    kv::ScopedScriptedDialogs dialogs;
    std::set<int> visited;
};

// No load first, then 600 Ohm in the same session: the input keeps the grid of the first run,
// and the weaker load, below that grid's AGC point even at its top step, is calibrated too.
TEST_F(TunRunTest, LineInputWithoutLoadThen600Ohm)
{
    Calibrate();
    EXPECT_NEAR(EnteredLevel, 1000.0, 1.0) << "full scale into no load";
    kvtest::expectFaderLaw(QStringLiteral("line"), QStringLiteral("linepos"), 0.0);
    kvtest::expectFaderLaw(QStringLiteral("mixer_l0"), QStringLiteral("mixerpos_l0"), TypedDb());
    kvtest::expectFaderLaw(QStringLiteral("wavepl_l0"), QStringLiteral("waveplpos_l0"), TypedDb());
    kv::IniFile ini;
    EXPECT_EQ(ini.ReadInteger(Section, QStringLiteral("gendig_l0"), 0), 32767);
    EXPECT_GT(ini.ReadInteger(Section, QStringLiteral("digmin_l0"), 0), 20000);
    EXPECT_EQ(ini.ReadInteger(Section, QStringLiteral("oscdig_2"), 0), TunOscDig[3]) << "the AGC point";
    EXPECT_EQ(Ftun->CBR->itemText(0), QStringLiteral("без нагрузки [mixer] [wave]"));
    EXPECT_EQ(Ftun->LBlineTag, TunListState::Complete);
    EXPECT_EQ(Ftun->Lline->text(), QStringLiteral("шагов-") + QString::number(Ftun->LBline->count()));
    // The card's controls are back where a grid's first step has them.
    EXPECT_EQ(card->ControlValue(0, 0, -1, 0).value(), 65535);
    EXPECT_EQ(card->ControlValue(0, 0, 0, 0).value(), 65535);

    // The run goes on: this load's minimum is known and the input has its grid, so the next
    // preparation leads straight to the AGC.
    visited.clear();
    ASSERT_TRUE(Settled());
    for (int s = int(TunState::tsMinAmpStart); s <= int(TunState::tsMinAmpDone); ++s)
        EXPECT_EQ(visited.count(s), 0u) << s;
    EXPECT_EQ(Ftun->TBosc->minimum(), 0) << "grid mode";

    const std::string line = kv::IniFile().ReadString(Section, QStringLiteral("line"), QString()).toStdString();
    const int point = TunOscDig[2];
    card->SetLoad(3);
    Ftun->CBR->setCurrentIndex(3);
    Ftun->CBRChange();
    Calibrate();
    EXPECT_EQ(Ftun->TBosc->value(), 0) << "settled at the input's top step";
    EXPECT_NEAR(EnteredLevel, 1000.0 * 600 / 750, 1.0);
    kvtest::expectFaderLaw(QStringLiteral("mixer_l3"), QStringLiteral("mixerpos_l3"), TypedDb());
    kvtest::expectFaderLaw(QStringLiteral("wavepl_l3"), QStringLiteral("waveplpos_l3"), TypedDb());
    kv::IniFile ini2;
    EXPECT_EQ(ini2.ReadString(Section, QStringLiteral("line"), QString()).toStdString(), line) << "the input's grid kept";
    EXPECT_EQ(ini2.ReadInteger(Section, QStringLiteral("oscdig_2"), 0), point) << "and its AGC point";
    EXPECT_EQ(ini2.ReadInteger(Section, QStringLiteral("gendig_l3"), 0), 32767);
    EXPECT_TRUE(ini2.ValueExists(Section, QStringLiteral("mixer_l0"))) << "the first load's grids stay";
    EXPECT_EQ(Ftun->CBR->itemText(3), QStringLiteral("600 ом [mixer] [wave]"));
}

TEST_F(TunRunTest, LineInputAt600Ohm)
{
    // The card's load and the window's choice are set separately and must agree, since the window
    // stores the grids under the load chosen in it.
    card->SetLoad(3);
    Ftun->CBR->setCurrentIndex(3);
    Calibrate();
    // The load divides the voltage: 1000 * 600 / 750 = 800 mV, so the output grids start at about
    // 0.28 dB.
    EXPECT_NEAR(EnteredLevel, 1000.0 * 600 / 750, 1.0);
    kvtest::expectFaderLaw(QStringLiteral("mixer_l3"), QStringLiteral("mixerpos_l3"), TypedDb());
    kvtest::expectFaderLaw(QStringLiteral("wavepl_l3"), QStringLiteral("waveplpos_l3"), TypedDb());
    // The key ends in the load number, and calibrating load 3 must leave no grid for load 0.
    EXPECT_FALSE(kv::IniFile().ValueExists(Section, QStringLiteral("mixer_l0")));
    EXPECT_EQ(Ftun->CBR->itemText(3), QStringLiteral("600 ом [mixer] [wave]"));
}

// The level at the output (dB re 775 mV) at which the simulated microphone input, its record
// control at the top, reads `point`: its full scale is 100 mV rms, 10 mV with the +20 dB boost.
double MicPointDb(int point, bool boost)
{
    return 20 * std::log10(point / 32767.0 * (boost ? 10.0 : 100.0) / 775.0);
}
// Two steps of the tone's amplitude at the boosted microphone's point (282 of 32767): what the
// tone's amplitude loop settles within on a healthy bench.
constexpr double MicPointToleranceDb = 0.06;

TEST_F(TunRunTest, MicrophoneWithAndWithoutTheBoost)
{
    card->SetCable(kv::SimCable::Mic);
    Ftun->RBmic->setChecked(true);
    for (bool boost : {false, true}) {
        SCOPED_TRACE(boost);
        Ftun->CB20db->setChecked(boost);
        const int slot = boost ? 4 : 1;
        ASSERT_EQ(Ftun->CB20dbTag, slot);
        Calibrate();
        kvtest::expectFaderLaw(QStringLiteral("mic_%1").arg(slot), QStringLiteral("micpos_%1").arg(slot), 0.0);
        const QString letter = boost ? QStringLiteral("20m") : QStringLiteral("m");
        kvtest::expectFaderLaw(QStringLiteral("mixer_") + letter + u'0', QStringLiteral("mixerpos_") + letter + u'0', TypedDb());
        // The input's AGC point, which the oscilloscope's read-outs of this input stand on, is
        // the bench's.
        kv::IniFile ini;
        const int point = ini.ReadInteger(Section, QStringLiteral("oscdig_%1").arg(slot), 0);
        EXPECT_NEAR(ini.ReadFloat(Section, QStringLiteral("oscdb_%1").arg(slot), 0), MicPointDb(point, boost),
                    MicPointToleranceDb);
        ASSERT_TRUE(run.stop());
    }
    kv::IniFile ini;
    EXPECT_TRUE(ini.ValueExists(Section, QStringLiteral("mic_1")));
    EXPECT_TRUE(ini.ValueExists(Section, QStringLiteral("mic_4")));
}

// The microphone +20 dB calibration measures the same bench at every time scale the docs offer:
// the tone's amplitude loop, which ticks several times per capture frame, settles where it does
// in real time only when its ticks keep the card's time. Up to the end of that loop, where the
// run fixes the amplitude its stored point "oscdb_4" comes from (the whole run stores it at the
// suites' scale above); a run at scale 1 lasts about 35 s.
class TunScaleTest : public ::testing::TestWithParam<double> {
protected:
    void TearDown() override
    {
        kvtest::closeTunWindows();
        kv::setTimeScale(1);
    }
    kvtest::CalibrationDriver run{GetParam(), RealLimitMs};
    kv::ScopedScriptedDialogs dialogs;
};

TEST_P(TunScaleTest, TheBoostedMicrophonesPointIsTheBenchs)
{
    kv::SimCard* card = run.start();
    ASSERT_TRUE(kvtest::openTunWindows());
    card->SetCable(kv::SimCable::Mic);
    Ftun->RBmic->setChecked(true);
    Ftun->CB20db->setChecked(true);
    Ftun->SBstartClick();
    ASSERT_TRUE(run.settled());
    run.typeMeterReading();
    Ftun->SBsaveClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return Ftun->TaryTag == TunState::tsInputSweep; }, RealLimitMs));
    EXPECT_TRUE(dialogs->texts().empty()) << dialogs->texts().front().toStdString();
    // What the check pass stores as "oscdb_4": the level of the typed reading less the tone's fall
    // from its amplitude there to the work amplitude.
    const double stored = 20 * std::log10(double(Ftun->Proc.TunWorkAmplitude) / TunGenDig[0]) + Ftun->Proc.TunBaseDb;
    EXPECT_NEAR(stored, MicPointDb(Ftun->Proc.AgcTarget, true), MicPointToleranceDb)
        << "work amplitude " << Ftun->Proc.TunWorkAmplitude << " for the point " << Ftun->Proc.AgcTarget;
    ASSERT_TRUE(run.stop());
}

INSTANTIATE_TEST_SUITE_P(Scales, TunScaleTest, ::testing::Values(1.0, 2.5, 4.0, 8.0, 10.0, 20.0),
                         [](const auto& info) {
                             std::string n = "scale_" + std::to_string(info.param);
                             n.erase(n.find_last_not_of('0') + 1);
                             if (n.back() == '.')
                                 n.pop_back();
                             for (char& c : n)
                                 if (c == '.')
                                     c = '_';
                             return n;
                         });

TEST_F(TunRunTest, WaveInputWithTheMasterInactive)
{
    ASSERT_TRUE(Ftun->RBwave->isEnabled());
    Ftun->RBwave->setChecked(true);
    Calibrate();
    // The label says the control is inactive: the master does not act on the wave input, so its
    // list stays empty and no mixer_w0 is stored, while the wave fader still gets a grid.
    EXPECT_EQ(Ftun->Lmixer->text(), QStringLiteral("Регулятор неактивен"));
    EXPECT_EQ(Ftun->LBmixer->count(), 0);
    kv::IniFile ini;
    EXPECT_FALSE(ini.ValueExists(Section, QStringLiteral("mixer_w0")));
    kvtest::expectFaderLaw(QStringLiteral("waverec"), QStringLiteral("waverecpos"), 0.0);
    kvtest::expectFaderLaw(QStringLiteral("wavepl_w0"), QStringLiteral("waveplpos_w0"), TypedDb());
}

TEST_F(TunRunTest, StopDuringASweepKeepsNothingOfTheRun)
{
    Ftun->SBstartClick();
    ASSERT_TRUE(Settled());
    TypeMeterReading();
    Ftun->SBsaveClick();
    // More than ten steps in the master's list place the stop in the middle of the output sweep.
    // The line grid is then measured but not yet saved, so the stop has something to discard.
    ASSERT_TRUE(kvtest::waitUntil([] { return Ftun->LBmixer->count() > 10; }, RealLimitMs));
    EXPECT_EQ(Ftun->LBlineTag, TunListState::Measured);
    EXPECT_FALSE(Ftun->LBline->isEnabled() && Ftun->GBO->isEnabled());
    // The same button stops a run in progress. No grid was stored before this run, so the lists go
    // back to empty.
    Ftun->SBstartClick();
    EXPECT_EQ(Ftun->SBstartTag, TunRunTag::Stopped);
    EXPECT_EQ(Ftun->SBstart->text(), QStringLiteral("пуск"));
    EXPECT_EQ(Ftun->LBline->count(), 0);
    EXPECT_EQ(Ftun->LBmixer->count(), 0);
    EXPECT_TRUE(Ftun->GBO->isEnabled());
    ExpectListsAnswer();
    EXPECT_FALSE(Ftun->SBsave->isEnabled());
    EXPECT_EQ(Ftun->Linf1->text(), QStringLiteral(" Калибровка  - Sim Loopback [virtual]"));
    EXPECT_EQ(TunGenDig[0], 32767);
    kv::IniFile ini;
    EXPECT_FALSE(ini.ValueExists(Section, QStringLiteral("line")));
    EXPECT_FALSE(ini.ValueExists(Section, QStringLiteral("mixer_l0")));
    EXPECT_FALSE(Ftun->Tary.Enabled());
}

TEST_F(TunRunTest, CablePulledAndAFailedRecalibrationLeaveTheGridsByteForByte)
{
    Calibrate();
    // Comparing the whole text also catches a rewrite that keeps the values but changes their
    // order or format.
    const std::string before = kvtest::readFile("metrology.ini");
    ASSERT_FALSE(before.empty());
    // Calibrate the same load again; the cable comes off while the tone is brought to the
    // AGC target: the watchdog stops the run.
    ASSERT_TRUE(Settled());
    TypeMeterReading();
    Ftun->SBsaveClick();
    // The cable has to stay on until this state, or the run would stop at an earlier stage than
    // the one tested.
    ASSERT_TRUE(kvtest::waitUntil([] { return Ftun->TaryTag == TunState::tsDigitalAdjust; }, RealLimitMs));
    card->SetCable(kv::SimCable::None);
    ASSERT_TRUE(kvtest::waitUntil([] { return Ftun->SBstartTag == TunRunTag::Stopped; }, RealLimitMs));
    // The count is asserted because front() on the next line needs a text to read.
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_TRUE(dialogs->texts().front().startsWith(QStringLiteral("СБОЙ КАЛИБРОВКИ")));
    EXPECT_EQ(kvtest::readFile("metrology.ini"), before);
    EXPECT_EQ(Ftun->LBmixerTag, TunListState::Complete) << "the earlier grid is still shown";
    EXPECT_TRUE(Ftun->LBmixer->isEnabled());
}

TEST_F(TunRunTest, ReadingInMvLeftInTheDbEntryIsRefusedAndTheGridsStayByteForByte)
{
    // The grids a calibration of the line input without load left on this card (16 bit), as
    // after the first calibration of the session.
    kvtest::closeTunWindow();
    std::filesystem::copy_file(kvtest::dataDir() / "calibration" / "line_no_load.ini", "metrology.ini");
    const std::string before = kvtest::readFile("metrology.ini");
    kvtest::openTunWindow();
    // Another load and back: the entry takes the calibrated load's level, in dB.
    Ftun->CBR->setCurrentIndex(3);
    Ftun->CBRChange();
    EXPECT_TRUE(Ftun->RBmv->isChecked());
    Ftun->CBR->setCurrentIndex(0);
    Ftun->CBRChange();
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("2,21"));
    ASSERT_TRUE(Ftun->RBdb->isChecked());
    ASSERT_NO_FATAL_FAILURE(StartUntilTheInputReads());

    struct Case {
        bool db;
        const char* typed;
        kv::ScriptedDialogs::Kind kind;
        const char* starts;
    } cases[] = {
        {true, "1000", kv::ScriptedDialogs::Kind::Message, "Уровень выходного сигнала 1000 dB звуковая карта дать не может."},
        {false, "30000", kv::ScriptedDialogs::Kind::Message, "Уровень выходного сигнала 30000 mV звуковая карта"},
        // Plausible, but 53 dB below what the calibrated input measures: asked, and No.
        {false, "2,21", kv::ScriptedDialogs::Kind::YesNo, "Введённый уровень 2,21 mV (-50,9 dB)\n\rотличается от измеренного калиброванным входом 2,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        dialogs->shown.clear();
        kvtest::typeLevel(c.db, QString::fromUtf8(c.typed));
        Ftun->SBsaveClick();
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].kind, c.kind);
        EXPECT_TRUE(dialogs->shown[0].text.startsWith(QString::fromUtf8(c.starts))) << dialogs->shown[0].text.toStdString();
        EXPECT_EQ(Ftun->TaryTag, TunState::tsAgc) << "nothing measured";
        EXPECT_TRUE(Ftun->GBR->isEnabled()) << "the window is not locked";
        EXPECT_EQ(kvtest::readFile("metrology.ini"), before);
    }
    EXPECT_EQ(TunLevelGrid[grMixer][0].size(), 33u);
    EXPECT_NEAR(TunLevelGrid[grMixer][0].front(), 2.214, 0.001);

    // Yes takes the typed level as it stands; a stop before the end keeps the earlier grids.
    dialogs->shown.clear();
    dialogs->yesNoAnswers.push_back(true);
    kvtest::typeLevel(false, QStringLiteral("2,21"));
    Ftun->SBsaveClick();
    EXPECT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(Ftun->TaryTag, TunState::tsDigitalStart);
    EXPECT_NEAR(Ftun->Proc.TunBaseDb, -50.9, 0.01);
    ASSERT_TRUE(run.stop());
    EXPECT_EQ(kvtest::readFile("metrology.ini"), before);

    // The meter's reading in mV agrees with the input: no question, the run starts.
    ASSERT_NO_FATAL_FAILURE(StartUntilTheInputReads());
    dialogs->shown.clear();
    TypeMeterReading();
    Ftun->SBsaveClick();
    EXPECT_TRUE(dialogs->texts().empty()) << dialogs->texts().front().toStdString();
    EXPECT_EQ(Ftun->TaryTag, TunState::tsDigitalStart);
    ASSERT_TRUE(run.stop());
    EXPECT_EQ(kvtest::readFile("metrology.ini"), before) << "a stopped recalibration keeps the grids";
}

// An 8-bit capture at each load: the steps it cannot resolve are counted lost, never failed
// (the weaker the load, the lower its input's top step reads and the more steps are lost), and
// every row stays within the bounds the window states.
class TunEightBitRunTest : public TunRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(TunEightBitRunTest, EightBitCaptureReportsTheStepsItLost)
{
    const int load = GetParam();
    card->SetLoad(load);
    Ftun->CBR->setCurrentIndex(load);
    const QString loadText = Ftun->CBR->itemText(load);
    Ftun->RBosc8->setChecked(true);
    Calibrate();
    // At 16 bit each grid has a row for every step of the card's fader law: 32 bands and 0.
    constexpr int FaderSteps = 33;
    int lost = 0;
    const char* names[] = {"line", "mixer", "wave"};
    std::string table = "8 bit, " + loadText.toStdString() + ": settled after " + std::to_string(run.settledS) + " s, finished after "
                        + std::to_string(run.finishedS) + " s";
    for (int row : {grLine, grMixer, grWavePl}) {
        SCOPED_TRACE(row);
        EXPECT_LT(Ftun->GridList(row)->count(), FaderSteps) << row;
        const TunGridKeys keys = row == grLine ? TunInputGridKeys(tiLine) : TunOutputGridKeys(row == grMixer, QStringLiteral("l"), load);
        const kvtest::CalibrationGrid g = kvtest::readGrid(keys.db, keys.pos);
        EXPECT_EQ(g.pos.size(), size_t(Ftun->GridList(row)->count()));
        lost += kvtest::simStepsWithoutRow(g.pos);
        kvtest::expectEightBitBounds(g.db, g.pos, row == grLine ? 0.0 : TypedDb());
        const kvtest::GridErrors e = kvtest::gridErrors(g.db, g.pos);
        table += "\n  " + std::string(names[row - grLine]) + " " + std::to_string(g.pos.size()) + " rows, the last at "
                 + std::to_string(g.pos.empty() ? -1 : g.pos.back()) + "; worst error (dB) down to -10, -20, -30, below, at 0:";
        for (double err : e.band) {
            char t[16];
            std::snprintf(t, sizeof t, " %+.2f", err);
            table += std::isnan(err) ? std::string(" lost") : std::string(t);
        }
    }
    std::printf("%s\n", table.c_str());
    EXPECT_EQ(Ftun->Linf1->text().toStdString(),
              QStringLiteral("Калибровка для \"%1\" завершена (8 бит: потеряно шагов - %2)").arg(loadText).arg(lost).toStdString());
    // The run goes on for the next load: "стоп" ends it, and "калибровать" comes back with the
    // AGC settled while the report stays.
    EXPECT_EQ(Ftun->SBstart->text(), QStringLiteral("стоп"));
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(Ftun->Linf1->text().contains(QStringLiteral("завершена")));
}

// 75 Ohm is left to the procedure's model (each input at each load): at 8 bit its minimum search
// alone takes about 130 s of the procedure's time, the longest whole calibration of the suites.
INSTANTIATE_TEST_SUITE_P(Loads, TunEightBitRunTest, ::testing::Values(0, 1, 2, 3, 4, 6),
                         [](const auto& info) { return "load" + std::to_string(info.param); });

} // namespace
