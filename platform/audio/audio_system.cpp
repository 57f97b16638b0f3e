/*
 * Holds the one backend of the process in a global behind a mutex and hands out mixers and
 * waveform devices from it. The first call that needs a backend picks a kind, builds it and keeps
 * it; later calls go to the same object until Install swaps it. A small set of no-card classes
 * lives here too, so the "none" choice still yields waveform objects, whose calls fail.
 */
#include "platform/audio/audio_system.h"

#include "platform/audio/alsa_backend.h"
#include "platform/audio/sim_backend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kv::audio {
namespace {

// "none": no mixer device; waveform devices exist but cannot be opened, like a machine
// without a card.
template <class Base>
class NoCardWave : public Base {
public:
    bool Open(const WaveFormat&, std::shared_ptr<Event>) override { return false; }
    bool Prepare(WaveHeader&) override { return false; }
    bool Reset() override { return false; }
    bool Unprepare(WaveHeader&) override { return false; }
    bool Close() override { return false; }
    bool IsOpen() const override { return false; }
    QString LastError() const override { return QStringLiteral("no sound card"); }
};

class NoCardOut final : public NoCardWave<WaveOut> {
public:
    bool Write(WaveHeader&) override { return false; }
};

class NoCardIn final : public NoCardWave<WaveIn> {
public:
    bool AddBuffer(WaveHeader&) override { return false; }
    bool Start() override { return false; }
};

class NoneBackend final : public Backend {
public:
    BackendKind Kind() const override { return BackendKind::None; }
    std::vector<std::unique_ptr<MixerDevice>> OpenMixerDevices() override { return {}; }
    // Callers get an object, not null, so they can call Open unconditionally and read the reason
    // from LastError when it fails.
    std::unique_ptr<WaveOut> CreateWaveOut() override { return std::make_unique<NoCardOut>(); }
    std::unique_ptr<WaveIn> CreateWaveIn() override { return std::make_unique<NoCardIn>(); }
};

// Guards g_backend while it is looked up, created or swapped, not while the backend is in use. It
// is not recursive, so nothing that Make runs may call Current.
std::mutex g_lock;
std::unique_ptr<Backend> g_backend;

std::unique_ptr<Backend> Make(BackendKind kind)
{
    switch (kind) {
    case BackendKind::None:
        return std::make_unique<NoneBackend>();
    case BackendKind::Alsa:
        return alsa::MakeBackend(alsa::OptionsFromEnvironment());
    case BackendKind::Sim: {
        QString warnings;
        SimOptions o = SimOptions::FromEnvironment(&warnings);
        if (!warnings.isEmpty())
            qWarning("%s", qPrintable(warnings.trimmed()));
        return sim::MakeBackend(o);
    }
    }
    return std::make_unique<NoneBackend>();
}

BackendKind ChooseKind()
{
    const char* env = std::getenv("KOLVANE_AUDIO");
    // An empty variable counts as unset, without a warning. The match is exact, so "ALSA" is
    // reported and then the card probe decides.
    if (env && *env) {
        if (!std::strcmp(env, "alsa"))
            return BackendKind::Alsa;
        if (!std::strcmp(env, "sim"))
            return BackendKind::Sim;
        if (!std::strcmp(env, "none"))
            return BackendKind::None;
        qWarning("KOLVANE_AUDIO=%s: expected alsa, sim or none; choosing by the cards present", env);
    }
    return alsa::CardPresent() ? BackendKind::Alsa : BackendKind::Sim;
}

// The caller holds g_lock, so two threads arriving first cannot each build a backend. After
// Install with a null pointer the choice is made again here.
Backend& CurrentLocked()
{
    if (!g_backend)
        g_backend = Make(ChooseKind());
    return *g_backend;
}

} // namespace

// The reference outlives the lock, so it must not be kept across Install, which destroys the
// object.
Backend& Current()
{
    std::lock_guard lk(g_lock);
    return CurrentLocked();
}

BackendKind CurrentKind() { return Current().Kind(); }

BackendKind KindFromEnvironment() { return ChooseKind(); }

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
    std::unique_ptr<Backend> old;
    {
        std::lock_guard lk(g_lock);
        old = std::move(g_backend);
        g_backend = std::move(backend);
    }
    // The old backend (its card's clock thread) ends outside the lock.
}

// Make runs before the swap, so the new backend is built while the old one still exists.
void Use(BackendKind kind) { Install(Make(kind)); }

void InstallSim(const SimOptions& options) { Install(sim::MakeBackend(options)); }

std::unique_ptr<Mixer> CreateMixer() { return std::make_unique<Mixer>(Current().OpenMixerDevices()); }
void BindWaveDevices(int playDevice, int recDevice) { Current().BindWaveDevices(playDevice, recDevice); }
std::unique_ptr<WaveOut> CreateWaveOut() { return Current().CreateWaveOut(); }
std::unique_ptr<WaveIn> CreateWaveIn() { return Current().CreateWaveIn(); }

SimCard* CurrentSimCard() { return sim::CardOf(Current()); }

} // namespace kv::audio
