#include "platform/audio/alsa_backend.h"

namespace kv::alsa {

bool CardPresent()
{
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
        std::vector<std::unique_ptr<MixerDevice>> out;
        QString error;
        if (o_.openControl) {
            for (int i = 0; o_.deviceCount < 0 || i < o_.deviceCount; ++i) {
                snd_ctl_t* ctl = o_.openControl(i);
                if (!ctl)
                    break;
                if (auto dev = OpenMixerDevice(ctl, &error))
                    out.push_back(std::move(dev));
                else
                    qWarning("ALSA mixer device %d: %s", i, qPrintable(error));
            }
            return out;
        }
        // A card that cannot be opened (busy, gone) is reported and left out; numbering of
        // the others stays dense, as the program expects devices 0..n-1.
        for (int card = -1; snd_card_next(&card) >= 0 && card >= 0;) {
            if (auto dev = OpenMixerDevice(card, &error))
                out.push_back(std::move(dev));
            else
                qWarning("ALSA card %d: %s", card, qPrintable(error));
        }
        return out;
    }
    std::unique_ptr<WaveOut> CreateWaveOut() override { return alsa::CreateWaveOut(o_.pcm, o_.pcmConfig); }
    std::unique_ptr<WaveIn> CreateWaveIn() override { return alsa::CreateWaveIn(o_.pcm, o_.pcmConfig); }

private:
    Options o_;
};

} // namespace

std::unique_ptr<audio::Backend> MakeBackend(Options options) { return std::make_unique<AlsaBackend>(std::move(options)); }

} // namespace kv::alsa
