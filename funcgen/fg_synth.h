#pragma once
// The function generator's synthesis of one buffer: sine, triangle, square and noise + F by
// quarter periods (app/tonestep.h), and noise. Pure apart from the program's random generator;
// the playback thread owns one FgSynth for its whole life so that the wave runs on across
// buffers without a seam.
#include "app/tonestep.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Waveform numbers as the window hands them over (FgWave).
enum FgWaveform : int {
    FgSine = 0,
    FgTriangle = 1,
    FgSquare = 2,
    FgNoiseTone = 3,  // noise whose sign follows a square wave of the set frequency
    FgNoise = 4,
    FgNoWave = -1,  // nothing selected
};

// The values the synthesis reads while it runs, shared with the window. The waveform and the
// frequency are read once per buffer, the amplitude at every loop step.
struct FgSynthInputs {
    std::atomic<int>* wave;          // a value outside 0..4 is written back as 0
    std::atomic<double>* freq;       // Hz
    std::atomic<double>* amplitude;  // peak sample value
    double rate = 44100.0;
};

struct FgSynth {
    ToneStep tone;
    int recordedWave = FgNoWave;  // so that the first buffer always restarts
    double recordedFreq = 0.0;

    // Fills `samples` samples of `bits` (16: signed little-endian words, 8: unsigned bytes
    // around 128) into `out`, which holds samples * bits / 8 bytes.
    void Fill(const FgSynthInputs& in, std::uint8_t* out, std::size_t samples, int bits);
};
