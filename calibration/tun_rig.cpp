#include "calibration/tun_rig.h"

#include "app/buffer_rule.h"
#include "app/state.h"
#include "platform/audio/wave_session.h"
#include "platform/thread/wait.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"

#include <QCoreApplication>
#include <QFont>
#include <QMetaObject>
#include <QPainter>

#include <algorithm>
#include <cstddef>

std::atomic<int> TunDrawIndex{-1};
std::atomic<int> TunGenBufLen{0};
std::atomic<int> TunOscBufLen{0};
std::atomic<int> TunGenBits{16};
std::atomic<int> TunOscBits{16};
std::atomic<double> TunAmplitude{32767.0};
std::atomic<int> TunGenCorrection{0};
std::atomic<const std::uint8_t*> TunCursor{nullptr};
std::atomic<const std::uint8_t*> TunFrameStart{nullptr};
std::atomic<std::int64_t> TunFrameRecordedNs{0};
std::atomic<std::int64_t> TunToneLatencyNs{0};
int TunMeasuredAmp = 1;
int TunSteadyAmp = 1;
QString AgcArrows;
QString TunLevelText;

namespace {

kv::WaveFormat TunFormat(int bits)
{
    kv::WaveFormat f;
    f.channels = TunChannels;
    f.rate = static_cast<uint32_t>(TunRate);
    f.bits = static_cast<uint16_t>(bits);
    return f;
}

// Runs a call when the scope ends, however it ends.
template <class F>
class OnExit {
public:
    explicit OnExit(F f) : f_(std::move(f)) {}
    ~OnExit() { f_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    F f_;
};

// The failed-open path of both audio threads: the message on the main thread, counted while it
// is open, then the window's own clean-up, queued so that it may join this thread. The clean-up
// is queued also when the message itself throws.
void ReportOpenFailure(const std::function<void()>& onFailed, TunOpenReports* reports,
                       const std::function<void(const std::function<void()>&)>& synchronize)
{
    OnExit queue([&onFailed] {
        if (onFailed && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), onFailed, Qt::QueuedConnection);
    });
    synchronize([reports] {
        if (reports) {
            ++reports->showing;
            ++reports->shown;
        }
        OnExit closed([reports] {
            if (reports)
                --reports->showing;
        });
        kv::dialogs().message(TunOpenErrorText, kv::MessageKind::Error);
    });
}

// Main thread: when the frame drawn last began, from when a frame shows the last change of the
// tone and of a control, and the frames drawn.
std::int64_t MeasuredFromNs = 0;
std::int64_t ToneFreshFromNs = 0;
std::int64_t ControlFreshFromNs = 0;
std::int64_t FramesDrawn = 0;

// Steady-clock ns that `samples` take on the card (its sample clock runs at the time scale).
std::int64_t SamplesNs(std::int64_t samples)
{
    return std::int64_t(double(samples) * 1e9 / (TunRate * kv::timeScale()));
}

// Bytes of a rig buffer of `samples` samples (the start leaves at least 512 there).
std::size_t BufferBytes(int samples, int bits)
{
    return static_cast<std::size_t>(std::max(samples, 1)) * static_cast<std::size_t>(bits / 8);
}

} // namespace

void TunNoteLevelChange(bool tone)
{
    const std::int64_t now = kv::WaveClockNs();
    if (tone)
        ToneFreshFromNs = std::max(ToneFreshFromNs, now + TunToneLatencyNs.load());
    else
        ControlFreshFromNs = std::max(ControlFreshFromNs, now);
}

bool TunMeasuredAfterChange(int controlLagMs)
{
    const std::int64_t lagNs = std::int64_t(double(std::max(controlLagMs, 0)) * 1e6 / kv::timeScale());
    return MeasuredFromNs > 0 && MeasuredFromNs >= ToneFreshFromNs && MeasuredFromNs >= ControlFreshFromNs - lagNs;
}

std::int64_t TunFramesDrawn() { return FramesDrawn; }

// --- tone ---------------------------------------------------------------------------------

void Ttun::Execute()
{
    // Declared first: the flag clears after the device is closed, on every way out.
    kv::RunningFlag running(TunGenRunning);
    const int bits = TunGenBits.load();
    const int n = std::max(TunGenBufLen.load(), 1); // samples per buffer
    kv::WaveOutSession out;
    if (!out.Open(TunFormat(bits), TunGenBufferCount, BufferBytes(n, bits), bits == 8 ? 128 : 0)) {
        ReportOpenFailure(OnOpenFailed, Reports.get(), [this](const std::function<void()>& fn) { Synchronize(fn); });
        return;
    }
    TunGenBufLen = static_cast<int>(out.Bytes());
    // A new amplitude waits behind every buffer already written.
    TunToneLatencyNs = SamplesNs(std::int64_t(TunGenBufferCount) * n);

    TunTone tone;
    int b = 0;
    while (!Terminated()) {
        // The device returns buffers in order and signals each; a buffer is refilled as soon as
        // it is back, and only then. The wait is for the buffer, not for a signal: when both
        // came back before this thread ran (a busy machine), their returns read as one signal,
        // and a wait after each write would from then on keep a single buffer queued, with
        // silence at every boundary.
        while (out.Header(b).IsQueued() && !Terminated())
            out.Wait();
        if (Terminated())
            break;
        tone.Fill(out.Data(b), static_cast<size_t>(n), bits,
                  [] { return TunAmplitude.load(std::memory_order_relaxed) + TunGenCorrection.load(std::memory_order_relaxed); });
        out.Write(b);
        b = 1 - b;
    }
    // The session resets the device, unprepares the buffers and closes it.
}

// --- capture ------------------------------------------------------------------------------

void Ttunosc::Execute()
{
    kv::RunningFlag running(TunOscRunning);
    TunDrawIndex = -1;
    const int bits = TunOscBits.load();
    const int n = std::max(TunOscBufLen.load(), 1);
    kv::WaveInSession in;
    if (!in.Open(TunFormat(bits), TunOscBufferCount, BufferBytes(n, bits), bits == 8 ? 128 : 0)) {
        ReportOpenFailure(OnOpenFailed, Reports.get(), [this](const std::function<void()>& fn) { Synchronize(fn); });
        return;
    }
    TunOscBufLen = static_cast<int>(in.Bytes());

    // Order of adding, to find the buffer the device returned last.
    std::uint64_t added[TunOscBufferCount] = {};
    std::uint64_t addCount = 0;
    bool traceWoken = false;

    // Before the session lets go of the buffers: the trace thread is done with its buffer and
    // nothing points into them any more.
    OnExit release([&] {
        if (Trace && traceWoken) {
            Trace->Resume(); // it sees its own terminate request and ends
            while (TunDrawIndex.load() != -1 && !Trace->Finished())
                kv::sleepMs(20);
        }
        TunDrawIndex = -1; // a trace thread that ended early cannot hand the buffer back
        in.Reset();
        TunCursor = nullptr;
        TunFrameStart = nullptr;
        TunFrameRecordedNs = 0;
    });

    in.AddBuffer(0);
    added[0] = ++addCount;
    in.Start();
    int r = 1;
    int e = 0;
    while (!Terminated()) {
        if (r >= 4 && TunDrawIndex.load() == -1 && Trace) {
            int best = -1;
            for (int i = 0; i < TunOscBufferCount; ++i) {
                const kv::WaveHeader& h = in.Header(i);
                if (added[i] && h.IsDone() && !h.IsQueued() && (best < 0 || added[i] > added[best]))
                    best = i;
            }
            if (best >= 0) {
                const kv::WaveHeader& h = in.Header(best);
                const std::int64_t end = h.recordedEndNs.load();
                TunFrameRecordedNs = end > 0 ? end - SamplesNs(h.bytesRecorded.load() / std::max(bits / 8, 1)) : 0;
                TunCursor = in.Data(best);
                TunFrameStart = in.Data(best);
                TunDrawIndex = best;
                traceWoken = true;
                Trace->Resume();
            }
        }
        const int drawing = TunDrawIndex.load();
        e = (e + 1) % TunOscBufferCount;
        if (e == drawing)
            e = (e + 1) % TunOscBufferCount;
        // A buffer still with the device is left there (it comes back on its own).
        if (!in.Header(e).IsQueued()) {
            in.AddBuffer(e);
            added[e] = ++addCount;
        }
        in.Wait();
        ++r;
    }
}

// --- trace --------------------------------------------------------------------------------

void Ttungraf::Execute()
{
    OnExit release([] { TunDrawIndex = -1; }); // also when a synchronised call throws
    QSize size(256, 107);
    Synchronize([&] {
        if (target_.size)
            size = target_.size();
    });
    TraceBitmap = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    TraceBitmap.fill(Qt::white);
    HalfHeight = TraceBitmap.height() / 2;
    TextOffset = 8; // the bitmap font's default size before any size is applied
    while (!Terminated()) {
        if (TunDrawIndex.load() >= 0) {
            Synchronize([this] {
                if (TunOscBits.load() == 16)
                    DrawTrace16();
                else
                    DrawTrace8();
            });
            TunDrawIndex = -1;
        }
        Suspend();
    }
}

void Ttungraf::DrawTrace16()
{
    const std::uint8_t* p = TunCursor.load();
    if (!p)
        return;
    const TunFrame f = TunFrame16(reinterpret_cast<const std::int16_t*>(p), TunOscBufLen.load() / 2,
                                  TraceBitmap.height(), TraceBitmap.width());
    DrawFrame(f);
}

void Ttungraf::DrawTrace8()
{
    const std::uint8_t* p = TunCursor.load();
    if (!p)
        return;
    DrawFrame(TunFrame8(p, TunOscBufLen.load(), TraceBitmap.height(), TraceBitmap.width()));
}

void Ttungraf::DrawFrame(const TunFrame& f)
{
    TunMeasuredAmp = f.measuredAmp;
    TunSteadyAmp = f.steadyAmp;
    MeasuredFromNs = TunFrameRecordedNs.load();
    ++FramesDrawn;
    ZeroY = f.zeroY;
    TraceBitmap.fill(Qt::white);
    {
        QPainter painter(&TraceBitmap);
        painter.setPen(QPen(Qt::black, 1));
        for (size_t x = 1; x < f.ys.size(); ++x)
            painter.drawLine(int(x) - 1, f.ys[x - 1], int(x), f.ys[x]);
        QFont font = painter.font();
        font.setPointSize(target_.fontSize ? std::max(1, target_.fontSize()) : 8);
        painter.setFont(font);
        const bool agc = target_.agcOn && target_.agcOn();
        const int w = TraceBitmap.width();
        const int lineH = painter.fontMetrics().height();
        painter.drawText(QRect(0, HalfHeight + TextOffset, w, lineH), Qt::AlignLeft | Qt::AlignTop,
                         TunAmpText(agc, AgcArrows, TunMeasuredAmp));
        painter.drawText(QRect(0, HalfHeight - TextOffset, w, lineH), Qt::AlignLeft | Qt::AlignTop,
                         TunLevelText);
    }
    if (target_.present)
        target_.present(TraceBitmap);
}

// --- start and stop -----------------------------------------------------------------------

void TunRig::Start(const TunRigSettings& s)
{
    // The threads of the previous run have ended (the button refuses a start before); the
    // capture thread points at its trace thread, so it goes first.
    CaptureThread.reset();
    TraceThread.reset();
    ToneThread.reset();

    TunGenBufLen = kv::BufferSamples(s.bufTunGen);
    TunOscBufLen = kv::BufferSamples(s.bufTunOsc);
    TunGenBits = s.gen16 ? 16 : 8;
    TunOscBits = s.osc16 ? 16 : 8;

    // A failure report that arrives after a later start belongs to an ended run: dropped.
    const int run = ++*generation_;
    auto failed = [cb = OnOpenFailed, gen = generation_, run] {
        if (cb && *gen == run)
            cb();
    };
    ToneThread.reset(new Ttun);
    ToneThread->OnOpenFailed = failed;
    ToneThread->Reports = reports_;
    ToneThread->Resume();
    // The trace thread is made before the capture thread resumes, so the capture thread knows
    // it from its first cycle; it is woken only by the first hand-off.
    TraceThread.reset(new Ttungraf(Target));
    CaptureThread.reset(new Ttunosc);
    CaptureThread->Trace = TraceThread.get();
    CaptureThread->OnOpenFailed = failed;
    CaptureThread->Reports = reports_;
    CaptureThread->Resume();
}

TunRig::~TunRig()
{
    Stop();
    CaptureThread.reset();
    TraceThread.reset();
    ToneThread.reset();
}

void TunRig::Stop()
{
    if (ToneThread)
        ToneThread->Terminate();
    if (CaptureThread)
        CaptureThread->Terminate();
    if (TraceThread)
        TraceThread->Terminate();
}

bool TunRig::Idle()
{
    return !TunGenRunning.load() && TunDrawIndex.load() == -1 && !TunOscRunning.load();
}

bool TunRig::WaitEnded()
{
    auto ended = [this] {
        auto done = [](kv::Thread* t) { return !t || t->Finished(); };
        return Idle() && done(ToneThread.get()) && done(CaptureThread.get()) && done(TraceThread.get());
    };
    // A failure box of the run still open holds its thread until the box returns, and the box
    // returns only after this wait: waiting under it can only time out.
    if (ReportShowing())
        return ended();
    for (;;) {
        const int shown = reports_->shown;
        const bool changed = kv::waitForSoundThreads([&] { return ended() || reports_->shown != shown; });
        if (ended())
            break;
        if (!changed)
            return false;
        // A failure box came up inside the wait and held its thread while it was open: that
        // time does not count.
    }
    CaptureThread.reset();
    TraceThread.reset();
    ToneThread.reset();
    return true;
}
