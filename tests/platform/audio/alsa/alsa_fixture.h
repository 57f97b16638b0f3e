#pragma once
// ALSA configuration for the tests: the bench control plugin as ctl "ac97", "hda" and the split
// "hdaout" and "hdain", each test on its own instance of the cards' values; each card's own PCM
// "plughw:CARD=<id>,DEV=0" (the id is the card kind) on the one-open-at-a-time card plugin.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <string>

namespace alsatest {

class Config {
public:
    explicit Config(const std::string& instance)
    {
        std::string text = std::string("ctl_type.kvbench { lib \"") + KV_CTL_PLUGIN + "\" open \"_snd_ctl_kvbench_open\" }\n"
                           "ctl.ac97 { type kvbench card \"ac97\" instance \"" + instance + "\" }\n"
                           "ctl.hda { type kvbench card \"hda\" instance \"" + instance + "\" }\n"
                           "ctl.busy { type kvbench card \"busy\" }\n"
                           "ctl.hdaout { type kvbench card \"hdaout\" instance \"" + instance + "\" }\n"
                           "ctl.hdain { type kvbench card \"hdain\" instance \"" + instance + "\" }\n"
                           // Each card's own PCM, as ALSA names it: plughw with the card's id.
                           "pcm_type.kvcard { lib \"" + KV_CTL_PLUGIN + "\" open \"_snd_pcm_kvcard_open\" }\n"
                           "pcm.plughw { @args [CARD DEV] @args.CARD { type string } @args.DEV { type integer default 0 }\n"
                           "  type kvcard card $CARD }\n";
        snd_config_top(&cfg_);
        snd_input_t* in = nullptr;
        snd_input_buffer_open(&in, text.data(), ssize_t(text.size()));
        int rc = snd_config_load(cfg_, in);
        snd_input_close(in);
        EXPECT_GE(rc, 0) << snd_strerror(rc);
    }
    ~Config() { snd_config_delete(cfg_); }
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    snd_config_t* Get() const { return cfg_; }

    // Resolves the name inside this tree only. The caller owns the handle; on failure the test is
    // marked failed and null comes back.
    snd_ctl_t* Open(const char* name) const
    {
        snd_ctl_t* ctl = nullptr;
        int rc = snd_ctl_open_lconf(&ctl, name, SND_CTL_NONBLOCK, cfg_);
        EXPECT_GE(rc, 0) << name << ": " << snd_strerror(rc);
        return rc < 0 ? nullptr : ctl;
    }

private:
    snd_config_t* cfg_ = nullptr;
};

// Gives for example "AudioAlsaMixer.MuteIsTheInvertedSwitch". Call it only while a test runs, as
// current_test_info() is null otherwise.
inline std::string TestInstance()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

} // namespace alsatest

namespace alsatest {

// PCM configuration with the underrun plugin as "xrun" (44100 Hz) and "xrun48k" (48000 Hz only).
class PcmConfig {
public:
    PcmConfig()
    {
        // The PCM type is loaded from the same shared library as the control plugin.
        std::string text = std::string("pcm_type.kvxrun { lib \"") + KV_CTL_PLUGIN + "\" open \"_snd_pcm_kvxrun_open\" }\n"
                           "pcm.xrun { type kvxrun rate 44100 }\n"
                           "pcm.xrun48k { type kvxrun rate 48000 }\n";
        snd_config_top(&cfg_);
        snd_input_t* in = nullptr;
        snd_input_buffer_open(&in, text.data(), ssize_t(text.size()));
        int rc = snd_config_load(cfg_, in);
        snd_input_close(in);
        EXPECT_GE(rc, 0) << snd_strerror(rc);
    }
    ~PcmConfig() { snd_config_delete(cfg_); }
    PcmConfig(const PcmConfig&) = delete;
    PcmConfig& operator=(const PcmConfig&) = delete;
    snd_config_t* Get() const { return cfg_; }

private:
    snd_config_t* cfg_ = nullptr;
};

} // namespace alsatest
