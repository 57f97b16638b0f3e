#include "platform/thread/thread.h"

#include "platform/ui/guard.h"
#include "platform/ui/main_wake.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kv {

namespace {

// Calls waiting for the main thread. Worker side: queue, post a drain, wait for done.
struct SyncCall {
    const std::function<void()>* fn;
    std::exception_ptr error;
    bool done = false;
};

struct SyncQueue {
    std::mutex m;
    std::condition_variable doneCv;  // a call finished
    std::condition_variable workCv;  // a call arrived or a thread ended (main thread waits on it)
    std::deque<SyncCall*> calls;
};

SyncQueue& syncQueue()
{
    static SyncQueue q;
    return q;
}

void drain()
{
    SyncQueue& q = syncQueue();
    for (;;) {
        SyncCall* c = nullptr;
        {
            std::lock_guard lock(q.m);
            if (q.calls.empty())
                return;
            c = q.calls.front();
            q.calls.pop_front();
        }
        try {
            (*c->fn)();
        } catch (...) {
            c->error = std::current_exception();
        }
        {
            std::lock_guard lock(q.m);
            c->done = true;
        }
        q.doneCv.notify_all();
    }
}

// The main thread's end of the queue: a worker wakes it after queueing its call.
constinit MainThreadWake syncWake{&drain};
KV_PREPARE_WAKE_WITH_APPLICATION(syncWake, prepareSyncWake)

// Stands in for the GUI thread before a QApplication exists (static initialisation runs there).
const std::thread::id startupThread = std::this_thread::get_id();

} // namespace

Thread::Thread() = default;

Thread::~Thread()
{
    Terminate();
    WaitFor();
}

bool Thread::isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app)
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == startupThread;
}

void Thread::checkSynchronize()
{
    if (isMainThread())
        drain();
}

void Thread::Resume()
{
    bool expected = false;
    if (started_.compare_exchange_strong(expected, true)) {
        if (terminated_.load()) {
            finished_.store(true);
            suspended_.store(false);
            return;
        }
        suspended_.store(false);
        std::lock_guard joinLock(joinM_);
        thread_ = std::thread([this] { run(); });
        return;
    }
    {
        std::lock_guard lock(m_);
        wakePending_ = true;
    }
    cv_.notify_all();
}

void Thread::Terminate()
{
    {
        std::lock_guard lock(m_);
        terminated_.store(true);
    }
    cv_.notify_all();
    if (!started_.load())
        finished_.store(true);
}

void Thread::Suspend()
{
    std::unique_lock lock(m_);
    if (terminated_.load())
        return;
    suspended_.store(true);
    cv_.wait(lock, [this] { return wakePending_ || terminated_.load(); });
    wakePending_ = false;
    suspended_.store(false);
}

void Thread::setPriority(ThreadPriority p)
{
    priority_.store(p);
    if (tid_.load() != 0 && !finished_.load())
        applyPriority();
}

void Thread::applyPriority()
{
    const int tid = tid_.load();
    if (tid == 0)
        return;
    const ThreadPriority p = priority_.load();
    // Linux keeps a nice value per thread; SCHED_IDLE runs only when nothing else wants the CPU.
    sched_param param{};
    const int policy = p == ThreadPriority::Idle ? SCHED_IDLE : SCHED_OTHER;
    sched_setscheduler(tid, policy, &param);
    // Relative to the program's own nice value (that of its main thread), as a thread priority
    // is relative to its process: a program started under `nice` keeps its threads' order.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, id_t(getpid()));
    int nice = errno == 0 ? base : 0;
    if (p == ThreadPriority::Lowest)
        nice += 10;
    else if (p == ThreadPriority::Lower)
        nice += 5;
    else if (p == ThreadPriority::Idle)
        nice = 19;
    nice = std::min(nice, 19);
    setpriority(PRIO_PROCESS, id_t(tid), nice); // raising back may be refused: then it stays lower
}

void Thread::run()
{
    tid_.store(int(gettid()));
    if (priority_.load() != ThreadPriority::Normal)
        applyPriority();
    guarded([this] { Execute(); });
    {
        // Under the queue lock, so a main thread waiting on workCv cannot miss the end.
        SyncQueue& q = syncQueue();
        std::lock_guard lock(q.m);
        finished_.store(true);
    }
    syncQueue().workCv.notify_all();
}

void Thread::WaitFor()
{
    std::lock_guard joinLock(joinM_);
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        return; // a body cannot wait for itself
    if (isMainThread()) {
        SyncQueue& q = syncQueue();
        for (;;) {
            drain();
            std::unique_lock lock(q.m);
            if (finished_.load())
                break;
            q.workCv.wait(lock, [&] { return finished_.load() || !q.calls.empty(); });
        }
    }
    thread_.join();
}

void Thread::Synchronize(const std::function<void()>& fn)
{
    if (!fn)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (isMainThread() || !app) {
        fn();
        return;
    }
    SyncQueue& q = syncQueue();
    SyncCall call{&fn, nullptr, false};
    {
        std::lock_guard lock(q.m);
        q.calls.push_back(&call);
    }
    q.workCv.notify_all();
    // The event loop (or a modal loop, or WaitFor) runs the queue.
    syncWake.wake(app);
    {
        std::unique_lock lock(q.m);
        q.doneCv.wait(lock, [&] { return call.done; });
    }
    if (call.error)
        std::rethrow_exception(call.error);
}

} // namespace kv
