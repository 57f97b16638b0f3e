#include "calibration/tun_rig.h"

#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/thread/event.h"
#include "platform/thread/wait.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"

#include <QCoreApplication>
#include <QFont>
#include <QMetaObject>
#include <QPainter>

#include <vector>

std::atomic<int> TunDrawIndex{-1};
std::atomic<int> TunGenBufLen{0};
std::atomic<int> TunOscBufLen{0};
std::atomic<int> TunGenBits{16};
std::atomic<int> TunOscBits{16};
std::atomic<double> TunAmplitude{32767.0};
std::atomic<int> TunGenCorrection{0};
std::atomic<const std::uint8_t*> TunCursor{nullptr};
std::atomic<const std::uint8_t*> TunFrameStart{nullptr};
int TunMeasuredAmp = 1;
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

// The failed-open path of both audio threads: the message on the main thread, then the
// window's own clean-up, queued so that it may join this thread.
void ReportOpenFailure(const std::function<void()>& onFailed,
                       const std::function<void(const std::function<void()>&)>& synchronize)
{
    synchronize([] { kv::dialogs().message(TunOpenErrorText, kv::MessageKind::Error); });
    if (onFailed)
        QMetaObject::invokeMethod(QCoreApplication::instance(), onFailed, Qt::QueuedConnection);
}

struct Buffers {
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<kv::WaveHeader> headers;
    Buffers(int count, int bytes) : data(count, std::vector<std::uint8_t>(bytes)), headers(count)
    {
        for (int i = 0; i < count; ++i) {
            headers[i].data = data[i].data();
            headers[i].length = static_cast<uint32_t>(bytes);
        }
    }
};

} // namespace

// --- tone ---------------------------------------------------------------------------------

void Ttun::Execute()
{
    TunGenRunning = true;
    const int bits = TunGenBits.load();
    auto event = std::make_shared<kv::Event>();
    std::unique_ptr<kv::WaveOut> out = kv::audio::CreateWaveOut();
    if (!out || !out->Open(TunFormat(bits), event)) {
        ReportOpenFailure(OnOpenFailed, [this](const std::function<void()>& fn) { Synchronize(fn); });
        TunGenRunning = false;
        return;
    }
    const int bytesPerSample = bits / 8;
    TunGenBufLen = TunGenBufLen.load() * bytesPerSample;
    const int n = TunGenBufLen.load() / bytesPerSample;
    Buffers bufs(TunGenBufferCount, TunGenBufLen.load());
    for (auto& h : bufs.headers)
        out->Prepare(h);

    TunTone tone;
    int b = 0;
    while (!Terminated()) {
        // The device returns buffers in order and signals each; a buffer is refilled only
        // when it is back (several returns may read as one signal).
        while (bufs.headers[b].IsQueued() && !Terminated())
            event->Wait();
        if (Terminated())
            break;
        tone.Fill(bufs.data[b].data(), static_cast<size_t>(n), bits,
                  [] { return TunAmplitude.load(std::memory_order_relaxed) + TunGenCorrection.load(std::memory_order_relaxed); });
        out->Write(bufs.headers[b]);
        event->Wait();
        b = 1 - b;
    }
    out->Reset();
    for (auto& h : bufs.headers)
        out->Unprepare(h);
    out->Close();
    TunGenRunning = false;
}

// --- capture ------------------------------------------------------------------------------

void Ttunosc::Execute()
{
    TunOscRunning = true;
    TunDrawIndex = -1;
    const int bits = TunOscBits.load();
    auto event = std::make_shared<kv::Event>();
    std::unique_ptr<kv::WaveIn> in = kv::audio::CreateWaveIn();
    if (!in || !in->Open(TunFormat(bits), event)) {
        ReportOpenFailure(OnOpenFailed, [this](const std::function<void()>& fn) { Synchronize(fn); });
        TunOscRunning = false;
        return;
    }
    TunOscBufLen = TunOscBufLen.load() * (bits / 8);
    Buffers bufs(TunOscBufferCount, TunOscBufLen.load());
    for (auto& h : bufs.headers)
        in->Prepare(h);

    // Order of adding, to find the buffer the device returned last.
    std::uint64_t added[TunOscBufferCount] = {};
    std::uint64_t addCount = 0;
    bool traceWoken = false;

    in->AddBuffer(bufs.headers[0]);
    added[0] = ++addCount;
    in->Start();
    int r = 1;
    int e = 0;
    while (!Terminated()) {
        if (r >= 4 && TunDrawIndex.load() == -1 && Trace) {
            int best = -1;
            for (int i = 0; i < TunOscBufferCount; ++i) {
                const kv::WaveHeader& h = bufs.headers[i];
                if (added[i] && h.IsDone() && !h.IsQueued() && (best < 0 || added[i] > added[best]))
                    best = i;
            }
            if (best >= 0) {
                TunCursor = bufs.data[best].data();
                TunFrameStart = bufs.data[best].data();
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
        if (!bufs.headers[e].IsQueued()) {
            in->AddBuffer(bufs.headers[e]);
            added[e] = ++addCount;
        }
        event->Wait();
        ++r;
    }
    if (Trace && traceWoken) {
        Trace->Resume(); // it sees its own terminate request and ends
        while (TunDrawIndex.load() != -1 && !Trace->Finished())
            kv::sleepMs(20);
    }
    TunDrawIndex = -1; // a trace thread that ended early cannot hand the buffer back
    in->Reset();
    TunCursor = nullptr;
    TunFrameStart = nullptr;
    for (auto& h : bufs.headers)
        in->Unprepare(h);
    in->Close();
    TunOscRunning = false;
}

// --- trace --------------------------------------------------------------------------------

void Ttungraf::Execute()
{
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
    TunDrawIndex = -1;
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

    TunGenBufLen = TunBufferSamples(s.bufTunGen);
    TunOscBufLen = TunBufferSamples(s.bufTunOsc);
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
    ToneThread->Resume();
    // The trace thread is made before the capture thread resumes, so the capture thread knows
    // it from its first cycle; it is woken only by the first hand-off.
    TraceThread.reset(new Ttungraf(Target));
    CaptureThread.reset(new Ttunosc);
    CaptureThread->Trace = TraceThread.get();
    CaptureThread->OnOpenFailed = failed;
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

bool TunRig::WaitEnded(int timeoutMs)
{
    auto ended = [this] {
        auto done = [](kv::Thread* t) { return !t || t->Finished(); };
        return Idle() && done(ToneThread.get()) && done(CaptureThread.get()) && done(TraceThread.get());
    };
    if (!kv::waitWhileProcessingEvents(ended, timeoutMs))
        return false;
    CaptureThread.reset();
    TraceThread.reset();
    ToneThread.reset();
    return true;
}
