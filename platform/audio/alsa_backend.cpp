#include "platform/audio/alsa_backend.h"

#include <cstdlib>
#include <mutex>

namespace kv::alsa {

bool CardPresent()
{
    // -1 asks for the first card; with no card ALSA leaves -1 here and reports no error, hence
    // both tests.
    int card = -1;
    return snd_card_next(&card) >= 0 && card >= 0;
}

// "plug" converts the sample format and the channel count to what the card takes and, only
// when the card cannot run at the program's rate, the rate; "hw" is the card itself, held by
// one program at a time, so nothing is mixed in and no software volume applies.
std::string CardPcm(const std::string& cardId) { return "plughw:CARD=" + cardId + ",DEV=0"; }

Options OptionsFromEnvironment()
{
    Options o;
    if (const char* pcm = std::getenv("KOLVANE_ALSA_PCM"); pcm && *pcm)
        o.pcm = pcm;
    return o;
}

namespace {

class AlsaBackend final : public audio::Backend {
public:
    explicit AlsaBackend(Options o) : o_(std::move(o)) {}
    audio::BackendKind Kind() const override { return audio::BackendKind::Alsa; }

    std::vector<std::unique_ptr<MixerDevice>> OpenMixerDevices() override
    {
        std::vector<std::string> names = o_.controls;
        if (names.empty())
            for (int card = -1; snd_card_next(&card) >= 0 && card >= 0;)
                names.push_back("hw:" + std::to_string(card));
        // A card that cannot be opened (busy, gone) is reported and left out; the others stay
        // numbered 0..n-1, as the program expects.
        std::vector<std::unique_ptr<MixerDevice>> out;
        std::vector<std::string> pcms;
        for (const std::string& name : names) {
            QString error;
            std::string id;
            if (auto dev = OpenMixerDevice(name, o_.controlConfig, &error, &id)) {
                out.push_back(std::move(dev));
                pcms.push_back(id.empty() ? std::string() : CardPcm(id));
            } else {
                qWarning("ALSA mixer %s left out: %s", name.c_str(), qPrintable(error));
            }
        }
        std::lock_guard lk(m_);
        pcms_ = std::move(pcms);
        return out;
    }
    void BindWaveDevices(int playDevice, int recDevice) override
    {
        std::lock_guard lk(m_);
        play_ = playDevice;
        rec_ = recDevice;
    }
    std::unique_ptr<WaveOut> CreateWaveOut() override { return alsa::CreateWaveOut(pcmOf(true), o_.pcmConfig); }
    std::unique_ptr<WaveIn> CreateWaveIn() override { return alsa::CreateWaveIn(pcmOf(false), o_.pcmConfig); }

private:
    Options o_;
    std::mutex m_; // the audio threads create their devices while the panel binds
    std::vector<std::string> pcms_; // per mixer device: its card's own PCM
    int play_ = 0, rec_ = 0;

    // Empty when no card is there to open (the device's open then fails).
    std::string pcmOf(bool play)
    {
        if (!o_.pcm.empty())
            return o_.pcm;
        std::lock_guard lk(m_);
        int device = play ? play_ : rec_;
        if (device < 0) // not bound: the first card, as device 0 of the system
            device = 0;
        return size_t(device) < pcms_.size() ? pcms_[size_t(device)] : std::string();
    }
};

} // namespace

std::unique_ptr<audio::Backend> MakeBackend(Options options) { return std::make_unique<AlsaBackend>(std::move(options)); }

} // namespace kv::alsa
