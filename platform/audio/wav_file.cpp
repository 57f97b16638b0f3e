/*
 * Writes a WAV file that grows in pieces: a 44-byte header with a data size of zero, then raw
 * sample bytes that are counted as they go in. Flushing goes back and puts the counted sizes into
 * the header, so between flushes the header lags behind the data. Closing flushes first, and both
 * the destructor and a new Start close, so a file left open still gets its final sizes.
 */
#include "platform/audio/wav_file.h"

#include <cstring>

namespace kv::audio {
namespace {

void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

} // namespace

WavAppender::~WavAppender() { Close(); }

bool WavAppender::Start(const std::string& path, Kind kind)
{
    Close();
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_)
        return false;
    uint16_t bits = kind == Kind::Pcm8 ? 8 : kind == Kind::Pcm16 ? 16 : 32;
    uint16_t tag = kind == Kind::Float32 ? 3 : 1;
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, tag);
    Put16(h + 22, 1);
    Put32(h + 24, 44100);
    Put32(h + 28, 44100u * (bits / 8));
    Put16(h + 32, uint16_t(bits / 8));
    Put16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, 0);
    dataBytes_ = 0;
    if (std::fwrite(h, 1, sizeof h, f_) != sizeof h) {
        Close();
        return false;
    }
    std::fflush(f_);
    return true;
}

void WavAppender::Append(const void* bytes, size_t n)
{
    if (!f_ || n == 0)
        return;
    // A RIFF file ends at 4 GiB; past that the tap stops growing rather than wrap its sizes.
    if (uint64_t(dataBytes_) + n > 0xFFFFFFF0ull)
        return;
    dataBytes_ += uint32_t(std::fwrite(bytes, 1, n, f_));
}

void WavAppender::Flush()
{
    if (!f_)
        return;
    uint8_t b[4];
    long end = std::ftell(f_);
    // This size leaves out the file's first 8 bytes: 1000 data bytes give 1036 here and 1000 at
    // offset 40.
    Put32(b, 36 + dataBytes_);
    std::fseek(f_, 4, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    Put32(b, dataBytes_);
    std::fseek(f_, 40, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    // Without this the next Append would land on the first samples.
    std::fseek(f_, end, SEEK_SET);
    std::fflush(f_);
}

void WavAppender::Close()
{
    if (!f_)
        return;
    Flush();
    std::fclose(f_);
    f_ = nullptr;
}

} // namespace kv::audio
