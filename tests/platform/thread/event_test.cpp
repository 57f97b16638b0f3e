/*
 * Exercises an auto-reset event: a Set() is remembered until one wait consumes it, and repeated
 * sets do not add up. WaitFor(0) serves as a poll that also consumes the signal.
 */
#include "platform/thread/event.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(Event, SetBeforeWaitStaysSetAndWaitResetsIt)
{
    kv::Event e;
    EXPECT_FALSE(e.WaitFor(0));
    e.Set();
    e.Set(); // not counted: one Set or two, one wait consumes it
    e.Wait();
    EXPECT_FALSE(e.WaitFor(0)) << "auto-reset: the wait consumed the signal";
}

TEST(Event, InitiallySetAndReset)
{
    kv::Event set(true);
    EXPECT_TRUE(set.WaitFor(0));
    kv::Event cleared(true);
    cleared.Reset();
    EXPECT_FALSE(cleared.WaitFor(0));
}

TEST(Event, BoundedWaitTimesOut)
{
    kv::Event e;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.WaitFor(30));
    // One millisecond less than the bound leaves room for rounding in the timer.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(29));
}

TEST(Event, OneSetReleasesOneWaiter)
{
    kv::Event e;
    std::atomic<int> woke{0};
    auto waiter = [&] {
        e.Wait();
        ++woke;
    };
    std::thread a(waiter), b(waiter);
    // It does not matter whether either thread waits yet, since the signal stays set until one
    // arrives.
    e.Set();
    // The second waiter stays blocked until a second Set.
    EXPECT_TRUE(kvtest::waitUntil([&woke] { return woke.load() >= 1; }, 2000));
    // Gives a wrongly released second waiter time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woke.load(), 1);
    // Sent only after the first signal was consumed; two sets in a row would merge and leave one
    // join hanging.
    e.Set();
    a.join();
    b.join();
    EXPECT_EQ(woke.load(), 2);
}

TEST(Event, SignalFromOtherThreadWakesUntimedWait)
{
    kv::Event e;
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        e.Set();
    });
    // Success is simply returning; a lost signal would hang here.
    e.Wait();
    t.join();
    SUCCEED();
}

} // namespace
