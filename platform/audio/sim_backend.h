#pragma once
// The simulated card as a backend (audio_system.cpp installs it).
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"

namespace kv::sim {

std::vector<std::unique_ptr<MixerDevice>> OpenMixerDevices(const std::shared_ptr<SimCard::Impl>& card);
std::unique_ptr<WaveOut> CreateWaveOut(const std::shared_ptr<SimCard::Impl>& card);
std::unique_ptr<WaveIn> CreateWaveIn(const std::shared_ptr<SimCard::Impl>& card);

// A backend owning one card.
std::unique_ptr<audio::Backend> MakeBackend(const SimOptions& options);
// The card of a backend made by MakeBackend, else nullptr.
SimCard* CardOf(audio::Backend& backend);

} // namespace kv::sim
