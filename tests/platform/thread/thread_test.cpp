#include "platform/thread/event.h"
#include "platform/thread/thread.h"
#include "platform/thread/wait.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/guard.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A worker whose body is given by the test; Synchronize and Suspend made callable.
class Worker : public kv::Thread {
public:
    explicit Worker(std::function<void(Worker&)> body) : body_(std::move(body)) {}
    ~Worker() override
    {
        // Stops and joins here, while body_ and the Execute() override still exist; by the time
        // the base destructor runs, both are gone.
        Terminate();
        WaitFor();
    }
    using kv::Thread::Suspend;
    using kv::Thread::Synchronize;

protected:
    // The body gets the worker itself, so that it can poll Terminated() or call Suspend() and
    // Synchronize().
    void Execute() override { body_(*this); }

private:
    std::function<void(Worker&)> body_;
};

int threadCount()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    // The wanted line looks like "Threads:", a tab and the number; substr(8) drops the label and
    // stoi skips the tab. Without such a line the result is -1, which the caller rejects.
    while (std::getline(f, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

TEST(Thread, CreatedSuspendedRunsOnResumeAndJoins)
{
    std::atomic<bool> ran{false};
    Worker w([&](Worker&) { ran = true; });
    EXPECT_TRUE(w.Suspended());
    EXPECT_FALSE(w.Finished());
    // Gives a body that started too early the time to be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(ran.load()) << "the body started before Resume";
    w.Resume();
    w.WaitFor();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(w.Finished());
    EXPECT_FALSE(w.Suspended());
    w.WaitFor(); // a second wait returns at once
}

TEST(Thread, TerminateIsARequestTheBodySees)
{
    std::atomic<int> rounds{0};
    Worker w([&](Worker& self) {
        while (!self.Terminated()) {
            ++rounds;
            kv::sleepMs(1);
        }
    });
    w.Resume();
    // Three rounds prove that the loop is running, so its end can be put down to Terminate().
    ASSERT_TRUE(kvtest::waitUntil([&] { return rounds.load() >= 3; })) << "the body does not loop";
    EXPECT_FALSE(w.Finished());
    w.Terminate();
    EXPECT_TRUE(w.Terminated());
    w.WaitFor();
    EXPECT_TRUE(w.Finished());
}

TEST(Thread, TerminatedBeforeResumeNeverRuns)
{
    std::atomic<bool> ran{false};
    {
        Worker w([&](Worker&) { ran = true; });
        w.Terminate();
        // A thread stopped before its start counts as finished at once, without Resume() or a
        // join.
        EXPECT_TRUE(w.Finished());
        w.Resume();
        w.WaitFor();
    }
    EXPECT_FALSE(ran.load());
}

// The destructor of Worker calls WaitFor() on a thread that was never started, so that call has to
// return and not wait for a body that will not run.
TEST(Thread, NeverResumedThreadIsDestroyedCleanly)
{
    std::atomic<bool> ran{false};
    { Worker w([&](Worker&) { ran = true; }); }
    EXPECT_FALSE(ran.load());
}

TEST(Thread, SynchronizeRunsOnMainThreadWhileItProcessesEvents)
{
    const std::thread::id mainId = std::this_thread::get_id();
    // A plain variable is enough: it is written on the main thread inside Synchronize() and read
    // there after the join.
    std::thread::id ranOn;
    int value = 0; // main thread only: written inside Synchronize
    Worker w([&](Worker& self) {
        for (int i = 0; i < 20; ++i)
            self.Synchronize([&] {
                ranOn = std::this_thread::get_id();
                ++value;
            });
    });
    w.Resume();
    // The main thread has to process events while it waits, otherwise the first Synchronize()
    // would block the worker for good.
    ASSERT_TRUE(kvtest::waitUntil([&] { return w.Finished(); }));
    w.WaitFor();
    EXPECT_EQ(value, 20);
    EXPECT_EQ(ranOn, mainId);
}

TEST(Thread, ManyWorkersSynchronizeWhileMainWaitsInBothWays)
{
    int total = 0; // main thread only
    std::vector<kv::ThreadPtr<Worker>> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back(new Worker([&](Worker& self) {
            for (int k = 0; k < 50; ++k)
                self.Synchronize([&] { ++total; });
        }));
        workers.back()->Resume();
    }
    // Half of them finish while the main thread processes events, the rest inside WaitFor.
    ASSERT_TRUE(kvtest::waitUntil([&] { return workers[0]->Finished() && workers[1]->Finished(); }));
    workers[2]->WaitFor();
    // Destroying the pointers joins the threads, including the last worker, which had no wait of
    // its own. These bodies do not look at Terminated(), so they still complete their rounds.
    workers.clear();
    // Four workers times 50 calls. total is not atomic, so the sum also relies on the calls
    // running one after another on one thread.
    EXPECT_EQ(total, 200);
}

TEST(Thread, SynchronizeDoesNotDeadlockAgainstWaitFor)
{
    // The main thread blocks in WaitFor (terminate then join) while the body is about to
    // synchronize: WaitFor runs the call.
    kv::Event inBody;
    std::atomic<bool> synced{false};
    Worker w([&](Worker& self) {
        inBody.Set();
        while (!self.Terminated())
            kv::sleepMs(1);
        self.Synchronize([&] { synced = true; });
    });
    w.Resume();
    // Makes sure the body is under way; a Terminate() that came earlier might keep it from running
    // at all.
    inBody.Wait();
    w.Terminate();
    w.WaitFor();
    EXPECT_TRUE(synced.load());
}

TEST(Thread, SynchronizeOnMainThreadRunsDirectly)
{
    // Never resumed: on the main thread the call needs no worker running and no event processing.
    Worker w([](Worker&) {});
    bool ran = false;
    w.Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(Thread, ExceptionInSynchronizedCallReachesTheBody)
{
    std::atomic<bool> caught{false};
    Worker w([&](Worker& self) {
        try {
            // Thrown on the main thread but caught in the worker, so the exception has to be
            // carried back to the caller of Synchronize().
            self.Synchronize([] { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    w.Resume();
    ASSERT_TRUE(kvtest::waitUntil([&] { return w.Finished(); }));
    EXPECT_TRUE(caught.load());
}

TEST(Thread, ExceptionEscapingBodyIsShownOnMainThread)
{
    // Stands in for real dialogs and records them in shown, so the test needs no user.
    kv::ScopedScriptedDialogs dialogs;
    Worker w([](Worker&) { throw std::runtime_error("Ошибка открытия звуковой карты"); });
    w.Resume();
    w.WaitFor();
    EXPECT_TRUE(w.Finished());
    // The join alone does not show the message; it stays pending until the waitUntil() below
    // processes events.
    EXPECT_TRUE(dialogs->shown.empty()) << "shown from the worker, not the main thread";
    ASSERT_TRUE(kvtest::waitUntil([&] { return !dialogs->shown.empty(); }));
    EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("Ошибка открытия звуковой карты"));
    EXPECT_EQ(dialogs->shown[0].messageKind, kv::MessageKind::Error);
}

// A worker reports the process's first error while the main thread is dispatching: the report
// is delivered in the same pass, so only the main-thread object's making before the worker
// existed orders it for the main thread (a race detector flags an object the worker made).
void firstReportDuringDispatch()
{
    kv::ScopedScriptedDialogs dialogs;
    std::thread worker;
    std::atomic<bool> reported{false};
    QObject target;
    QMetaObject::invokeMethod(
        &target,
        [&] {
            worker = std::thread([&] {
                kv::reportError(QStringLiteral("Ошибка открытия звуковой карты"));
                reported.store(true, std::memory_order_relaxed); // orders nothing, on purpose
            });
            while (!reported.load(std::memory_order_relaxed))
                std::this_thread::yield();
        },
        Qt::QueuedConnection);
    const bool shown = kvtest::waitUntil([&] { return !dialogs->shown.empty(); });
    worker.join();
    std::exit(shown && dialogs->shown[0].text == QStringLiteral("Ошибка открытия звуковой карты") ? 0 : 1);
}

TEST(Thread, AFirstReportFromAWorkerFindsTheMainThreadObjectMadeBeforeIt)
{
    // In a fresh process (no error reported yet) whose event loop is Qt's own: it wakes once
    // for several posted calls, so no wake-up of the loop orders the worker's post either.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("QT_NO_GLIB", "1", 1);
    EXPECT_EXIT(firstReportDuringDispatch(), testing::ExitedWithCode(0), "");
    unsetenv("QT_NO_GLIB");
}

TEST(Thread, SuspendWakesOnResumeAndAnEarlyResumeIsNotLost)
{
    kv::Event suspendNow;
    std::atomic<int> passes{0};
    // suspendNow lets the body through once for each Set(), so the test decides when it reaches
    // Suspend(). Passes one and two end by Resume(), the third by Terminate().
    Worker w([&](Worker& self) {
        while (!self.Terminated()) {
            suspendNow.Wait();
            self.Suspend();
            ++passes;
        }
    });
    w.Resume();
    // Wake given before the body suspends: the Suspend returns at once.
    w.Resume();
    suspendNow.Set();
    ASSERT_TRUE(kvtest::waitUntil([&] { return passes.load() == 1; }));
    // Wake given while suspended.
    suspendNow.Set();
    // The suspended state must be seen before waking, otherwise this would only repeat the early
    // Resume() case.
    ASSERT_TRUE(kvtest::waitUntil([&] { return w.Suspended(); }));
    EXPECT_EQ(passes.load(), 1);
    w.Resume();
    ASSERT_TRUE(kvtest::waitUntil([&] { return passes.load() == 2; }));
    // Terminate wakes a suspended body.
    suspendNow.Set();
    ASSERT_TRUE(kvtest::waitUntil([&] { return w.Suspended(); }));
    // Suspend() returns although no Resume() was given, and the loop then ends on Terminated().
    w.Terminate();
    w.WaitFor();
    EXPECT_TRUE(w.Finished());
}

TEST(Thread, ThreadPtrStopsARunningBodyBeforeItsMembersGo)
{
    // The derived class owns data the body uses; ThreadPtr joins before that data is destroyed.
    struct Owner : kv::Thread {
        // Owner, unlike Worker, has no destructor that joins, so stopping the body before this
        // vector goes is left to ThreadPtr.
        std::vector<int> data = std::vector<int>(1000, 1);
        std::atomic<long>* sum;
        explicit Owner(std::atomic<long>* s) : sum(s) {}
        void Execute() override
        {
            while (!Terminated())
                for (int v : data)
                    *sum += v;
        }
    };
    std::atomic<long> sum{0};
    kv::ThreadPtr<Owner> t(new Owner(&sum));
    t->Resume();
    ASSERT_TRUE(kvtest::waitUntil([&] { return sum.load() > 0; }));
    t.reset();
    // sum belongs to the test and outlives the owner, so a body still running could be seen adding
    // to it.
    const long after = sum.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sum.load(), after) << "the body still ran after the owner went";
}

TEST(Thread, EndedThreadsAreJoinedNotLeaked)
{
    // Sanitizers start a helper thread with the first thread; let that happen before counting.
    std::thread([] {}).join();
    const int before = threadCount();
    ASSERT_GT(before, 0);
    // These bodies loop until told to stop, so the end of each round must both terminate and join
    // the thread.
    for (int i = 0; i < 30; ++i) {
        kv::ThreadPtr<Worker> w(new Worker([](Worker& self) {
            while (!self.Terminated())
                kv::sleepMs(1);
        }));
        w->Resume();
    }
    // Here the body ends by itself or is stopped before it starts, depending on timing; both ways
    // must leave no thread behind.
    for (int i = 0; i < 30; ++i) {
        Worker w([](Worker&) {});
        w.Resume();
    }
    EXPECT_EQ(threadCount(), before);
}

TEST(Thread, PriorityLowersTheBody)
{
    const auto bodyNice = [](kv::ThreadPriority p) {
        std::atomic<int> nice{-100};
        Worker w([&](Worker&) {
            errno = 0;
            nice = getpriority(PRIO_PROCESS, id_t(gettid()));
        });
        w.setPriority(p);
        EXPECT_EQ(w.Priority(), p);
        w.Resume();
        w.WaitFor();
        return nice.load();
    };
    const int started = getpriority(PRIO_PROCESS, id_t(getpid()));
    EXPECT_EQ(bodyNice(kv::ThreadPriority::Lowest), std::min(started + 10, 19));
    EXPECT_EQ(bodyNice(kv::ThreadPriority::Lower), std::min(started + 5, 19));

    // A program started under `nice` keeps its threads below its own level.
    if (started > 9)
        GTEST_SKIP() << "already at nice " << started;
    ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(getpid()), started + 5), 0);
    EXPECT_EQ(bodyNice(kv::ThreadPriority::Lowest), std::min(started + 15, 19));
    EXPECT_EQ(bodyNice(kv::ThreadPriority::Lower), started + 10);
    EXPECT_EQ(bodyNice(kv::ThreadPriority::Idle), 19);
    setpriority(PRIO_PROCESS, id_t(getpid()), started); // back where allowed (root)
}

// ---- bounded waits that process events ----

TEST(WaitWhileProcessingEvents, FinishesWhenAnEventMakesItTrue)
{
    bool done = false;
    // The timer fires only if this thread processes events, so a wait that merely slept would run
    // into its bound.
    QTimer::singleShot(10, [&] { done = true; });
    EXPECT_TRUE(kv::waitWhileProcessingEvents([&] { return done; }, 5000));
    EXPECT_FALSE(kv::waitingWhileProcessingEvents());
}

TEST(WaitWhileProcessingEvents, GivesUpAfterItsBound)
{
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(kv::waitWhileProcessingEvents([] { return false; }, 40));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(40));
    // The upper bound is loose so that a slow machine passes; it only rules out a wait that
    // ignores its limit.
    EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST(WaitWhileProcessingEvents, HandlerCanTellItRunsInsideAWait)
{
    bool inside = false;
    bool done = false;
    // The handler runs from within the wait below, where the query has to answer true.
    QTimer::singleShot(5, [&] {
        inside = kv::waitingWhileProcessingEvents();
        done = true;
    });
    ASSERT_TRUE(kv::waitWhileProcessingEvents([&] { return done; }, 5000));
    EXPECT_TRUE(inside);
}

TEST(ReentryGuard, SecondEntryIsRefusedUntilTheFirstLeaves)
{
    bool busy = false;
    {
        kv::ReentryGuard outer(busy);
        EXPECT_TRUE(outer);
        // The refused guard is destroyed before outer, and leaving must not disturb the entry
        // outer holds; outer is the one that clears busy.
        kv::ReentryGuard inner(busy);
        EXPECT_FALSE(inner);
    }
    EXPECT_FALSE(busy);
    // Once the first entry has left, the same flag admits a new one.
    kv::ReentryGuard again(busy);
    EXPECT_TRUE(again);
}

} // namespace
