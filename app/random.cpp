#include "app/random.h"

#include <atomic>
#include <chrono>

namespace {

// SplitMix64: the state advances by a fixed odd constant, so concurrent draws stay distinct
// and uniform without a lock.
constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ull;
std::atomic<std::uint64_t> State{0x4B6F6C76616E6521ull};

std::uint64_t Next()
{
    std::uint64_t z = State.fetch_add(kGamma, std::memory_order_relaxed) + kGamma;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

void RandomSeed(std::uint64_t seed)
{
    State.store(seed, std::memory_order_relaxed);
}

void RandomizeFromClock()
{
    const auto mono = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
    RandomSeed(static_cast<std::uint64_t>(mono) * kGamma ^ static_cast<std::uint64_t>(wall));
}

int RandomU(int n)
{
    if (n <= 0)
        return 0;
    // Lemire's multiply-and-reject on 32 random bits: exact uniformity for every n.
    const auto range = static_cast<std::uint32_t>(n);
    std::uint64_t m = (Next() >> 32) * range;
    auto low = static_cast<std::uint32_t>(m);
    if (low < range) {
        const std::uint32_t threshold = (0u - range) % range;
        while (low < threshold) {
            m = (Next() >> 32) * range;
            low = static_cast<std::uint32_t>(m);
        }
    }
    return static_cast<int>(m >> 32);
}
