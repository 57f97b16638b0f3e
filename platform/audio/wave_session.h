#pragma once
// One audio device session: waveform device 0 opened with its completion event and a ring of
// buffers prepared on it, taken down in the order the device needs (reset, unprepare every
// buffer, close, then the event) on every way out of the owning scope, a throw included.
// Owned and driven by one audio thread.
#include "platform/audio/wave.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class Event;

template <class Device>
class WaveSession {
public:
    WaveSession() = default;
    ~WaveSession() { Close(); }
    WaveSession(const WaveSession&) = delete;
    WaveSession& operator=(const WaveSession&) = delete;

    // Opens the device and prepares `count` buffers of `bytes` bytes, each filled with `fill`
    // (128 is silence for 8 bit). False when the device cannot be had or the ring is impossible
    // (a negative count, a buffer of 4 GiB or more); LastError() says why and nothing stays
    // open, also when an allocation throws.
    bool Open(const WaveFormat& format, int count, std::size_t bytes, std::uint8_t fill = 0);
    // Resets the device (every queued buffer comes back done), unprepares, closes and lets go of
    // the event. Does nothing when not open; safe to call twice.
    void Close();
    // Reset alone: the buffers come back, the device stays open. False when not open.
    bool Reset();

    bool IsOpen() const { return device_ != nullptr; }
    QString LastError() const { return error_; }

    int Count() const { return static_cast<int>(headers_.size()); }
    std::size_t Bytes() const { return bytes_; }
    // Buffer i, 0 <= i < Count(), while open.
    WaveHeader& Header(int i) { return *headers_[static_cast<std::size_t>(i)]; }
    std::uint8_t* Data(int i) { return buffers_[static_cast<std::size_t>(i)].data(); }
    // The open device (only while open).
    Device& device() { return *device_; }

    // Blocks until the device signals a finished buffer (or the open). No time-out.
    void Wait();

protected:
    // Queues buffer i: false (LastError) when not open, i is out of range or the device refuses.
    bool queue(int i);
    bool start();

private:
    std::unique_ptr<Device> device_;
    std::shared_ptr<Event> event_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<std::unique_ptr<WaveHeader>> headers_;
    std::size_t bytes_ = 0;
    QString error_;
};

extern template class WaveSession<WaveOut>;
extern template class WaveSession<WaveIn>;

// Output device 0: Write(i) queues buffer i.
class WaveOutSession : public WaveSession<WaveOut> {
public:
    bool Write(int i) { return queue(i); }
};

// Input device 0: AddBuffer(i) queues buffer i for filling; Start() starts the capture.
class WaveInSession : public WaveSession<WaveIn> {
public:
    bool AddBuffer(int i) { return queue(i); }
    bool Start() { return start(); }
};

// A running flag (FgPlaying, OscCapturing, ...) set for the lifetime of the scope and cleared
// when it ends, however it ends. Declared before the session in the same scope, it clears after
// the device is closed, so whoever sees it cleared finds the device free.
class RunningFlag {
public:
    explicit RunningFlag(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    std::atomic<bool>& flag_;
};

} // namespace kv
