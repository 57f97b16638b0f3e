/*
 * Holds one process-wide divisor in an atomic that is seeded from the environment the first time
 * it is touched. Readers and setTimeScale() both reach it through scaleValue(), so even an early
 * set parses the environment first and then replaces that value.
 */
#include "platform/time/time_scale.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <string>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace kv {

namespace {

std::atomic<double>& scaleValue()
{
    static std::atomic<double> v{parseTimeScale(std::getenv("KOLVANE_TIME_SCALE"))};
    return v;
}

} // namespace

double parseTimeScale(const char* text)
{
    if (!text)
        return 1.0;
    std::string t(text);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.pop_back();
    std::size_t start = 0;
    while (start < t.size() && std::isspace(static_cast<unsigned char>(t[start])))
        ++start;
    t.erase(0, start);
    std::replace(t.begin(), t.end(), ',', '.');
    if (!t.empty() && t.front() == '+')
        t.erase(0, 1);
    double v = 0.0;
    // from_chars accepts no leading plus, hence the strip above. "1,5" arrives as 1.5; "2x" stops
    // at the x, fails the end test and gives 1.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v) || v <= 0.0)
        return 1.0;
    return v;
}

double timeScale() { return scaleValue().load(std::memory_order_relaxed); }

void setTimeScale(double scale)
{
    scaleValue().store(std::isfinite(scale) && scale > 0.0 ? scale : 1.0, std::memory_order_relaxed);
}

int scaledMs(int ms)
{
    if (ms <= 0)
        return 0;
    // At scale 8, 20 ms gives 2.5 and becomes 2; 1 ms gives 0.125 and is lifted to 1 below.
    const double v = std::nearbyint(ms / timeScale());
    if (v < 1.0)
        return 1;
    return v > 2147483647.0 ? 2147483647 : int(v);
}

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleepMs(int ms)
{
    const int s = scaledMs(ms);
    if (s > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s));
}

} // namespace kv
