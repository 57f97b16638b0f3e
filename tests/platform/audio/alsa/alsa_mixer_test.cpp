// The ALSA mixer backend through alsa-lib: the bench control plugin's AC'97-style card (device 0)
// and HD-Audio-style card (device 1), seen through the mixer component.
#include "alsa_fixture.h"
#include "platform/audio/alsa_backend.h"
#include "platform/audio/audio_system.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <cstdlib>
#include <dlfcn.h>

using namespace kv;
namespace mx = kv::mixer;

namespace {

// A second handle on the same card, for what "another program" sees and does.
class RawCard {
public:
    // Opens through the same Config as the mixer under test, so both handles reach the same
    // instance of the card.
    RawCard(const alsatest::Config& cfg, const char* name) : ctl_(cfg.Open(name)) {}
    ~RawCard()
    {
        if (ctl_)
            snd_ctl_close(ctl_);
    }
    // Reads the element afresh on each call, then asks for its type, because alsa-lib keeps
    // enumerated items and integers behind different accessors. Switches take the integer path and
    // give 0 or 1.
    long Get(const char* elem, unsigned channel = 0)
    {
        snd_ctl_elem_value_t* v = value(elem);
        EXPECT_GE(snd_ctl_elem_read(ctl_, v), 0) << elem;
        snd_ctl_elem_info_t* info;
        snd_ctl_elem_info_alloca(&info);
        snd_ctl_elem_info_set_id(info, id_);
        snd_ctl_elem_info(ctl_, info);
        if (snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_ENUMERATED)
            return long(snd_ctl_elem_value_get_enumerated(v, channel));
        return snd_ctl_elem_value_get_integer(v, channel);
    }
    // Writes the same number to channels 0 to channels - 1. The value starts out zeroed, so a
    // count below the element's own would write 0 to the remaining channels.
    void SetInt(const char* elem, long x, unsigned channels)
    {
        snd_ctl_elem_value_t* v = value(elem);
        for (unsigned c = 0; c < channels; ++c)
            snd_ctl_elem_value_set_integer(v, c, x);
        EXPECT_GE(snd_ctl_elem_write(ctl_, v), 0) << elem;
    }

private:
    // Builds a value addressed by interface and name alone, with no numid. It leaves the id in
    // id_, which Get needs for its info query, so value() has to run before that. The returned
    // pointer is valid until the next call, which frees it.
    snd_ctl_elem_value_t* value(const char* elem)
    {
        snd_ctl_elem_id_malloc(&id_);
        snd_ctl_elem_id_set_interface(id_, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_id_set_name(id_, elem);
        if (value_)
            snd_ctl_elem_value_free(value_);
        snd_ctl_elem_value_malloc(&value_);
        snd_ctl_elem_value_set_id(value_, id_);
        return value_;
    }
    snd_ctl_t* ctl_;
    snd_ctl_elem_id_t* id_ = nullptr;
    snd_ctl_elem_value_t* value_ = nullptr;
};

// The roles the panel's binding looks for, found by its rules (types and upper-case name parts).
struct Roles {
    // -2 means not found. It can't be -1, because the mixer calls take connection -1 as the
    // destination's own controls.
    int playDest = -2, recDest = -2;
    int masterVolume = -2, masterMute = -2;
    int playWave = -2, playMic = -2, playLine = -2;
    int recWave = -2, recWaveVolume = -2, recMic = -2, recMicVolume = -2, recMic20dB = -2, recLine = -2, recLineVolume = -2;
    int recSelection = -2;
};

// Returns the index of the last control of this type, not the first, as the loop runs on after a
// match; -2 if there is none.
int FindType(const std::vector<MixerControl>& c, uint32_t type)
{
    int found = -2;
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i].type == type)
            found = int(i);
    return found;
}

// For connections the first match wins, through the checks against -2. That is why "Mic" at index
// 0 is chosen over "Front Mic" at index 1 on the HDA card.
Roles FindRoles(const std::vector<MixerDestination>& tree)
{
    Roles r;
    for (size_t j = 0; j < tree.size(); ++j) {
        const auto& d = tree[j];
        if (d.componentType == mx::DstSpeakers) {
            r.playDest = int(j);
            r.masterVolume = FindType(d.controls, mx::CtlVolume);
            r.masterMute = FindType(d.controls, mx::CtlMute);
            for (size_t c = 0; c < d.connections.size(); ++c) {
                QString n = d.connections[c].name.toUpper();
                uint32_t t = d.connections[c].componentType;
                if (t == mx::SrcLine && r.playLine == -2 && n.contains("LI"))
                    r.playLine = int(c);
                if (t == mx::SrcMicrophone && r.playMic == -2 && n.contains("MIC"))
                    r.playMic = int(c);
                if (t == mx::SrcWaveOut && r.playWave == -2 && n.contains("WA"))
                    r.playWave = int(c);
            }
        } else if (d.componentType == mx::DstWaveIn) {
            r.recDest = int(j);
            r.recSelection = FindType(d.controls, mx::CtlMux);
            for (size_t c = 0; c < d.connections.size(); ++c) {
                const auto& l = d.connections[c];
                QString n = l.name.toUpper();
                // Goes by name and volume only, not by component type: "Mix (Wave)" becomes "MIX
                // (WAVE)" and matches, while a wave line without a volume control is passed over.
                if (r.recWave == -2 && n.contains("WAVE") && FindType(l.controls, mx::CtlVolume) >= 0) {
                    r.recWave = int(c);
                    r.recWaveVolume = FindType(l.controls, mx::CtlVolume);
                }
                if (l.componentType == mx::SrcLine && r.recLine == -2 && n.contains("LI") && FindType(l.controls, mx::CtlVolume) >= 0) {
                    r.recLine = int(c);
                    r.recLineVolume = FindType(l.controls, mx::CtlVolume);
                }
                // Unlike the wave and line sources, a microphone is accepted without a volume;
                // recMicVolume then stays -2.
                if (l.componentType == mx::SrcMicrophone && r.recMic == -2 && n.contains("MIC")) {
                    r.recMic = int(c);
                    r.recMicVolume = FindType(l.controls, mx::CtlVolume);
                    r.recMic20dB = FindType(l.controls, mx::CtlOnOff);
                }
            }
        }
    }
    return r;
}

class AudioAlsaMixer : public testing::Test {
protected:
    // The order matters: the configuration comes first, since the backend is given its raw
    // pointer, and the backend is installed before CreateMixer() asks for it. The count is
    // asserted because the test bodies select devices 0 and 1; a fatal failure here keeps them
    // from running.
    void SetUp() override
    {
        cfg = std::make_unique<alsatest::Config>(alsatest::TestInstance());
        alsa::Options o;
        o.controls = {"ac97", "hda"};
        o.controlConfig = cfg->Get();
        audio::Install(alsa::MakeBackend(o));
        mixer = audio::CreateMixer();
        ASSERT_EQ(mixer->DeviceCount(), 2);
    }
    // The mixer goes before its backend is replaced. The configuration is a fixture member and so
    // lives on until after this method.
    void TearDown() override
    {
        mixer.reset();
        audio::Use(audio::BackendKind::None);
    }

    std::unique_ptr<alsatest::Config> cfg;
    std::unique_ptr<Mixer> mixer;
};

// Flattens the connections into type and name pairs, so one comparison checks their number, order,
// types and names.
std::vector<std::pair<uint32_t, QString>> Lines(const MixerDestination& d)
{
    std::vector<std::pair<uint32_t, QString>> out;
    for (const auto& l : d.connections)
        out.push_back({l.componentType, l.name});
    return out;
}

// Checks the tree first and then what the role search makes of it, so a failure shows whether the
// tree or the matching rules changed.
TEST_F(AudioAlsaMixer, Ac97TreeAndItsRoles)
{
    ASSERT_TRUE(mixer->SelectDevice(0));
    EXPECT_EQ(mixer->ProductName(), "Bench AC97");
    const auto& t = mixer->Destinations();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].componentType, mx::DstSpeakers);
    EXPECT_EQ(Lines(t[0]), (std::vector<std::pair<uint32_t, QString>>{{mx::SrcWaveOut, "Wave (PCM)"}, {mx::SrcMicrophone, "Mic"}, {mx::SrcLine, "Line"}}));
    EXPECT_EQ(t[1].componentType, mx::DstWaveIn);
    ASSERT_EQ(t[1].controls.size(), 1u);
    EXPECT_EQ(t[1].controls[0].type, mx::CtlMux);
    EXPECT_EQ(t[1].controls[0].name, "Capture Source");
    EXPECT_EQ(Lines(t[1]), (std::vector<std::pair<uint32_t, QString>>{{mx::SrcMicrophone, "Mic"}, {0x1005, "CD"}, {0x1000, "Video"},
                                                                     {0x1009, "Aux"}, {mx::SrcLine, "Line"}, {mx::SrcWaveOut, "Mix (Wave)"},
                                                                     {0x1000, "Mix Mono"}, {0x1006, "Phone"}}));
    Roles r = FindRoles(t);
    EXPECT_EQ(r.playDest, 0);
    EXPECT_EQ(r.recDest, 1);
    EXPECT_EQ(r.masterVolume, 0);
    EXPECT_EQ(r.masterMute, 1);
    EXPECT_EQ(r.playWave, 0);
    EXPECT_EQ(r.playMic, 1);
    EXPECT_EQ(r.playLine, 2);
    EXPECT_EQ(r.recMic, 0);
    EXPECT_EQ(r.recMicVolume, 0);
    EXPECT_EQ(r.recMic20dB, 1);
    // Line is the fifth recording connection and also item 4 of "Capture Source": connections
    // follow the order of the enumeration's items, which the source selection tests rely on.
    EXPECT_EQ(r.recLine, 4);
    EXPECT_EQ(r.recWave, 5);
    EXPECT_EQ(r.recSelection, 0);
}

// This card has two microphones and no wave source among its inputs, so it covers the first-match
// rule and a role that stays unfound.
TEST_F(AudioAlsaMixer, HdaTreeAndItsRoles)
{
    ASSERT_TRUE(mixer->SelectDevice(1));
    EXPECT_EQ(mixer->ProductName(), "Bench HDA Intel");
    const auto& t = mixer->Destinations();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].controls[0].name, "Input Source");
    EXPECT_EQ(Lines(t[1]), (std::vector<std::pair<uint32_t, QString>>{{mx::SrcMicrophone, "Mic"}, {mx::SrcMicrophone, "Front Mic"}, {mx::SrcLine, "Line"}}));
    Roles r = FindRoles(t);
    EXPECT_EQ(r.masterVolume, 0);
    EXPECT_EQ(r.masterMute, 1);
    EXPECT_EQ(r.playWave, 0);
    EXPECT_EQ(r.recMic, 0);
    EXPECT_EQ(r.recMicVolume, 0);
    EXPECT_EQ(r.recMic20dB, 1) << "the stepped Mic Boost";
    EXPECT_EQ(r.recLine, 2);
    EXPECT_EQ(r.recWave, -2) << "no wave source: the binding falls back to the selection";
}

// Each row writes through the mixer, checks the raw step on both channels, then reads back. Both
// directions round to nearest: 0x8000 * 31 / 65535 is 15.5002, which gives step 16, and 16 * 65535
// / 31 is 33824.5, which reads as 33825. A written value therefore comes back only as the nearest
// step. The capture rows reach the card's one "Capture Volume" through a single source line.
TEST_F(AudioAlsaMixer, ValuesMapLinearlyOntoTheFullRange)
{
    RawCard ac97(*cfg, "ac97"), hda(*cfg, "hda");
    // A conn of -1 addresses the destination's own controls; 0 and up are its connections.
    struct Row {
        const char* name;
        int device;
        RawCard* raw;
        const char* elem;
        int dest, conn, ctl;
        int written;
        long rawExpected;
        int readBack;
    } rows[] = {
        {"ac97 master max", 0, &ac97, "Master Playback Volume", 0, -1, 0, 65535, 31, 65535},
        {"ac97 master middle", 0, &ac97, "Master Playback Volume", 0, -1, 0, 0x8000, 16, 33825},
        {"ac97 master min", 0, &ac97, "Master Playback Volume", 0, -1, 0, 0, 0, 0},
        {"ac97 pcm", 0, &ac97, "PCM Playback Volume", 0, 0, 0, 40000, 19, 40167},
        {"ac97 capture via line", 0, &ac97, "Capture Volume", 1, 4, 0, 65535, 15, 65535},
        {"hda master middle", 1, &hda, "Master Playback Volume", 0, -1, 0, 0x8000, 44, 33144},
        {"hda pcm", 1, &hda, "PCM Playback Volume", 0, 0, 0, 1000, 4, 1028},
        {"hda capture via mic", 1, &hda, "Capture Volume", 1, 0, 0, 0x8000, 32, 33288},
    };
    for (const auto& r : rows) {
        // The rows mix both cards, so each one selects its device again before it writes.
        ASSERT_TRUE(mixer->SelectDevice(r.device));
        ASSERT_TRUE(mixer->SetControlValue(r.dest, r.conn, r.ctl, r.written)) << r.name << ": " << mixer->LastError().toStdString();
        EXPECT_EQ(r.raw->Get(r.elem, 0), r.rawExpected) << r.name;
        EXPECT_EQ(r.raw->Get(r.elem, 1), r.rawExpected) << r.name << ": every channel";
        EXPECT_EQ(mixer->GetControlValue(r.dest, r.conn, r.ctl), r.readBack) << r.name;
    }
}

// The card's switch is 1 when sound passes, the mixer's mute is 1 when it doesn't, so each value
// has to be turned around on its way in and out.
TEST_F(AudioAlsaMixer, MuteIsTheInvertedSwitch)
{
    RawCard ac97(*cfg, "ac97");
    ASSERT_TRUE(mixer->SelectDevice(0));
    EXPECT_EQ(mixer->GetLineMute(0, -1), false);
    // Volume and mute go in one call. The volume must still arrive as 31, the top step, which
    // shows that muting works through the switch and not by lowering the volume.
    ASSERT_TRUE(mixer->SetLineVolume(0, -1, 0xFFFF, 1));
    EXPECT_EQ(ac97.Get("Master Playback Switch", 0), 0);
    EXPECT_EQ(ac97.Get("Master Playback Switch", 1), 0);
    EXPECT_EQ(ac97.Get("Master Playback Volume"), 31);
    EXPECT_EQ(mixer->GetLineMute(0, -1), true);
    // Connection 2 is Line; clearing its mute has to leave its switch at 1.
    ASSERT_TRUE(mixer->SetLineMute(0, 2, false));
    EXPECT_EQ(ac97.Get("Line Playback Switch"), 1);
}

// The same on/off control, index 1 of the first recording line, stands for a real switch on one
// card and for a volume with several steps on the other.
TEST_F(AudioAlsaMixer, BoostSwitchAndSteppedBoost)
{
    RawCard ac97(*cfg, "ac97"), hda(*cfg, "hda");
    ASSERT_TRUE(mixer->SelectDevice(0));
    EXPECT_EQ(mixer->GetControlValue(1, 0, 1), 0);
    ASSERT_TRUE(mixer->SetControlValue(1, 0, 1, 1));
    EXPECT_EQ(ac97.Get("Mic Boost (+20dB)"), 1);
    EXPECT_EQ(mixer->GetControlValue(1, 0, 1), 1);

    ASSERT_TRUE(mixer->SelectDevice(1));
    ASSERT_TRUE(mixer->SetControlValue(1, 0, 1, 1));
    EXPECT_EQ(hda.Get("Mic Boost Volume", 0), 2) << "0..3 in 10 dB steps: +20 dB";
    EXPECT_EQ(hda.Get("Mic Boost Volume", 1), 2);
    ASSERT_TRUE(mixer->SetControlValue(1, 0, 1, 0));
    EXPECT_EQ(hda.Get("Mic Boost Volume"), 0);
    // Sets step 1 behind the mixer's back, a value the mixer's own on and off never write here:
    // they give 2 and 0.
    hda.SetInt("Mic Boost Volume", 1, 2);
    EXPECT_EQ(mixer->GetControlValue(1, 0, 1), 1) << "any step above off reads on";
}

// On the recording side the line mute works as a selector: true means that this line is the chosen
// source. Setting it on one line therefore clears it on the line chosen before.
TEST_F(AudioAlsaMixer, RecordingSourceMuteIsTheCaptureSource)
{
    RawCard ac97(*cfg, "ac97");
    ASSERT_TRUE(mixer->SelectDevice(0));
    EXPECT_EQ(mixer->GetControlValue(1, -1, 0), 0);
    EXPECT_EQ(mixer->GetLineMute(1, 0), true) << "Mic is the card's source";
    // Connection 4 is written as item 4, on both channels of the enumeration, along with the
    // volume.
    ASSERT_TRUE(mixer->SetLineVolume(1, 4, 0xFFFF, 1));
    EXPECT_EQ(ac97.Get("Capture Source", 0), 4);
    EXPECT_EQ(ac97.Get("Capture Source", 1), 4);
    EXPECT_EQ(mixer->GetLineMute(1, 4), true);
    EXPECT_EQ(mixer->GetLineMute(1, 0), false);
    // An enumeration always names one source: clearing leaves it.
    ASSERT_TRUE(mixer->SetLineMute(1, 0, false));
    EXPECT_EQ(ac97.Get("Capture Source"), 4);
    // The eight sources are items 0 to 7, so 8 is the first value out of range.
    EXPECT_FALSE(mixer->SetControlValue(1, -1, 0, 8)) << "no ninth item";
}

// The change is made through the second handle, so the notification can come only from the card's
// own events and not from the mixer's setter.
TEST_F(AudioAlsaMixer, ChangesByAnotherProgramAreNotifiedOnTheMainThread)
{
    RawCard ac97(*cfg, "ac97");
    ASSERT_TRUE(mixer->SelectDevice(0));
    std::vector<uint32_t> ids;
    QThread* main = QThread::currentThread();
    bool onMain = true;
    mixer->SetControlChangeHandler([&](int device, uint32_t id) {
        // Folds all calls into one flag, so a single call on another thread is enough to fail the
        // test.
        onMain = onMain && QThread::currentThread() == main;
        if (device == 0)
            ids.push_back(id);
    });
    ac97.SetInt("Master Playback Volume", 3, 2);
    ASSERT_TRUE(kvtest::waitUntil([&ids] { return !ids.empty(); }, 3000));
    EXPECT_TRUE(onMain);
    // Looks for the volume's id among those received instead of expecting it alone, as other
    // notifications may come with it.
    EXPECT_NE(std::find(ids.begin(), ids.end(), mixer->Destinations()[0].controls[0].id), ids.end());
    EXPECT_EQ(mixer->GetControlValue(0, -1, 0), 6342) << "3 of 31, read fresh";
}

template <class Fn>
Fn PluginHook(const char* name)
{
    // The plugin as alsa-lib loaded it: the same instance, not a second copy.
    void* lib = dlopen(KV_CTL_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives null if the plugin isn't loaded yet, so a card must have been opened
    // first; SetUp does that by creating the mixer.
    if (!lib)
        return nullptr;
    auto fn = reinterpret_cast<Fn>(dlsym(lib, name));
    // Drops only the reference taken above. The returned function stays callable as long as
    // alsa-lib keeps the plugin loaded.
    dlclose(lib);
    return fn;
}

// Counts how often the card is read while unplugged. Fifty turns of the loop with a watcher left
// active would give far more than the four reads allowed, while at least one is needed to show
// that the fault was met.
TEST_F(AudioAlsaMixer, AnUnpluggedCardDoesNotSpinTheMainLoop)
{
    auto unplug = PluginHook<void (*)(bool)>("kvbench_unplug");
    auto reads = PluginHook<int (*)()>("kvbench_reads_unplugged");
    ASSERT_TRUE(unplug && reads);
    ASSERT_TRUE(mixer->SelectDevice(0));
    unplug(true);
    // The gone card's descriptor stays readable; the main loop must stop watching it rather
    // than take its failing events again on every turn.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    int n = reads();
    // Plugs the card back in before the checks, so their outcome can't leave the plugin in its
    // unplugged state.
    unplug(false);
    EXPECT_GE(n, 1) << "the test never saw its fault";
    EXPECT_LE(n, 4) << "the notifier kept firing on a card that is gone";
}

// Takes away one element while the card stays. The first read shows that the selection worked
// before, so the later failures come from the removal.
TEST_F(AudioAlsaMixer, ARemovedSelectionFailsInsteadOfTouchingFreedMemory)
{
    auto remove = PluginHook<void (*)(const char*)>("kvbench_remove");
    ASSERT_TRUE(remove);
    ASSERT_TRUE(mixer->SelectDevice(0));
    ASSERT_TRUE(mixer->GetControlValue(1, -1, 0).has_value());
    remove("Capture Source");
    // Gives the mixer turns of the main loop in which to handle the removal event.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(mixer->GetControlValue(1, -1, 0).has_value());
    EXPECT_FALSE(mixer->SetControlValue(1, -1, 0, 1));
    EXPECT_EQ(mixer->LastError(), "the card's element is gone");
    EXPECT_TRUE(mixer->GetControlValue(0, -1, 0).has_value()) << "the rest of the card still answers";
}

// Uses the overload that takes a handle instead of a name, and expects the same product and tree
// size as the lookup by name gives.
TEST_F(AudioAlsaMixer, AnAlreadyOpenedControlHandleIsAccepted)
{
    QString error;
    auto dev = alsa::OpenMixerDevice(cfg->Open("hda"), &error);
    ASSERT_NE(dev, nullptr) << error.toStdString();
    EXPECT_EQ(dev->ProductName(), "Bench HDA Intel");
    EXPECT_EQ(dev->Destinations().size(), 2u);
}

// Compares only the start of the message, up to the colon, so the test doesn't depend on the line
// number that follows.
TEST_F(AudioAlsaMixer, MissingCardIsReportedWithTheCallSite)
{
    QString error;
    EXPECT_EQ(alsa::OpenMixerDevice("hw:97", nullptr, &error), nullptr);
    EXPECT_TRUE(error.startsWith("snd_ctl_open() at alsa_mixer.cpp:")) << error.toStdString();
}

QStringList g_warnings;
// Qt takes a plain function pointer as message handler, which can't carry captures, so the texts
// are collected in a global list. Clear it before use.
void CollectWarning(QtMsgType, const QMessageLogContext&, const QString& text) { g_warnings << text; }

// A card that can't be opened must not cost the others: the list holds a busy card first and a
// working one second, and the second has to become the only device.
TEST_F(AudioAlsaMixer, BusyCardIsReportedAndLeftOut)
{
    // Lets go of the mixer that SetUp made before its backend is replaced.
    mixer.reset();
    alsa::Options o;
    o.controls = {"busy", "hda"};
    o.controlConfig = cfg->Get();
    audio::Install(alsa::MakeBackend(o));
    g_warnings.clear();
    QtMessageHandler old = qInstallMessageHandler(CollectWarning);
    mixer = audio::CreateMixer();
    // The old handler returns right after creation, so only warnings from CreateMixer() are
    // counted.
    qInstallMessageHandler(old);
    ASSERT_EQ(mixer->DeviceCount(), 1);
    EXPECT_EQ(mixer->ProductName(), "Bench HDA Intel");
    ASSERT_EQ(g_warnings.size(), 1);
    EXPECT_TRUE(g_warnings[0].contains("busy left out: snd_ctl_open_lconf() at alsa_mixer.cpp:")) << g_warnings[0].toStdString();
    EXPECT_TRUE(g_warnings[0].contains(QString::fromLocal8Bit(snd_strerror(-EBUSY)))) << g_warnings[0].toStdString();
}

// The three known words name their backend directly. An unknown one such as "bogus" falls back to
// ALSA if a card is present and to the simulation otherwise, so the expected value is worked out
// on the machine running the test.
TEST(AudioBackendChoice, EnvironmentPicksTheBackend)
{
    struct Row {
        const char* value;
        audio::BackendKind kind;
    } rows[] = {{"alsa", audio::BackendKind::Alsa}, {"sim", audio::BackendKind::Sim}, {"none", audio::BackendKind::None},
                {"bogus", alsa::CardPresent() ? audio::BackendKind::Alsa : audio::BackendKind::Sim},
                {"", alsa::CardPresent() ? audio::BackendKind::Alsa : audio::BackendKind::Sim}};
    const char* saved = std::getenv("KOLVANE_AUDIO");
    // Copied before the loop, because setenv may overwrite or release the text that getenv points
    // to. The saved pointer is later used only to tell whether the variable was set.
    std::string keep = saved ? saved : "";
    for (const auto& r : rows) {
        setenv("KOLVANE_AUDIO", r.value, 1);
        EXPECT_EQ(audio::KindFromEnvironment(), r.kind) << r.value;
    }
    if (saved)
        setenv("KOLVANE_AUDIO", keep.c_str(), 1);
    else
        unsetenv("KOLVANE_AUDIO");
}

// With no backend the factories still return objects, so callers need no null check: the mixer has
// zero devices and opening a wave device fails with a reason.
TEST(AudioBackendChoice, NoneHasNoCard)
{
    audio::Use(audio::BackendKind::None);
    EXPECT_EQ(audio::CurrentKind(), audio::BackendKind::None);
    EXPECT_EQ(audio::CreateMixer()->DeviceCount(), 0);
    auto out = audio::CreateWaveOut();
    EXPECT_FALSE(out->Open(WaveFormat{}, nullptr));
    EXPECT_EQ(out->LastError(), "no sound card");
    EXPECT_FALSE(audio::CreateWaveIn()->Open(WaveFormat{}, nullptr));
    EXPECT_EQ(audio::CurrentSimCard(), nullptr);
    audio::Use(audio::BackendKind::Sim);
    EXPECT_NE(audio::CurrentSimCard(), nullptr);
}

} // namespace
