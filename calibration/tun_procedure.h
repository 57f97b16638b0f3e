#pragma once
// The calibration procedure: the state machine on the timer Tary, its level controllers (the
// AGC on the input control, the tone's digital amplitude, the minimum-amplitude search), the
// input and output sweeps with their +10 dB boosts, and the check pass that turns the swept
// lists into grids. Window-free: everything it needs from the window, the mixer and the rig
// goes through TunProcedureHost, and its timers are TunTimers (tun_procedure_timer.h), so the
// window wires it to its controls and kv::Timers and the tests drive it on a virtual clock.
// Main thread only.
#include "calibration/grid_store.h"
#include "calibration/tun_reading.h"
#include "calibration/tun_procedure_timer.h"
#include "calibration/tun_state.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

// The grid lists, by list index (the same numbers as the grid rows): 0 wave input,
// 1 microphone, 2 line input, 3 "mixer" output, 4 "wave" output.
inline constexpr int TunListCount = 5;

// What the procedure needs of the window, the mixer and the rig. Methods with a body are
// presentation only; a host may leave them alone.
class TunProcedureHost {
public:
    virtual ~TunProcedureHost() = default;

    // --- the rig --------------------------------------------------------------------------
    virtual int MeasuredAmp() const = 0;        // TunMeasuredAmp, at least 1
    // The frame's level over the half of its window that reads lower (TunSteadyAmp): below
    // MeasuredAmp when the level changed inside the frame.
    virtual int MeasuredSteadyAmp() const { return MeasuredAmp(); }
    virtual double Amplitude() const = 0;       // TunAmplitude
    virtual void SetAmplitude(double a) = 0;    // TunAmplitude, the sliders stay
    virtual bool ToneRunning() const = 0;       // TunGenRunning
    virtual bool CaptureRunning() const = 0;    // TunOscRunning
    // The frame behind MeasuredAmp was recorded after the last change of the tone had reached
    // the input, and after the last change of a control less controlLagMs (logical ms).
    virtual bool MeasuredAfterChange(int controlLagMs) const = 0;
    // Tells the frames behind MeasuredAmp apart: the same value while no new frame was drawn.
    virtual std::int64_t MeasuredFrame() const = 0;
    // The capture's resolution in MeasuredAmp units (256 for an 8-bit capture).
    virtual int MeasureStep() const { return 1; }
    // Rig start (buffer lengths, bit depths, threads) and rig stop (terminate requests).
    virtual void RigStart() = 0;
    virtual void RigStop() = 0;
    // Before a start: the panel's keep-alive timer on, and the playback destination and its
    // wave line at 0xFFFF unmuted.
    virtual void StartOutputs() {}
    // TunTimeFactor, 1..3.
    virtual int TimeFactor() const { return 1; }

    // --- the card's controls --------------------------------------------------------------
    // Input 0 wave, 1 microphone, 2 line; SliderValue in TBosc's current mode.
    virtual void SetInputControl(int input, int sliderValue) = 0;
    // Which 0 "mixer", 1 "wave"; Value 0..65535.
    virtual void SetOutputControl(int which, int value) = 0;

    // --- the window's controls ------------------------------------------------------------
    // TBosc: raw mode range -65535..0, grid mode 0..n-1 (its minimum is 0).
    virtual int OscPosition() const = 0;
    virtual int OscMin() const = 0;
    virtual int OscMax() const = 0;
    // Moves TBosc (kept within its range). With `handler` its change handler runs when the
    // position changes (TunProcedure::TBoscChange); without it nothing else happens.
    virtual void SetOscPosition(int pos, bool handler) = 0;
    // The amplitude sliders TBgnrid (0..32000) and TBgnpun (0..767). With `handler` their change
    // handler makes TunAmplitude their sum; without it TunAmplitude stays.
    virtual int CoarsePosition() const = 0;
    virtual int FinePosition() const = 0;
    virtual void SetAmplitudeSliders(int coarse, int fine, bool handler) = 0;
    virtual int CurrentInput() const = 0;       // RBwave.Tag
    virtual int MicSlot() const = 0;            // CB20db.Tag, 1 or 4
    virtual int Load() const = 0;               // CBR.ItemIndex
    virtual bool AgcChecked() const = 0;        // CBary
    virtual void SetAgcChecked(bool on) = 0;    // its click handler detached
    virtual bool AutoVolt() const { return false; }  // CBautovolt checked
    virtual bool ApplyPending() const { return false; } // Baplly.Tag
    virtual double EnteredLevel() const = 0;    // the level entry's value
    virtual bool LevelInMv() const = 0;         // RBmv checked
    virtual bool SaveEnabled() const = 0;       // SBsave
    virtual void SetSaveEnabled(bool on) = 0;
    virtual void SetStartCaption(const QString&) {}   // "пуск" / "стоп"
    // Locks (true) or unlocks the window: GBO, GBgen, TSset, GBR, GBlevel and GBosc, the click
    // handlers and the enabled state of the five grid lists, the grid pop-up menu.
    virtual void SetWindowLocked(bool) {}

    // --- status, texts and pages ----------------------------------------------------------
    virtual QString StatusText() const = 0;     // Linf1
    virtual void SetStatusText(const QString& t) = 0; // Linf1 and Linf2
    virtual QString CardName() const { return {}; }
    virtual void SetAryPoint(const QString&) {}   // Larypoint
    virtual void SetAgcArrows(const QString&) {}  // AgcArrows
    virtual void SetLevelText(const QString&) {}  // TunLevelText
    virtual QString InputLevelText(int) { return {}; }
    virtual void SetIndicators(bool) {}           // the four blinking dots: lit or dark
    virtual void UpdateAmplitudeCaption() {}      // GBgnrid's caption
    virtual void RepaintTrace() {}                // PBosc
    virtual void ShowDevPage(int) {}              // PCdev
    virtual void ShowTunPage(int) {}              // PCtun
    virtual int CurrentTunPage() const { return int(TunPage::In); }
    virtual void PCdevChange() {}
    virtual void PCtunChange() {}
    // "вкл. АРУ" checked by the user: apply the first "mixer" step, else the first "wave" step.
    virtual void SelectFirstOutputStep() {}
    virtual void MessageBox(const QString& text) = 0;
    // A Yes/No question whose default is No; true for Yes (a host without one answers No).
    virtual bool Confirm(const QString&) { return false; }
    // The level the current input measures through its stored grid, in dB re RefLevel
    // (what "автозамер" types); nothing without a grid or at an overload.
    virtual std::optional<double> MeasuredInputDb() { return std::nullopt; }
    // Bits per sample of the running capture (16 or 8).
    virtual int CaptureBits() const { return 16; }

    // --- the grid lists and the load box --------------------------------------------------
    virtual int ListCount(int list) const = 0;
    virtual QString ListItem(int list, int row) const = 0;
    virtual void ListAdd(int list, const QString& text) = 0;
    virtual void ListSetItem(int list, int row, const QString& text) = 0;
    virtual void ListDelete(int list, int row) = 0;
    virtual int ListIndex(int list) const = 0;          // selected row or -1
    virtual void ListSelect(int list, int row) = 0;     // runs no handler
    virtual void ListClear(int list) = 0;
    virtual TunListState& ListTag(int list) = 0;
    virtual void SetListLabel(int list, const QString& text) = 0;
    virtual void SetListsEnabled(bool) {}
    virtual QString LoadItemText(int load) const = 0;   // CBR item
    virtual void SetLoadItemText(int load, const QString& text) = 0; // selection kept
    // TFtun.SaveGrids; may throw kv::IniWriteError.
    virtual void SaveGrids() = 0;
};

// The procedure's five timers; the procedure sets their handlers.
struct TunProcedureTimers {
    TunTimer* Tary = nullptr;      // the state machine (design 100 ms)
    TunTimer* Trkf = nullptr;      // amplitude caption, 100 ms
    TunTimer* Tdb = nullptr;       // blinking, 500 ms
    TunTimer* Timmindig = nullptr; // amplitude watchdog, k x 5000
    TunTimer* Timarydig = nullptr; // AGC time limit, k x 4000
};

// The status texts.
inline const QString TunStatusWeak = QStringLiteral("Мал уровень для калибровки");
inline const QString TunStatusPressCalibrate = QStringLiteral("Нажать \"калибровать\" для продолжения");
inline const QString TunStatusAgcOff = QStringLiteral("Выключено АРУ");
inline const QString TunStatusMinAmp = QStringLiteral("Определение min апмл. генер. , ожидайте");
inline const QString TunInactiveControl = QStringLiteral("Регулятор неактивен");

// The output levels a sound card can give, in mV rms. Above 24 V (+30 dB re 775 mV, the
// largest studio outputs) a typed level is a slip of the unit; below 1 mV a card's output is
// at its own noise, and no input would have reached the preparation's threshold there.
inline constexpr double TunMinLevelMv = 1.0;
inline constexpr double TunMaxLevelMv = 24000.0;
// A typed level further than this from what the calibrated input measures is asked about:
// the reading and the input's grid agree within a few tenths of a dB at the load.
inline constexpr double TunLevelMismatchDb = 3.0;

class TunProcedure {
public:
    TunProcedure(TunProcedureHost& host, const TunProcedureTimers& timers, TunGridSet& grids);
    TunProcedure(const TunProcedure&) = delete;
    TunProcedure& operator=(const TunProcedure&) = delete;

    // --- handlers -------------------------------------------------------------------------
    void SBstartClick();   // "пуск" / "стоп"
    void SBsaveClick();    // "калибровать"
    void TaryTimer();
    void TrkfTimer();
    void TdbTimer();
    void TimmindigTimer();
    void TimarydigTimer();
    void CBaryClick();     // "вкл. АРУ" clicked by the user
    void TBoscChange();    // the input slider moved
    void ElevelClick() { ElevelTag = true; }
    // The stop after a device of the run could not be opened: as "стоп", but nothing was
    // measured, so nothing is saved (a save would also close the instrument windows).
    void StopFailedRun();

    // The status line; see the status table. Text, when not empty, is shown as it is.
    void ShowStatus(int Code, const QString& Text = QString());
    // Other parts of the window restart the procedure through this (Tary.Tag := -1).
    void Restart() { TaryTag = TunState::tsRestart; }
    // The minimum-amplitude search runs (states 12 to 15): input and step must not change.
    bool InMinAmpSearch() const { return TunInMinAmpSearch(TaryTag); }
    bool Running() const { return SBstartTag == TunRunTag::Running; }
    // The controllers count their directions from the start (a moved slider, a chosen row).
    void ResetDirection();

    // --- controllers and sweeps (one step per tick) ----------------------------------------
    bool AgcStep();
    bool DigitalAmplitudeStep();
    bool MinAmplitudeStep();
    bool CalibrateInputStep(int Input);
    bool CalibrateOutputStep(int Which);
    double AddTenDb(bool Capped);
    bool CheckStep(int ListIndex);
    // The procedure's wait after a sweep step at control value v.
    int SweepInterval(int v, bool inputSweep) const;

    // --- state (the names of the calibration unit) ----------------------------------------
    TunState TaryTag = TunState::tsRestart;
    TunRunTag SBstartTag = TunRunTag::Stopped;
    bool ElevelTag = false; // the user clicked into the level entry
    bool TdbTag = false;    // the blink timer darkens the dots and stops
    int TimmindigTag = 0;   // failed minimum searches
    int TimarydigTag = 0;   // 1: the AGC's time limit ran out
    int TunRefAmp = 0;
    int& AgcTarget;         // element [3] of TunOscDig
    int TunMaxSeen = 0;
    int TunSettleCount = 0;
    int TunDirChanges = 0;
    bool TunRising = false;
    bool TunFalling = false;
    int TunWorkAmplitude = 0;
    double TunBaseDb = 0;
    double TunAccDb = 0;
    double TunBoostLimitDb = 0;
    int TunOutValue = 0;
    QString TunPrevStepText;
    int CheckListIndex = 0;
    // The reading with the tone at 0: below it nothing is a level.
    int TunNoiseAmp = TunDefaultNoiseAmp;

private:
    // The complete output grids of the load that "калибровать" started on, with its
    // amplitudes: a run that ends before tsFinish puts them back.
    struct OutputSnapshot {
        bool taken = false;
        int load = 0;
        int genDig = 32767;
        int digMin = 0;
        std::array<bool, 2> complete{};
        std::array<std::vector<double>, 2> level;
        std::array<std::vector<int>, 2> pos;
        std::array<QStringList, 2> rows;
        std::array<int, 2> selected{};
    };

    void Start();
    void Stop(bool save);
    // "СБОЙ КАЛИБРОВКИ" and the stop: the run cannot go on, its earlier grids stay.
    void FailRun();
    // Whether this tick's reading may be taken for the step (see tun_reading.h): false while it
    // waits for a frame that shows the step, or for a next frame after a reading the step cannot
    // give (nor `holds`, when given); fails the run when none comes within the limits.
    bool ReadingReady(int ref, bool boundFall, int controlLagMs, const std::function<bool(int)>& holds = {});
    // The check pass measures the first row of `list` (its control at the maximum).
    bool CheckAtFirstRow(int list) const;
    // The check pass's text of reading `amp` at the selected row of `list` (the dB text of the
    // row it writes; a row that reads as the one before is dropped).
    QString CheckStepText(int list, int amp) const;
    // Whether the check pass's reading `amp` of the selected row of `list` holds against the
    // sweep's reading of that step and falls below the row before it.
    bool CheckReadingHolds(int list, int amp) const;
    // The sweep has written a row of `list` at `level` dB (its rows' reckoning); the first row
    // starts the list afresh.
    void NoteSwept(int list, double level);
    // The minimum search while no signal arrives at all: it holds (its watchdog with it), says so
    // after a while, and starts again once the signal is back. True while it holds.
    bool MinSearchHeld();
    // The reading of this tick with the tone at 0, when its frame shows that.
    void NoteNoise();
    // Counts the AGC's ticks without a usable signal; true once they have lasted too long.
    bool SignalLost();
    void RestoreSnapshot();
    void StopTimersForBox();

    void StateRestart();
    void StatePrepare();
    void StateAgc();
    void StateDigitalStart();
    void StateDigitalAdjust();
    void StateInputSweep();
    void StateMixerProbe();
    void StateOutputSweep(int which);
    void StateWaveProbe();
    void StateCheckStart();
    void StateCheck();
    void StateFinish();
    void StateMinAmpStart();
    void StateMinAmpWait();
    void StateMinAmpSearch();
    void StateMinAmpDone();

    bool AmplitudeLoopStep(bool minSearch);
    void CountUp();
    void CountDown();
    void ToneToWorkAmplitude();
    void SetSlidersTo(int amplitude, bool handler);
    // The typed level in dB re RefLevel, or nothing after a message or a declined question.
    std::optional<double> CheckTypedLevel(double level, bool inMv);
    QString FinishedStatus() const;
    void ResetSweepReference();

    int K() const;
    int R() const;          // the selected load, 0..6
    int Input() const;      // the current input, 0..2
    int InputSlot(int input) const;
    std::vector<double>& LevelCell(int list);
    std::vector<int>& PosCell(int list);
    bool OscGridMode() const { return host_.OscMin() == 0; }
    int InputControlValue() const { return -host_.OscPosition(); }

    TunProcedureHost& host_;
    TunTimer& Tary;
    TunTimer& Trkf;
    TunTimer& Tdb;
    TunTimer& Timmindig;
    TunTimer& Timarydig;
    TunGridSet& grids_;
    bool checkCapped_ = true;  // the check pass's boosts are capped at TunGenDig[R]
    // The reading of the running step: ms waited for a frame after its change, frames that could
    // not be its level, and the last of them (measured again only on a later one).
    struct Gate {
        int waitedMs = 0;
        int rejected = 0;
        std::int64_t rejectedFrame = -1;
        bool anyRejected = false;
    };
    Gate gate_;
    // The reading ReadingReady passed this tick lies below what the capture resolves (see
    // TunReadingUnresolved): no level, no row. unresolvedRef_ is the reference under which one
    // was taken; 0 for none.
    bool readingUnresolved_ = false;
    int unresolvedRef_ = 0;
    int lostMs_ = 0;           // AGC ticks' ms in a row without a usable signal
    bool lostShown_ = false;   // "Мал уровень для калибровки" shown for it
    bool indicatorsLit_ = false;
    OutputSnapshot snapshot_;
    std::array<bool, TunListCount> checkedNow_{}; // the lists this run's check pass takes
    // What the sweep read at each row of a list, kept beside its rows for the check pass: the
    // level (dB; the first row's as read against AgcTarget) and the amplitude it was read at. A
    // grid checked again holds its stored levels, its amplitudes unknown (0).
    struct SweptRow {
        double level = 0;
        int amp = 0;
    };
    std::array<std::vector<SweptRow>, TunListCount> swept_;
    int checkStartAmp_ = 0; // this check pass's reading of the first row of its first list
};

// Steps of the card's control that a grid's rows leave out, its positions falling towards 0:
// the median gap between rows is one step, so a gap of n of them leaves out n - 1, and a grid
// that ends n of them above 0 leaves out n (the row at 0 among them).
int TunStepsLeftOut(const std::vector<int>& positions);

// The calibration time factor 1..3 ("минимальное", "среднее", "максимальное").
extern int TunTimeFactor;

// 20 * log10(num / den), or false when it cannot be computed (a ratio that is not positive
// and finite): the procedure then takes 0 dB.
bool TunDbRatio(double num, double den, double& db);
// log10(num / den), 0 when it cannot be computed.
double TunLogRatio(double num, double den);
// The mV text of a level in dB re 775 mV.
QString TunMvText(double db);
