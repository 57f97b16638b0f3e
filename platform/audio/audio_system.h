#pragma once
// The process's one sound-card backend and the factories of the mixer component and the
// waveform devices. Everybody (the program, its tests, the end-to-end runs) reaches the card
// through here, so that they all share the same simulated card.
//
// Choice, made at the first use: KOLVANE_AUDIO=alsa|sim|none; without it ALSA when it reports a
// card, else the simulated bench card. "none" presents no card at all: a mixer with no device,
// and waveform devices whose Open fails.
#include "platform/audio/mixer.h"
#include "platform/audio/wave.h"

#include <QString>

#include <memory>

namespace kv {

class SimCard;
struct SimOptions;

namespace audio {

enum class BackendKind { None, Sim, Alsa };

// A backend: where mixer devices and waveform devices come from.
class Backend {
public:
    virtual ~Backend() = default;
    virtual BackendKind Kind() const = 0;
    // The mixer devices present now (may be empty). Called by CreateMixer.
    virtual std::vector<std::unique_ptr<MixerDevice>> OpenMixerDevices() = 0;
    virtual std::unique_ptr<WaveOut> CreateWaveOut() = 0;
    virtual std::unique_ptr<WaveIn> CreateWaveIn() = 0;
    // The mixer devices (numbers of the last OpenMixerDevices) that carry the play and the
    // record role: waveform output and input device 0 are on their cards from now on.
    virtual void BindWaveDevices(int playDevice, int recDevice) { (void)playDevice, (void)recDevice; }
};

// The choice as the environment makes it now: KOLVANE_AUDIO, else ALSA with a card, else sim.
BackendKind KindFromEnvironment();

// The current backend, chosen on first use as above. Thread-safe.
Backend& Current();
BackendKind CurrentKind();
QString KindName(BackendKind kind); // "none", "sim", "alsa"

// Replaces the current backend (tests; the ALSA tests install one built on their own control
// handles). Every device of the old backend must be closed and every Mixer destroyed first.
void Install(std::unique_ptr<Backend> backend);
// Installs the backend of that kind afresh (a new simulated card for Sim, from KOLVANE_SIM_*).
void Use(BackendKind kind);
// Installs a fresh simulated card with exactly these options (tests: no environment involved).
void InstallSim(const SimOptions& options);

// A new mixer component: its device count is fixed now. Main thread.
std::unique_ptr<Mixer> CreateMixer();
// The binding found the play role on mixer device playDevice and the record role on recDevice.
void BindWaveDevices(int playDevice, int recDevice);
// Waveform output/input device 0 of the current backend, not yet open. Any thread.
std::unique_ptr<WaveOut> CreateWaveOut();
std::unique_ptr<WaveIn> CreateWaveIn();

// The simulated card behind the current backend, or nullptr when it is not the simulation.
SimCard* CurrentSimCard();

} // namespace audio
} // namespace kv
