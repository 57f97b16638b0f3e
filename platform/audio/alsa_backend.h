#pragma once
// The ALSA backend: the mixer devices are the ALSA cards (hw:N) with their simple elements
// presented as the mixer tree. Waveform output device 0 is the own PCM of the card that carries
// the play role, input device 0 that of the card with the record role (CardPcm), unless a PCM
// is named (KOLVANE_ALSA_PCM).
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
    // A PCM for both waveform devices whatever card is bound; empty: each role's card's own PCM.
    std::string pcm;
    snd_config_t* pcmConfig = nullptr; // configuration for the PCMs (tests: their plugin); not owned
};

// The options of the program's backend: `pcm` from KOLVANE_ALSA_PCM, the rest the defaults.
Options OptionsFromEnvironment();

std::unique_ptr<audio::Backend> MakeBackend(Options options = {});

// The PCM that reaches the card with this ALSA id through ALSA's format conversion and nothing
// else: no sound server, no mixing with other programs, no software volume.
std::string CardPcm(const std::string& cardId);

// One mixer device on an already opened control handle (owned from now on, also on failure);
// nullptr with *error when the card's mixer cannot be loaded.
std::unique_ptr<MixerDevice> OpenMixerDevice(snd_ctl_t* ctl, QString* error);
// The same on a control opened by name ("hw:N", or a name of `config`). A busy or missing card
// gives nullptr and *error. *cardId, when given, receives the card's ALSA id.
std::unique_ptr<MixerDevice> OpenMixerDevice(const std::string& name, snd_config_t* config, QString* error,
                                             std::string* cardId = nullptr);

// Waveform devices on that PCM. A busy PCM fails the open and says on standard error why and
// what to do; an empty name fails it as no card.
std::unique_ptr<WaveOut> CreateWaveOut(const std::string& pcm, snd_config_t* config = nullptr);
std::unique_ptr<WaveIn> CreateWaveIn(const std::string& pcm, snd_config_t* config = nullptr);

} // namespace kv::alsa
