#pragma once
// The calibration window driven as a user drives it, on the simulated card: the panel and the
// window opened and closed, and a whole calibration at a time scale (from "пуск" to the report
// "завершена") with the grids it leaves in "metrology.ini". Linked as kv_test_calibration.
#include "platform/audio/sim_card.h"

#include <QString>

#include <functional>
#include <vector>

namespace kvtest {

// The simulated card's section of "metrology.ini".
inline const QString SimTunSection = QStringLiteral("FtunSim Loopback ;virtual;");

// F1, shown; MixerError tells whether its mixer opened.
void openPanel();
// Ftun, shown.
void openTunWindow();
// F1, then Ftun when the panel's mixer opened; false when it did not (no window then).
bool openTunWindows();
// Ftun closed and deleted, when open.
void closeTunWindow();
// Ftun, then F1.
void closeTunWindows();
// `after` runs after every tick of the open window's procedure (Tary).
void afterEveryTick(const std::function<void()>& after);

// One grid of the file: the levels in dB and the fader positions, in the stored order.
struct CalibrationGrid {
    std::vector<double> db;
    std::vector<int> pos;
};
CalibrationGrid readGrid(const QString& dbKey, const QString& posKey, const QString& section = SimTunSection);

// The simulated card's fader law: -1.5 dB for each 2048 below the top band.
double simFaderDb(int position);
// The grid follows the fader law within 0.1 dB from its first level `first`, and its positions
// fall strictly from 65535 to 0 (gtest expectations).
void expectFaderLaw(const QString& dbKey, const QString& posKey, double first, const QString& section = SimTunSection);

// The worst error (signed, dB) of a grid's rows against the fader law, by how far below its
// first row the law puts them: down to -10 dB, to -20, to -30, below -30 but above the control
// at 0, and the row at 0 (NaN where the grid has no row).
struct GridErrors {
    double band[5];
};
GridErrors gridErrors(const std::vector<double>& db, const std::vector<int>& pos);
// Steps of the simulated card's fader (32 bands of 2048 and the control at 0) that a grid has no
// row for.
int simStepsWithoutRow(const std::vector<int>& pos);
// A grid an 8-bit capture measured: its first level `first` at 65535, positions strictly falling,
// and every row within the bounds the window states (TunEightBit* in calibration/tun_reading.h).
void expectEightBitBounds(const std::vector<double>& db, const std::vector<int>& pos, double first);

// A level typed into the level entry: its unit checked (dB or mV), the text, a click into it.
void typeLevel(bool inDb, const QString& text);

// The time scale of the whole-calibration suites. At 8 the tone's buffers last 9 ms and a
// capture frame 3 ms of real time, so a loaded machine's stall can leave a frame silent or late:
// the run measures such a reading again rather than storing it, and the tone thread refills a
// buffer as soon as it is back, so the meter the suites read is the one of a run at scale 1.
inline constexpr double WholeCalibrationTimeScale = 8;

// A whole calibration in scaled real time; every wait is limited to limitMs real milliseconds.
class CalibrationDriver {
public:
    CalibrationDriver(double timeScale, int limitMs) : timeScale_(timeScale), limitMs_(limitMs) {}

    // The time scale, a fresh simulated card and the levels a run starts from; the card.
    kv::SimCard* start(const kv::SimOptions& options = {});

    // "калибровать" may be pressed: the AGC has settled.
    bool settled() const;
    // After the meter's next 100 ms blocks, its reading typed in mV into the level entry.
    void typeMeterReading() const;
    // The report says the calibration is "завершена".
    bool finished() const;

    // "пуск" unless running, the AGC settles, the meter's reading typed, "калибровать" (then
    // `pressed`, with the run under way), and the run to its report. Empty when it got there;
    // else the step that failed.
    QString run(const std::function<void()>& pressed = {});
    // run() as a gtest assertion, with the window's status line on failure.
    void calibrate(const std::function<void()>& pressed = {});
    // "стоп" when running, and the rig's threads ended within limitMs.
    bool stop(int limitMs = 5000) const;

    // Real seconds from "пуск" of the last run() to the AGC settled and to the report.
    double settledS = 0;
    double finishedS = 0;

private:
    double timeScale_;
    int limitMs_;
    kv::SimCard* card_ = nullptr;
};

} // namespace kvtest
