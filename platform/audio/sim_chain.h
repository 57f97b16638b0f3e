#pragma once
// The simulated card's signal chain as plain functions: control values in, per-sample gains
// out, and the block routine the card's sample clock runs for every sample played or captured.
// Gains are recomputed only when a control, the load or the cable changes; a sample then costs
// a few multiplies (bench/audio measures it).
#include "platform/audio/sim_card.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kv::sim {

// Volts (rms scale: a full-scale sine, peak 32767, is 1 V rms) per 16-bit LSB at the jack.
inline constexpr double VoltsPerLsb = 1.4142135623730951 / 32767.0;
inline constexpr double LineFullScaleVolts = 1.0; // rms
inline constexpr double MicFullScaleVolts = 0.1;  // rms, without the boost
inline constexpr double BoostFactor = 10.0;       // +20 dB

// gain dB = -1.5 x (31 - floor(v / 2048)); v outside 0..65535 is clamped.
double FaderDb(int v);
double FaderGain(int v);

// The control values the chain depends on.
struct ChainControls {
    int masterVolume = 65535, masterMute = 0;
    int waveVolume = 65535, waveMute = 0;
    int select = -1; // recording source: 0 wave mix, 1 microphone, 2 line, -1 none
    int recWaveVolume = 65535, recMicVolume = 65535, recMicBoost = 0, recLineVolume = 65535;
    int load = 0;
    SimCable cable = SimCable::Line;
    bool externalInput = false; // a signal in place of the analogue loopback
};

struct ChainGains {
    double jack = 0;      // volts at the jack per output LSB (16-bit scale)
    double load = 0;      // volts at the load per output LSB
    double inFromOut = 0; // converter input (16-bit scale) per output LSB: loopback or wave mix
    double inFromExt = 0; // converter input per volt of the external signal
};

ChainGains ComputeGains(const ChainControls& c);
// R / (R + 150) for a load index, 1 without load.
double LoadFactor(int load);

// Converter: round half to even, clip. A NaN (a broken input signal file) converts as silence:
// casting it would be undefined and came out as a full-scale sample on 8 bit.
inline int16_t Convert16(double v)
{
    if (std::isnan(v))
        return 0;
    double r = std::nearbyint(v);
    if (r > 32767.0)
        return 32767;
    if (r < -32768.0)
        return -32768;
    return int16_t(r);
}
inline uint8_t Convert8(double v)
{
    if (std::isnan(v))
        return 128;
    double r = 128.0 + std::nearbyint(v / 256.0);
    if (r > 255.0)
        return 255;
    if (r < 0.0)
        return 0;
    return uint8_t(r);
}

// An output sample as written, on the 16-bit scale (8 bit: (u - 128) x 256).
inline int OutSample16(const uint8_t* p) { return int(int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8)); }
inline int OutSample8(const uint8_t* p) { return (int(p[0]) - 128) * 256; }

// One block of the chain. out: output samples on the 16-bit scale (nullptr = silence), n of
// them. loadVolts (optional): volts at the load per sample. convIn (optional): the converter
// input per sample before noise: out x inFromOut + ext x inFromExt (ext optional: the external
// volts at the input jack). Returns the sum of squares of the load volts.
double RunBlock(const ChainGains& g, const int* out, const float* ext, int n, float* loadVolts, double* convIn);

} // namespace kv::sim
