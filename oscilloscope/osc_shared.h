#pragma once
// Values the oscilloscope window shares with its capture thread (Osrec) and drawing thread
// (Tgrafrec). Each is one word written by one side and read by the other, without a lock.
// OscCapturing and OscWindowVisible live with the program's shared flags (app/state.h).
#include <atomic>
#include <cstdint>

// Index 0..4 of the buffer being drawn, -1 = none. Only the capture thread changes it from -1
// to an index (and only when it reads -1); the drawing thread (or the capture thread itself
// while the window is hidden) sets it back to -1.
extern std::atomic<int> OscBufferInUse;

// Length of each capture buffer: samples as the window sets it at a start; the capture thread
// turns it into bytes (x OscBits / 8) before it allocates.
extern std::atomic<int> OscBufferSize;
inline constexpr std::uint16_t OscChannels = 1;
inline constexpr int OscRate = 44100;
// 8 or 16, set by the window at each start.
extern std::atomic<int> OscBits;

// Start of the handed buffer (capture thread, before it wakes the drawing thread); null
// outside a run.
extern std::atomic<const std::uint8_t*> OscFrameStart;

// Measured by the capture thread at every hand-off: largest and smallest of the first 501
// samples (raw units: 16 bit -32768..32767, 8 bit 0..255) and the DigitalAmplitude (at least 1).
extern std::atomic<int> OscPeakMax;
extern std::atomic<int> OscPeakMin;
extern std::atomic<int> OscAmplitude;

// Written on the main thread; the drawing thread reads them for the zero level.
extern std::atomic<double> OscScale;      // 16-bit sample units per screen pixel [1.0]
extern std::atomic<int> OscSweepStep;     // pixels per sample, or samples per pixel in strobe [1]
extern std::atomic<bool> OscSweepNormal;  // false: strobe [true]
extern std::atomic<int> OscSyncLevel;     // chosen sync level x 10 [10]
extern std::atomic<int> OscInvert;        // +1, or -1 inverted [+1]

// The menu states the threads read, mirrored by the window's handlers (main thread writes).
struct OscMenuState {
    std::atomic<bool> autoZero{false};  // Nzero "автосмещение  AC/DC"
    std::atomic<bool> stabilise{false}; // Ncorr "стабилизация сигнала"
    std::atomic<bool> overlay{false};   // Nsum "наложение сигнала"
    std::atomic<bool> minCpu{false};    // Nmin "min загрузка процессора"
    std::atomic<bool> points{false};    // Ngrpnt "график точки"
    std::atomic<int> syncMode{0};       // TFosc.SyncMode
};
extern OscMenuState OscMenu;
