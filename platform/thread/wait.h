#pragma once
// A main-thread wait that keeps the program alive: events (timers, Synchronize calls, repaints)
// are processed, user input is held back so a second click cannot re-enter the handler that
// waits, and the wait is bounded.
#include <functional>

namespace kv {

// Processes events until done() returns true or timeoutMs real milliseconds pass (not scaled:
// it is a safety bound). True when done() became true.
bool waitWhileProcessingEvents(const std::function<bool()>& done, int timeoutMs);

// How long a window that closes, or stops or restarts an instrument, waits for its sound threads
// to end: real milliseconds, the same at every time scale, so that a fast run never gives up on a
// card that a normal run would have waited for.
inline constexpr int SoundThreadsWaitMs = 5000;

// waitWhileProcessingEvents bounded by SoundThreadsWaitMs: the one wait of every window for its
// sound threads. True when done() became true.
bool waitForSoundThreads(const std::function<bool()>& done);

// True while a waitWhileProcessingEvents is running (on the main thread).
bool waitingWhileProcessingEvents();

// Re-entry guard for handlers: `static bool busy; kv::ReentryGuard g(busy); if (!g) return;`.
class ReentryGuard {
public:
    explicit ReentryGuard(bool& flag) : flag_(flag), owner_(!flag) { flag_ = true; }
    ~ReentryGuard()
    {
        if (owner_)
            flag_ = false;
    }
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;
    explicit operator bool() const { return owner_; }

private:
    bool& flag_;
    bool owner_;
};

} // namespace kv
