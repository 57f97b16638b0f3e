#pragma once
// Wakes the main thread from any thread to run one function there. A wake is a queued call of
// a named method of a main-thread object, which Qt allocates, delivers and frees itself: nothing
// of ours crosses threads outside the caller's own lock, so a race detector sees every hand-over
// (a posted lambda would be freed by our code on the main thread without a visible ordering
// after the thread that made it).
//
// The caller keeps its work in its own queue under its own lock and gives the function that
// empties it. Every wake posts one call (nothing is merged); a call that finds the queue already
// empty does nothing. The function is entered again from a nested event loop inside it (a modal
// box), so it takes one item at a time under its lock and runs it outside.
#include <atomic>
#include <mutex>

class QCoreApplication;
class QObject;

namespace kv {

class MainThreadWake {
public:
    // For static storage: nothing is made before the first prepare or wake.
    constexpr explicit MainThreadWake(void (*run)()) : run_(run) {}
    MainThreadWake(const MainThreadWake&) = delete;
    MainThreadWake& operator=(const MainThreadWake&) = delete;

    // Makes the main-thread object now. Called on the main thread before a worker exists, the
    // worker sees it whole; otherwise the first wake makes it (the object lives as long as the
    // process). app must be the live application.
    void prepare(QCoreApplication* app);
    // Posts one call of the function to app's thread; the caller does not wait.
    void wake(QCoreApplication* app);

private:
    QObject* pump(QCoreApplication* app);

    void (*const run_)();
    std::atomic<QObject*> pump_{nullptr};
    std::mutex m_;
};

} // namespace kv
