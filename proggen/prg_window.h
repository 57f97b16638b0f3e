#pragma once
// The programmable generator's window: the program memo with its checker display, template
// buttons and syntax help; the program library in "prog_txt" (one list per calibration input);
// the output level from the calibration grids (or raw, the slider being the control's value);
// start and stop of the playback thread. Main thread only; the thread reads the shared values
// of proggen/prg_play.h. The language, synthesis and working file are in siglang.h, synth.h and
// wavfile.h.
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "proggen/prg_play.h"
#include "proggen/siglang.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QWidget;

namespace kv {
class IniTransaction;
class Timer;
}

inline constexpr int PrgInputCount = 4;  // 0 wave, 1 microphone, 2 line, 3 microphone +20 dB
inline constexpr int PrgLoadCount = 7;
inline constexpr int PrgFailedGenDig = 21200;
inline constexpr int PrgDeleteWindowMs = 3000;
// A program file is read whole into the memo: a larger one is refused (a program of 50 000
// commands is far below it).
inline constexpr qint64 PrgMaxFileBytes = qint64(1) << 20;

// The level reference of the loaded grid (read by the checker and the synthesis).
extern double PrgMaxLevelDb;
extern int PrgGenDig;
// The command template of the button "С" and the syntax help.
extern QString CmdTemplate;

// A program name that can be a file of "prog_txt" and an item of the stored list (the rule of
// app/stored_name.h for a file name, and not "New", the new program's item): the refusal text,
// or empty when the name is fine. Typed and stored names alike.
QString PrgNameFault(const QString& name);

// Whether a temporary file's stem (kv::tempStem) in "prog_txt" is of a program file's name,
// "<name>_<input>.txt" with a name PrgNameFault takes: the start-up clean-up removes only those.
bool IsProgramFileStem(const QByteArray& stem);

class TFprg : public kv::Form {
    Q_OBJECT
public:
    explicit TFprg(QWidget* parent = nullptr);
    ~TFprg() override;

    // --- components ---------------------------------------------------------------------
    QWidget* Pan = nullptr;
    QComboBox* CBprg = nullptr;
    QPlainTextEdit* Mprg = nullptr;
    QPushButton* Bsin = nullptr;   // "С" (Cyrillic)
    QPushButton* Bplus = nullptr;  // "+"
    QToolButton* SBhelp = nullptr; // "?"
    QGroupBox* GBprgcnt = nullptr;
    QPushButton* Bsave = nullptr;
    QPushButton* Bclear = nullptr;
    QPushButton* Bdel = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* LINF = nullptr;
    QLabel* Lsin = nullptr;
    QLabel* Ltr = nullptr;
    QLabel* Lrec = nullptr;
    QLabel* Lnos = nullptr;
    std::array<QFrame*, 4> Be{};  // Be1..Be4
    QGroupBox* GBdb = nullptr;
    QSlider* TBwav = nullptr;
    QComboBox* CBdb = nullptr;
    std::array<QLabel*, 3> L_{};  // L_0, L_1, L_2
    QPushButton* Bstart = nullptr;

    kv::Timer* Timfor = nullptr;  // 200 ms: playing marks, end of the thread
    kv::Timer* Timerr = nullptr;  // 300 ms: blinking of a fault
    kv::Timer* Timdel = nullptr;  // 3000 ms: the delete confirmation window

    QMenu* PopM = nullptr;
    QAction* Ntxt = nullptr;
    QAction* Nmixer = nullptr;
    QAction* Nwave = nullptr;
    QMenu* Nrn = nullptr;
    std::array<QAction*, PrgLoadCount> N_{};
    QMenu* Nclb = nullptr;
    std::array<QAction*, PrgInputCount> Nclb_{};  // index = input code
    QAction* N16d = nullptr;
    QAction* N8d = nullptr;
    QAction* Nbf = nullptr;

    // Tags.
    int BstartTag = 0;   // 1 from a start until a stop request or the thread's end
    int MprgTag = 1;     // changed mark: check, parse and synthesise at the next start
    int TimforTag = 0;   // 1 = the thread has ended
    int SBhelpTag = 0;   // 1 while the memo shows the syntax help
    int BdelTag = 0;     // delete clicks
    int CBprgTag = 0;    // the loaded index
    int NclbTag = 2;     // input
    int NrnTag = 0;      // load
    QString SavedText;

    // Grid state.
    std::array<std::array<int, PrgLoadCount>, PrgInputCount> GridMap{};
    std::vector<int> StepPositions;

    // --- handlers -----------------------------------------------------------------------
    void FormShow() override;
    void FormClose() override;
    void BstartClick();
    void TimforTimer();
    void TimerrTimer();
    void TimdelTimer();
    void NbfClick();
    void MprgChange();
    void BsinClick();
    void BplusClick();
    void SBhelpClick();
    void BsaveClick();
    void BclearClick();
    void BdelClick();
    void CBprgChange();
    void NtxtClick();
    void Panel1DblClick();
    void TBwavChange();
    void CBdbChange();
    void NmixerClick(QObject* sender);
    void NwaveClick(QObject* sender);
    void N16dClick();
    void N8dClick();
    void NrnClick(int load);
    void NclbClick(int input);
    void FormActivate();

    // --- services -----------------------------------------------------------------------
    void ShowInfo(bool show, const QString& text = {});
    void LoadProgramList();
    void LoadProgramFile();
    void LoadSettings();
    void SaveSettings();
    void SaveSettings(kv::IniTransaction& ini);
    void ReadGridAvailability();
    QString LoadLevelGrid();
    void UpdateLoadMenu();
    void WarnGridChange(QString change);
    void SaveProgramSettings();
    void SaveProgramSettings(kv::IniTransaction& ini);
    void DeleteProgramSettings(const QString& name);
    void LoadProgramSettings();
    void UpdateCaptions();

    // The memo's lines as the class library counts them (a trailing empty line after the final
    // line break not counted), and setting them.
    QStringList MemoLines() const;
    void SetMemoLines(const QStringList& lines);
    QString MemoText() const;  // lines each followed by CR LF
    // Full path of the working file and of a program's file of the current input.
    static QString WorkFilePath();
    QString ProgramFilePath(const QString& name) const;
    bool GridMode() const;
    prg::LevelRef LevelReference() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void JoinEndedPlayers(bool onlyFinished);
    void ThreadStarted();
    void ThreadEnded(bool normalEnd);
    void SyncOscilloscope();
    void SetMenusForPlaying(bool playing);
    void SetRawMode();
    // Puts the program back when the help is shown: what changes or saves the memo works on it.
    void HideHelp();
    void ShowFault(const prg::ProgramFault& fault);
    bool UsableCell(int input, int load) const;
    bool WriteProgramFile(const QString& name);
    QString ProgramKey() const;  // P: the selected program's name + "_" + input

    void ApplyTextColor();
    // The start's own rewrite of the memo (normalised or expanded lines): no edit of the user's,
    // so a memo that held its program unchanged still does.
    void RewriteMemoLines(const QStringList& lines);

    bool FClosing = false;
    // The memo's text colour as a class-library colour: a system colour stays one, so that it is
    // stored as such and shows as the desktop's current one when read back.
    int FTextColor = kv::cl::WindowText;
    QString FHelpKeptText;
    kv::ThreadPtr<trprogr> FPlayer;
    std::vector<kv::ThreadPtr<trprogr>> FEnded;  // joined at the next start and at close
};

// Created by the main block after Fg; main thread only.
extern TFprg* Fprg;
