#include "platform/ui/main_wake.h"

#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The queue behind the wake under test, as its users keep one: items cross under the lock.
// Item 1 opens a nested event loop (a modal box inside a queued call); item 2 closes it.
struct Ran {
    int item;
    int depth;
    std::thread::id on;
};
std::mutex queueM;
std::deque<int> queue;
std::vector<Ran> ran; // main thread only
int depth = 0;        // main thread only
QEventLoop* nested = nullptr;
std::atomic<bool> nestedUp{false};
std::atomic<bool> giveUp{false};

void runQueue()
{
    for (;;) {
        int item = 0;
        {
            std::lock_guard lock(queueM);
            if (queue.empty())
                return;
            item = queue.front();
            queue.pop_front();
        }
        ran.push_back({item, depth, std::this_thread::get_id()});
        if (item == 1) {
            QEventLoop loop;
            QTimer::singleShot(5000, &loop, &QEventLoop::quit); // only so a fault fails, not hangs
            nested = &loop;
            ++depth;
            nestedUp = true;
            loop.exec();
            --depth;
            nested = nullptr;
        } else if (item == 2 && nested) {
            nested->quit();
        }
    }
}

constinit kv::MainThreadWake wake{&runQueue};

void push(int item)
{
    {
        std::lock_guard lock(queueM);
        queue.push_back(item);
    }
    wake.wake(QCoreApplication::instance());
}

TEST(MainThreadWake, WorkerWakeRunsOnMainThreadAndANestedLoopTakesTheNext)
{
    // Prepared on the main thread before the worker exists, as the program's wakes are.
    wake.prepare(QCoreApplication::instance());
    std::thread worker([] {
        push(1);
        while (!nestedUp.load() && !giveUp.load())
            std::this_thread::yield();
        push(2);
    });
    // A wake coming while the first call is still inside its nested loop is run there.
    const bool done = kvtest::waitUntil([] { return ran.size() == 2; });
    giveUp = true;
    worker.join();
    ASSERT_TRUE(done);
    const std::thread::id mainId = std::this_thread::get_id();
    const Ran expected[] = {{1, 0, mainId}, {2, 1, mainId}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ran[i].item, expected[i].item) << i;
        EXPECT_EQ(ran[i].depth, expected[i].depth) << "item " << ran[i].item;
        EXPECT_EQ(ran[i].on, expected[i].on) << "item " << ran[i].item;
    }
}

// A wake with nothing prepared: a worker waking it is a programming error that ends the
// program at once, rather than a main-thread object made on the worker.
void neverRun() {}
constinit kv::MainThreadWake unprepared{&neverRun};

TEST(MainThreadWakeDeathTest, AWorkerWakingBeforeThePrepareEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread worker([] { unprepared.wake(QCoreApplication::instance()); });
            worker.join();
        },
        "before its wake was prepared");
}

// On the main thread an unprepared wake makes its object there (nothing crosses threads) and
// runs.
TEST(MainThreadWake, AMainThreadWakeOfAnUnpreparedOneMakesItThere)
{
    static std::atomic<int> runs{0};
    static constinit kv::MainThreadWake late{+[] { ++runs; }};
    late.wake(QCoreApplication::instance());
    EXPECT_TRUE(kvtest::waitUntil([] { return runs.load() == 1; }));
}

} // namespace
