#pragma once
// The function generator's window: waveform, frequency in three ranges (slider in half-hertz
// steps, typed entry, accelerating auto-repeat), start and stop of the playback thread, keyboard
// control and the waveform icon with its running cursor. Main thread only; the thread reads the
// shared values of funcgen/fg_play.h.
//
// Configurations: per calibration input a default state and named configurations that play as
// stored, optionally with the oscilloscope's three sliders (funcgen/fg_config.h).
//
// The output level: the level slider drives the master or the wave output control, raw or from
// step to step of the calibration's output grid of the chosen input, load and control
// (funcgen/fg_level.h).
#include "funcgen/fg_config.h"
#include "funcgen/fg_level.h"
#include "funcgen/fg_play.h"
#include "platform/ui/form.h"

#include <QImage>
#include <QPoint>
#include <QString>

#include <array>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QPushButton;
class QSlider;
class QToolButton;
class QWidget;

namespace kv {
class IniTransaction;
class Timer;
}

// Tags of Bstart and of the auto-repeat (Tupdw.Tag holds the key code of the running repeat).
enum FgStartTag : int { FgStopped = 0, FgRunning = 1 };
enum FgKey : int {
    FgKeyFreqDown = 188,  // "<" (comma key)
    FgKeyFreqUp = 190,    // ">" (period key)
    FgKeyLevelDown = 78,  // "N"
    FgKeyLevelUp = 77,    // "M"
    FgKeyStart = 90,      // "Z"
    FgKeyRange = 86,      // "V"
    FgKeyPrevWave = 88,   // "X"
    FgKeyNextWave = 67,   // "C"
};

class TFg : public kv::Form {
    Q_OBJECT
public:
    explicit TFg(QWidget* parent = nullptr);
    ~TFg() override;

    // --- components ---------------------------------------------------------------------
    QWidget* Pan1 = nullptr;  // carries the pop-up menu PMenu
    QGroupBox* GBfreq = nullptr;
    QComboBox* CBwf = nullptr;
    QLineEdit* efreq = nullptr;
    QLabel* Label2 = nullptr;
    QSlider* TBfreq = nullptr;
    QWidget* UDfreq = nullptr;  // horizontal up-down: UDfreqLeft "<", UDfreqRight ">"
    QToolButton* UDfreqLeft = nullptr;
    QToolButton* UDfreqRight = nullptr;
    QFrame* Bevel1 = nullptr;
    QWidget* PBwf = nullptr;
    QPushButton* Bstart = nullptr;

    QGroupBox* GBwav = nullptr;
    QSlider* TBwav = nullptr;
    QComboBox* CBmv = nullptr;
    QLabel* Lmv = nullptr;
    QPushButton* Bampl = nullptr;
    QComboBox* CBdb = nullptr;
    QLabel* Ldb = nullptr;

    kv::Timer* Tfg = nullptr;    // 30 ms: icon cursor while playing
    kv::Timer* Ttest = nullptr;  // 6000 ms: rewrites the frequency box from the slider
    kv::Timer* Tupdw = nullptr;  // 300 ms: auto-repeat
    kv::Timer* Tsave = nullptr;  // 1300 ms: removes a notice from the icon

    QMenu* PMenu = nullptr;
    QAction* Nmax = nullptr;
    QAction* Nmid = nullptr;
    QAction* Nmin = nullptr;
    QAction* Nmixer = nullptr;
    QAction* Nwave = nullptr;
    QAction* N16d = nullptr;
    QAction* N8d = nullptr;
    QMenu* NRn = nullptr;  // "R нагрузки": N_0..N_6
    std::array<QAction*, FgLoadCount> N_{};
    QMenu* PMenu1 = nullptr;  // the quick load menu: No0..No6
    std::array<QAction*, FgLoadCount> No{};
    QMenu* Nclb = nullptr;  // "работать по калибровке": Nclb_0, Nclb_1, Nclb_4, Nclb_2
    QAction* Nclb_0 = nullptr;
    QAction* Nclb_1 = nullptr;
    QAction* Nclb_2 = nullptr;
    QAction* Nclb_4 = nullptr;
    QAction* Nsav = nullptr;     // "сохранить конфигурацию генератора"
    QAction* Nsavosc = nullptr;  // "сохранить конфиг. генер. + осциллогр."
    QAction* Nrename = nullptr;  // "переименовать конфигурацию"
    QAction* Ndel = nullptr;     // "удалить конфигурацию"
    QAction* Ndelall = nullptr;  // "удалить все конфигурации"
    QMenu* PMinf = nullptr;
    QAction* Nwin = nullptr;
    QAction* Nvis = nullptr;
    QAction* Nline = nullptr;
    QAction* Ntxt = nullptr;
    QAction* Nbold = nullptr;

    // Small state in tags (see the enums above).
    int BstartTag = FgStopped;
    int NmaxTag = 0;    // frequency range, FgRange
    int CBwfTag = 0;    // waveform of the selected item
    int TtestTag = 0;   // 1 while noise is selected (no frequency)
    int GBfreqTag = 0;  // auto-repeat steps since the key or button went down
    int NRnTag = 0;     // selected load
    int NclbTag = 2;    // calibration input (InputCode 0, 1, 2, 4)
    int BamplTag = 0;   // 0 rms, 1 amplitude in the mV list

    // --- handlers -----------------------------------------------------------------------
    void FormShow() override;
    void FormClose() override;
    void FormActivate();
    // `sender` tells who asks: this window (opening), CBwf, GBfreq, or another window's item.
    void CBwfChange(QObject* sender);
    void TBfreqChange();
    void EfreqKeyDown(int key);
    void EfreqChange();
    void TtestTimer();
    void NmaxClick();
    void NmidClick();
    void NminClick();
    void FormKeyDown(int key);
    void FormKeyUp(int key);
    void FormKeyPress(QChar key);
    void UDfreqClick(bool right);
    void UDfreqMouseDown();
    void UDfreqMouseUp();
    void TupdwTimer();
    void BstartClick();
    void SyncOscilloscope();
    void TfgTimer();
    void TsaveTimer();
    void PBwfDblClick();
    void NwinClick(QAction* item);
    void NboldClick();
    void PaintIcon(QWidget* target);  // PBwfPaint
    void TBwavChange();
    void N16dClick();
    void N8dClick();
    // `sender`: Nmixer or Nwave choose the control; anything else (a load item) keeps it.
    void NmixerClick(QObject* sender);
    void NRnClick(QObject* sender);
    void NclbClick(QObject* sender);
    void CBmvChange();
    void CBdbChange();
    void BamplClick();
    void GBwavDblClick();
    // Saves the state: with a built-in waveform selected as a new configuration (or over the
    // one of the proposed name), with a configuration selected over it under its rebuilt name.
    // `sender` Nsavosc: with the oscilloscope's sliders while the oscilloscope is open.
    void NsavClick(QObject* sender);
    void NrenameClick();
    void NdelClick();
    void PMenuPopup();
    // Deletes every saved configuration (the items after the five waveforms) and their keys.
    // `sender` Tfg: the waveform dispatcher is not run again.
    void NdelallClick(QObject* sender);

    // The settings of section "Fg" + CardKey. Full: also the window-wide ones (calibration
    // input, window place, sample width, icon colours and lines) and the buffer setting.
    // Both: the window caption, the waveform list and its selected item of the input, and
    // the input's output grids.
    void LoadSettings(bool partial = false);
    void SaveSettings(bool partial = false);
    // The state of the selected item (the input's default state for a built-in waveform) into
    // the controls, then the grid fingerprints; the waveform it plays. SaveConfig writes it.
    int LoadConfig();
    void SaveConfig(bool withOsc, int wave);

    // The output grids of the current input (read at opening and at an input change).
    const FgGridSet& Grids() const { return FGrids; }
    bool GridMode() const { return FGridMode; }

    // The amplitude handed to the thread for a load: FGenDig, 8-bit scaled, within 0..32767.
    double ThreadAmplitude() const;
    // The icon as shown, with the cursor over it once it has moved (tests, screenshot).
    QImage IconImage() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EnableControls();
    void FillLevelLists();
    void LoadGrids();
    void UpdateLoadMenus(int control);
    int LoadConfig(bool checkGrids);
    bool SaveConfig(kv::IniTransaction& ini, bool withOsc, int wave);
    void SaveSettings(kv::IniTransaction& ini, bool partial);
    int AddConfigName();
    QStringList WaveItems() const;
    bool CheckFingerprints();
    void SetThreadAmplitude();
    int ActiveControl() const;
    QString FgSection() const;
    void SetLevelIndex(int index);
    void ShowNotice(const QString& text);
    FgDeletedState DeleteConfigKeys(kv::IniTransaction& ini, int index);
    void StepRepeat();
    void SetFreqText(double freq);
    bool FocusForRepeat(QWidget* target);
    void RestartFromFailedOpen();
    void JoinEndedPlayers(bool onlyFinished);
    void KeysAttached(bool attached);
    void EndKeyRepeat();
    void DrawCursor(QPainter& p) const;  // the key-up of a running key repeat that will not come

    FgGridSet FGrids;         // the current input's output grids and FGenDig per load
    bool FGridMode = false;    // the level lists hold the active grid's steps
    bool FInconsistent = false;  // the box of a grid step without a position is up
    bool FHadOsc = false;        // the configuration deleted last held the oscilloscope's sliders
    QImage FWaveIcon;
    int FWindowColor = 0;
    int FGraphColor = 0;
    int FTextColor = 0;
    int FCursorColor = 0;
    bool FKeysAttached = true;
    int FKeyUps = 0;         // releases of the repeat keys seen, to spot one during a key-down
    bool FKeyTaken = false;  // the last key-down made a step (its character is not typed)
    bool FEfreqHandlers = true;
    bool FClosing = false;  // FormClose is running (it waits for the thread)
    bool FCursorShown = false;  // the cursor is drawn over the icon (from the first tick on)
    int FCursorX = 0;
    int FCursorPen = 1;
    kv::ThreadPtr<Tfgplay> FPlayer;
    std::vector<kv::ThreadPtr<Tfgplay>> FEnded;  // stopped, joined at the next start and at close
};

extern TFg* Fg;
