#pragma once
// A fresh simulated card per test, set up as a unity loopback bench, and caller-owned buffers.
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/audio/wave.h"
#include "platform/thread/event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace simtest {

// One buffer and its header, as an audio thread keeps them.
struct Buffer {
    explicit Buffer(size_t bytes) : data(bytes)
    {
        header.data = data.data();
        header.length = uint32_t(bytes);
    }
    std::vector<uint8_t> data;
    kv::WaveHeader header;

    int16_t Sample16(size_t i) const { return int16_t(uint16_t(data[2 * i] | data[2 * i + 1] << 8)); }
    void Fill16(const std::vector<int>& samples)
    {
        for (size_t i = 0; i < samples.size() && 2 * i + 1 < data.size(); ++i) {
            data[2 * i] = uint8_t(samples[i]);
            data[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
        }
    }
    void Constant16(int v)
    {
        Fill16(std::vector<int>(data.size() / 2, v));
    }
};

// Full-scale-able sine of `n` samples at f Hz with this peak.
inline std::vector<int> Sine(size_t n, double f, double peak)
{
    std::vector<int> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = int(std::nearbyint(peak * std::sin(2 * M_PI * f * double(i) / 44100.0)));
    return s;
}

// Mixer addresses of the single tree (device 0).
enum { Spk = 0, Rec = 1 };
enum { Own = -1, Wave = 0, Mic = 1, Line = 2 };

class SimBench : public testing::Test {
protected:
    void SetUp() override { Make(true); }

    void Make(bool manual, kv::SimOptions o = {})
    {
        o.manualClock = manual;
        kv::audio::InstallSim(o);
        card = kv::audio::CurrentSimCard();
        ASSERT_NE(card, nullptr);
        // Unity loopback: master and wave at 0 dB, unmuted; line selected at 0 dB.
        Set(Spk, Own, 0, 65535);
        Set(Spk, Own, 1, 0);
        Set(Spk, Wave, 0, 65535);
        Set(Spk, Wave, 1, 0);
        Set(Rec, Line, 0, 65535);
        Set(Rec, Own, 0, Line);
    }

    void Set(int dest, int conn, int ctl, int value) { ASSERT_TRUE(card->SetControlValue(0, dest, conn, ctl, value)); }

    kv::WaveFormat Format(uint16_t bits = 16)
    {
        kv::WaveFormat f;
        f.bits = bits;
        return f;
    }

    Buffer& NewBuffer(size_t bytes)
    {
        buffers.push_back(std::make_unique<Buffer>(bytes));
        return *buffers.back();
    }

    kv::SimCard* card = nullptr;
    std::deque<std::unique_ptr<Buffer>> buffers;
};

inline bool Signalled(kv::Event& e) { return e.WaitFor(0); }

} // namespace simtest
