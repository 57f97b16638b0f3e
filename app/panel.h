#pragma once
// The control panel: the program's main window. It owns the one mixer component, binds the
// card's mixer controls to the program's roles (MixerMap), puts the card into its working state
// and back, and offers the mixer services and shared helpers every window uses through F1.
// Closing it ends the program. Everything here runs on the main thread.
#include "platform/audio/mixer.h"
#include "platform/time/timer.h"
#include "platform/ui/form.h"

#include <QString>

#include <memory>
#include <vector>

#include "app/mixer_map.h"

class QAction;
class QComboBox;
class QContextMenuEvent;
class QLabel;
class QMenu;
class QPushButton;
class QWidget;

class TF1 : public kv::Form {
    Q_OBJECT
public:
    explicit TF1(QWidget* parent = nullptr);
    ~TF1() override;

    // --- components ---------------------------------------------------------------------
    QWidget* Pcontr = nullptr;
    QComboBox* CBname = nullptr;   // one item: the card name or "Нет звуковых карт"
    QPushButton* BBfgen = nullptr; // "Fg"
    QPushButton* BBprgen = nullptr; // "Fpr"
    QPushButton* BBosc = nullptr;  // "Osc"
    QPushButton* BBtun = nullptr;  // "Tun"
    QPushButton* BBhelp = nullptr; // "?"
    QLabel* Lres = nullptr;        // "." blinking while an instrument runs
    // Keep-alive of the working state, 1000 ms. Each instrument's start enables it; it
    // disables itself at the first tick at which nothing runs.
    kv::Timer* Tmreset = nullptr;
    // External control, 130 ms (its tick belongs to the control-file protocol).
    kv::Timer* Timcontr = nullptr;

    QMenu* PMF1 = nullptr;         // the panel's pop-up menu; removed in the no-card state
    QAction* Nosc = nullptr;       // show the oscilloscope at start
    QAction* NFg = nullptr;        // show the function generator at start
    QAction* NFprg = nullptr;      // show the programmable generator at start
    QAction* Ncomb = nullptr;      // combined start and stop with the function generator
    QAction* Ncomb1 = nullptr;     // combined start and stop with the programmable generator
    QAction* Ncontr = nullptr;     // external control
    QAction* Npath = nullptr;      // control-folder dialog
    QMenu* Nsize = nullptr;        // font size submenu
    QAction* N7 = nullptr;
    QAction* N8 = nullptr;
    QAction* N9 = nullptr;
    QAction* N10 = nullptr;
    QAction* N11 = nullptr;
    QAction* N12 = nullptr;
    int NsizeTag = 8;  // the current program font size (ProgramFontSize)
    int NcombTag = 0;  // 1 while a combined start or stop is being carried out
    int Ncomb1Tag = 0;

    // The one mixer component in use (created at start-up, freed at shut-down).
    std::unique_ptr<kv::Mixer> Mixer;
    // The active card's name (base of CardKey).
    QString CardName;
    // Per card slot: value of each off entry at binding, and five integers per entry
    // (destination, connection, control, working value, state) that the keep-alive re-applies.
    std::vector<int> OffSavedValues[CardSlots];
    std::vector<int> OffWorkingStates[CardSlots];

    // --- handlers -----------------------------------------------------------------------
    void FormShow() override;  // start-up (runs once)
    void FormClose() override; // shut-down (runs once); ends the program
    void BBfgenClick();
    void BBprgenClick();
    void BBoscClick();
    void BBtunClick();
    void BBhelpClick();
    void NoscClick();
    void NFgClick();
    void NFprgClick();
    void NcombClick();
    void Ncomb1Click();
    void NcontrClick();
    void NpathClick();
    void TimcontrTimer(); // one tick of external control
    void NsizeClick(int size); // the size items: N7Click .. N12Click
    void N7Click() { NsizeClick(7); }
    void N8Click() { NsizeClick(8); }
    void N9Click() { NsizeClick(9); }
    void N10Click() { NsizeClick(10); }
    void N11Click() { NsizeClick(11); }
    void N12Click() { NsizeClick(12); }
    void CBnameChange() {}
    void TmresetTimer();

    void LoadPanelSettings();
    void SavePanelSettings();

    // --- instrument coordination -----------------------------------------------------------
    // Combined start and stop of the oscilloscope with the function generator (SyncFgAndOsc)
    // or the programmable generator (SyncPrgAndOsc). Source 0: the generator has just started
    // or stopped; 1: the oscilloscope has. Callers call only while Ncomb (Ncomb1) is checked
    // and its tag is 0.
    void SyncFgAndOsc(int Source);
    void SyncPrgAndOsc(int Source);
    // Run the start button's handler of that window (start or stop), as a click does.
    void ClickFgStart();
    void ClickOscStart();
    void ClickPrgStart();
    bool IsFgPlaying() const;
    bool IsOscRunning() const;
    bool IsPrgPlaying() const;
    // The oscilloscope's TBdb (-1 while hidden), TBvol and TBtpoint; all -1 when it is absent.
    void GetOscControls(int& Db, int& Vol, int& Sweep) const;
    // -1 leaves that slider; Db only while TBdb is visible.
    void SetOscControls(int Db, int Vol, int Sweep);
    void EnableFgSaveOsc(bool Enabled);
    // Closes the function generator, the oscilloscope and the programmable generator, those open.
    void CloseInstruments();
    // The calibration window's help memo Mhelp, whole.
    static QString GetTunHelpText();

    // --- card binding --------------------------------------------------------------------
    void BindMixer();
    void CommonCardName();
    void MergeSecondMixer();
    // Resolves an off entry on the selected device: Kind "f" fader, "s" switch, "no".
    void FindMixerControlByLabel(const QString& Label, int Dest, int& Conn, int& Ctl,
                                 int& IsVolume, QString& Kind);
    bool ReadHandConfig(const QString& Name, int Slot);

    // --- mixer services (act on the device selected on Mixer) ----------------------------
    // Selects PlayMixerId / RecMixerId (a number outside the devices is ignored).
    void SelectMixer(int mixerId);
    // -2 in any argument: returns -2, touches nothing. An access error runs the fatal path.
    int GetMixerControlValue(int Dest, int Conn, int Ctl);
    // -2 in any argument (also Value): writes nothing. An access error runs the fatal path.
    void SetMixerControlValue(int Dest, int Conn, int Ctl, int Value);
    // Volume and mute of a line (Conn -1: the destination itself); -1 (or -2) for Volume or
    // Mute leaves that part alone. For a recording source without a mute control the mute
    // flag is its selection as recording source.
    bool SetLineVolume(int Dest, int Conn, int Volume, int Mute);
    // Dest or Conn -2: Mute keeps the caller's value.
    void GetLineMute(int Dest, int Conn, bool& Mute);
    void SetLineMute(int Dest, int Conn, bool Mute);

    void ApplyWorkingMixerState();
    void RestoreMixerState();
    // The mixer's control-change notification (attached by the calibration window).
    void MixerControlChange();
    // Attaches or detaches MixerControlChange as the component's change handler.
    void AttachMixerControlChange(bool attach);

    // --- shared helpers ----------------------------------------------------------------
    QString CardKey() const;
    QString ConvertLevel(double& Value, const QString& Mode, double Ref) const;
    QString FormatNumber2(double X) const;
    QString FilterNumberText(const QString& S, bool AllowMinus) const;
    QString ConvertLineBreaks(const QString& S) const;
    // Applies ProgramFontSize to a window and its controls.
    void FormCreate_1(QWidget* Form);
    void ApplyFontToAllForms();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The fatal mixer path: runs once; the panel closes after the current handler returns.
    void MixerFailure();
    bool MixerUsable() const; // a mixer exists and no failure happened

    struct Impl;
    std::unique_ptr<Impl> d_;
};

extern TF1* F1;
