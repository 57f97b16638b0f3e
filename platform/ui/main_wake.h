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
#include <QCoreApplication>

#include <atomic>

namespace kv {

class MainThreadWake {
public:
    // For static storage: nothing is made before prepare.
    constexpr explicit MainThreadWake(void (*run)()) : run_(run) {}
    MainThreadWake(const MainThreadWake&) = delete;
    MainThreadWake& operator=(const MainThreadWake&) = delete;

    // Makes the main-thread object (it lives as long as the process). On app's thread, before
    // any worker can wake: a worker started later sees it whole. The program's wakes do this
    // as the application is made (KV_PREPARE_WAKE_WITH_APPLICATION below).
    void prepare(QCoreApplication* app);
    // Posts one call of the function to app's thread; the caller does not wait. A worker that
    // finds the object not made is a programming error and ends the program: making it there
    // would hand a fresh object to the main thread with nothing ordering the two.
    void wake(QCoreApplication* app);

private:
    QObject* pump(QCoreApplication* app);

    void (*const run_)();
    std::atomic<QObject*> pump_{nullptr};
};

} // namespace kv

// Prepares the wake when the application object is made (on its thread, before main() can
// start a worker), for every QCoreApplication the program or a test makes. Use at namespace
// scope beside the wake's definition; id names the generated function.
#define KV_PREPARE_WAKE_WITH_APPLICATION(wake, id)                                              \
    static void id() { (wake).prepare(QCoreApplication::instance()); }                          \
    Q_COREAPP_STARTUP_FUNCTION(id)
