#pragma once
// The deadlines of a periodic timer whose interval is divided by the time scale. The period is
// kept in fractions of a nanosecond and every deadline is counted from the start, so an interval
// the scale does not divide evenly (20 ms at 8: 2.5 ms) keeps its length over a run instead of
// being rounded at every tick. Late ticks follow QTimer's rule: a tick that comes late is followed
// by the next at its own deadline; one that comes a whole period late (and more than the
// millisecond the timer is armed to) gives up the ticks it missed and counts again from then, so
// a stalled event loop never gets a burst of ticks.
// Pure: the caller gives the time (real nanoseconds of any steady clock).
#include <cstdint>

namespace kv {

class TickSchedule {
public:
    // The grain of the delays the timer is armed with (QTimer counts whole milliseconds).
    static constexpr std::int64_t ArmGrainNs = 1000000;

    // Counts from nowNs with the logical interval ms (> 0) at the time scale: the first tick is
    // due one period later.
    void start(std::int64_t nowNs, int ms, double scale);
    // The next deadline.
    std::int64_t dueNs() const { return due_; }
    // The exact period in nanoseconds.
    double periodNs() const { return period_; }
    // A tick handled at nowNs: moves to the next deadline.
    void ticked(std::int64_t nowNs);
    // Whole milliseconds from nowNs to the next deadline, rounded up so that a tick never comes
    // before it; 0 when it is due.
    int delayMs(std::int64_t nowNs) const;

private:
    std::int64_t deadline(std::int64_t n) const;
    std::int64_t anchor_ = 0;
    std::int64_t count_ = 0; // ticks since the anchor
    double period_ = 1e6;
    std::int64_t due_ = 0;
};

} // namespace kv
