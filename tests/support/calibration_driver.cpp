/*
 * Drives the calibration window from tests by calling its handlers directly, then checks the grids
 * a run leaves behind. The window helpers work on the globals F1 and Ftun, so the functions that
 * read Ftun need an open window. CalibrationDriver sets up the simulated card in start(), and
 * run() then goes from settling through the typed meter reading to the report. The grid checks
 * compare stored rows with simFaderDb, the card's own law.
 */
#include "tests/support/calibration_driver.h"

#include "app/conversions.h"
#include "app/panel.h"
#include "app/state.h"
#include "calibration/tun_reading.h"
#include "calibration/tun_window.h"
#include "platform/audio/audio_system.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"
#include "platform/time/time_scale.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cmath>

namespace kvtest {

void openPanel()
{
    F1 = new TF1;
    F1->show();
}

void openTunWindow()
{
    // Overwrites the pointer, so an earlier window must be closed first.
    Ftun = new TFtun;
    Ftun->show();
}

bool openTunWindows()
{
    // F1 exists even when false is returned, so closeTunWindows is still due.
    openPanel();
    if (MixerError)
        return false;
    openTunWindow();
    return true;
}

void closeTunWindow()
{
    if (Ftun) {
        Ftun->close();
        delete Ftun;
        // Null makes a second close do nothing.
        Ftun = nullptr;
    }
}

void closeTunWindows()
{
    closeTunWindow();
    delete F1;
    F1 = nullptr;
}

void afterEveryTick(const std::function<void()>& after)
{
    // Captured by value because the ticks come after this function has returned. Repeated calls
    // nest: the earlier hook runs first.
    auto inner = Ftun->Tary.OnTimer;
    Ftun->Tary.OnTimer = [inner, after] {
        inner();
        after();
    };
}

CalibrationGrid readGrid(const QString& dbKey, const QString& posKey, const QString& section)
{
    kv::IniFile ini;
    CalibrationGrid g;
    for (const QString& t : UnpackList(ini.ReadString(section, dbKey, QString())))
        g.db.push_back(kv::strToFloat(t));
    for (const QString& t : UnpackList(ini.ReadString(section, posKey, QString())))
        g.pos.push_back(kv::strToInt(t));
    return g;
}

// Integer division makes the law a staircase: 65535 gives band 31 and 0 dB, 32768 gives band 16
// and -22.5 dB, and 0 to 2047 all give -46.5 dB.
double simFaderDb(int position) { return -1.5 * (31 - std::clamp(position, 0, 65535) / 2048); }

void expectFaderLaw(const QString& dbKey, const QString& posKey, double first, const QString& section)
{
    SCOPED_TRACE(dbKey.toStdString());
    const CalibrationGrid g = readGrid(dbKey, posKey, section);
    // The size checks are fatal so that front(), back() and the indexing below stay in range.
    ASSERT_GE(g.pos.size(), 20u);
    ASSERT_EQ(g.db.size(), g.pos.size());
    EXPECT_EQ(g.pos.front(), 65535);
    EXPECT_EQ(g.pos.back(), 0);
    for (size_t i = 1; i < g.pos.size(); ++i)
        EXPECT_LT(g.pos[i], g.pos[i - 1]) << i;
    EXPECT_NEAR(g.db.front(), first, 1e-9);
    for (size_t i = 0; i < g.pos.size(); ++i)
        EXPECT_NEAR(g.db[i], first + simFaderDb(g.pos[i]), 0.1) << g.pos[i];
}

GridErrors gridErrors(const std::vector<double>& db, const std::vector<int>& pos)
{
    GridErrors e;
    // NaN marks a band without rows. It compares false with everything, hence the isnan test below
    // before magnitudes are compared.
    std::fill(std::begin(e.band), std::end(e.band), std::nan(""));
    for (size_t i = 0; i < std::min(db.size(), pos.size()); ++i) {
        const double law = simFaderDb(pos[i]) - simFaderDb(65535);
        const double err = db[i] - db[0] - law;
        // Position 0 is tested first, as its law of -46.5 dB would otherwise fall into band 3.
        // Position 49152 has law -10.5 and goes to band 1.
        const int b = pos[i] == 0 ? 4 : law >= -10 ? 0 : law >= -20 ? 1 : law >= -30 ? 2 : 3;
        if (std::isnan(e.band[b]) || std::abs(err) > std::abs(e.band[b]))
            e.band[b] = err;
    }
    return e;
}

int simStepsWithoutRow(const std::vector<int>& pos)
{
    // Rows sharing a band count once: 65535, 64000 and 0 give the steps 31 and -1, so 31 of the 33
    // are without a row.
    std::set<int> steps;
    for (int p : pos)
        steps.insert(p > 0 ? p / 2048 : -1); // -1: the control at 0, a step of its own
    return 33 - int(steps.size());
}

void expectEightBitBounds(const std::vector<double>& db, const std::vector<int>& pos, double first)
{
    ASSERT_EQ(db.size(), pos.size());
    ASSERT_GE(pos.size(), 2u);
    EXPECT_EQ(pos.front(), 65535);
    EXPECT_NEAR(db.front(), first, 1e-9);
    for (size_t i = 0; i < pos.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(pos[i], pos[i - 1]) << i;
        }
        const double law = simFaderDb(pos[i]) - simFaderDb(65535);
        // Rows near the top are held to the close bound, lower ones to the general one.
        const double bound = law >= TunEightBitCloseDownToDb ? TunEightBitCloseErrorDb : TunEightBitErrorDb;
        EXPECT_NEAR(db[i] - first, law, bound) << "at " << pos[i];
    }
}

void typeLevel(bool inDb, const QString& text)
{
    (inDb ? Ftun->RBdb : Ftun->RBmv)->setChecked(true);
    Ftun->Elevel->setText(text);
    Ftun->ElevelClick();
}

kv::SimCard* CalibrationDriver::start(const kv::SimOptions& options)
{
    kv::setTimeScale(timeScale_);
    kv::audio::InstallSim(options);
    card_ = kv::audio::CurrentSimCard();
    // These are globals, so a previous test's values would otherwise carry over.
    EnteredLevel = 775.0;
    TunAmplitude = 32767.0;
    TunGenCorrection = 0;
    TunTimeFactor = 1;
    return card_;
}

bool CalibrationDriver::settled() const
{
    return kvtest::waitUntil([] { return Ftun->SBsave->isEnabled() && Ftun->TaryTag == TunState::tsAgc; }, limitMs_);
}

void CalibrationDriver::typeMeterReading() const
{
    // As a technician reads a meter: once it has settled. Two readings a block or more apart
    // must agree; a block the tone thread left short (a loaded machine) reads low.
    const int blockMs = int(150 / timeScale_) + 10;
    double reading = 0;
    // A condition that is never true turns the wait into a plain delay.
    kvtest::waitUntil([] { return false; }, int(300 / timeScale_) + 20);
    kvtest::waitUntil([&] {
        const double before = card_->MeterMv();
        kvtest::waitUntil([] { return false; }, blockMs);
        reading = card_->MeterMv();
        // Two silent readings would agree too, so zero is refused. At 775 mV the readings may
        // differ by 0.0775 mV.
        return before > 0 && std::abs(reading - before) <= before * 1e-4;
    }, limitMs_);
    typeLevel(false, FormatNumber2(reading));
}

bool CalibrationDriver::finished() const
{
    return kvtest::waitUntil([] { return Ftun->Linf1->text().contains(QStringLiteral("завершена")); }, limitMs_);
}

QString CalibrationDriver::run(const std::function<void()>& pressed)
{
    // A step that is not reached leaves its time at 0.
    settledS = finishedS = 0;
    QElapsedTimer t;
    t.start();
    // The same click also stops a run, as stop() uses it, so it is made only from Stopped.
    if (Ftun->SBstartTag == TunRunTag::Stopped)
        Ftun->SBstartClick();
    if (!settled())
        return QStringLiteral("the AGC did not settle");
    settledS = t.nsecsElapsed() / 1e9;
    typeMeterReading();
    Ftun->SBsaveClick();
    // Read straight after the click, so the handler itself must have changed the state.
    if (Ftun->TaryTag != TunState::tsDigitalStart)
        return QStringLiteral("\"калибровать\" did not start the run");
    if (pressed)
        pressed();
    if (!finished())
        return QStringLiteral("the calibration did not finish");
    finishedS = t.nsecsElapsed() / 1e9;
    return {};
}

void CalibrationDriver::calibrate(const std::function<void()>& pressed)
{
    const QString failure = run(pressed);
    // A fatal failure returns only from this function; the calling test goes on unless it checks
    // for it.
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString() << " (status: \"" << Ftun->Linf1->text().toStdString()
                                   << "\")";
}

bool CalibrationDriver::stop(int limitMs) const
{
    if (Ftun->SBstartTag == TunRunTag::Running)
        Ftun->SBstartClick();
    return kvtest::waitUntil([] { return TunRig::Idle(); }, limitMs);
}

} // namespace kvtest
