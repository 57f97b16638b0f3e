// End to end on the simulated card: the calibration window measures the output grids of a load,
// then the function generator plays on them and the card's meter reads the level it shows.
#include "calibration/tun_window.h"
#include "funcgen/fg_window.h"

#include "app/panel.h"
#include "app/state.h"
#include "funcgen/fg_play.h"
#include "funcgen/fg_synth.h"
#include "platform/audio/sim_card.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "tests/support/calibration_driver.h"
#include "tests/support/test_support.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr double TimeScale = kvtest::WholeCalibrationTimeScale;
constexpr int RealLimitMs = 200000;

double DbText(const QString& t)
{
    QString s = t;
    s.replace(u',', u'.');
    return s.toDouble();
}

TEST(FgCalibrated, CalibrateThenPlayAt600Ohm)
{
    kv::ScopedScriptedDialogs dialogs;
    kvtest::CalibrationDriver run(TimeScale, RealLimitMs);
    kv::SimCard* card = run.start();
    kvtest::openPanel();
    ASSERT_FALSE(MixerError);

    // The calibration: line input, 600 Ohm, the meter's reading typed in mV.
    card->SetLoad(3);
    kvtest::openTunWindow();
    Ftun->CBR->setCurrentIndex(3);
    ASSERT_NO_FATAL_FAILURE(run.calibrate());
    ASSERT_TRUE(run.stop());
    kvtest::closeTunWindow();
    ASSERT_TRUE(dialogs->texts().empty()) << dialogs->texts().front().toStdString();

    // The generator on the grids just measured.
    {
        TFg fg;
        fg.show();
        ASSERT_EQ(dialogs->texts().size(), 1u);  // both grids reported as connected
        EXPECT_TRUE(dialogs->texts()[0].contains(QStringLiteral("регулятор \"mixer\" - 600 > подключение")));
        EXPECT_TRUE(dialogs->texts()[0].contains(QStringLiteral("регулятор \"wave\" - 600 > подключение")));
        EXPECT_EQ(fg.NRnTag, 3);
        fg.BstartClick();
        ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
        int measured = 0;
        double worst = 0;
        for (QAction* control : {fg.Nmixer, fg.Nwave}) {
            fg.NmixerClick(control);
            ASSERT_TRUE(fg.GridMode());
            EXPECT_EQ(fg.GBwav->title(), QStringLiteral("Вых. уровень [") + (control == fg.Nmixer ? "mixer" : "wave")
                                             + QStringLiteral(" Rн-600]"));
            for (int pos = fg.TBwav->maximum(); pos >= 0; --pos) {
                fg.TBwav->setValue(pos);
                // Two whole meter blocks after the change.
                const int64_t from = card->SamplePosition();
                ASSERT_TRUE(kvtest::waitUntil([&] { return card->SamplePosition() > from + 3 * 4410; }));
                const double meterDb = 20 * std::log10(card->MeterMv() / 775.0);
                EXPECT_NEAR(meterDb, DbText(fg.CBdb->currentText()), 0.1)
                    << control->text().toStdString() << " step " << fg.TBwav->maximum() - pos;
                worst = std::max(worst, std::abs(meterDb - DbText(fg.CBdb->currentText())));
                ++measured;
            }
        }
        EXPECT_GE(measured, 40);
        std::printf("steps measured: %d, largest difference %.3f dB\n", measured, worst);
        fg.close();
    }
    kvtest::closeTunWindows();
    kv::setTimeScale(1);
}

}  // namespace
