#pragma once
// The function generator's playback thread and the values it shares with the window.
// A new Tfgplay is made for every start (created suspended, given the shared values, resumed);
// a stop is a terminate request, seen before the next buffer. The thread opens waveform output
// device 0, keeps two buffers going and fills each while the other plays.
#include "platform/thread/thread.h"

#include <atomic>
#include <cstdint>
#include <functional>

// Shared with the window (written by the window unless marked). Single values, no locks: the
// thread reads waveform and frequency once per buffer and the amplitude at every sample.
extern std::atomic<std::uint16_t> FgChannels;  // 1; read at open
extern std::atomic<std::uint16_t> FgBits;      // 8 or 16; fixed for the run at open
extern std::atomic<int> FgRate;                // 44100
extern std::atomic<int> FgWave;                // FgWaveform; the thread writes 0 over a bad value
extern std::atomic<double> FgAmplitude;        // peak sample value, 0..32767
extern std::atomic<double> FgFreq;             // Hz, in half-hertz steps
// Samples per buffer at each start; the thread then turns it into bytes in place.
extern std::atomic<int> FgBufLen;

inline constexpr const char* FgOpenErrorText = "Ошибка открытия звуковой карты";

class Tfgplay : public kv::Thread {
public:
    Tfgplay();
    ~Tfgplay() override;

    // Runs on the main thread right after the failed-open message (set before Resume).
    std::function<void()> OnOpenFailed;

protected:
    void Execute() override;
};
