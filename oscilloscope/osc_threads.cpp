#include "oscilloscope/osc_threads.h"

#include "app/state.h"
#include "oscilloscope/capture_ring.h"
#include "oscilloscope/osc_shared.h"
#include "oscilloscope/osc_window.h"
#include "platform/audio/audio_system.h"
#include "platform/time/time_scale.h"

#include <QMetaObject>
#include <QPointer>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace {

// Puts a call on the main thread's queue without waiting for it.
template <class Fn>
void postToMain(TFosc* window, Fn fn)
{
    QPointer<TFosc> w(window);
    QMetaObject::invokeMethod(
        window, [w, fn] { if (w) fn(w.data()); }, Qt::QueuedConnection);
}

} // namespace

// --- capture -----------------------------------------------------------------------------------

Osrec::Osrec(TFosc* window, std::shared_ptr<OscRunLink> link)
    : window_(window), link_(std::move(link))
{
}

void Osrec::Execute()
{
    OscCapturing = true;
    OscBufferInUse = -1;
    const int bits = OscBits.load() == 8 ? 8 : 16;
    kv::WaveFormat format;
    format.channels = OscChannels;
    format.rate = OscRate;
    format.bits = static_cast<uint16_t>(bits);
    auto event = std::make_shared<kv::Event>();
    std::unique_ptr<kv::WaveIn> device = kv::audio::CreateWaveIn();
    if (!device || !device->Open(format, event)) {
        // The window goes back to its stopped state on the main thread; nothing waits for it here.
        Tgrafrec* runDraw = window_->DrawThread();
        postToMain(window_, [runDraw](TFosc* w) { w->CaptureOpenFailed(runDraw); });
        OscCapturing = false;
        return;
    }
    Synchronize([this] {
        window_->TimmV->setInterval(500);
        window_->TimmV->setEnabled(true);
    });

    const int bytes = OscBufferSize.load() * (bits / 8);
    OscBufferSize = bytes;
    std::array<std::vector<std::uint8_t>, osc::RingBuffers> buffers;
    std::array<kv::WaveHeader, osc::RingBuffers> headers;
    for (int i = 0; i < osc::RingBuffers; ++i) {
        buffers[i].assign(static_cast<size_t>(bytes), bits == 8 ? 128 : 0);
        headers[i].data = buffers[i].data();
        headers[i].length = static_cast<uint32_t>(bytes);
        device->Prepare(headers[i]);
    }
    // addedAt: the order of adding; handed: given to the drawing thread since its last adding.
    osc::RingState ring;
    std::array<bool, osc::RingBuffers> handed{};
    std::uint64_t sequence = 0;
    auto add = [&](int i) {
        ring.addedAt[i] = ++sequence;
        handed[i] = false;
        device->AddBuffer(headers[i]);
    };

    add(0);
    device->Start();
    int r = 1, e = 0;
    while (!Terminated()) {
        if (r >= 4 && OscBufferInUse.load() == -1) {
            for (int i = 0; i < osc::RingBuffers; ++i)
                ring.returned[i] = !handed[i] && headers[i].IsDone() && !headers[i].IsQueued();
            const int h = osc::ChooseHandOff(ring);
            if (h >= 0) {
                handed[h] = true;
                const osc::Peaks p = osc::MeasurePeaks(buffers[h].data(), bytes, bits);
                OscPeakMax = p.max;
                OscPeakMin = p.min;
                OscAmplitude = p.amplitude;
                OscFrameStart = buffers[h].data();
                OscBufferInUse = h; // after the data it names
                if (OscWindowVisible) {
                    if (!OscMenu.minCpu)
                        link_->wake.Set();
                    else
                        postToMain(window_, [](TFosc* w) { w->Timmin->setEnabled(true); });
                } else {
                    // Hidden: nothing is drawn, but the read-out goes on.
                    OscBufferInUse = -1;
                }
            }
        }
        e = osc::NextRingBuffer(e, OscBufferInUse.load());
        // Never again to the device while it still holds it (cannot happen with at most three
        // queued, but a slow device must not break the ring).
        if (!headers[e].IsQueued())
            add(e);
        event->Wait();
        ++r;
    }

    device->Reset();
    link_->wake.Set(); // a waiting drawing thread sees its terminate request
    while (OscBufferInUse.load() != -1 && !link_->drawEnded.load())
        kv::sleepMs(20);
    OscBufferInUse = -1;
    OscFrameStart = nullptr;
    for (int i = 0; i < osc::RingBuffers; ++i)
        device->Unprepare(headers[i]);
    device->Close();
    device.reset();
    link_->wake.Set();
    Synchronize([this] {
        window_->TimmV->setEnabled(false);
        window_->TimmV->setInterval(500);
    });
    OscCapturing = false;
}

// --- drawing -----------------------------------------------------------------------------------

Tgrafrec::Tgrafrec(TFosc* window, std::shared_ptr<OscRunLink> link)
    : window_(window), link_(std::move(link))
{
}

void Tgrafrec::Execute()
{
    // The drawing yields to everything else: the lowest priority, idle in min-CPU mode
    // (on Linux the thread's nice value; an unprivileged thread may always lower itself).
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), OscMenu.minCpu ? 19 : 10);
    State = {};
    WakeCount = 3;
    // Started with the run; the first wake-up is the first hand-off (or the stop).
    link_->wake.Wait();
    while (!Terminated()) {
        if (OscBufferInUse.load() >= 0) {
            if (WakeCount == 3) {
                osc::TraceSettings s;
                s.bits = OscBits.load() == 8 ? 8 : 16;
                s.scale = OscScale.load();
                s.sweepStep = OscSweepStep.load();
                const osc::TraceBuffer b{OscFrameStart.load(), OscBufferSize.load(), 0, 0};
                if ((OscMenu.autoZero || OscMenu.stabilise) && b.data)
                    osc::MeasureZeroAndSlope(b, s, State);
                if (!OscMenu.autoZero)
                    State.zeroLevel = s.bits == 8 ? 128 : 0;
                WakeCount = 0;
            }
            Synchronize([this] { window_->DrawTraceFrame(*this); });
            OscBufferInUse = -1; // released only after the frame is drawn
        }
        link_->wake.Wait();
        ++WakeCount;
    }
    Synchronize([this] {
        TraceBitmap = QImage();
        window_->PBgrafPaint(); // the screen returns to the bare grid
    });
    OscBufferInUse = -1;
    link_->drawEnded = true;
}
