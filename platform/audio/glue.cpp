#include "platform/audio/glue.h"

#include <cstdlib>

namespace kv::audio::detail {

// Placeholder until the thread layer lands.
void SignalEvent(Event&) {}

double TimeScale()
{
    const char* s = std::getenv("KOLVANE_TIME_SCALE");
    double v = s ? std::atof(s) : 1.0;
    return v > 0 ? v : 1.0;
}

} // namespace kv::audio::detail
