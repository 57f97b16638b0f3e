#include "platform/audio/audio_system.h"

#include "platform/audio/sim_card.h"

#include <mutex>

namespace kv::audio {
namespace {

class NoneBackend final : public Backend {
public:
    BackendKind Kind() const override { return BackendKind::None; }
    std::vector<std::unique_ptr<MixerDevice>> OpenMixerDevices() override { return {}; }
    std::unique_ptr<WaveOut> CreateWaveOut() override { return nullptr; }
    std::unique_ptr<WaveIn> CreateWaveIn() override { return nullptr; }
};

std::mutex g_lock;
std::unique_ptr<Backend> g_backend;

} // namespace

Backend& Current()
{
    std::lock_guard lk(g_lock);
    if (!g_backend)
        g_backend = std::make_unique<NoneBackend>();
    return *g_backend;
}

BackendKind CurrentKind() { return Current().Kind(); }

QString KindName(BackendKind kind)
{
    switch (kind) {
    case BackendKind::None: return QStringLiteral("none");
    case BackendKind::Sim: return QStringLiteral("sim");
    case BackendKind::Alsa: return QStringLiteral("alsa");
    }
    return {};
}

void Install(std::unique_ptr<Backend> backend)
{
    std::lock_guard lk(g_lock);
    g_backend = std::move(backend);
}

void Use(BackendKind) { Install(std::make_unique<NoneBackend>()); }

std::unique_ptr<Mixer> CreateMixer() { return std::make_unique<Mixer>(Current().OpenMixerDevices()); }
std::unique_ptr<WaveOut> CreateWaveOut() { return Current().CreateWaveOut(); }
std::unique_ptr<WaveIn> CreateWaveIn() { return Current().CreateWaveIn(); }
SimCard* CurrentSimCard() { return nullptr; }

} // namespace kv::audio
