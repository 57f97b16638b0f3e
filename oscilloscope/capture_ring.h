#pragma once
// The capture thread's ring of five buffers: the order they go to the device, the choice of the
// buffer to hand to the drawing thread, and the peaks measured at a hand-off. Plain values only.
#include <array>
#include <cstdint>

namespace osc {

inline constexpr int RingBuffers = 5;
inline constexpr int PeakSamples = 501;

// n x 1024 samples, 512 when n <= 0, at most 43 x 1024 (kv::BufferSamples).
int CaptureBufferSamples(int bufOsc);

// The next buffer to add after e: e + 1 in ring order, skipping the one being drawn.
int NextRingBuffer(int e, int inUse);

// Which buffers the device has returned and when each was added last.
struct RingState {
    std::array<bool, RingBuffers> returned{};   // done and not added again since
    std::array<std::uint64_t, RingBuffers> addedAt{}; // add sequence number, 0 = never
};

// The buffer the device returned last: among the returned ones, the one added latest;
// -1 when none is free. A buffer still with the device is never chosen.
int ChooseHandOff(const RingState& ring);

struct Peaks {
    int max = 0;
    int min = 0;
    int amplitude = 1; // DigitalAmplitude, 16-bit scale, at least 1
};

// Over the first 501 samples (fewer when the buffer is shorter).
Peaks MeasurePeaks(const std::uint8_t* data, int bytes, int bits);

} // namespace osc
