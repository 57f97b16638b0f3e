/*
 * Satisfies the linker for the kv::alsa mixer and waveform factories: each returns null at once
 * and leaves its arguments untouched.
 */
#include "platform/audio/alsa_backend.h"
namespace kv::alsa {
std::unique_ptr<MixerDevice> OpenMixerDevice(snd_ctl_t*, QString*) { return nullptr; }
std::unique_ptr<MixerDevice> OpenMixerDevice(int, QString*) { return nullptr; }
std::unique_ptr<WaveOut> CreateWaveOut(const std::string&, snd_config_t*) { return nullptr; }
std::unique_ptr<WaveIn> CreateWaveIn(const std::string&, snd_config_t*) { return nullptr; }
}
