#include "oscilloscope/osc_threads.h"

#include "app/state.h"
#include "oscilloscope/capture_ring.h"
#include "oscilloscope/osc_shared.h"
#include "oscilloscope/osc_window.h"
#include "platform/audio/wave_session.h"
#include "platform/time/time_scale.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// The end of a capture run, on every way out of it: the device gives its buffers back, the
// drawing thread lets go of the one it draws (or ends) before they are freed, and learns that
// no more will come.
class CaptureEnd {
public:
    CaptureEnd(kv::WaveInSession& session, OscRunLink& link) : session_(session), link_(link) {}
    CaptureEnd(const CaptureEnd&) = delete;
    CaptureEnd& operator=(const CaptureEnd&) = delete;
    ~CaptureEnd()
    {
        session_.Reset();
        link_.captureEnded = true;
        link_.wake.Set(); // a waiting drawing thread sees its terminate request
        while (OscBufferInUse.load() != -1 && !link_.drawEnded.load())
            kv::sleepMs(20);
        OscBufferInUse = -1;
        OscFrameStart = nullptr;
        session_.Close();
        link_.wake.Set();
    }

private:
    kv::WaveInSession& session_;
    OscRunLink& link_;
};

// The drawing thread's end, however it comes: the hand-off is free and the capture thread
// stops waiting for it.
class DrawEnd {
public:
    explicit DrawEnd(OscRunLink& link) : link_(link) {}
    DrawEnd(const DrawEnd&) = delete;
    DrawEnd& operator=(const DrawEnd&) = delete;
    ~DrawEnd()
    {
        OscBufferInUse = -1;
        link_.drawEnded = true;
    }

private:
    OscRunLink& link_;
};

} // namespace

// --- capture -----------------------------------------------------------------------------------

Osrec::Osrec(TFosc* window, std::shared_ptr<OscRunLink> link)
    : window_(window), link_(std::move(link))
{
}

void Osrec::Execute()
{
    const kv::RunningFlag capturing(OscCapturing);
    if (!record())
        return;
    Synchronize([this] {
        window_->TimmV->setEnabled(false);
        window_->TimmV->setInterval(500);
    });
}

bool Osrec::record()
{
    OscBufferInUse = -1;
    const int bits = OscBits.load() == 8 ? 8 : 16;
    kv::WaveFormat format;
    format.channels = OscChannels;
    format.rate = OscRate;
    format.bits = static_cast<uint16_t>(bits);
    const int bytes = std::max(1, OscBufferSize.load()) * (bits / 8);

    kv::WaveInSession session;
    const CaptureEnd end(session, *link_);
    if (!session.Open(format, osc::RingBuffers, static_cast<std::size_t>(bytes), bits == 8 ? 128 : 0)) {
        // The window goes back to its stopped state; the drawing thread ends with this run.
        Synchronize([this] { window_->CaptureOpenFailed(this); });
        return false;
    }
    OscBufferSize = bytes; // bytes from now on
    Synchronize([this] {
        window_->TimmV->setInterval(500);
        window_->TimmV->setEnabled(true);
    });

    // addedAt: the order of adding; handed: given to the drawing thread since its last adding.
    osc::RingState ring;
    std::array<bool, osc::RingBuffers> handed{};
    std::uint64_t sequence = 0;
    auto add = [&](int i) {
        ring.addedAt[i] = ++sequence;
        handed[i] = false;
        session.AddBuffer(i);
    };

    add(0);
    session.Start();
    int r = 1, e = 0;
    while (!Terminated()) {
        if (r >= 4 && OscBufferInUse.load() == -1) {
            for (int i = 0; i < osc::RingBuffers; ++i) {
                const kv::WaveHeader& h = session.Header(i);
                ring.returned[i] = !handed[i] && h.IsDone() && !h.IsQueued();
            }
            const int h = osc::ChooseHandOff(ring);
            if (h >= 0) {
                handed[h] = true;
                const osc::Peaks p = osc::MeasurePeaks(session.Data(h), bytes, bits);
                OscPeakMax = p.max;
                OscPeakMin = p.min;
                OscAmplitude = p.amplitude;
                OscFrameStart = session.Data(h);
                OscBufferInUse = h; // after the data it names
                if (OscWindowVisible && !link_->drawEnded) {
                    if (!OscMenu.minCpu)
                        link_->wake.Set();
                    else
                        Synchronize([this] {
                            if (!Terminated())
                                window_->Timmin->setEnabled(true);
                        });
                } else {
                    // Hidden (or nobody left to draw): nothing is drawn, but the read-out goes on.
                    OscBufferInUse = -1;
                }
            }
        }
        e = osc::NextRingBuffer(e, OscBufferInUse.load());
        // Never again to the device while it still holds it (cannot happen with at most three
        // queued, but a slow device must not break the ring).
        if (!session.Header(e).IsQueued())
            add(e);
        session.Wait();
        ++r;
    }
    return true;
}

// --- drawing -----------------------------------------------------------------------------------

Tgrafrec::Tgrafrec(TFosc* window, std::shared_ptr<OscRunLink> link)
    : window_(window), link_(std::move(link))
{
}

void Tgrafrec::Execute()
{
    const DrawEnd end(*link_);
    State = {};
    WakeCount = 3;
    // Started with the run; the first wake-up is the first hand-off (or the stop).
    link_->wake.Wait();
    while (!Terminated() && !link_->captureEnded) {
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
}
