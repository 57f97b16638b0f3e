#pragma once
// Waveform output and input device 0: PCM mono 44100 Hz, 8 or 16 bit, driven with buffers the
// caller owns and an auto-reset event as the completion signal, in the call sequence of the
// Windows waveform interface:
//   output: Open(format, event)  Prepare(h)...  Write(h)...  Reset()  Unprepare(h)...  Close()
//   input:  Open(format, event)  Prepare(h)...  AddBuffer(h)...  Start()  Reset()  Unprepare(h)...  Close()
//
// What callers may assume (every backend guarantees it):
// - Open signals the event once on success; afterwards the device signals it each time it has
//   finished a buffer (played it, or filled it). The event is auto-reset, so several completions
//   between two waits read as one: look at the headers' Done flags to see which.
// - Buffers complete in the order they were written/added. A finished buffer has Done set and
//   InQueue cleared; an input buffer's BytesRecorded says how much it holds (its whole length
//   except at Reset).
// - Output plays queued buffers back to back and then silence; input fills added buffers in
//   order from Start on and drops the samples that arrive while no buffer is queued.
// - Reset stops the device and returns every queued buffer marked done (signalling the event
//   once when it returned any); output stays open and plays again at the next Write, input
//   stays stopped until the next Start.
// - Close resets first when buffers are still queued, so a closed device never touches a
//   buffer again. The device keeps its event alive until Close.
// - Failures are returned (false, LastError()), never thrown: the calls run on audio threads.
// - Samples: 16-bit signed little-endian, 8-bit unsigned with 128 as zero.
// - One device object is driven by one thread; the Done/InQueue flags and BytesRecorded are
//   atomic so that the device's own thread may set them while the owner reads them.
// - An input buffer that returns full carries the steady-clock time of its last sample
//   (RecordedEndNs); one returned by Reset has 0 there, its time being unknown.
//
// What the front end checks (wave_device.h: every backend's factory puts it before the card),
// with the same LastError() texts on every backend:
// - Open: not already open; the format is 1 channel, 44100 samples/s, 8 or 16 bits; an event;
// - Prepare, Write/AddBuffer, Start, Reset, Close need an open device;
// - header state: Prepare refuses a queued header or one with a length but no data;
//   Write/AddBuffer need a prepared header not already queued and a length that is a whole
//   number of samples; Unprepare refuses a queued header.
// What each backend still does itself:
// - anything the card refuses (also a rate it would silently change) is a failed Open;
// - a busy or missing card is a failed Open, with the card's reason in LastError();
// - under- and overruns are recovered inside the device (silence played, samples lost), never
//   reported as a failure of the next call.
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kv {

class Event;

struct WaveFormat {
    uint16_t channels = 1;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    uint16_t BlockAlign() const { return uint16_t(channels * (bits / 8)); }
    uint32_t AvgBytesPerSec() const { return BlockAlign() * rate; }
};

// A buffer's header (the caller's WAVEHDR): data and length are the caller's; the flags are the
// device's while the header is queued.
struct WaveHeader {
    enum Flag : uint32_t { Done = 0x01, Prepared = 0x02, InQueue = 0x10 };

    void* data = nullptr;
    uint32_t length = 0; // bytes
    std::atomic<uint32_t> bytesRecorded{0};
    std::atomic<uint32_t> flags{0};
    // Input: steady-clock nanoseconds of the last sample, set before Done; 0 when unknown.
    std::atomic<int64_t> recordedEndNs{0};

    bool IsDone() const { return flags.load(std::memory_order_acquire) & Done; }
    bool IsQueued() const { return flags.load(std::memory_order_acquire) & InQueue; }
};

// The clock of recordedEndNs: steady-clock nanoseconds.
int64_t WaveClockNs();

class WaveOut {
public:
    virtual ~WaveOut() = default;
    virtual bool Open(const WaveFormat& format, std::shared_ptr<Event> done) = 0;
    virtual bool Prepare(WaveHeader& h) = 0;
    virtual bool Write(WaveHeader& h) = 0;
    virtual bool Reset() = 0;
    virtual bool Unprepare(WaveHeader& h) = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual QString LastError() const = 0;
};

class WaveIn {
public:
    virtual ~WaveIn() = default;
    virtual bool Open(const WaveFormat& format, std::shared_ptr<Event> done) = 0;
    virtual bool Prepare(WaveHeader& h) = 0;
    virtual bool AddBuffer(WaveHeader& h) = 0;
    virtual bool Start() = 0;
    virtual bool Reset() = 0;
    virtual bool Unprepare(WaveHeader& h) = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual QString LastError() const = 0;
};

} // namespace kv
