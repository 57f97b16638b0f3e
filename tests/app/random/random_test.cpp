/*
 * Checks the random number source through its results: repeatability, limits, even spread and use
 * from several threads. Seeding restarts the sequence, so the tests with a fixed seed draw the
 * same numbers on every run, while the range checks without one must hold for any seed.
 */
#include "app/random.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

TEST(Random, SameSeedSameSequence)
{
    RandomSeed(42);
    std::vector<int> a;
    for (int i = 0; i < 100; ++i)
        a.push_back(RandomU(1000));
    RandomSeed(42);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(a[i], RandomU(1000)) << "draw " << i;
}

TEST(Random, EmptyAndSingleRangesGiveZero)
{
    EXPECT_EQ(RandomU(0), 0);
    EXPECT_EQ(RandomU(-5), 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(RandomU(1), 0);
}

// U(5) decides the noise shape: each outcome must come up a fifth of the time.
TEST(Random, UniformOverSmallRange)
{
    RandomSeed(7);
    // The variance is 100000 * 0.2 * 0.8 = 16000, its root about 126, and 5 * 126 = 630 lies just
    // inside the limit of 650.
    constexpr int kDraws = 100000;
    std::array<int, 5> counts{};
    for (int i = 0; i < kDraws; ++i) {
        const int d = RandomU(5);
        ASSERT_GE(d, 0);
        ASSERT_LT(d, 5);
        ++counts[d];
    }
    // 20000 expected, sigma about 126: 5 sigma.
    for (int d = 0; d < 5; ++d)
        EXPECT_NEAR(counts[d], kDraws / 5, 650) << "outcome " << d;
}

TEST(Random, LargeRangeReachesBothEnds)
{
    RandomSeed(3);
    // Both start outside the range, so the first draw replaces them.
    int lo = 1 << 30, hi = -1;
    // About six draws fall on each of the 32768 values, enough to expect both ends.
    for (int i = 0; i < 200000; ++i) {
        const int v = RandomU(32768);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 32767);
}

TEST(Random, ClockSeedsDiffer)
{
    RandomizeFromClock();
    const int a = RandomU(1 << 30);
    RandomizeFromClock();
    const int b = RandomU(1 << 30);
    EXPECT_NE(a, b);
}

// The function generator's thread and the main thread draw at the same time.
TEST(Random, ConcurrentDrawsStayInRange)
{
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
                if (const int v = RandomU(100); v < 0 || v >= 100)
                    ++bad;
        });
    // All threads must finish before the count is read and the captured variables go away.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}
