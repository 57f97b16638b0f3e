#pragma once
// Auto-reset event: Set wakes one waiter and the event resets as that waiter returns; a Set
// with nobody waiting stays set until the next Wait. Any thread.
#include <condition_variable>
#include <mutex>

namespace kv {

class Event {
public:
    explicit Event(bool initiallySet = false) : set_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits until set, without a time-out (the audio threads' completion wait).
    void Wait();
    // Waits at most ms real milliseconds (not scaled); true when the event was set.
    bool WaitFor(int ms);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_;
};

} // namespace kv
