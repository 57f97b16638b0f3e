#include "platform/time/timer.h"

#include "platform/time/time_scale.h"
#include "platform/ui/guard.h"

#include <QPointer>
#include <QTimer>

namespace kv {

Timer::Timer(QObject* parent) : QObject(parent), timer_(new QTimer(this))
{
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setSingleShot(true); // each tick is armed for its own deadline
    connect(timer_, &QTimer::timeout, this, &Timer::tick);
}

Timer::~Timer() = default;

void Timer::setEnabled(bool on)
{
    if (on == enabled_)
        return; // enabling a running timer keeps its phase
    enabled_ = on;
    update(true);
}

void Timer::setInterval(int ms)
{
    if (ms < 0)
        ms = 0;
    if (ms == interval_)
        return;
    interval_ = ms;
    update(true);
}

bool Timer::isRunning() const { return enabled_ && interval_ > 0; }

void Timer::update(bool restart)
{
    if (!enabled_ || interval_ == 0) {
        timer_->stop();
        return;
    }
    if (restart || !timer_->isActive()) {
        const std::int64_t now = steadyNs();
        schedule_.start(now, interval_, timeScale());
        timer_->start(schedule_.delayMs(now));
    }
}

void Timer::tick()
{
    // The next tick is armed before the handler runs, as a periodic QTimer is: a handler that
    // restarts or stops the timer overrides it, and a modal wait inside the handler drops it.
    const std::int64_t now = steadyNs();
    schedule_.ticked(now);
    timer_->start(schedule_.delayMs(now));
    if (inHandler_ || !OnTimer)
        return;
    // A copy: the handler may assign OnTimer or even delete this timer.
    const std::function<void()> handler = OnTimer;
    const QPointer<Timer> self(this);
    inHandler_ = true;
    guarded(handler);
    if (self)
        inHandler_ = false;
}

} // namespace kv
