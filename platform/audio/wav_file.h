#pragma once
// Minimal RIFF/WAVE writing and reading for the simulated card's taps and input signal.
// Not the program's WAV writer (that one belongs to the programmable generator).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kv::audio {

// Appends samples to a mono 44100 Hz WAV file and keeps the RIFF and data sizes current after
// every Flush, so that a reader sees a valid file while it grows.
class WavAppender {
public:
    enum class Kind { Pcm8, Pcm16, Float32 };
    WavAppender() = default;
    ~WavAppender();
    WavAppender(const WavAppender&) = delete;
    WavAppender& operator=(const WavAppender&) = delete;

    // Starts the file afresh; false (and closed) when it cannot be created.
    bool Start(const std::string& path, Kind kind);
    bool IsOpen() const { return f_ != nullptr; }
    void Append(const void* bytes, size_t n);
    void Flush(); // rewrites the header sizes
    void Close();

private:
    std::FILE* f_ = nullptr;
    uint32_t dataBytes_ = 0;
};

// Reads the first channel of a float32 WAV file (format 3 or extensible float). False with
// *error set for anything else.
bool ReadWavFloat(const std::string& path, std::vector<float>& out, std::string* error);

} // namespace kv::audio
