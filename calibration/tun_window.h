#pragma once
// The calibration window "Настройка": the trace of the calibration rig, the tone amplitude,
// the input to calibrate, the level entry, the corrections, the grid lists and the calibration
// guide with the cable drawing. Everything here runs on the main thread; the rig's threads
// reach it only through the trace target (calibration/tun_rig.h).
#include "calibration/grid_store.h"
#include "calibration/tun_rig.h"
#include "calibration/tun_state.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;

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
    QFrame* Shdb1 = nullptr;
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

    // --- state held in components' tags -----------------------------------------------------
    int RBwaveTag = tiLine;        // current input: 0 wave, 1 microphone, 2 line
    int CB20dbTag = MicSlotPlain;  // microphone slot: 1 or 4
    TunRunTag SBstartTag = TunRunTag::Stopped;
    bool ElevelTag = false;        // the user clicked into the level entry
    TunSpecialPage PCtunTag = TunSpecialPage::None; // last special page entered
    TunState TaryTag = TunState::tsRestart; // calibration procedure state
    bool TdbTag = false;           // the level indicators are asked to go dark and stop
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
    void CBRChange();
    void TBgnChange();

    // --- operations -------------------------------------------------------------------------
    void LoadGrids(bool OutputsOnly);
    void SaveGrids();
    void HighlightInputLabel();
    void MarkCalibratedLoads();
    void DrawLoadSwitch(QPainter& p);
    void DrawCableSchematic(QPainter& p);
    void ShowStatus(int code);
    // Hooks of the grid lists and the slider modes; filled in with the grid-list logic.
    void UpdateOscSliderMode(int input) {}
    void LoadLevelFromGrid() {}
    void EnableCalibrationControls(bool on) {}

    // The list box and its tag of a grid row (TunGridRow).
    kv::ListBox* GridList(int row) const;
    TunListState& GridListTag(int row);
    // The InputLetter of the current input.
    QString CurrentLetter() const { return TunInputLetter(RBwaveTag, CB20dbTag); }
    // Bounded wait for the rig's threads (processing events); false with a message on time-out.
    bool WaitRigEnded();
    // Puts the two amplitude sliders on an amplitude (the coarse one holds at most 32000).
    void SetAmplitudeSlidersForTest(int amplitude) { SetAmplitudeSliders(amplitude); }

private:
    void ApplyInput(int input);
    void RigOpenFailed();
    void SetAmplitudeSliders(int amplitude);
    QStringList reportedUnreadable_; // unreadable grids already named in this opening
    bool levelInDb_ = false;         // the unit EnteredLevel holds (RBdb's, else RBmv's)
    bool closing_ = false;
    bool stopping_ = false;
};

extern TFtun* Ftun;

// How long closing and a failed start wait for the rig's threads (real milliseconds).
inline constexpr int TunRigWaitMs = 5000;
