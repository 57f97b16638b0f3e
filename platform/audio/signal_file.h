#pragma once
// The simulated card's outside input signal (KOLVANE_SIM_INPUT): any sound file libsndfile
// reads (WAV, AIFF, FLAC, ...; 8/16/24/32-bit integer or float samples, any channel count).
#include <cstdint>
#include <string>
#include <vector>

namespace kv::audio {

struct SignalFile {
    // Volts at the jack, one per frame: the first channel, as libsndfile gives it (integer PCM
    // normalised to full scale ±1.0; float as stored; NaN and infinities as 0).
    std::vector<float> volts;
    int rate = 0;     // as the file says; the card does not resample
    int channels = 0; // in the file
    bool cut = false; // longer than MaxFrames: only the start was read
};

// At most ten minutes of the card's clock are kept in memory.
inline constexpr int64_t SignalFileMaxFrames = int64_t(44100) * 600;

// False with *error ("<path>: <why>") when the file cannot be read as sound or holds no sample.
bool ReadSignalFile(const std::string& path, SignalFile& out, std::string* error);

} // namespace kv::audio
