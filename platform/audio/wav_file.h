#pragma once
// Minimal RIFF/WAVE writing for the simulated card's taps (its input signal is read by
// signal_file.h). Not the program's WAV writer (that one belongs to the programmable generator).
#include <cstdint>
#include <cstdio>
#include <string>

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

} // namespace kv::audio
