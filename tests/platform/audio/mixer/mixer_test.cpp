// The mixer component on the simulated card, through the interface the panel uses.
#include "platform/audio/audio_system.h"
#include "platform/audio/mixer.h"
#include "platform/audio/sim_card.h"

#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kv;
namespace mx = kv::mixer;

namespace {

// The tests drive a Mixer made by audio::CreateMixer against a simulated card, addressing controls
// by destination, connection and control index. SetUp installs a default card for each test, and a
// test that needs another tree or a state file calls Use again, which replaces both card and
// mixer. The card pointer is the second way in: it shows what really reached the card, plays the
// part of another program and injects faults. Change notifications arrive only through the Qt
// event queue, so those tests pump it with processEvents before they look.
class AudioSimMixer : public testing::Test {
protected:
    void Use(SimOptions o = {})
    {
        // The old mixer goes before the card beneath it is replaced. The card pointer is fetched
        // after InstallSim, so a test must not keep one from before a call to Use.
        mixer.reset();
        audio::InstallSim(o);
        card = audio::CurrentSimCard();
        mixer = audio::CreateMixer();
    }
    void SetUp() override { Use(); }
    void TearDown() override { mixer.reset(); }

    SimCard* card = nullptr;
    std::unique_ptr<Mixer> mixer;
};

// Destination, connection, control of the single tree.
SimOptions WithTree(SimTree t)
{
    SimOptions o;
    o.tree = t;
    return o;
}

// Indices into Destinations() of the trees that have both on one device. In the split tree
// recording is destination 0 of device 1, so Rec does not apply there.
enum { Spk = 0, Rec = 1 };
// Own addresses the controls of the destination itself, the others index its connections. The same
// numbers are the values of the recording selection, where -1 means that no source is selected.
enum { Own = -1, Wave = 0, Mic = 1, Line = 2 };

// Fixes the layout that the index-based tests below rely on: which control stands at which index,
// and in which order the connections come.
TEST_F(AudioSimMixer, SingleTreeHasBothDestinationsOnDeviceZero)
{
    ASSERT_EQ(mixer->DeviceCount(), 1);
    EXPECT_EQ(mixer->SelectedDevice(), 0);
    EXPECT_EQ(mixer->ProductName(), "Sim Loopback [virtual]");
    const auto& d = mixer->Destinations();
    ASSERT_EQ(d.size(), 2u);

    EXPECT_EQ(d[Spk].componentType, mx::DstSpeakers);
    EXPECT_EQ(d[Spk].name, "Speakers");
    std::vector<std::pair<uint32_t, QString>> own;
    // Types and names are collected in order, so the one comparison also pins the indices: volume
    // 0, mute 1, bass 2, treble 3, digital only 4.
    for (const auto& c : d[Spk].controls)
        own.push_back({c.type, c.name});
    EXPECT_EQ(own, (std::vector<std::pair<uint32_t, QString>>{{mx::CtlVolume, "Master Volume"},
                                                               {mx::CtlMute, "Master Mute"},
                                                               {mx::CtlBass, "Bass"},
                                                               {mx::CtlTreble, "Treble"},
                                                               {mx::CtlOnOff, "Digital Only"}}));
    // ASSERT rather than EXPECT where a size is checked before indexing: a shorter list ends the
    // test instead of being read past its end.
    ASSERT_EQ(d[Spk].connections.size(), 3u);
    const std::pair<uint32_t, const char*> spkSources[] = {{mx::SrcWaveOut, "Wave"}, {mx::SrcMicrophone, "Microphone"}, {mx::SrcLine, "Line In"}};
    for (int c = 0; c < 3; ++c) {
        const auto& l = d[Spk].connections[size_t(c)];
        EXPECT_EQ(l.componentType, spkSources[c].first);
        EXPECT_EQ(l.name, spkSources[c].second);
        ASSERT_EQ(l.controls.size(), 2u) << l.name.toStdString();
        EXPECT_EQ(l.controls[0].type, mx::CtlVolume);
        EXPECT_EQ(l.controls[0].name, "Volume");
        EXPECT_EQ(l.controls[1].type, mx::CtlMute);
        EXPECT_EQ(l.controls[1].name, "Mute");
    }

    EXPECT_EQ(d[Rec].componentType, mx::DstWaveIn);
    EXPECT_EQ(d[Rec].name, "Recording");
    ASSERT_EQ(d[Rec].controls.size(), 1u);
    EXPECT_EQ(d[Rec].controls[0].type, mx::CtlMux);
    EXPECT_EQ(d[Rec].controls[0].name, "Recording Source");
    ASSERT_EQ(d[Rec].connections.size(), 3u);
    EXPECT_EQ(d[Rec].connections[Wave].name, "Wave Out Mix");
    EXPECT_EQ(d[Rec].connections[Wave].componentType, mx::SrcWaveOut);
    EXPECT_EQ(d[Rec].connections[Mic].componentType, mx::SrcMicrophone);
    EXPECT_EQ(d[Rec].connections[Line].componentType, mx::SrcLine);
    for (const auto& l : d[Rec].connections) {
        ASSERT_GE(l.controls.size(), 1u);
        EXPECT_EQ(l.controls[0].type, mx::CtlVolume);
        for (const auto& c : l.controls)
            EXPECT_NE(c.type, mx::CtlMute) << "recording sources have no mute";
    }
    // The microphone alone has a second recording control. That makes the boost control 1 of its
    // line, the index the value tests use.
    ASSERT_EQ(d[Rec].connections[Mic].controls.size(), 2u);
    EXPECT_EQ(d[Rec].connections[Mic].controls[1].type, mx::CtlOnOff);
    EXPECT_EQ(d[Rec].connections[Mic].controls[1].name, "+20dB Boost");
}

// The product name and the destinations follow the selected device, so they are asked for again
// after SelectDevice(1) instead of being kept from device 0.
TEST_F(AudioSimMixer, SplitTreeHasOneDestinationPerDevice)
{
    Use(WithTree(SimTree::Split));
    ASSERT_EQ(mixer->DeviceCount(), 2);
    EXPECT_EQ(mixer->ProductName(), "Sim Card Playback");
    ASSERT_EQ(mixer->Destinations().size(), 1u);
    EXPECT_EQ(mixer->Destinations()[0].componentType, mx::DstSpeakers);
    ASSERT_TRUE(mixer->SelectDevice(1));
    EXPECT_EQ(mixer->ProductName(), "Sim Card Capture");
    ASSERT_EQ(mixer->Destinations().size(), 1u);
    EXPECT_EQ(mixer->Destinations()[0].componentType, mx::DstWaveIn);
    // Recording microphone volume is on device 1, destination 0.
    EXPECT_EQ(mixer->GetControlValue(0, Mic, 0), 3000);
}

// Code that looks for a line or control by its type must work whatever language the names are in;
// here the names change while the order and the boost's type stay the same.
TEST_F(AudioSimMixer, CyrillicTreeKeepsTypesWithRussianNames)
{
    Use(WithTree(SimTree::Cyrillic));
    const auto& d = mixer->Destinations();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[Spk].connections[Wave].name, QString::fromUtf8("Звук"));
    EXPECT_EQ(d[Spk].connections[Mic].name, QString::fromUtf8("Микрофон"));
    EXPECT_EQ(d[Spk].connections[Line].name, QString::fromUtf8("Линейный вход"));
    EXPECT_EQ(d[Spk].connections[Line].controls[0].name, QString::fromUtf8("Громкость"));
    EXPECT_EQ(d[Rec].connections[Wave].name, QString::fromUtf8("Громкость звука"));
    EXPECT_EQ(d[Rec].connections[Mic].controls[1].type, mx::CtlOnOff);
}

// Without a device each query gives an empty or negative answer, and reading a control leaves an
// error text behind.
TEST_F(AudioSimMixer, NoDeviceIsAnAnswer)
{
    Use(WithTree(SimTree::NoDevice));
    EXPECT_EQ(mixer->DeviceCount(), 0);
    EXPECT_EQ(mixer->SelectedDevice(), -1);
    EXPECT_FALSE(mixer->SelectDevice(0));
    EXPECT_TRUE(mixer->ProductName().isEmpty());
    EXPECT_TRUE(mixer->Destinations().empty());
    EXPECT_FALSE(mixer->GetControlValue(0, -1, 0));
    EXPECT_FALSE(mixer->LastError().isEmpty());
}

// Device 1 is selected first, so that a failed call falling back to device 0 would show. With two
// devices, index 2 is the first one past the end.
TEST_F(AudioSimMixer, SelectingOutsideTheCountKeepsTheDevice)
{
    Use(WithTree(SimTree::Split));
    ASSERT_TRUE(mixer->SelectDevice(1));
    EXPECT_FALSE(mixer->SelectDevice(2));
    EXPECT_FALSE(mixer->SelectDevice(-2));
    EXPECT_EQ(mixer->SelectedDevice(), 1);
}

// The starting values that later tests compare with, such as 1000 for the master volume and 2000
// for the wave volume. The selection's value is a connection index, so the microphone reads as 1.
TEST_F(AudioSimMixer, InitialControlValues)
{
    struct Row {
        const char* name;
        int dest, conn, ctl, value;
    } rows[] = {
        {"master volume", Spk, Own, 0, 1000}, {"master mute", Spk, Own, 1, 1},
        {"bass", Spk, Own, 2, 100},          {"treble", Spk, Own, 3, 200},
        {"digital only", Spk, Own, 4, 1},    {"wave volume", Spk, Wave, 0, 2000},
        {"wave mute", Spk, Wave, 1, 0},      {"playback mic", Spk, Mic, 0, 40000},
        {"playback line", Spk, Line, 0, 50000}, {"selection: microphone", Rec, Own, 0, Mic},
        {"recording wave", Rec, Wave, 0, 5000}, {"recording mic", Rec, Mic, 0, 3000},
        {"+20 dB", Rec, Mic, 1, 1},          {"recording line", Rec, Line, 0, 4000},
    };
    for (const auto& r : rows)
        EXPECT_EQ(mixer->GetControlValue(r.dest, r.conn, r.ctl), r.value) << r.name;
}

// Volumes are bent into 0..65535 and the write still succeeds: 70000 reads back as 65535 and -5 as
// 0. A switch takes any non-zero value shown here as on, so 7 reads back as 1.
TEST_F(AudioSimMixer, WritesAreClampedAndReadBack)
{
    struct Row {
        const char* name;
        int dest, conn, ctl, written, read;
    } rows[] = {
        {"fader", Spk, Wave, 0, 12345, 12345},      {"fader above range", Spk, Wave, 0, 70000, 65535},
        {"fader below range", Spk, Wave, 0, -5, 0}, {"switch on", Spk, Own, 4, 7, 1},
        {"switch off", Spk, Own, 4, 0, 0},          {"selection line", Rec, Own, 0, Line, Line},
        {"selection none", Rec, Own, 0, -1, -1},
    };
    // The rows run in order on one mixer. The last one clears the recording selection, which is
    // the -1 looked for on the card after the loop.
    for (const auto& r : rows) {
        ASSERT_TRUE(mixer->SetControlValue(r.dest, r.conn, r.ctl, r.written)) << r.name;
        EXPECT_EQ(mixer->GetControlValue(r.dest, r.conn, r.ctl), r.read) << r.name;
    }
    // The card sees the same value.
    EXPECT_EQ(card->ControlValue(0, Rec, Own, 0), -1);
}

// Connection -1 is valid, being the destination itself, so -2 is the first bad negative one. Wave
// playback has controls 0 and 1, the speakers 0 to 4, and the recording line only its volume at 0.
TEST_F(AudioSimMixer, AnIndexThatNamesNothingFails)
{
    struct Row {
        const char* name;
        int dest, conn, ctl;
    } rows[] = {
        {"destination", 2, Own, 0}, {"negative destination", -1, Own, 0}, {"connection", Spk, 3, 0},
        {"connection -2", Spk, -2, 0}, {"control past the line", Spk, Wave, 2},
        {"control past the destination", Spk, Own, 5}, {"recording source mute", Rec, Line, 1},
    };
    for (const auto& r : rows) {
        EXPECT_FALSE(mixer->GetControlValue(r.dest, r.conn, r.ctl)) << r.name;
        EXPECT_FALSE(mixer->SetControlValue(r.dest, r.conn, r.ctl, 1)) << r.name;
        EXPECT_FALSE(mixer->LastError().isEmpty()) << r.name;
    }
    // Unlike a volume, a selection is not clamped: 3 is one past the connections 0..2, so the
    // write fails and the microphone stays selected.
    EXPECT_FALSE(mixer->SetControlValue(Rec, Own, 0, 3)) << "a selection must name a connection";
    EXPECT_EQ(mixer->GetControlValue(Rec, Own, 0), Mic);
}

TEST_F(AudioSimMixer, LineVolumeAndMuteOnAPlaybackLine)
{
    // The master mute starts at 1, so reading false afterwards shows that the last argument was
    // written along with the volume.
    ASSERT_TRUE(mixer->SetLineVolume(Spk, Own, 0xFFFF, 0));
    EXPECT_EQ(mixer->GetControlValue(Spk, Own, 0), 0xFFFF);
    EXPECT_EQ(mixer->GetLineMute(Spk, Own), false);
    ASSERT_TRUE(mixer->SetLineVolume(Spk, Mic, 0, 1));
    EXPECT_EQ(mixer->GetControlValue(Spk, Mic, 0), 0);
    EXPECT_EQ(mixer->GetLineMute(Spk, Mic), true);
    // -1 leaves a part alone.
    ASSERT_TRUE(mixer->SetLineVolume(Spk, Mic, 500, -1));
    EXPECT_EQ(mixer->GetLineMute(Spk, Mic), true);
    ASSERT_TRUE(mixer->SetLineVolume(Spk, Mic, -1, 0));
    // 500 comes from the call before, which left the mute alone. This call cleared the mute with
    // volume -1, and the volume must have survived it.
    EXPECT_EQ(mixer->GetControlValue(Spk, Mic, 0), 500);
    EXPECT_EQ(mixer->GetLineMute(Spk, Mic), false);
    ASSERT_TRUE(mixer->SetLineMute(Spk, Wave, true));
    EXPECT_EQ(mixer->GetControlValue(Spk, Wave, 1), 1);
    // There are only connections 0 to 2, so both the write and the read must fail.
    EXPECT_FALSE(mixer->SetLineVolume(Spk, 5, 0, 0));
    EXPECT_FALSE(mixer->GetLineMute(Spk, 5));
}

// On a recording source the mute argument means "selected": 1 moves the destination's selection to
// that source. At most one source is therefore on at a time.
TEST_F(AudioSimMixer, RecordingSourceMuteIsItsSelection)
{
    // Selecting the line selects it alone; clearing any source clears the whole selection.
    ASSERT_TRUE(mixer->SetLineVolume(Rec, Line, 0xFFFF, 1));
    EXPECT_EQ(mixer->GetControlValue(Rec, Line, 0), 0xFFFF);
    EXPECT_EQ(mixer->GetControlValue(Rec, Own, 0), Line);
    EXPECT_EQ(mixer->GetLineMute(Rec, Line), true);
    EXPECT_EQ(mixer->GetLineMute(Rec, Mic), false);
    EXPECT_EQ(mixer->GetLineMute(Rec, Wave), false);

    // Selecting the microphone moves the selection from 2 to 1, which turns the line off without a
    // call that names it.
    ASSERT_TRUE(mixer->SetLineMute(Rec, Mic, true));
    EXPECT_EQ(mixer->GetControlValue(Rec, Own, 0), Mic);
    EXPECT_EQ(mixer->GetLineMute(Rec, Line), false);

    // The microphone is selected here, not the wave source. Clearing the wave source still empties
    // the selection, so it goes from 1 to -1.
    ASSERT_TRUE(mixer->SetLineVolume(Rec, Wave, 0xFFFF, 0));
    EXPECT_EQ(mixer->GetControlValue(Rec, Own, 0), -1);
    for (int c : {Wave, Mic, Line})
        EXPECT_EQ(mixer->GetLineMute(Rec, c), false) << c;
    EXPECT_FALSE(mixer->GetLineMute(Rec, Own)) << "the recording destination has no mute";
}

// What the component wrote goes back to its value from before the first write; what others
// changed is left to them.
TEST_F(AudioSimMixer, FirstValuesComeBack)
{
    // Two writes to one control: the value to come back is the 1000 from before the first, not the
    // 5 that the second one replaced.
    ASSERT_TRUE(mixer->SetControlValue(Spk, Own, 0, 5));
    ASSERT_TRUE(mixer->SetControlValue(Spk, Own, 0, 6));
    ASSERT_TRUE(mixer->SetLineVolume(Spk, Wave, 1, 1));
    ASSERT_TRUE(mixer->SetLineMute(Rec, Line, true)); // the selection item of a source without mute
    ASSERT_TRUE(card->SetControlValue(0, Spk, Own, 2, 777)); // bass, by another program
    EXPECT_TRUE(mixer->RestoreFirstValues());
    EXPECT_EQ(card->ControlValue(0, Spk, Own, 0), 1000);
    EXPECT_EQ(card->ControlValue(0, Spk, Wave, 0), 2000);
    EXPECT_EQ(card->ControlValue(0, Spk, Wave, 1), 0);
    EXPECT_EQ(card->ControlValue(0, Rec, Own, 0), Mic) << "the microphone selected again";
    EXPECT_EQ(card->ControlValue(0, Spk, Own, 2), 777);
    // Forgotten once restored: the next first write starts afresh.
    ASSERT_TRUE(card->SetControlValue(0, Spk, Own, 0, 4444));
    // The card stood at 4444 when this write came, so that is what is restored. A remembered 1000
    // from the first round would show up here.
    ASSERT_TRUE(mixer->SetControlValue(Spk, Own, 0, 9));
    EXPECT_TRUE(mixer->RestoreFirstValues());
    EXPECT_EQ(card->ControlValue(0, Spk, Own, 0), 4444);
}

// Three accesses succeed before the fault sets in: one for the read and two for the first write.
// The next four calls each fail.
TEST_F(AudioSimMixer, FailingMixerAccessIsReportedAndCounted)
{
    SimFaults f;
    f.mixerAccess = true;
    f.mixerAccessAfter = 3;
    card->SetFaults(f);
    EXPECT_TRUE(mixer->GetControlValue(Spk, Own, 0));
    EXPECT_TRUE(mixer->SetControlValue(Spk, Own, 0, 5)); // two accesses: the first write reads first
    EXPECT_FALSE(mixer->GetControlValue(Spk, Own, 0));
    EXPECT_FALSE(mixer->SetControlValue(Spk, Own, 0, 6));
    EXPECT_FALSE(mixer->SetLineVolume(Spk, Wave, 1, 0));
    EXPECT_FALSE(mixer->GetLineMute(Spk, Wave));
    EXPECT_EQ(mixer->LastError(), "simulated mixer access failure");
    // One for each of the four failed calls: a call stops at its first failing access, so
    // SetLineVolume counts once although it was given a volume and a mute.
    EXPECT_EQ(card->FaultsStruck(), 4);
    EXPECT_EQ(card->ControlValue(0, Spk, Own, 0), 5) << "the failed write changed nothing";
}

// Handlers run from the event loop and not inside the write, so a handler never finds itself in
// the middle of the caller's SetControlValue.
TEST_F(AudioSimMixer, ChangeNotificationIsQueuedToTheMainThread)
{
    std::vector<std::pair<int, uint32_t>> seen;
    mixer->SetControlChangeHandler([&](int device, uint32_t id) { seen.push_back({device, id}); });
    ASSERT_TRUE(mixer->SetControlValue(Spk, Wave, 0, 40000));
    EXPECT_TRUE(seen.empty()) << "not inside the write";
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 0);
    // The handler gets the control's id, not its index, and the id has to match the one listed in
    // Destinations().
    EXPECT_EQ(seen[0].second, mixer->Destinations()[Spk].connections[Wave].controls[0].id);

    // Another component's write (the control editor, another program) is seen as well; a
    // write of the same value is no change.
    auto other = audio::CreateMixer();
    // Dropping the first notification leaves only those of the other mixer: 1000 to 100 counts,
    // and 100 to 100 does not.
    seen.clear();
    other->SetControlValue(Spk, Own, 0, 100);
    other->SetControlValue(Spk, Own, 0, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 1u);

    // Detached: nothing.
    mixer->SetControlChangeHandler({});
    seen.clear();
    // 100 to 200 is a real change, so the silence is due to the removed handler. The handler
    // refers to the local vector, which ends before the fixture's mixer does.
    other->SetControlValue(Spk, Own, 0, 200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.empty());
}

// The write queues a notification and the mixer is destroyed before the queue runs. Delivering it
// then would call into a freed component.
TEST_F(AudioSimMixer, NotificationPostedBeforeTheComponentIsFreedIsDropped)
{
    int calls = 0;
    mixer->SetControlChangeHandler([&](int, uint32_t) { ++calls; });
    mixer->SetControlValue(Spk, Own, 0, 1);
    mixer.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST_F(AudioSimMixer, StateFileFollowsEveryWriteAndIsLoadedAtStart)
{
    SimOptions o;
    o.stateFile = "sim_state.txt";
    Use(o);
    // Checked before any write, so the line can only come from making the card.
    EXPECT_NE(kvtest::readFile("sim_state.txt").find("D0 Speakers / - / Master Volume = 1000\n"), std::string::npos)
        << "written when the card is made";
    ASSERT_TRUE(mixer->SetControlValue(Spk, Own, 0, 65535));
    std::ifstream in("sim_state.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    EXPECT_NE(s.find("D0 Speakers / - / Master Volume = 65535\n"), std::string::npos) << s;
    EXPECT_NE(s.find("D0 Speakers / Wave / Volume = 2000\n"), std::string::npos) << s;
    EXPECT_NE(s.find("D0 Recording / - / Recording Source = 1\n"), std::string::npos) << s;
    EXPECT_NE(s.find("D0 Recording / Microphone / +20dB Boost = 1\n"), std::string::npos) << s;
    // One line per control: the speakers have 5 of their own and 2 on each of 3 connections,
    // making 11; recording has its selection and 1, 2 and 1 on its sources, making 5.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 16);

    // A new card (the next run of the program) starts from the file; broken lines are skipped.
    {
        // Appended behind the lines already there, so the file names the wave volume twice, 2000
        // and then 777. The later line wins.
        std::ofstream out("sim_state.txt", std::ios::app);
        out << "D0 Speakers / Wave / Volume = 777\ngarbage\nD0 Recording / - / Recording Source = 9\n";
    }
    Use(o);
    EXPECT_EQ(mixer->GetControlValue(Spk, Own, 0), 65535);
    EXPECT_EQ(mixer->GetControlValue(Spk, Wave, 0), 777);
    // The bad selection does not undo the good line before it, which set 1.
    EXPECT_EQ(mixer->GetControlValue(Rec, Own, 0), Mic) << "an index naming no connection is ignored";
}

// Qt's message handler is a plain function pointer that cannot carry state, so the texts are
// collected in a global. The message type is ignored: anything logged while the handler is
// installed counts.
QStringList g_warnings;
void CollectWarning(QtMsgType, const QMessageLogContext&, const QString& text) { g_warnings << text; }

// The file is stricter than SetControlValue, which bends 70000 to 65535: a line out of range is
// dropped whole. "12x" is refused too, rather than read as 12.
TEST_F(AudioSimMixer, StateFileLinesOutOfRangeAreIgnoredWithAWarning)
{
    // Each line alone in the file: the control keeps its initial value (never the value bent
    // into range) and standard error names the line.
    struct Row {
        const char* line;
        // The control that must still have its initial value. For lines that name no control it is
        // simply one that should not have been touched.
        int dest, conn, ctl, initial;
        const char* why;
    } rows[] = {
        {"D0 Speakers / - / Master Volume = 70000", Spk, Own, 0, 1000, "takes 0..65535"},
        {"D0 Speakers / - / Master Volume = -1", Spk, Own, 0, 1000, "takes 0..65535"},
        {"D0 Speakers / - / Master Mute = 2", Spk, Own, 1, 1, "takes 0 or 1"},
        {"D0 Speakers / - / Master Mute = -1", Spk, Own, 1, 1, "takes 0 or 1"},
        {"D0 Recording / - / Recording Source = 3", Rec, Own, 0, Mic, "takes -1..2"},
        {"D0 Recording / - / Recording Source = -2", Rec, Own, 0, Mic, "takes -1..2"},
        {"D0 Speakers / Wave / Volume = 12x", Spk, Wave, 0, 2000, "takes 0..65535"},
        {"D0 Speakers / Wave / Volume = 99999999999", Spk, Wave, 0, 2000, "takes 0..65535"},
        {"D0 Speakers / Organ / Volume = 5", Spk, Wave, 0, 2000, "no such control"},
        {"Master Volume = 5", Spk, Own, 0, 1000, "not a control line"},
    };
    SimOptions o;
    o.stateFile = "sim_state.txt";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        kvtest::writeFile("sim_state.txt", std::string(r.line) + "\n");
        g_warnings.clear();
        // The handler is in place only while the card loads the file, and the old one is back
        // before the checks, so a failing check does not leave it installed.
        QtMessageHandler old = qInstallMessageHandler(CollectWarning);
        Use(o);
        qInstallMessageHandler(old);
        EXPECT_EQ(mixer->GetControlValue(r.dest, r.conn, r.ctl), r.initial);
        // Exactly one warning per bad line. The check also guards the indexing of g_warnings[0]
        // below.
        ASSERT_EQ(g_warnings.size(), 1) << g_warnings.join('|').toStdString();
        EXPECT_TRUE(g_warnings[0].startsWith("KOLVANE_SIM_STATE: line 1 \"")) << g_warnings[0].toStdString();
        EXPECT_TRUE(g_warnings[0].contains(r.line)) << g_warnings[0].toStdString();
        EXPECT_TRUE(g_warnings[0].contains(r.why)) << g_warnings[0].toStdString();
    }

    // The ends of each range are taken, and the good lines of a file load beside a bad one.
    kvtest::writeFile("sim_state.txt", "D0 Speakers / - / Master Volume = 65535\n"
                                       "D0 Speakers / - / Master Mute = 0\n"
                                       "D0 Speakers / Wave / Volume = 0\n"
                                       "D0 Speakers / Wave / Mute = 7\n"
                                       "D0 Recording / - / Recording Source = -1\n");
    // The loop's last row left a warning behind; without this the count below would be 2.
    g_warnings.clear();
    QtMessageHandler old = qInstallMessageHandler(CollectWarning);
    Use(o);
    qInstallMessageHandler(old);
    EXPECT_EQ(mixer->GetControlValue(Spk, Own, 0), 65535);
    // The mute starts at 1, so 0 shows that the line was taken.
    EXPECT_EQ(mixer->GetControlValue(Spk, Own, 1), 0);
    EXPECT_EQ(mixer->GetControlValue(Spk, Wave, 0), 0);
    EXPECT_EQ(mixer->GetControlValue(Spk, Wave, 1), 0) << "initial value kept";
    // The selection was loaded from the line after the bad one, so loading goes on past an error.
    EXPECT_EQ(mixer->GetControlValue(Rec, Own, 0), -1);
    ASSERT_EQ(g_warnings.size(), 1);
    // Lines are numbered from 1; the fourth holds the 7, which a write through the mixer would
    // have turned into 1.
    EXPECT_TRUE(g_warnings[0].startsWith("KOLVANE_SIM_STATE: line 4 ")) << g_warnings[0].toStdString();
}

// The reset is made on the card, and the existing mixer must show it at once, without being
// created anew.
TEST_F(AudioSimMixer, ResetControlsRestoresTheInitialValues)
{
    mixer->SetControlValue(Spk, Own, 0, 9);
    mixer->SetControlValue(Rec, Own, 0, -1);
    card->ResetControls();
    EXPECT_EQ(mixer->GetControlValue(Spk, Own, 0), 1000);
    EXPECT_EQ(mixer->GetControlValue(Rec, Own, 0), Mic);
}

} // namespace
