#pragma once
// One writer at a time for a file that several processes read, change and replace (the
// settings file of two instances in one folder). The lock is an exclusive flock on the folder
// the file is replaced in, not on the file: every replace puts a new inode under the name, so
// a lock on the old one would let the next writer read the text the first is replacing. A
// link's target is replaced in its own folder, and the lock is taken there. The kernel drops
// the lock of a holder that is killed; a holder that hangs is waited for a bounded time only.
#include <QString>

namespace kv {

// How long a writer waits for another holder, in real milliseconds.
inline constexpr int ReplaceLockWaitMs = 5000;

class ReplaceLock {
public:
    enum class State {
        Held,        // this object holds the lock
        Unavailable, // the folder offers no lock (cannot be opened, no flock): go on unlocked
        TimedOut,    // another holder kept it past the wait
    };
    // path: the file that is about to be read, changed and replaced.
    explicit ReplaceLock(const QString& path, int waitMs = ReplaceLockWaitMs);
    ~ReplaceLock();
    ReplaceLock(const ReplaceLock&) = delete;
    ReplaceLock& operator=(const ReplaceLock&) = delete;

    State state() const { return state_; }
    // False only when the wait ran out; the caller must not replace the file then.
    bool acquired() const { return state_ != State::TimedOut; }

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
};

} // namespace kv
