// The calibrated oscilloscope on the simulated card: input grids written by hand into
// "metrology.ini" from the card's fader law, the volts per division, the record control each
// sets, and the read-out of known voltages fed into the card's input.
#include "osc_fixture.h"

#include "app/conversions.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "oscilloscope/osc_canvas.h"
#include "oscilloscope/osc_shared.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"
#include "platform/time/time_scale.h"

#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double Sqrt2 = 1.4142135623730951;
constexpr int CalDig = 20000; // the calibration point's amplitude
// Full scale (mV rms at record volume 65535) of the card's line input, microphone, and
// microphone with its +20 dB switch.
constexpr double LineFullMv = 1000, MicFullMv = 100, Mic20FullMv = 10;

// The card's fader law (-1.5 dB per 2048) as a grid of 32 steps: step k is -1.5 k dB at
// 65535 - 2048 k.
int stepPosition(int k) { return 65535 - 2048 * k; }

void writeSimGrid(const QString& section, const QString& dbKey, const QString& posKey, int slot, double fullMv)
{
    QStringList db, pos;
    for (int k = 0; k < 32; ++k) {
        db.append(kv::floatToStr(-1.5 * k));
        pos.append(QString::number(stepPosition(k)));
    }
    kv::IniFile ini;
    ini.WriteString(section, dbKey, PackList(db));
    ini.WriteString(section, posKey, PackList(pos));
    // The level (dB re 775 mV rms) that reads as CalDig at full record volume.
    ini.WriteString(section, QStringLiteral("oscdb_%1").arg(slot),
                    kv::floatToStr(20 * std::log10(fullMv * CalDig / 32767 / RefLevel)));
    ini.WriteInteger(section, QStringLiteral("oscdig_%1").arg(slot), CalDig);
}

// "1,99 V" or "149,55 mV" as millivolts; NaN for anything else.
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

// The real panel binds the card (its section names carry the card key); the card runs four
// times its speed.
class OscLevel : public OscFixture {
protected:
    void SetUp() override
    {
        kv::setTimeScale(4);
        OscFixture::SetUp();
        panel = std::make_unique<TF1>();
        F1 = panel.get();
        panel->show();
        settle();
        ASSERT_FALSE(MixerError.load());
        tun = QStringLiteral("Ftun") + F1->CardKey();
    }
    void TearDown() override
    {
        OscFixture::TearDown();
        if (panel) {
            panel->close();
            QCoreApplication::processEvents();
        }
        F1 = nullptr;
        panel.reset();
        kv::setTimeScale(1);
    }
    void writeAllGrids()
    {
        writeSimGrid(tun, "line", "linepos", 2, LineFullMv);
        writeSimGrid(tun, "mic_1", "micpos_1", 1, MicFullMv);
        writeSimGrid(tun, "mic_4", "micpos_4", 4, Mic20FullMv);
    }
    // A screen of 254 x 214 beside the calibrated panel: 31 pixels per division, 4 divisions
    // in half the height.
    void calibratedScreen()
    {
        w->resize(134 + 254, 214);
        settle();
        ASSERT_EQ(w->PBgraf->size(), QSize(254, 214));
        ASSERT_EQ(w->PxPerDiv, 31);
        ASSERT_EQ(w->HalfDivs, 4);
    }
    // Record volume of the microphone (1) or line (2) on the card.
    int recordVolume(int conn) const { return card->ControlValue(0, 1, conn, 0).value_or(-1); }
    // One run with this sine (peak volts, period 100 samples) at the input: the first text the
    // read-out gives.
    QString readOnce(double peakVolts)
    {
        std::vector<float> v(100);
        for (int i = 0; i < 100; ++i)
            v[i] = static_cast<float>(peakVolts * std::sin(2 * M_PI * i / 100));
        card->SetInputSignal(std::move(v));
        OscAmplitude = 0; // no stale amplitude: ticks before the first buffer are skipped
        OscAmplitudeText.clear();
        w->BBstartClick();
        const bool read = kvtest::waitUntil([] { return !OscAmplitudeText.isEmpty(); });
        w->BBstartClick();
        kvtest::waitUntil([] { return !OscCapturing.load(); });
        return read ? OscAmplitudeText : QStringLiteral("(none)");
    }

    std::unique_ptr<TF1> panel;
    QString tun;
};

TEST_F(OscLevel, CalibratedLineInputSetsTheRecordControlPerDivision)
{
    writeAllGrids();
    open();
    ASSERT_TRUE(w->Nline->isChecked());
    EXPECT_TRUE(w->GBdb->isHidden());
    EXPECT_EQ(w->TBvol->maximum(), 10);
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Осцилограф [Лин. вх.  16x44100]"));
    calibratedScreen();
    // Per slider position: the text, the step of the half-screen signal (from the card's law
    // and the calibration point), and a division that shows exactly that many millivolts on
    // this card.
    struct Row {
        int position;
        const char* text;
        int step;
    };
    const Row rows[] = {{1, "10v", 23}, {2, "5v", 19},  {3, "2v", 13},    {4, "1v", 9},     {5, "500mv", 5},
                        {6, "200mv", 0}, {7, "100mv", 0}, {8, "50mv", 0}, {9, "20mv", 0}, {10, "10mv", 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.position);
        w->TBvol->setValue(r.position);
        settle();
        EXPECT_EQ(w->Texts.volts, QString::fromUtf8(" V/дел - ") + QString::fromUtf8(r.text));
        EXPECT_EQ(recordVolume(2), stepPosition(r.step));
        EXPECT_DOUBLE_EQ(w->StepDb, -1.5 * r.step);
        const double mv = osc::MvPerDivision(r.position, false);
        const double unitsPerDiv = mv / (LineFullMv * Sqrt2) * 32767 * std::pow(10.0, -1.5 * r.step / 20);
        EXPECT_NEAR(OscScale.load() * w->PxPerDiv / unitsPerDiv, 1.0, 1e-6);
    }
    // The state file's probe sees the last write.
    EXPECT_TRUE(card->StateText().contains(QStringLiteral("Recording / Line In / Volume = 65535")));
    w->TBvol->setValue(4);
    settle();
    EXPECT_TRUE(card->StateText().contains(QStringLiteral("Recording / Line In / Volume = 47103")));
    // The stored slider is the calibrated one at the next opening.
    close();
    EXPECT_EQ(kv::IniFile().ReadInteger(QStringLiteral("Fosc") + F1->CardKey(), "TBvol", 0), 4);
    card->SetControlValue(0, 1, 2, 0, 1234);
    open();
    EXPECT_EQ(w->TBvol->value(), 4);
    EXPECT_EQ(recordVolume(2), stepPosition(9));
}

TEST_F(OscLevel, StoredDbSliderLeavesACalibratedRecordControlAlone)
{
    writeSimGrid(tun, "line", "linepos", 2, LineFullMv); // the microphone stays uncalibrated
    kv::IniFile().WriteInteger(QStringLiteral("Fosc") + F1->CardKey(), "TBdb", -1234);
    card->SetControlValue(0, 1, 2, 0, 40000);
    w->show(); // the settings are loaded; the first grid is still to come
    EXPECT_EQ(w->TBdb->value(), -1234);
    EXPECT_EQ(recordVolume(2), 40000);
    settle();
    EXPECT_EQ(recordVolume(2), stepPosition(21)); // 10 V per division, 3 divisions half height
    // Uncalibrated, the slider drives the control again.
    w->NmicClick();
    w->TBdb->setValue(-2222);
    EXPECT_EQ(recordVolume(1), 2222);
}

TEST_F(OscLevel, MicrophoneTextsAndStepsWithAndWithoutTheBoost)
{
    writeAllGrids();
    open();
    const int lineVolume = recordVolume(2);
    w->NmicClick();
    ASSERT_FALSE(w->N20db->isChecked());
    calibratedScreen();
    struct Row {
        int position;
        const char* plain;
        const char* boosted;
        int step; // the same for both: the boost's grid sits 20 dB lower, its divisions too
    };
    const Row rows[] = {{1, "10v", "1v", 30},     {2, "5v", "500mv", 30},  {3, "2v", "200mv", 27},
                        {4, "1v", "100mv", 23},   {5, "500mv", "50mv", 19}, {6, "200mv", "20mv", 13},
                        {7, "100mv", "10mv", 9},  {8, "50mv", "5mv", 5},    {9, "20mv", "2mv", 0},
                        {10, "10mv", "1mv", 0}};
    for (bool boost : {false, true}) {
        if (boost) {
            w->N20dbClick();
            ASSERT_TRUE(w->N20db->isChecked());
            EXPECT_EQ(card->ControlValue(0, 1, 1, 1), 1);
            EXPECT_TRUE(w->windowTitle().startsWith(QString::fromUtf8("Осцилограф [Микрофон +20db ")));
        }
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "boost " << boost << " position " << r.position);
            w->TBvol->setValue(r.position);
            settle();
            EXPECT_EQ(w->Texts.volts, QString::fromUtf8(" V/дел - ") + QString::fromUtf8(boost ? r.boosted : r.plain));
            EXPECT_EQ(recordVolume(1), stepPosition(r.step));
            const double mv = osc::MvPerDivision(r.position, boost);
            const double fullMv = boost ? Mic20FullMv : MicFullMv;
            const double unitsPerDiv = mv / (fullMv * Sqrt2) * 32767 * std::pow(10.0, -1.5 * r.step / 20);
            EXPECT_NEAR(OscScale.load() * w->PxPerDiv / unitsPerDiv, 1.0, 1e-6);
        }
    }
    // The line's record control was left alone.
    EXPECT_EQ(recordVolume(2), lineVolume);
}

TEST_F(OscLevel, ReadoutOfKnownVoltagesWithinOnePercent)
{
    writeAllGrids();
    open();
    calibratedScreen();
    enum Input { Line, Mic, Mic20 };
    struct Case {
        Input input;
        int position;
        double peakVolts;
        const char* unit; // " V", " mV" or nullptr for an overload
    };
    const Case cases[] = {
        {Line, 1, 20.0, " V"},   {Line, 4, 2.0, " V"},    {Line, 7, 0.15, " mV"}, {Line, 7, 1.2, nullptr},
        {Mic, 4, 1.5, " V"},     {Mic, 7, 0.1, " mV"},    {Mic, 10, 0.05, " mV"}, {Mic, 10, 0.12, nullptr},
        {Mic20, 7, 0.01, " mV"}, {Mic20, 10, 0.003, " mV"}, {Mic20, 10, 0.012, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << c.input << " position " << c.position << " peak "
                                        << c.peakVolts);
        if (c.input == Line) {
            card->SetCable(kv::SimCable::Line);
            w->NlineClick();
        } else {
            card->SetCable(kv::SimCable::Mic);
            w->NmicClick();
            if (w->N20db->isChecked() != (c.input == Mic20))
                w->N20dbClick();
        }
        w->TBvol->setValue(c.position);
        settle();
        ASSERT_TRUE(w->GBdb->isHidden());
        const QString text = readOnce(c.peakVolts);
        if (!c.unit) {
            EXPECT_EQ(text, QString::fromUtf8("перегрузка"));
            continue;
        }
        EXPECT_TRUE(text.endsWith(QString::fromLatin1(c.unit))) << text.toStdString();
        // Peak millivolts as the read-out counts them: rms x 1.41.
        const double want = c.peakVolts * 1000 / Sqrt2 * 1.41;
        EXPECT_NEAR(textMv(text) / want, 1.0, 0.01) << text.toStdString();
    }
}

TEST_F(OscLevel, ReadoutTicksAverageSkipAndSayWhenUncalibrated)
{
    writeSimGrid(tun, "line", "linepos", 2, LineFullMv);
    open();
    calibratedScreen();
    w->TBvol->setValue(7); // full record volume: StepDb 0
    settle();
    ASSERT_DOUBLE_EQ(w->StepDb, 0.0);
    // The read-out is driven here tick by tick, without a run.
    w->TimmV->setInterval(500);
    OscAmplitudeText = QStringLiteral("before");
    OscAmplitude = 0;
    w->TimmVTimer();
    EXPECT_EQ(w->TimmV->Interval(), 90);
    EXPECT_EQ(OscAmplitudeText, QStringLiteral("before")); // nothing measured yet
    EXPECT_EQ(w->ReadingIndex, 0);

    // The calibration amplitude reads the calibration level: 610,37 mV rms x 1.41.
    OscAmplitude = CalDig;
    w->TimmVTimer();
    EXPECT_EQ(OscAmplitudeText, QStringLiteral("860,62 mV"));
    OscAmplitude = 22800; // Round(CalDig x 1.14) is still measured
    w->TimmVTimer();
    EXPECT_EQ(OscAmplitudeText, QStringLiteral("981,11 mV"));
    OscAmplitude = 22801;
    w->TimmVTimer();
    EXPECT_EQ(OscAmplitudeText, QString::fromUtf8("перегрузка"));

    // Three readings averaged: the text changes at every third tick, to their mean.
    w->NmeanClick(w->Nm[3]);
    w->ReadingIndex = 0;
    OscAmplitudeText = QStringLiteral("before");
    for (int amp : {10000, 20000}) {
        OscAmplitude = amp;
        w->TimmVTimer();
        EXPECT_EQ(OscAmplitudeText, QStringLiteral("before"));
    }
    OscAmplitude = 30000; // overloads: not a reading, the ring waits
    w->TimmVTimer();
    EXPECT_EQ(OscAmplitudeText, QString::fromUtf8("перегрузка"));
    OscAmplitude = 6000;
    w->TimmVTimer();
    // (10000 + 20000 + 6000) / 3 = 12000 of 20000 at the calibration level.
    EXPECT_EQ(OscAmplitudeText, QStringLiteral("516,37 mV"));
    EXPECT_EQ(w->ReadingIndex, 0);
    w->ReadingIndex = 42; // out of the ring: starts again at 0
    w->NmeanClick(w->Nm[1]);
    w->TimmVTimer();
    EXPECT_EQ(OscAmplitudeText, QStringLiteral("258,19 mV"));

    // The microphone has no grid here: "???" and the uncalibrated panel.
    w->NmicClick();
    EXPECT_FALSE(w->GBdb->isHidden());
    EXPECT_EQ(w->TBvol->maximum(), 1000);
    w->TimmVTimer();
    EXPECT_EQ(OscAmplitudeText, QStringLiteral("???"));
}

TEST_F(OscLevel, DamagedAndRaggedGridsAtTheOpening)
{
    // The line's positions stop after five steps: the step is chosen among those five (the
    // next-to-last at most). The microphone's grid holds a dB item with a point.
    writeSimGrid(tun, "line", "linepos", 2, LineFullMv);
    kv::IniFile ini;
    ini.WriteString(tun, "linepos", "65535%&63487%&61439%&59391%&57343%&");
    writeSimGrid(tun, "mic_1", "micpos_1", 1, MicFullMv);
    ini.WriteString(tun, "mic_1", "0%&-1.5%&-3%&");
    open();
    EXPECT_TRUE(OscOpen.load());
    EXPECT_EQ(w->Grids[osc::irLine].db.size(), 5u);
    calibratedScreen();
    w->TBvol->setValue(1); // 10 V per division wants step 23
    settle();
    EXPECT_EQ(recordVolume(2), stepPosition(3));
    EXPECT_DOUBLE_EQ(w->StepDb, -4.5);
    // The opening went on: the settings were read, the microphone is simply uncalibrated.
    w->NmicClick();
    EXPECT_FALSE(w->GBdb->isHidden());
    EXPECT_TRUE(w->windowTitle().endsWith(QString::fromUtf8(" не откалиброван")));
    settle();
    EXPECT_EQ(w->Texts.volts, QString::fromUtf8(" V/дел - ???"));
    EXPECT_TRUE(dialogs->texts().empty());
}

TEST_F(OscLevel, ScreenShowsTheCalibratedScaleAndTheReadout)
{
    // A 1 kHz sine of 1 V peak on the line input at 500 mV per division: two divisions high.
    writeSimGrid(tun, "line", "linepos", 2, LineFullMv);
    open();
    w->resize(134 + 426, 300);
    w->TBvol->setValue(5);
    settle();
    std::vector<float> v(441);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(std::sin(2 * M_PI * 1000 * i / 44100.0));
    card->SetInputSignal(std::move(v));
    OscAmplitude = 0;
    OscAmplitudeText.clear();
    w->BBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscAmplitudeText.isEmpty(); }));
    const quint64 shown = w->PBgraf->PicturesShown;
    ASSERT_TRUE(kvtest::waitUntil([&] { return w->PBgraf->PicturesShown > shown + 2; }));
    EXPECT_NEAR(textMv(OscAmplitudeText) / (1000 / Sqrt2 * 1.41), 1.0, 0.01);
    EXPECT_EQ(w->Texts.volts, QString::fromUtf8(" V/дел - 500mv"));
    // The trace spans two divisions either side of the axis: its highest and lowest rows.
    const QImage frame = w->PBgraf->Picture();
    const QRgb trace = QColor::fromRgb(osc::TColorToRgb(w->OscTraceColor)).rgb();
    int top = frame.height(), bottom = -1;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (frame.pixel(x, y) == trace) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    const int cy = frame.height() / 2;
    EXPECT_NEAR(cy - top, 2 * w->PxPerDiv, 3);
    EXPECT_NEAR(bottom - cy, 2 * w->PxPerDiv, 3);
    const QImage shot = w->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral("oscilloscope_calibrated.png")));
    // The picture of the notes: KOLVANE_OSC_SHOT names where it goes.
    if (const QByteArray to = qgetenv("KOLVANE_OSC_SHOT"); !to.isEmpty())
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(to)));
    w->BBstartClick();
    kvtest::waitUntil([] { return !OscCapturing.load(); });
}

class OscLevelUnbound : public OscFixture {};

TEST_F(OscLevelUnbound, TheLineChosenForAMissingWaveControlIsLaidOutByTheNewGrids)
{
    // No card binding: the wave input cannot be chosen, so the opening falls back to the line
    // before the grids are read; the stored items name no input the window can click.
    MixerMap.Reset();
    kv::IniFile ini;
    ini.WriteBool(QStringLiteral("Fosc"), "pop15", true); // "Wave вход"
    ini.WriteBool(QStringLiteral("Fosc"), "pop0", true);  // "синхронизация +"
    writeSimGrid(QStringLiteral("Ftun"), "line", "linepos", 2, LineFullMv);
    open();
    ASSERT_TRUE(w->Nline->isChecked());
    EXPECT_TRUE(w->GBdb->isHidden());
    EXPECT_EQ(w->TBvol->maximum(), 10);
    EXPECT_EQ(w->Texts.volts, QString::fromUtf8(" V/дел - 10v"));
}
