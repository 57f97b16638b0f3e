#pragma once
// The ALSA backend: the mixer devices are the ALSA cards (hw:N) with their simple elements
// presented as the mixer tree; waveform device 0 is a PCM ("default" unless told otherwise).
#include "platform/audio/audio_system.h"

#include <alsa/asoundlib.h>

#include <vector>
#include <string>

namespace kv::alsa {

// A card is reported by ALSA (snd_card_next finds one).
bool CardPresent();

struct Options {
    // Control names of the mixer devices, opened with `controlConfig` (tests: their plugin's
    // cards). Empty: the cards hw:0, hw:1, ... in ALSA's order.
    std::vector<std::string> controls;
    snd_config_t* controlConfig = nullptr; // not owned
    std::string pcm = "default";
    snd_config_t* pcmConfig = nullptr; // configuration for the PCM (tests: the "null" PCM); not owned
};

std::unique_ptr<audio::Backend> MakeBackend(Options options = {});

// One mixer device on an already opened control handle (owned from now on, also on failure);
// nullptr with *error when the card's mixer cannot be loaded.
std::unique_ptr<MixerDevice> OpenMixerDevice(snd_ctl_t* ctl, QString* error);
// The same on a control opened by name ("hw:N", or a name of `config`). A busy or missing card
// gives nullptr and *error.
std::unique_ptr<MixerDevice> OpenMixerDevice(const std::string& name, snd_config_t* config, QString* error);

std::unique_ptr<WaveOut> CreateWaveOut(const std::string& pcm = "default", snd_config_t* config = nullptr);
std::unique_ptr<WaveIn> CreateWaveIn(const std::string& pcm = "default", snd_config_t* config = nullptr);

} // namespace kv::alsa
