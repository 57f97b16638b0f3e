// Waveform devices on real cards (the bench plugin's): the tone goes out through the card that
// carries the play role and comes in through the one with the record role, as the panel binds
// them; a card held by another program fails the open and says why; a named PCM is used as is.
#include "alsa_fixture.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/alsa_backend.h"
#include "platform/thread/event.h"
#include "platform/ui/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>

using namespace kv;

namespace {

// The card the last successful open of that direction named (the plugin as alsa-lib loaded it).
std::string LastOpened(bool capture)
{
    void* lib = dlopen(KV_CTL_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return "?";
    auto fn = reinterpret_cast<const char* (*)(int)>(dlsym(lib, "kvcard_last_opened"));
    std::string s = fn ? fn(capture ? 1 : 0) : "?";
    dlclose(lib);
    return s;
}

QStringList g_warnings;
void CollectWarning(QtMsgType, const QMessageLogContext&, const QString& text) { g_warnings << text; }

class AlsaCards : public testing::Test {
protected:
    void SetUp() override { cfg = std::make_unique<alsatest::Config>(alsatest::TestInstance()); }
    void TearDown() override
    {
        panel.reset();
        F1 = nullptr;
        audio::Use(audio::BackendKind::None);
    }
    // The program's backend on these cards; the panel binds them.
    void Start(std::vector<std::string> controls, std::string pcm = {})
    {
        alsa::Options o;
        o.controls = std::move(controls);
        o.controlConfig = o.pcmConfig = cfg->Get();
        o.pcm = std::move(pcm);
        audio::Install(alsa::MakeBackend(o));
        panel = std::make_unique<TF1>();
        F1 = panel.get();
        panel->show();
        ASSERT_FALSE(MixerError);
    }
    // Opens and closes both devices as the audio threads do; the cards they reached.
    std::pair<std::string, std::string> OpenBoth()
    {
        auto out = audio::CreateWaveOut();
        auto in = audio::CreateWaveIn();
        EXPECT_TRUE(out->Open(WaveFormat{}, std::make_shared<Event>())) << out->LastError().toStdString();
        WaveFormat f8;
        f8.bits = 8;
        EXPECT_TRUE(in->Open(f8, std::make_shared<Event>())) << in->LastError().toStdString();
        out->Close();
        in->Close();
        return {LastOpened(false), LastOpened(true)};
    }

    std::unique_ptr<alsatest::Config> cfg;
    kv::ScopedScriptedDialogs dialogs;
    std::unique_ptr<TF1> panel;
};

TEST_F(AlsaCards, EachDirectionOpensTheCardItsRoleIsBoundOn)
{
    struct Row {
        const char* label;
        std::vector<std::string> controls;
        int play, rec; // mixer devices the binding chooses
        const char *playCard, *recCard;
    } rows[] = {
        {"one card carries both", {"hda", "ac97"}, 0, 0, "hda", "hda"},
        {"the other order", {"ac97", "hda"}, 0, 0, "ac97", "ac97"},
        {"split, playback first", {"hdaout", "hdain"}, 0, 1, "hdaout", "hdain"},
        {"split, capture first", {"hdain", "hdaout"}, 1, 0, "hdaout", "hdain"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        Start(r.controls);
        EXPECT_EQ(MixerMap.PlayMixerId(), r.play);
        EXPECT_EQ(MixerMap.RecMixerId(), r.rec);
        EXPECT_EQ(OpenBoth(), std::make_pair(std::string(r.playCard), std::string(r.recCard)));
        TearDown();
    }
}

TEST_F(AlsaCards, ACardHeldByAnotherProgramFailsTheOpenWithAHint)
{
    Start({"hda", "ac97"});
    // A sound server holds the card's playback.
    snd_pcm_t* server = nullptr;
    ASSERT_GE(snd_pcm_open_lconf(&server, "plughw:CARD=hda,DEV=0", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, cfg->Get()), 0);
    auto out = audio::CreateWaveOut();
    g_warnings.clear();
    QtMessageHandler old = qInstallMessageHandler(CollectWarning);
    const bool opened = out->Open(WaveFormat{}, std::make_shared<Event>());
    qInstallMessageHandler(old);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(out->LastError().contains(QString::fromLocal8Bit(snd_strerror(-EBUSY)))) << out->LastError().toStdString();
    ASSERT_EQ(g_warnings.size(), 1);
    for (const char* word : {"plughw:CARD=hda,DEV=0 is busy", "sound server", "KOLVANE_ALSA_PCM=default", "docs/audio.md"})
        EXPECT_TRUE(g_warnings[0].contains(QLatin1String(word))) << word << ": " << g_warnings[0].toStdString();
    // Recording is not held: it opens.
    auto in = audio::CreateWaveIn();
    EXPECT_TRUE(in->Open(WaveFormat{}, std::make_shared<Event>())) << in->LastError().toStdString();
    in->Close();
    snd_pcm_close(server);
    ASSERT_TRUE(out->Open(WaveFormat{}, std::make_shared<Event>())) << "free again";
    out->Close();
}

TEST_F(AlsaCards, ANamedPcmIsUsedAsGivenWhateverIsBound)
{
    Start({"ac97", "hda"}, "plughw:CARD=hda,DEV=0");
    ASSERT_EQ(MixerMap.PlayMixerId(), 0) << "the binding is on ac97";
    EXPECT_EQ(OpenBoth(), std::make_pair(std::string("hda"), std::string("hda")));

    const char* saved = std::getenv("KOLVANE_ALSA_PCM");
    const std::string keep = saved ? saved : "";
    setenv("KOLVANE_ALSA_PCM", "default", 1);
    EXPECT_EQ(alsa::OptionsFromEnvironment().pcm, "default");
    setenv("KOLVANE_ALSA_PCM", "", 1);
    EXPECT_EQ(alsa::OptionsFromEnvironment().pcm, "") << "empty: the cards' own PCMs";
    if (saved)
        setenv("KOLVANE_ALSA_PCM", keep.c_str(), 1);
    else
        unsetenv("KOLVANE_ALSA_PCM");
}

} // namespace
