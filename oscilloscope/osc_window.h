#pragma once
// The oscilloscope window: the screen PBgraf on the panel Pgraf, the left panel Posc with the
// dB, v/d and ms/d sliders and the start button, one pop-up menu with every option, a few keys,
// and its settings in section "Fosc" + CardKey of "metrology.ini".
//
// Main thread only, except where a member says otherwise. The capture thread (Osrec) and the
// drawing thread (Tgrafrec) of a run reach the window only through synchronised or queued
// calls; the values they share with it are in oscilloscope/osc_shared.h.
#include "platform/thread/thread.h"
#include "platform/time/timer.h"
#include "platform/ui/form.h"

#include "oscilloscope/osc_grid.h"
#include "oscilloscope/osc_level.h"
#include "oscilloscope/osc_threads.h"
#include "oscilloscope/trace_render.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QGroupBox;
class QMenu;
class QPushButton;
class QSlider;
struct OscRunLink;

namespace kv {
class Event;
}

// The paint box: shows the finished picture it was last given and nothing else. Painting never
// asks for a rebuild (that would rebuild the grid on every frame); a size change does.
class TOscScreen : public QWidget {
    Q_OBJECT
public:
    explicit TOscScreen(QWidget* parent = nullptr);
    // Copies the picture in (one block); shown at the next paint.
    void ShowPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    int Tag = 0; // width + height at the last redraw request
    quint64 PicturesShown = 0; // grid pictures and finished frames, for the benchmarks

signals:
    void Resized();
    void DoubleClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    QImage picture_;
};

// BBstart's Tag: whether a run is on, as other windows see it.
enum BBstartTag : int { bbStopped = 0, bbRunning = 1 };

// Pgraf's Tag: from a redraw request until the grid has been rebuilt, frames are skipped.
enum class GridRebuild { Done, Pending };

// Timosc's Tag: closed while the window closes, so that no redraw starts after that.
enum class RedrawGate { Open, Closed };

// N1's Tag: whether the user wants stabilisation (it survives sync + and -). Stored as "pop34"
// by its number.
enum class StabiliseWish : int { No = 0, Wanted = 2 };

// The run as the start button and the capture thread see it together.
enum class OscRunState {
    Stopped,   // Tag 0, not capturing
    Starting,  // Tag 1 until the capture thread's first step (or after a failed open)
    Capturing, // Tag 1, capturing
    Stopping,  // Tag 0 until the capture thread's last step
};

class TFosc : public kv::Form {
    Q_OBJECT
public:
    explicit TFosc(QWidget* parent = nullptr);
    ~TFosc() override;

    // --- components ---------------------------------------------------------------------
    QWidget* Pgraf = nullptr;
    GridRebuild PgrafTag = GridRebuild::Done;
    TOscScreen* PBgraf = nullptr;
    QWidget* Posc = nullptr;
    QGroupBox* GBdb = nullptr;
    QGroupBox* GBvol = nullptr;
    QGroupBox* GBtp = nullptr;
    QSlider* TBdb = nullptr;     // "dB", -65535..0: the record control is -Position
    QSlider* TBvol = nullptr;    // "v/d ", 1..1000 uncalibrated
    QSlider* TBtpoint = nullptr; // "ms/d", -21..20
    QPushButton* BBstart = nullptr;
    int BBstartTag = bbStopped;

    kv::Timer* Timosc = nullptr;   // 50 ms grid debounce
    RedrawGate TimoscTag = RedrawGate::Open;
    kv::Timer* Timmin = nullptr;   // 90 ms pace of the min-CPU mode
    kv::Timer* Timtutle = nullptr; // 200 ms delayed title change
    kv::Timer* TimmV = nullptr;    // read-out, 500 ms then 90 ms

    QMenu* PopM1 = nullptr;
    QAction *Nstmax, *Nst0, *Nstmin, *N1, *Ncorr, *N9, *Nsum, *Nauto, *Nmin, *N7, *Ngrpnt,
        *Ngrlin, *N8, *Nmic, *Nline, *NWave, *N20db, *N3, *Nzero, *N6, *Nhead, *Ngr, *Ntxt, *N10,
        *N16d, *N8d, *N4, *N2, *N5, *Ntext, *N11, *Ns0, *Ninv, *Nmean;
    QAction *Nwin, *Nlin, *Ngrid, *Nxy;
    std::array<QAction*, 5> Nwg{}; // [1..4]
    std::array<QAction*, 5> Nwl{}; // [1..4]
    std::array<QAction*, 9> Ns{};  // [1..8]
    std::array<QAction*, 12> Nm{}; // [1..11]
    StabiliseWish N1Tag = StabiliseWish::No;
    int Ns1Tag = 1; // sync level 1..8
    int Nm1Tag = 1; // readings averaged 1..11

    // --- state --------------------------------------------------------------------------
    int SyncMode = 0; // 0 "+", 1 "0", 2 "-"
    QImage GridBitmap; // exists while the window is open
    int PxPerDiv = 0;
    int HalfDivs = 0;
    osc::GridStyle Style; // colours, grid width, text font
    osc::ScaleTexts Texts; // OscTimeText / OscVoltsText and their rows, for the frames
    int OscTraceColor = 0x00FFFF;
    int OscTraceWidth = 1;
    std::array<double, 11> Readings{};
    int ReadingIndex = 0;
    // Input calibration per row (wave, microphone, line, microphone +20 dB): the dB and
    // position lists (DbGrid, PosGrid) and the calibration point (OscDb, OscDig) of each, read
    // at every opening; an empty row is uncalibrated.
    osc::InputGrids Grids;
    double StepDb = 0.0; // dB of the step the calibrated scale chose last

    // The top-level menu items in order; Tag 1 marks those stored as "pop"<i>.
    struct TopItem {
        QAction* action;
        int tag;
    };
    std::array<TopItem, 34> TopItems{};

    // --- handlers -----------------------------------------------------------------------
    void FormShow() override;
    void FormClose() override;
    void FormResize();
    void FormKeyDown(int key);
    void BBstartClick();
    void SyncGenerators();
    void PBgrafPaint(); // the redraw request
    void PBgrafDblClick();
    void TimoscTimer();
    void TimminTimer();
    void TimtutleTimer();
    void TimmVTimer();
    void TBtpointChange();
    void TBvolChange(QObject* sender);
    void TBdbChange();

    void NstmaxClick();
    void Nst0Click();
    void NstminClick();
    void NcorrClick();
    void NsumClick();
    void NautoClick();
    void NminClick();
    void NgrpntClick();
    void NgrlinClick();
    void NmicClick();
    void NlineClick();
    void NWaveClick();
    void N20dbClick();
    void NzeroClick();
    void NheadClick();
    void NgrClick();
    void NtxtClick();
    void N16dClick();
    void N8dClick();
    void NwinClick(QAction* sender);
    void NwgClick(int width);
    void NwlClick(int width);
    void NtextClick();
    void Ns1Click(QAction* sender);
    void NinvClick();
    void NmeanClick(QAction* sender);

    void DrawGrid();
    void LoadCalibration();
    // Chooses the record-control step for mvPerDiv (peak) on the row's grid, sets the control
    // and returns the scale; nothing while the grid or the screen's divisions are not there.
    std::optional<double> CalibratedScale(int row, double mvPerDiv);
    void SetPanelLayout(int layout);
    void UpdateCaption();
    void LoadSettings();
    void SaveSettings();

    // Clicks top-level item i as a user would (its handler with its own item).
    void ClickItem(int i);
    OscRunState RunState() const;
    // Main thread, inside the drawing thread's synchronised call: one frame.
    virtual void DrawTraceFrame(Tgrafrec& thread);
    // Main thread, inside the capture thread's synchronised call when the input would not open.
    void CaptureOpenFailed(Osrec* run);
    // Sets OscScale; a scale that is zero, infinite or not a number keeps the previous one.
    static void SetScale(double scale);

    Osrec* CaptureThread() const { return capture_.get(); }
    Tgrafrec* DrawThread() const { return draw_.get(); }

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void connectItem(QAction* a, std::function<void()> handler);
    void checkRadio(QAction* a);
    void mirrorMenu();
    void setGlyph(bool running);
    // Waits (bounded, serving the threads' calls) for the threads of the last run to end and
    // lets go of those that have.
    void joinRun();
    // Asks both threads of the run to end, wakes the drawing thread and waits as joinRun does.
    // False when they did not end within the bound.
    bool endRun();
    bool runThreadsEnded() const;
    void releaseEndedThreads();
    // Lets go of the threads of a run that ended on its own, once they have (polled briefly).
    void reapEndedRun(int triesLeft);
    int checkedInputRow() const;
    void selectInput(QAction* item);
    void writeRecordVolume(int value);
    void setBorder(bool none);

    std::vector<std::vector<QAction*>> radioGroups_;
    kv::ThreadPtr<Osrec> capture_;
    kv::ThreadPtr<Tgrafrec> draw_;
    std::shared_ptr<OscRunLink> link_;
    bool settingsLoaded_ = false; // Fosc.Tag: 1 once the settings have been loaded
    QRect designGeometry_[4];
    int designPoscWidth_ = 185;
};

extern TFosc* Fosc;
