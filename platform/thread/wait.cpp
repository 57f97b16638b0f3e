/*
 * Polls the condition, alternating event processing and queued Synchronize calls with 1 ms sleeps,
 * until it holds or a steady-clock deadline passes.
 */
#include "platform/thread/wait.h"

#include "platform/thread/thread.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace kv {

namespace {
// A count, not a flag: a handler run by processEvents may wait too, and its end must leave the
// outer wait marked (1, 2, 1).
int waitDepth = 0; // main thread only
}

bool waitWhileProcessingEvents(const std::function<bool()>& done, int timeoutMs)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    struct Depth {
        Depth() { ++waitDepth; }
        ~Depth() { --waitDepth; }
    } depth;
    bool ok = false;
    for (;;) {
        // Tested before the deadline, so even a zero or negative time-out succeeds when already
        // done.
        if (done()) {
            ok = true;
            break;
        }
        if (clock::now() >= deadline)
            break;
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        Thread::checkSynchronize();
        if (done()) {
            ok = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ok;
}

bool waitForSoundThreads(const std::function<bool()>& done)
{
    return waitWhileProcessingEvents(done, SoundThreadsWaitMs);
}

bool waitingWhileProcessingEvents() { return waitDepth > 0; }

} // namespace kv
