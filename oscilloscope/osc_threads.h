#pragma once
// The oscilloscope's two worker threads of one run.
//
// Osrec records waveform input device 0 into a ring of five buffers and hands one returned
// buffer at a time to Tgrafrec through OscBufferInUse, measuring its peaks and amplitude on the
// way. Tgrafrec measures the zero level on its own thread and draws each handed buffer through
// a synchronised call on the main thread, then releases it and waits for the next wake-up.
// The wake-up is an auto-reset event: a wake given before the drawing thread waits stays set.
//
// Everything either thread asks of the window goes through Synchronize, whose queue orders the
// thread's writes before the main thread's reads. However a body ends (a throw from a
// synchronised call included) OscCapturing is cleared, the hand-off is released and the other
// thread hears of it.
#include "platform/thread/event.h"
#include "platform/thread/thread.h"

#include "oscilloscope/trace_render.h"

#include <QImage>

#include <atomic>
#include <memory>

class TFosc;

// What the two threads of one run share besides the program's values: the drawing thread's
// wake-up (auto-reset; a wake given before the wait stays set) and whether each has ended.
struct OscRunLink {
    kv::Event wake;
    std::atomic<bool> drawEnded{false};
    std::atomic<bool> captureEnded{false}; // the drawing thread has nothing more to draw
};

class Osrec : public kv::Thread {
public:
    Osrec(TFosc* window, std::shared_ptr<OscRunLink> link);

protected:
    void Execute() override;

private:
    // The device part of the run; false when the input would not open.
    bool record();

    TFosc* window_;
    std::shared_ptr<OscRunLink> link_;
};

class Tgrafrec : public kv::Thread {
public:
    Tgrafrec(TFosc* window, std::shared_ptr<OscRunLink> link);

    // Main thread, inside the synchronised call: the frame's state and picture.
    osc::TraceState State;
    QImage TraceBitmap;
    int WakeCount = 3;

protected:
    void Execute() override;

private:
    TFosc* window_;
    std::shared_ptr<OscRunLink> link_;
};
