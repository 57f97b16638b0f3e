#pragma once
// The calibration window "Настройка": the trace of the calibration rig, the tone amplitude,
// the input to calibrate, the level entry, the corrections, the grid lists and the calibration
// guide with the cable drawing. Everything here runs on the main thread; the rig's threads
// reach it only through the trace target (calibration/tun_rig.h).
#include "calibration/grid_store.h"
#include "calibration/tun_procedure.h"
#include "calibration/tun_procedure_timer.h"
#include "calibration/tun_rig.h"
#include "calibration/tun_state.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/time/timer.h"

#include <QImage>
#include <QStringList>
#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class TunWindowHost;

// A paint box: its handler paints it; a trace box shows the last frame copied onto it.
class TunPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit TunPaintBox(QWidget* parent, int w, int h);
    std::function<void(QPainter&)> OnPaint;
    QImage Frame; // the last trace frame (PBosc)

protected:
    void paintEvent(QPaintEvent* e) override;
};

// One page of PCtun: scrolls only where the screen is too small for the page.
class TunPageScroll : public QScrollArea {
public:
    explicit TunPageScroll(QWidget* page);
    QSize sizeHint() const override;
    // The page's own least size, as far as the room given: beyond it the page scrolls.
    QSize minimumSizeHint() const override;
    void setMostRoom(QSize room);

private:
    QSize mostRoom_{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
};

// The level entry: wide enough for the widest level it takes, in its own font (it follows the
// program font size), so that no digit of a meter reading is cut off.
class TunLevelEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // 24000 mV with a meter's two decimals, the largest level "калибровать" takes.
    static inline const QString WidestLevel = QStringLiteral("24000,00");
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

class TFtun : public kv::Form {
    Q_OBJECT
public:
    explicit TFtun(QWidget* parent = nullptr);
    ~TFtun() override;

    // --- left panel -------------------------------------------------------------------------
    QFrame* Panel1 = nullptr;
    QGroupBox* GBosc = nullptr;
    TunPaintBox* PBosc = nullptr;
    QCheckBox* CBary = nullptr;   // "вкл. АРУ"
    QLabel* Larypoint = nullptr;

    QTabWidget* PCdev = nullptr;  // pages "генер.", "осциллограф", "коррекция"
    QWidget* TSgen = nullptr;
    QWidget* TSosc = nullptr;
    QWidget* TScor = nullptr;
    QGroupBox* GBgen = nullptr;
    QGroupBox* GBgnrid = nullptr;
    QSlider* TBgnrid = nullptr;   // coarse amplitude 0..32000
    QSlider* TBgnpun = nullptr;   // fine amplitude 0..767
    QGroupBox* GBO = nullptr;     // "вход для калибровки"
    QRadioButton* RBmic = nullptr;
    QCheckBox* CB20db = nullptr;
    QRadioButton* RBline = nullptr;
    QRadioButton* RBwave = nullptr;
    QSlider* TBosc = nullptr;     // input control (raw: -value)
    QSpinBox* SEosc = nullptr;    // oscilloscope correction -1000..1000
    QSpinBox* SEgen = nullptr;    // generator correction -200..200
    QLabel* Losc = nullptr;
    QLabel* Lgen = nullptr;
    QLabel* Lnamin = nullptr;
    QLabel* Lnamout = nullptr;
    QPushButton* Bcorsave = nullptr; // "сохранить"
    QPushButton* Bcorzero = nullptr; // "сброс в 0"

    QGroupBox* GBR = nullptr;     // "R нагрузки"
    QComboBox* CBR = nullptr;
    QFrame* Shdb1 = nullptr;       // the four blinking dots: load, level entry, "точно", "грубо"
    QFrame* Shdb2 = nullptr;
    QFrame* Shdb3 = nullptr;
    QGroupBox* GBlevel = nullptr;
    QLineEdit* Elevel = nullptr;
    QRadioButton* RBdb = nullptr;
    QRadioButton* RBmv = nullptr;
    QCheckBox* CBautovolt = nullptr; // "автозамер"
    QFrame* Shdb = nullptr;
    QPushButton* SBstart = nullptr;  // "пуск" / "стоп"
    QPushButton* SBsave = nullptr;   // "калибровать"

    // --- right page control -----------------------------------------------------------------
    QTabWidget* PCtun = nullptr;
    QWidget* TScalib = nullptr;      // "помощь"
    QPlainTextEdit* Mhelp = nullptr;
    TunPaintBox* PntB = nullptr;     // the calibration cable, 537 x 259
    QWidget* TSin = nullptr;         // "вход"
    QWidget* TSout = nullptr;        // "выход"
    QWidget* TSset = nullptr;        // "настройка упр."
    QWidget* TSextra = nullptr;      // "доп. настройки"
    kv::ListBox* LBwaverec = nullptr;
    kv::ListBox* LBmic = nullptr;
    kv::ListBox* LBline = nullptr;
    kv::ListBox* LBmixer = nullptr;
    kv::ListBox* LBwavepl = nullptr;
    QLabel* Lwaverec = nullptr;
    QLabel* Lmic = nullptr;
    QLabel* Lline = nullptr;
    QLabel* Lmixer = nullptr;
    QLabel* Lwavepl = nullptr;
    QLabel* Lawav = nullptr;   // "wave вх."
    QLabel* Labmic = nullptr;  // "микр. вх." / "микр.+20dB"
    QLabel* Laline = nullptr;  // "лин. вх."
    QLabel* Linf1 = nullptr;
    QLabel* Linf2 = nullptr;
    QRadioButton* RBgen16 = nullptr;
    QRadioButton* RBgen8 = nullptr;
    QRadioButton* RBosc16 = nullptr;
    QRadioButton* RBosc8 = nullptr;
    QLabel* Losc8 = nullptr;         // what an 8-bit capture costs the grids

    // --- the calibration procedure and its timers ---------------------------------------------
    kv::Timer Tary;       // the state machine
    kv::Timer Trkf;       // amplitude caption, 100 ms
    kv::Timer Tdb;        // blinking, 500 ms
    kv::Timer Timmindig;  // amplitude watchdog
    kv::Timer Timarydig;  // the AGC's time limit

private:
    TunFormTimer taryT_{Tary}, trkfT_{Trkf}, tdbT_{Tdb}, timmindigT_{Timmindig}, timarydigT_{Timarydig};
    std::unique_ptr<TunWindowHost> host_;

public:
    TunProcedure Proc;

    // --- state held in components' tags -----------------------------------------------------
    int RBwaveTag = tiLine;        // current input: 0 wave, 1 microphone, 2 line
    int CB20dbTag = MicSlotPlain;  // microphone slot: 1 or 4
    // The procedure's own: SBstart.Tag, Elevel.Tag, Tary.Tag and Tdb.Tag.
    TunRunTag& SBstartTag = Proc.SBstartTag;
    bool& ElevelTag = Proc.ElevelTag;
    TunState& TaryTag = Proc.TaryTag;
    bool& TdbTag = Proc.TdbTag;
    TunSpecialPage PCtunTag = TunSpecialPage::None; // last special page entered
    TunListState LBwaverecTag = TunListState::Empty, LBmicTag = TunListState::Empty;
    TunListState LBlineTag = TunListState::Empty, LBmixerTag = TunListState::Empty;
    TunListState LBwaveplTag = TunListState::Empty;

    int TraceFontSize = 8;         // the program font size, for the trace texts
    TunRig Rig;                    // ToneThread, CaptureThread, TraceThread of the current run

    // --- handlers ---------------------------------------------------------------------------
    void FormShow() override;
    void FormClose() override;
    void FormActivate() {}
    void RBwaveClick();
    void RBmicClick();
    void RBlineClick();
    void CB20dbClick();
    void RBmvClick();
    void RBdbClick();
    void ElevelChange();
    void PCdevChange();
    void SEgenChange();
    void BcorsaveClick();
    void BcorzeroClick();
    void PntBPaint(QPainter& p);
    void SBstartClick();
    void TBgnChange();
    void SBsaveClick() { Proc.SBsaveClick(); }
    void CBaryClick() { Proc.CBaryClick(); }
    void TBoscChange() { Proc.TBoscChange(); }
    void ElevelClick() { Proc.ElevelClick(); }
    void TrkfTimer();

    // --- operations -------------------------------------------------------------------------
    void LoadGrids(bool OutputsOnly);
    void SaveGrids();
    void HighlightInputLabel();
    void MarkCalibratedLoads();
    void DrawLoadSwitch(QPainter& p);
    void DrawCableSchematic(QPainter& p);
    void ShowStatus(int code, const QString& text = QString()) { Proc.ShowStatus(code, text); }
    // Enables or disables the calibration controls of the left panel; enabling applies the
    // checked input again.
    void EnableCalibrationControls(bool on);
    // The calibration's writes of the card's record and output controls.
    void SetInputControl(int input, int sliderValue);
    void SetOutputControl(int which, int value);

    // --- control tab "настройка упр." (tun_window_control.cpp) ---------------------------
    void PCtunChange();
    // Mode 0 takes the snapshot of the assignment; 1 compares, asks, saves or restores.
    void ConfirmHandConfigChanges(int Mode);

    QComboBox* CBnamewav = nullptr;  // one entry: the card's name
    QRadioButton* RBplay = nullptr;  // "play"
    QRadioButton* RBrec = nullptr;   // "record"
    QGroupBox* GByes = nullptr;      // "активные элементы управления   <PLAY>"
    kv::ListBox* CLByes = nullptr;   // active list: one checked item, the role's control
    QComboBox* CByes = nullptr;      // the role
    QSlider* TByes = nullptr;        // -65535..0, control value = -Position
    QCheckBox* ChByes = nullptr;     // "off"
    QCheckBox* ChBinv = nullptr;     // "инверсия работы перекл. микр. +20dB"
    QCheckBox* ChBtun = nullptr;     // "регул. по настройке"
    QGroupBox* GBno = nullptr;       // "отключаемые элементы управления   <PLAY>"
    kv::ListBox* CLBno = nullptr;    // switchable list: its checked items are the off list
    QCheckBox* ChBno = nullptr;      // "состояние выбранного переключателя"
    QPushButton* Bsavtun = nullptr;  // "сохранить изменения"
    QPushButton* Bauto = nullptr;    // "автоматическая установка"
    int CBnamewavTag = 0;            // entry whose assignment is loaded
    int CByesTag = 0;                // 1 while the switch lists are shown

    // One list item and the control it stands for on its destination (conn -1: the
    // destination's own control). Every look-up of an item goes through this, never through
    // positions computed from counts.
    struct ControlItem {
        QString text;
        int conn = -1;
        int ctl = -2;
        bool fader = false;
    };
    // Index 0 only after BuildControlLists (the card slot); 1 while the lists are built.
    std::vector<ControlItem> PlayItems[2], RecItems[2], PlaySwitchItems[2], RecSwitchItems[2];
    int PlayMasterCount[2] = {0, 0}, RecMasterCount[2] = {0, 0};
    QString PlayList, RecList, PlaySwitchList, RecSwitchList; // the items as packed lists
    // The assignment being edited (the panel's OffList, StateList and InvertMic20dB hold the
    // one in force).
    QString HandOffList;    // off entries (packed)
    QString HandStateList;  // off entries of switches held on (packed)
    unsigned char HandInvertMic20dB = 0;
    QString PlayOffStash;   // playback off entries kept while the recording side is shown
    struct HandConfigState {
        int play[4] = {-2, -2, -2, -2};
        int rec[7] = {-2, -2, -2, -2, -2, -2, -2};
        QString off, state;
        unsigned char invert = 0;
    } HandConfigSnapshot;

    void BuildControlLists();
    // Entry text to a control of the shown direction: Kind "f", "s" or "no".
    void ResolveControlItem(const QString& Entry, int& Dest, int& Conn, int& Ctl, QString& Kind);
    void LoadHandConfig();
    void BsavtunClick();
    void BautoClick();
    void CBnamewavChange();
    void RBplayClick();
    void RBrecClick();
    void CByesChange();
    void CLByesClickCheck();
    void CLByesClick();
    void TByesChange(QObject* Sender);
    void TByesChange2(QObject* Sender);
    void ChByesClick();
    void ChBtunClick();
    void ChBinvClick();
    void CLBnoClickCheck(QObject* Sender);
    void CLBnoClick();
    void ChBnoClick(QObject* Sender);
    // Creates the tab's controls and connects their handlers (from the constructor).
    void CreateControlTab();

private:
    void EnableActiveItems();
    void ShowAssignedControls();
    void EnableOffItems(int Position);
    HandConfigState CurrentHandConfig() const;
    void SetHandConfig(const HandConfigState& s);
    const std::vector<ControlItem>& ShownItems() const; // the items CLByes holds
    void FillCheckList(kv::ListBox* list, const std::vector<ControlItem>& items);
    int RoleItemPosition(int role) const;               // -1 when not in the list
    int ItemPosition(const std::vector<ControlItem>& items, int conn, int ctl) const;
    int OffItemPosition(int role) const;                // the other playback role's item
    QChar OffLetter() const;
    bool ItemEnabled(kv::ListBox* list, int row) const;
    void SetItemEnabled(kv::ListBox* list, int row, bool on);
    bool ItemChecked(kv::ListBox* list, int row) const;
    void SetItemChecked(kv::ListBox* list, int row, bool on);
    void AttachMixerNotification(bool attach);
    void RefreshInputChoice();
    void FillRoleBox(bool record);
    void ShowDirectionTitles(bool record);
    void KeepMicLineControls(int role);
    const std::vector<ControlItem> noItems_;
    const std::vector<ControlItem>* yesItems_ = &noItems_; // what CLByes (and CLBno) hold

public:

    // --- extra-settings tab "доп. настройки" (tun_window_extra.cpp) ----------------------
    // Buffer sliders: positions are BufferSetting values (kv::BufferSamples).
    QSlider* TBbfgf = nullptr;     // BufGen 0..43
    QSlider* Tbfosc = nullptr;     // BufOsc 0..43
    QSlider* TBbfprg = nullptr;    // BufPrg 1..43
    QSlider* TBbftunG = nullptr;   // BufTunGen 0..21
    QSlider* TBbftunos = nullptr;  // BufTunOsc 0..21
    QLabel* Lbfgf1 = nullptr;      // size and latency texts of each slider
    QLabel* Lbfgf2 = nullptr;
    QLabel* Lbfosc1 = nullptr;
    QLabel* Lbfosc2 = nullptr;
    QLabel* Lbfprg1 = nullptr;
    QLabel* Lbfprg2 = nullptr;
    QLabel* Lbftung1 = nullptr;
    QLabel* Lbftung2 = nullptr;
    QLabel* Lbftunos1 = nullptr;
    QLabel* Lbftunos2 = nullptr;
    QGroupBox* RGtime = nullptr;   // "Время калибровки": item index + 1 is TunTimeFactor
    QRadioButton* RGtimeItems[3] = {};
    QGroupBox* RGrus = nullptr;    // "Язык", shown disabled
    QRadioButton* RGrusItems[2] = {};
    QLabel* Linfbf = nullptr;      // "Настройка  -  " and the card's name
    QPushButton* Baplly = nullptr;   // "применить настройки"
    QPushButton* Bbfsav = nullptr;   // "сохранить настройки"
    QPushButton* Bbfreset = nullptr; // "по умолчанию"
    // 1 from an apply until the next save or a declined confirmation (the calibration start
    // reads it).
    int BapllyTag = 0;
    // BufGen, BufOsc, BufTunGen, BufTunOsc, BufPrg as they were before the last apply.
    std::array<int, 5> PreApplyBuffers{6, 2, 3, 2, 6};
    bool StoredGen16 = true; // the bit depths as stored
    bool StoredOsc16 = true;

    // Size text ("6144 x 2 кб") and latency text ("139 ms") of a slider position.
    static std::pair<QString, QString> FormatBufferSize(int n);
    // Builds the tab's controls and handlers (from the constructor).
    void CreateExtraSettingsTab();
    void LoadExtraSettings();
    void ConfirmExtraSettings();
    void ShowBitDepths();
    void BapllyClick();
    void BbfsavClick();
    void BbfresetClick();
    void RGrusClick();
    int RGtimeIndex() const;
    void SetRGtimeIndex(int i);
    // --- end of the extra-settings tab ------------------------------------------------------

    // --- grid lists, load ranges, "автозамер" (tun_window_lists.cpp) ------------------------
    QGroupBox* GBin = nullptr;        // "ослабление входных регуляторов"
    QGroupBox* GBout = nullptr;       // "уровень выходного сигнала"
    QLabel* Lm0 = nullptr;            // "mixer" column caption
    QLabel* Lw1 = nullptr;            // "wave" column caption
    QMenu* PMtun = nullptr;           // pop-up menu of GBin and GBout
    QAction* Nwaverec = nullptr;
    QAction* Nmic = nullptr;
    QAction* Nline = nullptr;
    QAction* Nmixer = nullptr;
    QAction* Nwavepl = nullptr;
    QAction* Nall = nullptr;
    kv::Timer* Timautovolt = nullptr; // 2000 ms, ends the "автозамер" notice
    bool PMtunAutoPopup = true;       // false while "калибровать" runs
    // Runs when a row choice applies an output step: the controllers start their direction
    // counting again (set by the procedure; nothing happens while it is empty).
    std::function<void()> OnStepChosen;

    void LBwaverecClick();
    void LBmicClick();
    void LBlineClick();
    void LBmixerClick();
    void LBwaveplClick();
    void CBRChange();
    void PMtunPopup();
    void NwaverecClick();
    void NmicClick();
    void NlineClick();
    void NmixerClick();
    void NwaveplClick();
    void NallClick();
    void CBautovoltClick();
    void TimautovoltTimer();
    // Row 0 of "mixer" applied, or without mixer rows row 0 of "wave" ("вкл. АРУ", "автозамер").
    void ApplyFirstOutputStep();
    // TBosc in grid mode over the input's stored grid (range 0..n-1), or raw mode (-65535..0)
    // without one; then at the lower end of its range.
    void UpdateOscSliderMode(int input);
    // The record control value for a TBosc value: raw mode its magnitude, grid mode the
    // position of that step of the input's grid (whose row is then selected).
    int GridStepToControl(int input, int value);
    // Puts TBosc on a record control value: raw mode shows it (nothing is written); grid mode
    // takes the step at or below it, and the moved slider's handler writes that step.
    void ShowControlOnOscSlider(int value);
    // The measured input level for the trace, from the input's grid ("перегрузка" above it).
    QString InputLevelText(int input);
    // That level in dB re RefLevel: nothing in raw mode, +infinity at an overload.
    std::optional<double> InputLevelDb(int input) const;
    // The level entry from the first step of the selected load's output grid, or 775 mV.
    void LoadLevelFromGrid();
    // Attaches (true) or detaches the click handlers of the five grid lists.
    void AttachGridListHandlers(bool attach);
    // Creates the menu, the timer and the handlers above (from the constructor).
    void CreateGridListControls();
    // Puts the window in the middle of its screen, its top-left corner kept on the screen.
    void CentreOnScreen();
    // Grows the window to what its pages need, as far as its screen allows, and moves it back
    // onto the screen where it would stick out.
    void FitOnScreen() override;
    // Whole tabs at every program font size; the cable drawing keeps the label size its fixed
    // pixel geometry was laid out for (from the constructor).
    void FitLargeFonts();

private:
    void InputRowClick(int row);
    void OutputRowClick(int row);
    void ShowAutoVoltNotice(int row);
    void DeleteOutputGrid(int row);
    void DeleteInputGrid(int row);
    QString SavedMixerText, SavedWaveText; // Lmixer, Lwavepl under the "автозамер" notice

public:
    // The list box and its tag of a grid row (TunGridRow).
    kv::ListBox* GridList(int row) const;
    QLabel* GridLabel(int row) const; // its "шагов-" label
    TunListState& GridListTag(int row);
    // The InputLetter of the current input.
    QString CurrentLetter() const { return TunInputLetter(RBwaveTag, CB20dbTag); }
    // Bounded wait for the rig's threads (processing events); false with a message on time-out.
    bool WaitRigEnded();
    // Puts the two amplitude sliders on an amplitude (the coarse one holds at most 32000).
    void SetAmplitudeSlidersForTest(int amplitude) { SetAmplitudeSliders(amplitude); }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TunWindowHost;
    // The procedure's lock from "калибровать" to the end or the stop of the run.
    void LockForCalibration(bool on);
    void ApplyInput(int input);
    void ShowMic20dbFromCard();
    void RigOpenFailed();
    void SetAmplitudeSliders(int amplitude);
    QStringList reportedUnreadable_; // unreadable grids already named in this opening
    bool levelInDb_ = false;         // the unit EnteredLevel holds (RBdb's, else RBmv's)
    bool closing_ = false;
    bool stopping_ = false;
};

extern TFtun* Ftun;

// Top-left corner of a window of that frame size in the middle of the available area, kept
// inside it at the top and the left when the window is larger.
QPoint TunCentredPos(QSize frame, QRect available);
// The frame moved (and if need be cut down) to lie on the available area.
QRect TunKeptOnScreen(QRect frame, QRect available);

// The warning beside the 8-bit capture choice: the bounds TunEightBit* (tun_reading.h) hold at
// every load.
inline const QString TunOsc8BitNote = QStringLiteral("8 бит: шаги ниже -10 dB\nневерны до 6,5 dB,\nчасть их теряется");

