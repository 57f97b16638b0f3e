#pragma once
// A model loopback for the calibration procedure: the window's controls as plain values, the
// simulated card's signal chain computed from the tone amplitude and the control values
// (fader law gain dB = -1.5 x (31 - v div 2048)), and the procedure's timers on a virtual
// clock. Used by the procedure's tests and its benchmark.
#include "calibration/grid_store.h"
#include "calibration/tun_procedure.h"

#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tunmodel {

// The simulated card's fader law in dB for a control value.
double FaderDb(int v);
// How much louder the output reads when the bench's load switch moves from load `from` to `to`
// (LoadRange indices; the card's source resistance is 150 Ohm).
double LoadChangeDb(int from, int to);

enum class Cable { Line, Mic, None };

struct List {
    QStringList rows;
    int selected = -1;
    TunListState tag = TunListState::Empty;
    QString label;
};

// A message box and what was running when it showed.
struct Box {
    QString text;
    bool taryOn = false;
    bool watchdogOn = false;
    bool agcLimitOn = false;
    bool blinkOn = false;
};

class ModelHost : public TunProcedureHost {
public:
    ModelHost();
    ~ModelHost() override;

    // --- the bench ----------------------------------------------------------------------
    Cable cable = Cable::Line;
    int load = 0;               // CBR.ItemIndex; the same switch position on the bench
    int input = tiLine;         // RBwave.Tag
    int micSlot = MicSlotPlain; // CB20db.Tag (4 = the +20 dB switch on)
    int timeFactor = 1;
    // Fader law of every volume control (dB); the card's own by default.
    std::function<double(int)> faderDb = FaderDb;
    // The measured amplitude follows the frames of the rig: a new value every frameMs
    // (0: every read sees the controls as they are now).
    int frameMs = 0;
    // With frameMs: each frame shows the loopback as it was lagMs before (a loaded machine's
    // late frames), and MeasuredAfterChange tells whether it began after the last change.
    int lagMs = 0;
    // Faults, in virtual ms: the returned signal silent (a dropout) from silentFrom until
    // silentUntil; no frame drawn (a stalled capture or trace) until stalledUntil.
    std::int64_t silentFrom = 0;
    std::int64_t silentUntil = 0;
    // With frameMs: a frame across an edge of the silence reads this much (dB) low, and its lower
    // half at the noise, as the window's half peak-to-peak reads a level that changed inside it.
    double edgeDb = 0;
    std::int64_t stalledUntil = 0;
    // The returned signal shiftDb louder (a dip when negative) from shiftFrom until shiftUntil: a
    // load switched or a loose load resistor. The meter is read before it, at "калибровать".
    double shiftDb = 0;
    std::int64_t shiftFrom = 0;
    std::int64_t shiftUntil = 0;
    int noiseFloor = 1;         // smallest measured amplitude
    // 8: the capture reads as the card's 8-bit converter does, in steps of 256 (a peak below
    // 128 is silence) and clipped at its ends.
    int captureBits = 16;
    int fixedAmp = 0;           // > 0: every frame measures this, whatever the controls
    bool failToneOpen = false;
    bool waveInputAvailable = true;

    // Control values: recording volume per input (wave, mic, line), master, wave.
    std::array<int, 3> recVolume{5000, 3000, 4000};
    int master = 1000;
    int wave = 2000;

    // The reading of the reference meter, mV rms at the load, for the current tone amplitude.
    double MeterMv() const;
    // The amplitude the capture sees right now.
    int ModelAmp() const;

    // --- the window -----------------------------------------------------------------------
    double amplitude = 32767;
    int coarse = 32000, fine = 767;
    int oscPos = -4000, oscMin = -65535, oscMax = 0; // showing the line input's control
    bool agc = true;
    bool autoVolt = false;
    double enteredLevel = 775;
    bool levelInMv = true;
    bool saveEnabled = false;
    bool locked = false;
    bool listsEnabled = true;
    int tunPage = 1, devPage = 1;
    QString status, startCaption = QStringLiteral("пуск"), aryPoint, agcArrows, levelText;
    bool indicatorsLit = false;
    std::array<List, TunListCount> lists;
    std::array<QString, TunLoadCount> loadItems;
    bool toneRunning = false, captureRunning = false;
    std::vector<Box> boxes;
    // What the current input measures through its grid (dB re 775 mV); the Yes/No questions
    // asked and the answer given.
    std::optional<double> inputDb;
    std::vector<QString> questions;
    bool answerYes = false;
    int saves = 0;
    std::vector<std::pair<int, int>> inputWrites;  // (input, control value)
    std::vector<std::pair<int, int>> outputWrites; // (which, value)

    TunGridSet grids;
    TunVirtualClock clock;
    std::unique_ptr<TunVirtualTimer> tary, trkf, tdb, timmindig, timarydig;
    std::unique_ptr<TunProcedure> proc;

    // Grid mode of TBosc over the current input's stored grid, or raw mode without one.
    void UpdateOscSliderMode();
    // Advances the virtual clock until pred() holds (false after limitMs virtual ms).
    bool RunUntil(const std::function<bool()>& pred, std::int64_t limitMs);
    void Advance(std::int64_t ms);
    // "пуск", then ticks until "калибровать" is enabled.
    bool StartAndSettle(std::int64_t limitMs = 600000);
    // Types the meter's reading into the level entry and presses "калибровать", then ticks
    // until the run has finished (back in tsPrepare/tsAgc) or stopped.
    bool CalibrateToEnd(std::int64_t limitMs = 3600000);
    void TypeMeterReading();

    // --- TunProcedureHost -----------------------------------------------------------------
    int MeasuredAmp() const override;
    int MeasuredSteadyAmp() const override;
    double Amplitude() const override { return amplitude; }
    void SetAmplitude(double a) override
    {
        amplitude = a;
        lastToneChange_ = clock.Now();
    }
    bool MeasuredAfterChange(int controlLagMs) const override;
    std::int64_t MeasuredFrame() const override { return frameMs > 0 ? framesDrawn_ : clock.Now(); }
    int MeasureStep() const override { return captureBits == 8 ? 256 : 1; }
    int CaptureBits() const override { return captureBits; }
    bool ToneRunning() const override { return toneRunning; }
    bool CaptureRunning() const override { return captureRunning; }
    void RigStart() override;
    void RigStop() override;
    void StartOutputs() override;
    int TimeFactor() const override { return timeFactor; }
    void SetInputControl(int input, int sliderValue) override;
    void SetOutputControl(int which, int value) override;
    int OscPosition() const override { return oscPos; }
    int OscMin() const override { return oscMin; }
    int OscMax() const override { return oscMax; }
    void SetOscPosition(int pos, bool handler) override;
    int CoarsePosition() const override { return coarse; }
    int FinePosition() const override { return fine; }
    void SetAmplitudeSliders(int c, int f, bool handler) override;
    int CurrentInput() const override { return input; }
    int MicSlot() const override { return micSlot; }
    int Load() const override { return load; }
    bool AgcChecked() const override { return agc; }
    void SetAgcChecked(bool on) override { agc = on; }
    bool AutoVolt() const override { return autoVolt; }
    double EnteredLevel() const override { return enteredLevel; }
    bool LevelInMv() const override { return levelInMv; }
    bool SaveEnabled() const override { return saveEnabled; }
    void SetSaveEnabled(bool on) override { saveEnabled = on; }
    void SetStartCaption(const QString& t) override { startCaption = t; }
    void SetWindowLocked(bool on) override { locked = on; }
    QString StatusText() const override { return status; }
    void SetStatusText(const QString& t) override { status = t; }
    QString CardName() const override { return QStringLiteral("Sim Loopback [virtual]"); }
    void SetAryPoint(const QString& t) override { aryPoint = t; }
    void SetAgcArrows(const QString& t) override { agcArrows = t; }
    void SetLevelText(const QString& t) override { levelText = t; }
    void SetIndicators(bool lit) override { indicatorsLit = lit; }
    void ShowDevPage(int p) override { devPage = p; }
    void ShowTunPage(int p) override { tunPage = p; }
    int CurrentTunPage() const override { return tunPage; }
    void MessageBox(const QString& text) override;
    bool Confirm(const QString& text) override
    {
        questions.push_back(text);
        return answerYes;
    }
    std::optional<double> MeasuredInputDb() override { return inputDb; }
    int ListCount(int l) const override { return int(lists[l].rows.size()); }
    QString ListItem(int l, int row) const override;
    void ListAdd(int l, const QString& t) override { lists[l].rows.append(t); }
    void ListSetItem(int l, int row, const QString& t) override;
    void ListDelete(int l, int row) override;
    int ListIndex(int l) const override { return lists[l].selected; }
    void ListSelect(int l, int row) override;
    void ListClear(int l) override;
    TunListState& ListTag(int l) override { return lists[l].tag; }
    void SetListLabel(int l, const QString& t) override { lists[l].label = t; }
    void SetListsEnabled(bool on) override { listsEnabled = on; }
    QString LoadItemText(int l) const override { return loadItems[l]; }
    void SetLoadItemText(int l, const QString& t) override { loadItems[l] = t; }
    void SaveGrids() override;

private:
    void Frame();
    struct Reading {
        int amp = 1;
        int steadyAmp = 1;
    };
    Reading measured_;
    Reading Current() const; // what MeasuredAmp and MeasuredSteadyAmp read
    std::int64_t measuredAt_ = -1;  // virtual ms the measured frame ended
    std::int64_t lastToneChange_ = 0;    // virtual ms of the last amplitude change
    std::int64_t lastControlChange_ = 0; // virtual ms of the last control change
    std::int64_t framesDrawn_ = 0;
    std::deque<std::pair<std::int64_t, Reading>> frames_; // (end, reading), oldest first
    std::unique_ptr<TunVirtualTimer> frame_;
};

// Positions the sweep visits from 65535 down: -50 above 1000, then -10, to 0.
std::vector<int> SweepPositions();
// The positions a sweep records under a fader law with 1.5 dB steps at multiples of 2048:
// 65535, the first visited position below each step boundary, and 0.
std::vector<int> ExpectedFaderRows();

} // namespace tunmodel
