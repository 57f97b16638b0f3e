/*
 * Forwards to Event::Set and kv::timeScale, whose headers glue.h does not pull in.
 */
#include "platform/audio/glue.h"

#include "platform/thread/event.h"
#include "platform/time/time_scale.h"

namespace kv::audio::detail {

void SignalEvent(Event& e) { e.Set(); }

double TimeScale() { return kv::timeScale(); }

} // namespace kv::audio::detail
