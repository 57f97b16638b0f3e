#include "platform/thread/event.h"

#include <chrono>

namespace kv {

void Event::Set()
{
    // Notified under the lock: a waiter that returns and destroys the event cannot do so
    // while this call still touches it.
    std::lock_guard lock(m_);
    set_ = true;
    cv_.notify_one();
}

void Event::Reset()
{
    std::lock_guard lock(m_);
    set_ = false;
}

void Event::Wait()
{
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return set_; });
    set_ = false;
}

bool Event::WaitFor(int ms)
{
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return set_; }))
        return false;
    set_ = false;
    return true;
}

} // namespace kv
