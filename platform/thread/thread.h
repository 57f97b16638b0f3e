#pragma once
// Worker thread with the class library's life cycle: created suspended, given its parameters,
// Resume()d; Terminate() is only a request that the body polls through Terminated(); Synchronize
// runs a call on the main thread and blocks until it returns. An exception escaping Execute is
// reported on the main thread through the error guard.
//
// Ownership: the owner destroys a thread through ThreadPtr (or calls Terminate(); WaitFor();
// first), because the base destructor runs after the derived members are gone. The base
// destructor still terminates and joins, so no thread is ever leaked.
//
// WaitFor() on the main thread keeps running Synchronize calls while it waits, so a body that
// synchronizes cannot deadlock against the main thread waiting for it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kv {

// Scheduling class of a worker. Lowering works for any user; raising above Normal needs
// privileges the program does not have, so those run at Normal.
enum class ThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

class Thread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the body on the first call; later calls wake a body that Suspend()ed itself
    // (a Resume that arrives before the Suspend is kept, so the wake-up is never lost).
    void Resume();
    // Request; the body ends when it sees Terminated(). Also wakes a suspended body.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // True once Execute has returned (or will never run: terminated before the first Resume).
    bool Finished() const { return finished_.load(); }
    // True until the first Resume, and while the body is suspended in Suspend().
    bool Suspended() const { return suspended_.load(); }

    ThreadPriority Priority() const { return priority_.load(); }
    // Before Resume or while running; any thread.
    void setPriority(ThreadPriority p);

    // Blocks until the body has ended and joins it. On the main thread it runs pending
    // Synchronize calls meanwhile. Returns at once if the body never started.
    void WaitFor();

    // True on the main (GUI) thread.
    static bool isMainThread();
    // Runs every pending Synchronize call (main thread only; the event loop does this too).
    static void checkSynchronize();

protected:
    virtual void Execute() = 0;

    // Runs fn on the main thread and blocks until it returns; directly when already there.
    // An exception from fn is rethrown here.
    void Synchronize(const std::function<void()>& fn);
    // Body only: sleeps until Resume() or Terminate().
    void Suspend();

private:
    void run();
    void applyPriority();

    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> suspended_{true};
    std::atomic<ThreadPriority> priority_{ThreadPriority::Normal};
    std::atomic<int> tid_{0}; // kernel id of the body, 0 before it starts
    std::mutex m_;
    std::condition_variable cv_;
    bool wakePending_ = false;
    std::mutex joinM_;
};

// Terminates and joins before deleting, so derived members outlive the body.
struct ThreadStopper {
    void operator()(Thread* t) const
    {
        if (t) {
            t->Terminate();
            t->WaitFor();
            delete t;
        }
    }
};
template <class T>
using ThreadPtr = std::unique_ptr<T, ThreadStopper>;

} // namespace kv
