// From the calibration window to the oscilloscope's read-out on the simulated card: the line
// input calibrated by the real procedure against the card's meter, then known voltages at the
// input read by the oscilloscope.
#include "calibration/tun_window.h"
#include "oscilloscope/osc_shared.h"
#include "oscilloscope/osc_window.h"

#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/sim_card.h"
#include "platform/text/numtext.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "tests/support/calibration_driver.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Calibrates the line input through the calibration window, then opens the oscilloscope on the
// same simulated card and checks that sines of known peak voltage read within 1 % of the expected
// value. The fixture drives both windows through shared globals: readOnce starts a run and picks
// its result out of OscAmplitudeText. The order matters, because the oscilloscope is created only
// once the calibration has finished. TearDown also puts the time scale back to 1 for whatever test
// follows.
constexpr double TimeScale = kvtest::WholeCalibrationTimeScale;
constexpr int RealLimitMs = 200000;
constexpr double Sqrt2 = 1.4142135623730951;

// "12,35 V" becomes 12350. The space in the " V" suffix keeps " mV" from matching it. Text with no
// known unit or number gives NaN, which fails EXPECT_NEAR.
double textMv(const QString& t)
{
    const bool volts = t.endsWith(QStringLiteral(" V"));
    if (!volts && !t.endsWith(QStringLiteral(" mV")))
        return std::nan("");
    bool ok = false;
    const double v = kv::strToFloat(t.left(t.lastIndexOf(u' ')), &ok);
    return ok ? v * (volts ? 1000 : 1) : std::nan("");
}

} // namespace

class OscCalibratedRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        card = run.start();
        OscWindowVisible = true;
        kvtest::openPanel();
        ASSERT_FALSE(MixerError);
    }
    void TearDown() override
    {
        if (Fosc) {
            if (OscOpen)
                Fosc->close();
            // Events still queued after the close are handled while the window exists.
            QCoreApplication::processEvents();
            delete Fosc;
            Fosc = nullptr;
        }
        kvtest::closeTunWindows();
        kv::setTimeScale(1);
    }
    // "пуск", the AGC settles, the meter's reading typed in mV, "калибровать", the run to its
    // report, stop.
    void calibrateLine()
    {
        kvtest::openTunWindow();
        ASSERT_NO_FATAL_FAILURE(run.calibrate());
        ASSERT_TRUE(run.stop(RealLimitMs));
        Ftun->close();
        QCoreApplication::processEvents();
    }
    void settle()
    {
        // This condition is never true, so the wait runs its full 120 ms. Without it, a Done left
        // from before the change would end the next wait at once.
        kvtest::waitUntil([] { return false; }, 120);
        kvtest::waitUntil([] { return Fosc->PgrafTag == GridRebuild::Done; }, 1000);
    }
    QString readOnce(double peakVolts)
    {
        std::vector<float> v(100);
        // One whole sine period in 100 samples, so the rms is the peak divided by Sqrt2.
        for (int i = 0; i < 100; ++i)
            v[i] = static_cast<float>(peakVolts * std::sin(2 * M_PI * i / 100));
        card->SetInputSignal(std::move(v));
        // Emptied first, so that the wait below can end only on a reading made after this point.
        OscAmplitude = 0;
        OscAmplitudeText.clear();
        Fosc->BBstartClick();
        const bool read = kvtest::waitUntil([] { return !OscAmplitudeText.isEmpty(); }, RealLimitMs);
        // The same button stops the run; waiting for the capture to end keeps the next signal from
        // being set in the middle of it.
        Fosc->BBstartClick();
        kvtest::waitUntil([] { return !OscCapturing.load(); }, RealLimitMs);
        return read ? OscAmplitudeText : QStringLiteral("(none)");
    }

    kvtest::CalibrationDriver run{TimeScale, RealLimitMs};
    kv::SimCard* card = nullptr;
    kv::ScopedScriptedDialogs dialogs;
};

TEST_F(OscCalibratedRun, LineInputReadsKnownVoltagesAfterARealCalibration)
{
    calibrateLine();
    ASSERT_TRUE(dialogs->texts().empty()) << dialogs->texts().front().toStdString();
    Fosc = new TFosc;
    Fosc->show();
    settle();
    ASSERT_TRUE(Fosc->Nline->isChecked());
    ASSERT_TRUE(Fosc->GBdb->isHidden()) << "the line input is calibrated";
    struct Case {
        int position;
        double peakVolts;
    };
    for (const Case& c : {Case{1, 20.0}, Case{4, 2.0}, Case{7, 0.15}}) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " peak " << c.peakVolts);
        Fosc->TBvol->setValue(c.position);
        settle();
        const QString text = readOnce(c.peakVolts);
        // The read-out is rms times 1.41, not the exact root: a 20 V peak is 14142.1 mV rms and
        // should read about 19940 mV.
        const double want = c.peakVolts * 1000 / Sqrt2 * 1.41;
        EXPECT_NEAR(textMv(text) / want, 1.0, 0.01) << text.toStdString();
    }
}
