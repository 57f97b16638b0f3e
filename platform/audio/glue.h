#pragma once
// The two things the audio backends take from the thread and time layer, in one place.
namespace kv {
class Event;
namespace audio::detail {
void SignalEvent(Event& e); // completion signal of a waveform device
double TimeScale();          // KOLVANE_TIME_SCALE: speeds the simulated sample clock
} // namespace audio::detail
} // namespace kv
