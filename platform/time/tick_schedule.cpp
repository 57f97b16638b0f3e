#include "platform/time/tick_schedule.h"

#include <algorithm>
#include <cmath>

namespace kv {

void TickSchedule::start(std::int64_t nowNs, int ms, double scale)
{
    if (!(std::isfinite(scale) && scale > 0.0))
        scale = 1.0;
    // At least 1 ns: a huge scale must not give a timer that never waits.
    period_ = std::max(double(std::max(ms, 1)) * 1e6 / scale, 1.0);
    anchor_ = nowNs;
    count_ = 0;
    due_ = deadline(1);
}

std::int64_t TickSchedule::deadline(std::int64_t n) const
{
    return anchor_ + std::int64_t(std::llround(double(n) * period_));
}

void TickSchedule::ticked(std::int64_t nowNs)
{
    ++count_;
    due_ = deadline(count_ + 1);
    // The timer is armed to whole milliseconds (rounded up), so a tick may come up to that much
    // after its deadline without a stall: only a tick later than that and a whole period drops.
    if (due_ + ArmGrainNs < nowNs) {
        anchor_ = nowNs;
        count_ = 0;
        due_ = deadline(1);
    }
}

int TickSchedule::delayMs(std::int64_t nowNs) const
{
    if (due_ <= nowNs)
        return 0;
    const std::int64_t ms = (due_ - nowNs + 999999) / 1000000;
    return ms > 2147483647 ? 2147483647 : int(ms);
}

} // namespace kv
