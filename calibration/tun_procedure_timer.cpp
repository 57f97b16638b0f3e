/*
 * Puts two kinds of timer behind one interface: one forwards to a window timer, the other ticks
 * only while its clock advances. Virtual timers enter themselves in the clock's list, and the
 * clock repeatedly picks the earliest due one, moves its time there and calls the handler.
 */
#include "calibration/tun_procedure_timer.h"

#include "platform/time/timer.h"

#include <algorithm>

TunFormTimer::TunFormTimer(kv::Timer& t) : t_(t)
{
    // OnTimer is looked up at each tick, so it may be set or replaced later.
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

TunVirtualTimer::~TunVirtualTimer()
{
    // The clock must outlive its timers.
    auto& v = clock_.timers_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void TunVirtualTimer::restart() { due_ = clock_.now_ + interval_; }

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
    // The strict comparison lets the timer made first win a tie.
    for (TunVirtualTimer* t : timers_)
        if (t->enabled_ && t->interval_ > 0 && t->due_ <= until && (!best || t->due_ < best->due_))
            best = t;
    return best;
}

void TunVirtualClock::Advance(std::int64_t ms)
{
    const std::int64_t until = now_ + std::max<std::int64_t>(ms, 0);
    while (TunVirtualTimer* t = nextDue(until)) {
        now_ = t->due_;
        // Rearmed before the handler runs, so the handler's own changes win: at 100 with interval
        // 100 the next tick is 200, but setInterval(250) makes it 350.
        t->restart(); // periodic; a handler that changes the interval restarts it from now
        ++t->ticks_;
        if (t->OnTimer)
            t->OnTimer();
    }
    now_ = until;
}

bool TunVirtualClock::RunUntil(const std::function<bool()>& pred, std::int64_t limitMs)
{
    const std::int64_t until = now_ + std::max<std::int64_t>(limitMs, 0);
    while (!pred()) {
        TunVirtualTimer* t = nextDue(until);
        if (!t) {
            now_ = until;
            return pred();
        }
        // Timers due at the same moment all tick before pred is asked again.
        Advance(t->due_ - now_);
    }
    return true;
}
