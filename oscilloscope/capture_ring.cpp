/*
 * Chooses which of the five capture buffers is queued next and which returned one goes to drawing,
 * and measures the peaks of a buffer's opening samples. No state is kept here: the caller owns the
 * RingState and passes in the buffer in use.
 */
#include "oscilloscope/capture_ring.h"

#include "app/buffer_rule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace osc {

int CaptureBufferSamples(int bufOsc)
{
    // The shared rule also caps a hand-edited setting at the slider's top (43 x 1024).
    return kv::BufferSamples(bufOsc);
}

int NextRingBuffer(int e, int inUse)
{
    // One extra step is enough because a single index is skipped: e = 3 with 4 in use gives 0. An
    // inUse of -1 matches no index.
    int n = (e + 1) % RingBuffers;
    if (n == inUse)
        n = (n + 1) % RingBuffers;
    return n;
}

int ChooseHandOff(const RingState& ring)
{
    int best = -1;
    for (int i = 0; i < RingBuffers; ++i)
        if (ring.returned[i] && ring.addedAt[i] != 0 && (best < 0 || ring.addedAt[i] > ring.addedAt[best]))
            best = i;
    return best;
}

Peaks MeasurePeaks(const std::uint8_t* data, int bytes, int bits)
{
    Peaks p;
    if (bits == 8) {
        int mx = 0, mn = 255;
        const int n = std::min(PeakSamples, bytes);
        for (int i = 0; i < n; ++i) {
            mx = std::max<int>(mx, data[i]);
            mn = std::min<int>(mn, data[i]);
        }
        p.max = mx;
        p.min = mn;
        // Averages the two distances from the 8-bit midpoint: 228 and 28 give 100, which scales to
        // 25801.
        int x = (std::abs(mx - 128) + std::abs(mn - 128)) / 2;
        if (x == 0)
            x = 1;
        p.amplitude = static_cast<int>(std::nearbyint(x * 32767.0 / 127.0));
        return p;
    }
    int mx = -32768, mn = 32767;
    const int n = std::min(PeakSamples, bytes / 2);
    for (int i = 0; i < n; ++i) {
        // Low byte first; the cast restores the sign, so bytes FF FF read as -1.
        const int v = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        mx = std::max(mx, v);
        mn = std::min(mn, v);
    }
    p.max = mx;
    p.min = mn;
    const int x = (std::abs(mx) + std::abs(mn)) / 2;
    p.amplitude = x == 0 ? 1 : x;
    return p;
}

} // namespace osc
