/*
 * Connects the audio backend interface to ALSA. MakeBackend moves the options into an object that
 * hands out mixer and wave devices on request, passing the stored names and configurations to the
 * open functions.
 */
#include "platform/audio/alsa_backend.h"

namespace kv::alsa {

bool CardPresent()
{
    // -1 asks for the first card; with no card ALSA leaves -1 here and reports no error, hence
    // both tests.
    int card = -1;
    return snd_card_next(&card) >= 0 && card >= 0;
}

namespace {

class AlsaBackend final : public audio::Backend {
public:
    explicit AlsaBackend(Options o) : o_(std::move(o)) {}
    audio::BackendKind Kind() const override { return audio::BackendKind::Alsa; }

    std::vector<std::unique_ptr<MixerDevice>> OpenMixerDevices() override
    {
        // A copy, so that names found here are not kept and the next call lists the cards again.
        std::vector<std::string> names = o_.controls;
        if (names.empty())
            for (int card = -1; snd_card_next(&card) >= 0 && card >= 0;)
                names.push_back("hw:" + std::to_string(card));
        // A card that cannot be opened (busy, gone) is reported and left out; the others stay
        // numbered 0..n-1, as the program expects.
        std::vector<std::unique_ptr<MixerDevice>> out;
        for (const std::string& name : names) {
            QString error;
            if (auto dev = OpenMixerDevice(name, o_.controlConfig, &error))
                out.push_back(std::move(dev));
            else
                qWarning("ALSA mixer %s left out: %s", name.c_str(), qPrintable(error));
        }
        return out;
    }
    std::unique_ptr<WaveOut> CreateWaveOut() override { return alsa::CreateWaveOut(o_.pcm, o_.pcmConfig); }
    std::unique_ptr<WaveIn> CreateWaveIn() override { return alsa::CreateWaveIn(o_.pcm, o_.pcmConfig); }

private:
    // The configuration pointers in here must stay valid while devices are opened through this
    // object.
    Options o_;
};

} // namespace

std::unique_ptr<audio::Backend> MakeBackend(Options options) { return std::make_unique<AlsaBackend>(std::move(options)); }

} // namespace kv::alsa
