/*
 * Forwards the procedure's timer calls to a window timer, or simulates such timers on a clock that
 * moves only on request. Virtual timers register with their clock, which repeatedly picks the
 * earliest due one, moves its time there and calls the handler on the caller's thread. The clock
 * counts real nanoseconds and converts card milliseconds through the scale.
 */
#include "calibration/tun_procedure_timer.h"

#include "platform/time/timer.h"

#include <algorithm>
#include <cmath>

TunFormTimer::TunFormTimer(kv::Timer& t) : t_(t)
{
    t_.OnTimer = [this] {
        if (OnTimer)
            OnTimer();
    };
}

bool TunFormTimer::Enabled() const { return t_.Enabled(); }
void TunFormTimer::setEnabled(bool on) { t_.setEnabled(on); }
int TunFormTimer::Interval() const { return t_.Interval(); }
void TunFormTimer::setInterval(int ms) { t_.setInterval(ms); }

TunVirtualTimer::TunVirtualTimer(TunVirtualClock& clock, int interval) : clock_(clock), interval_(interval)
{
    clock_.timers_.push_back(this);
}

// Edits the clock's list, so the clock must outlive its timers.
TunVirtualTimer::~TunVirtualTimer()
{
    auto& v = clock_.timers_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void TunVirtualTimer::restart() { schedule_.start(clock_.nowNs_, interval_, clock_.scale_); }

void TunVirtualTimer::setEnabled(bool on)
{
    if (on == enabled_)
        return; // enabling a running timer does not restart it
    enabled_ = on;
    if (on)
        restart();
}

void TunVirtualTimer::setInterval(int ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    if (enabled_)
        restart();
}

TunVirtualTimer* TunVirtualClock::nextDue(std::int64_t until) const
{
    TunVirtualTimer* best = nullptr;
    // The strict comparison keeps the first registered timer on a tie.
    for (TunVirtualTimer* t : timers_)
        if (t->enabled_ && t->interval_ > 0 && t->schedule_.dueNs() <= until
            && (!best || t->schedule_.dueNs() < best->schedule_.dueNs()))
            best = t;
    return best;
}

std::int64_t TunVirtualClock::Now() const { return std::llround(double(nowNs_) * scale_ / 1e6); }

// At scale 2, 100 card ms become 50,000,000 ns; a negative span counts as 0.
std::int64_t TunVirtualClock::RealNs(std::int64_t cardMs) const
{
    return std::llround(double(std::max<std::int64_t>(cardMs, 0)) * 1e6 / scale_);
}

void TunVirtualClock::Advance(std::int64_t ms) { AdvanceTo(nowNs_ + RealNs(ms)); }

void TunVirtualClock::AdvanceTo(std::int64_t until)
{
    // Searched afresh after each tick, because a handler may enable, stop or re-time timers.
    while (TunVirtualTimer* t = nextDue(until)) {
        nowNs_ = t->schedule_.dueNs();
        t->schedule_.ticked(nowNs_); // periodic; a handler that changes the interval restarts it from now
        ++t->ticks_;
        if (t->OnTimer)
            t->OnTimer();
    }
    nowNs_ = until;
}

bool TunVirtualClock::RunUntil(const std::function<bool()>& pred, std::int64_t limitMs)
{
    const std::int64_t until = nowNs_ + RealNs(limitMs);
    while (!pred()) {
        TunVirtualTimer* t = nextDue(until);
        if (!t) {
            // The predicate may read Now(), so it is asked once more at the limit.
            nowNs_ = until;
            return pred();
        }
        // Other ticks due at this same moment run too before the predicate is asked again.
        AdvanceTo(t->schedule_.dueNs());
    }
    return true;
}
