#pragma once
// The calibration rig: the tone thread (Ttun, waveform output device 0, two buffers), the
// capture thread (Ttunosc, waveform input device 0, five buffers) and the trace thread
// (Ttungraf, draws the returned signal through the main thread). TunRig starts and stops one
// run of the three; every start makes new thread objects.
//
// Hand-off: the capture thread hands one returned buffer at a time to the trace thread through
// TunDrawIndex (-1 = none) and wakes it; only the capture thread changes it from -1, only the
// trace thread sets it back. A buffer being drawn is never added to the device again.
#include "calibration/tun_signal.h"
#include "platform/thread/thread.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// --- values shared by the window and the rig threads (single words, no locks) --------------
// Buffer being drawn, 0..4, or -1. Capture thread: -1 -> index; trace thread: index -> -1.
extern std::atomic<int> TunDrawIndex;
// Buffer lengths: set in samples by the start; each audio thread turns its own into bytes.
extern std::atomic<int> TunGenBufLen;
extern std::atomic<int> TunOscBufLen;
// Bits per sample of the tone and of the capture (16 or 8), set by the start.
extern std::atomic<int> TunGenBits;
extern std::atomic<int> TunOscBits;
// DigitalAmplitude of the tone; written by the window's sliders and the level controllers,
// read by the tone thread once per sample.
extern std::atomic<double> TunAmplitude;
// Generator correction (the correction page), added to TunAmplitude for every sample.
extern std::atomic<int> TunGenCorrection;
// Start of the handed buffer; set by the capture thread before it wakes the trace thread.
extern std::atomic<const std::uint8_t*> TunCursor;
extern std::atomic<const std::uint8_t*> TunFrameStart;
// Steady-clock ns of the handed buffer's first sample (0: unknown); set with TunCursor.
extern std::atomic<std::int64_t> TunFrameRecordedNs;
// How long a new amplitude takes to reach the card (the tone's queued buffers), in steady-clock
// ns; set by the tone thread once its device is open.
extern std::atomic<std::int64_t> TunToneLatencyNs;
// Main thread only: the amplitude of the last frame drawn (at least 1), and the two texts the
// procedure has drawn on the trace.
extern int TunMeasuredAmp;
// Main thread only: the steady amplitude of the last frame drawn (TunFrame::steadyAmp).
extern int TunSteadyAmp;
extern QString AgcArrows;
extern QString TunLevelText;

// Main thread: a reading is worth taking only from a frame recorded after the card and the
// tone show the last change. TunNoteLevelChange marks a change of a control (tone = false) or
// of the tone's amplitude; TunMeasuredAfterChange says whether the last frame drawn began
// after the last marked change of the tone had reached the input and after the last change of a
// control less controlLagMs (logical ms, before the time scale).
void TunNoteLevelChange(bool tone);
bool TunMeasuredAfterChange(int controlLagMs = 0);
// Main thread: frames drawn so far; tells the readings of two frames apart.
std::int64_t TunFramesDrawn();

inline constexpr int TunGenBufferCount = 2;
inline constexpr int TunOscBufferCount = 5;

// Where the trace thread draws. Every member is called on the main thread.
struct TunTraceTarget {
    std::function<QSize()> size;                   // PBosc's size when the trace thread starts
    std::function<bool()> agcOn;                   // CBary checked
    std::function<int()> fontSize;                 // TFtun.TraceFontSize
    std::function<void(const QImage&)> present;    // copy the frame onto PBosc
};

// The device-failure boxes of a rig (main thread only): how many are open now, and how many
// were shown so far. A thread whose box is open is held until it closes.
struct TunOpenReports {
    int showing = 0;
    int shown = 0;
};

class Ttungraf : public kv::Thread {
public:
    explicit Ttungraf(TunTraceTarget target) : target_(std::move(target)) {}

    // Owned by the trace thread; drawn into on the main thread during a Synchronize.
    QImage TraceBitmap;
    int HalfHeight = 0;
    int ZeroY = 0;
    int TextOffset = 0;

    // One frame from the handed buffer (main thread).
    void DrawTrace16();
    void DrawTrace8();

protected:
    void Execute() override;

private:
    void DrawFrame(const TunFrame& f);
    TunTraceTarget target_;
};

// The tone and the capture thread hold their running flag (TunGenRunning, TunOscRunning) from
// their first step to their last, however they end (a throw from a synchronised call included).
class Ttun : public kv::Thread {
public:
    // Queued to the main thread after a failed device open (the message is shown first).
    std::function<void()> OnOpenFailed;
    std::shared_ptr<TunOpenReports> Reports; // the rig's, counted on the main thread

protected:
    void Execute() override;
};

class Ttunosc : public kv::Thread {
public:
    // The trace thread of the same run (not owned); woken at each hand-off and at the end.
    Ttungraf* Trace = nullptr;
    std::function<void()> OnOpenFailed;
    std::shared_ptr<TunOpenReports> Reports;

protected:
    void Execute() override;
};

struct TunRigSettings {
    int bufTunGen = 3;   // BufTunGen
    int bufTunOsc = 2;   // BufTunOsc
    bool gen16 = true;   // RBgen16
    bool osc16 = true;   // RBosc16
};

// One run of the rig (main thread).
class TunRig {
public:
    TunTraceTarget Target;
    // Called on the main thread (queued) when a device of the run could not be opened; may be
    // called once per failing thread.
    std::function<void()> OnOpenFailed;

    kv::ThreadPtr<Ttun> ToneThread;
    kv::ThreadPtr<Ttunosc> CaptureThread;
    kv::ThreadPtr<Ttungraf> TraceThread;

    TunRig() = default;
    TunRig(const TunRig&) = delete;
    TunRig& operator=(const TunRig&) = delete;
    // Ends a run still going and joins its threads, the capture thread before the trace
    // thread it points at.
    ~TunRig();

    // Buffer lengths and bits, then new threads: tone and capture resumed, trace suspended.
    // The threads of an earlier run are joined first.
    void Start(const TunRigSettings& s);
    // Terminate requests to the tone, capture and trace threads; waits for none.
    void Stop();
    // Processes events until both running flags are clear and no buffer is being drawn, at
    // most kv::SoundThreadsWaitMs, then joins the ended threads. False on time-out. The time a
    // failure box of the run stands open inside the wait does not count; under an open box it
    // does not wait at all (the box holds its thread) and tells whether the run ended.
    bool WaitEnded();
    // A device-failure box of this rig is open (the caller runs inside its event loop).
    bool ReportShowing() const { return reports_->showing > 0; }
    // Nothing of a run is alive.
    static bool Idle();

private:
    // Number of the current run (main thread; shared with the queued failure reports).
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
    std::shared_ptr<TunOpenReports> reports_ = std::make_shared<TunOpenReports>();
};

// The message of a failed device open.
inline const QString TunOpenErrorText = QStringLiteral("Ошибка открытия звуковой карты");
