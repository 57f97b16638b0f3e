// The capture ring's order, hand-off choice and peaks, without a device.
#include "oscilloscope/capture_ring.h"

#include <gtest/gtest.h>

#include <vector>

using namespace osc;

// Checks the capture ring's arithmetic as plain function calls: how a stored setting becomes a
// buffer length, which buffer comes next, which one is handed on and what peaks are measured in
// its bytes. The tests share no state, so their order is free.
TEST(OscRing, BufferSizesFromTheSetting)
{
    EXPECT_EQ(CaptureBufferSamples(-3), 512);
    EXPECT_EQ(CaptureBufferSamples(0), 512);
    EXPECT_EQ(CaptureBufferSamples(1), 1024);
    EXPECT_EQ(CaptureBufferSamples(2), 2048);
    // A hand-edited setting beyond the slider's top is held there (43 x 1024).
    EXPECT_EQ(CaptureBufferSamples(43), 43 * 1024);
    EXPECT_EQ(CaptureBufferSamples(44), 43 * 1024);
    // 1 << 30 times 1024 would overflow an int, so the setting has to be capped before it is
    // multiplied.
    EXPECT_EQ(CaptureBufferSamples(1 << 30), 43 * 1024);
}

TEST(OscRing, RingOrderSkipsTheBufferBeingDrawn)
{
    EXPECT_EQ(NextRingBuffer(0, -1), 1);
    EXPECT_EQ(NextRingBuffer(4, -1), 0);
    // After 4 the ring wraps to 0; that one is being drawn, so 1 is taken instead.
    EXPECT_EQ(NextRingBuffer(4, 0), 1);
    EXPECT_EQ(NextRingBuffer(1, 2), 3);
    EXPECT_EQ(NextRingBuffer(3, 4), 0);
}

TEST(OscRing, HandOffTakesTheLatestReturnedBuffer)
{
    RingState r;
    EXPECT_EQ(ChooseHandOff(r), -1);
    r.addedAt = {1, 2, 3, 4, 0};
    r.returned = {true, true, false, false, false}; // 2 and 3 still with the device
    EXPECT_EQ(ChooseHandOff(r), 1);
    r.returned = {false, false, false, false, false};
    EXPECT_EQ(ChooseHandOff(r), -1);
    // Buffer 0 has the highest number, 6, but is not back yet, so 4 wins with 5, the highest among
    // those returned.
    r.addedAt = {6, 2, 3, 4, 5};
    r.returned = {false, true, true, true, true};
    EXPECT_EQ(ChooseHandOff(r), 4);
}

namespace {
std::vector<std::uint8_t> le16(const std::vector<int>& v)
{
    std::vector<std::uint8_t> b;
    for (int s : v) {
        // The unsigned cast wraps negatives to two's complement before the bytes are split: -3000
        // becomes 0xF448, stored as 0x48, 0xF4.
        b.push_back(static_cast<std::uint16_t>(s) & 0xFF);
        b.push_back(static_cast<std::uint16_t>(s) >> 8);
    }
    return b;
}
} // namespace

TEST(OscRing, PeaksAndAmplitude)
{
    struct Row {
        const char* name;
        std::vector<int> samples;
        int bits;
        int max, min, amplitude;
    };
    std::vector<int> beyond(600, 0);
    beyond[600 - 1] = 30000; // sample 600: past the first 501
    beyond[10] = 1000;
    beyond[20] = -3000;
    // Amplitude is half the span, at least 1; for 8 bits it is then scaled by 32767 / 127. Silence
    // so gives 258, and 64..192 gives 64 x 32767 / 127 = 16512.504, rounded up to 16513.
    const Row rows[] = {
        {"16-bit silence is 1, never 0", std::vector<int>(1024, 0), 16, 0, 0, 1},
        {"16-bit full scale", {-32768, 0, 32767}, 16, 32767, -32768, 32767},
        {"only the first 501 samples", beyond, 16, 1000, -3000, 2000},
        {"8-bit silence", std::vector<int>(1024, 128), 8, 128, 128, 258},
        {"8-bit +-64", {64, 128, 192}, 8, 192, 64, 16513},
        {"8-bit full scale", {0, 255}, 8, 255, 0, 32767},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::uint8_t> b;
        if (r.bits == 16)
            b = le16(r.samples);
        else
            for (int s : r.samples)
                b.push_back(static_cast<std::uint8_t>(s));
        const Peaks p = MeasurePeaks(b.data(), static_cast<int>(b.size()), r.bits);
        EXPECT_EQ(p.max, r.max);
        EXPECT_EQ(p.min, r.min);
        EXPECT_EQ(p.amplitude, r.amplitude);
    }
}
