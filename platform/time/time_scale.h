#pragma once
// The global time scale: every effective timer period, sleep and poll is divided by it, and
// the simulated card's sample clock runs that much faster, so long runs finish in seconds with
// every ratio intact. Logical intervals (what the program stores and shows) stay unscaled.

#include <cstdint>

namespace kv {

// Steady-clock nanoseconds (CLOCK_MONOTONIC, the clock of QTimer): the time of timer deadlines
// and of capture buffers.
std::int64_t steadyNs();

// KOLVANE_TIME_SCALE on first use (a positive number; anything else means 1). Any thread.
double timeScale();

// The value of a KOLVANE_TIME_SCALE text: a positive number, decimal point or comma, whatever
// the locale; anything else (empty, garbage, zero, negative, infinite) gives 1.
double parseTimeScale(const char* text);

// For tests. Values that are not positive are taken as 1. Timers already running keep the
// period they were started with until their next (re)start.
void setTimeScale(double scale);

// ms divided by the time scale, rounded half to even; at least 1 for any ms > 0, 0 for ms <= 0.
int scaledMs(int ms);

// Sleeps the calling thread for scaledMs(ms).
void sleepMs(int ms);

} // namespace kv
