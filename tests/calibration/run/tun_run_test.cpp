// Whole calibrations in the real window on the simulated card, with a time scale: the grids in
// "metrology.ini" against the card's fader law.
#include "calibration/tun_window.h"

#include "app/mixer_map.h"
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
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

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
    double TypedDb() const { return 20 * std::log10(EnteredLevel / 775.0); }

    kvtest::CalibrationDriver run{TimeScale, RealLimitMs};
    kv::SimCard* card = nullptr;
    kv::ScopedScriptedDialogs dialogs;
    std::set<int> visited;
};

TEST_F(TunRunTest, LineInputWithoutLoad)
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
}

TEST_F(TunRunTest, LineInputAt600Ohm)
{
    card->SetLoad(3);
    Ftun->CBR->setCurrentIndex(3);
    Calibrate();
    EXPECT_NEAR(EnteredLevel, 1000.0 * 600 / 750, 1.0);
    kvtest::expectFaderLaw(QStringLiteral("mixer_l3"), QStringLiteral("mixerpos_l3"), TypedDb());
    kvtest::expectFaderLaw(QStringLiteral("wavepl_l3"), QStringLiteral("waveplpos_l3"), TypedDb());
    EXPECT_FALSE(kv::IniFile().ValueExists(Section, QStringLiteral("mixer_l0")));
    EXPECT_EQ(Ftun->CBR->itemText(3), QStringLiteral("600 ом [mixer] [wave]"));
}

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
        ASSERT_TRUE(run.stop());
    }
    kv::IniFile ini;
    EXPECT_TRUE(ini.ValueExists(Section, QStringLiteral("mic_1")));
    EXPECT_TRUE(ini.ValueExists(Section, QStringLiteral("mic_4")));
}

TEST_F(TunRunTest, WaveInputWithTheMasterInactive)
{
    ASSERT_TRUE(Ftun->RBwave->isEnabled());
    Ftun->RBwave->setChecked(true);
    Calibrate();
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
    ASSERT_TRUE(kvtest::waitUntil([] { return Ftun->LBmixer->count() > 10; }, RealLimitMs));
    EXPECT_EQ(Ftun->LBlineTag, TunListState::Measured);
    EXPECT_FALSE(Ftun->LBline->isEnabled() && Ftun->GBO->isEnabled());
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
    const std::string before = kvtest::readFile("metrology.ini");
    ASSERT_FALSE(before.empty());
    // Calibrate the same load again; the cable comes off while the tone is brought to the
    // AGC target: the watchdog stops the run.
    ASSERT_TRUE(Settled());
    TypeMeterReading();
    Ftun->SBsaveClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return Ftun->TaryTag == TunState::tsDigitalAdjust; }, RealLimitMs));
    card->SetCable(kv::SimCable::None);
    ASSERT_TRUE(kvtest::waitUntil([] { return Ftun->SBstartTag == TunRunTag::Stopped; }, RealLimitMs));
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_TRUE(dialogs->texts().front().startsWith(QStringLiteral("СБОЙ КАЛИБРОВКИ")));
    EXPECT_EQ(kvtest::readFile("metrology.ini"), before);
    EXPECT_EQ(Ftun->LBmixerTag, TunListState::Complete) << "the earlier grid is still shown";
    EXPECT_TRUE(Ftun->LBmixer->isEnabled());
}

} // namespace
