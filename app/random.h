#pragma once
// The program's one pseudo-random generator: the function generator's noise and icon, the
// programmable generator's noise and its "RANDOM" expansions all draw from it. Only those
// expansions seed it (from the clock); until then it runs from a fixed start.
//
// Thread-safe and lock-free: the playback threads draw noise while the main thread may
// synthesise a program or draw an icon. Each draw is one atomic add plus a few multiplies.
#include <cstdint>

// Seeds the generator from the monotonic and the wall clock.
void RandomizeFromClock();

// Seeds the generator with a fixed value (tests, reproducible runs).
void RandomSeed(std::uint64_t seed);

// A uniform integer in 0..n-1 (no modulo bias); 0 when n <= 0.
int RandomU(int n);
