#pragma once
// The backend's part of waveform device 0, and the front end that every backend's factory puts
// before it (wave_front.cpp). The front end checks each call against wave.h's rules and keeps
// the header flags a caller may get wrong (Prepared, and the Done/InQueue it sets on queueing);
// a WaveDevice only ever sees calls that passed.
#include "platform/audio/wave.h"

#include <QString>

#include <memory>

namespace kv::audio {

class WaveDevice {
public:
    virtual ~WaveDevice() = default;
    // Not open; the format is 1 channel, 44100 Hz, 8 or 16 bit; `done` is set. Opens the card
    // and signals `done` once, or returns false with the card's reason in `error`.
    virtual bool Open(const WaveFormat& format, std::shared_ptr<Event> done, QString& error) = 0;
    // Open; `h` is prepared, holds a whole number of samples and is marked InQueue (Done
    // cleared, bytesRecorded 0). Completes it in order, as wave.h says.
    virtual void Queue(WaveHeader& h) = 0;
    // Open; input only.
    virtual void Start() {}
    // Open: every queued buffer comes back done.
    virtual void Reset() = 0;
    // Open: resets, then closes and lets go of the event.
    virtual void Close() = 0;
};

// The checked devices over a backend's part. Closes the device when destroyed open.
std::unique_ptr<WaveOut> CheckedWaveOut(std::unique_ptr<WaveDevice> device);
std::unique_ptr<WaveIn> CheckedWaveIn(std::unique_ptr<WaveDevice> device);

} // namespace kv::audio
