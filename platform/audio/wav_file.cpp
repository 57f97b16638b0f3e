#include "platform/audio/wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace kv::audio {
namespace {

void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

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
    Put32(b, 36 + dataBytes_);
    std::fseek(f_, 4, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    Put32(b, dataBytes_);
    std::fseek(f_, 40, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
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

bool ReadWavFloat(const std::string& path, std::vector<float>& out, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error)
            *error = path + ": " + why;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("cannot be read");
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return fail("not a RIFF/WAVE file");
    uint16_t tag = 0, channels = 0, bits = 0;
    bool haveFmt = false;
    size_t p = 12;
    while (p + 8 <= b.size()) {
        uint32_t size = Get32(b.data() + p + 4);
        size_t body = p + 8;
        size_t avail = b.size() - body;
        if (std::memcmp(b.data() + p, "fmt ", 4) == 0) {
            if (size < 16 || avail < 16)
                return fail("short format chunk");
            tag = Get16(b.data() + body);
            channels = Get16(b.data() + body + 2);
            bits = Get16(b.data() + body + 14);
            if (tag == 0xFFFE && size >= 40 && avail >= 40)
                tag = Get16(b.data() + body + 24); // extensible: the sub-format's first word
            haveFmt = true;
        } else if (std::memcmp(b.data() + p, "data", 4) == 0) {
            if (!haveFmt || channels == 0)
                return fail("data before format");
            size_t n = std::min<size_t>(size, avail);
            out.clear();
            if (tag == 3 && bits == 32) {
                size_t frame = 4u * channels;
                for (size_t i = 0; i + frame <= n; i += frame) {
                    float f;
                    std::memcpy(&f, b.data() + body + i, 4);
                    out.push_back(f);
                }
            } else {
                return fail("not float32 samples");
            }
            return true;
        }
        p = body + size + (size & 1);
    }
    return fail("no data chunk");
}

} // namespace kv::audio
