#pragma once
// The timers of the calibration procedure, behind one small interface so that the procedure
// runs on the window's timers (kv::Timer) and, in tests and benchmarks, on a virtual clock.
// Both follow the class library's rules: enabling a running timer does not restart it; a
// different interval restarts a running timer, the same interval does nothing; the interval
// is state that can be read back; an interval of 0 keeps an enabled timer quiet.
#include "platform/time/tick_schedule.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv {
class Timer;
}

class TunTimer {
public:
    virtual ~TunTimer() = default;
    virtual bool Enabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual int Interval() const = 0;
    virtual void setInterval(int ms) = 0;
    // Set by the procedure; the timer calls it at every tick.
    std::function<void()> OnTimer;
};

// A TunTimer on a kv::Timer of the window (main thread).
class TunFormTimer : public TunTimer {
public:
    explicit TunFormTimer(kv::Timer& t);
    bool Enabled() const override;
    void setEnabled(bool on) override;
    int Interval() const override;
    void setInterval(int ms) override;

private:
    kv::Timer& t_;
};

class TunVirtualClock;

// A timer that ticks only when its clock is advanced.
class TunVirtualTimer : public TunTimer {
public:
    explicit TunVirtualTimer(TunVirtualClock& clock, int interval = 1000);
    ~TunVirtualTimer() override;
    TunVirtualTimer(const TunVirtualTimer&) = delete;
    TunVirtualTimer& operator=(const TunVirtualTimer&) = delete;

    bool Enabled() const override { return enabled_; }
    void setEnabled(bool on) override;
    int Interval() const override { return interval_; }
    void setInterval(int ms) override;
    // Ticks so far.
    std::int64_t Ticks() const { return ticks_; }

private:
    friend class TunVirtualClock;
    void restart();
    TunVirtualClock& clock_;
    bool enabled_ = false;
    int interval_;
    kv::TickSchedule schedule_; // on the clock's real time, as kv::Timer's on the steady clock
    std::int64_t ticks_ = 0;
};

// Virtual milliseconds of card time; timers due at the same moment tick in the order they were
// made. With a time scale the timers are scheduled as kv::Timer schedules them in a scaled run
// (real time = card time / scale), so a test sees what the card's clock sees there.
class TunVirtualClock {
public:
    explicit TunVirtualClock(double timeScale = 1.0) { SetTimeScale(timeScale); }
    // Card milliseconds.
    std::int64_t Now() const;
    // Runs every tick due up to Now() + ms, in time order, then stands at Now() + ms.
    void Advance(std::int64_t ms);
    // Advances tick by tick until pred() holds or limitMs have passed; true when it held.
    bool RunUntil(const std::function<bool()>& pred, std::int64_t limitMs);
    // Timers take a new scale at their next (re)start, as kv::Timer does.
    void SetTimeScale(double scale) { scale_ = scale > 0 ? scale : 1.0; }

private:
    friend class TunVirtualTimer;
    // The next due tick at or before `until` (real ns), or nullptr.
    TunVirtualTimer* nextDue(std::int64_t until) const;
    std::int64_t RealNs(std::int64_t cardMs) const;
    void AdvanceTo(std::int64_t untilNs);
    double scale_ = 1.0;
    std::int64_t nowNs_ = 0; // real time
    std::vector<TunVirtualTimer*> timers_;
};
