#include "platform/time/time_scale.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace kv {

namespace {

double parseScale(const char* s)
{
    if (!s || !*s)
        return 1.0;
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s || *end != '\0' || !std::isfinite(v) || v <= 0.0)
        return 1.0;
    return v;
}

std::atomic<double>& scaleValue()
{
    static std::atomic<double> v{parseScale(std::getenv("KOLVANE_TIME_SCALE"))};
    return v;
}

} // namespace

double timeScale() { return scaleValue().load(std::memory_order_relaxed); }

void setTimeScale(double scale)
{
    scaleValue().store(std::isfinite(scale) && scale > 0.0 ? scale : 1.0, std::memory_order_relaxed);
}

int scaledMs(int ms)
{
    if (ms <= 0)
        return 0;
    const double v = std::nearbyint(ms / timeScale());
    if (v < 1.0)
        return 1;
    return v > 2147483647.0 ? 2147483647 : int(v);
}

void sleepMs(int ms)
{
    const int s = scaledMs(ms);
    if (s > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s));
}

} // namespace kv
