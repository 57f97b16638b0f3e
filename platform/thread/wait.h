#pragma once
// A main-thread wait that keeps the program alive: events (timers, Synchronize calls, repaints)
// are processed, user input is held back so a second click cannot re-enter the handler that
// waits, and the wait is bounded.
#include <functional>

namespace kv {

// Processes events until done() returns true or timeoutMs real milliseconds pass (not scaled:
// it is a safety bound). True when done() became true.
bool waitWhileProcessingEvents(const std::function<bool()>& done, int timeoutMs);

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
