// Binding on mixer trees the simulated card does not have: product names that share little,
// destinations spread over two devices in unusual ways, two destinations of one type. A small
// backend of plain trees with remembered values stands in for the card.
#include "panel_fixture.h"

#include <QComboBox>
#include <QPushButton>

using namespace paneltest;
namespace mx = kv::mixer;

namespace {

// A mixer device over a fixed tree. The values live in a map owned by the fixture and shared by
// all devices, with the device id as the first part of the key, so tests can still look at them
// after the panel has closed.
class TreeDevice : public kv::MixerDevice {
public:
    TreeDevice(QString name, std::vector<kv::MixerDestination> tree, std::map<Address, int>* values, int id)
        : name_(std::move(name)), tree_(std::move(tree)), values_(values), id_(id)
    {
    }
    QString ProductName() const override { return name_; }
    const std::vector<kv::MixerDestination>& Destinations() const override { return tree_; }
    // Looks up with find and reports 0 for an address without a value. Using operator[] would
    // insert the address, and the tests that take an empty map as proof of no writes would fail.
    std::optional<int> Read(int dest, int conn, int ctl, QString*) override
    {
        auto it = values_->find({id_, dest, conn, ctl});
        return it == values_->end() ? 0 : it->second;
    }
    // Stores under whatever address it is given without checking it against the tree, so a write
    // to a wrong device or connection stays visible in the map.
    bool Write(int dest, int conn, int ctl, int value, QString*) override
    {
        (*values_)[{id_, dest, conn, ctl}] = value;
        return true;
    }
    void SetChangeSink(ChangeSink) override {}

private:
    QString name_;
    std::vector<kv::MixerDestination> tree_;
    std::map<Address, int>* values_;
    int id_;
};

struct DeviceTree {
    QString name;
    std::vector<kv::MixerDestination> tree;
};

// The position in the list becomes the device id and thus the first number of each address. The
// map is only pointed to and has to outlive the backend and its devices.
class TreeBackend : public kv::audio::Backend {
public:
    TreeBackend(std::vector<DeviceTree> devices, std::map<Address, int>* values)
        : devices_(std::move(devices)), values_(values)
    {
    }
    kv::audio::BackendKind Kind() const override { return kv::audio::BackendKind::Sim; }
    std::vector<std::unique_ptr<kv::MixerDevice>> OpenMixerDevices() override
    {
        std::vector<std::unique_ptr<kv::MixerDevice>> out;
        // Names and trees are copied, not moved, so the devices can be opened again from the same
        // backend.
        for (size_t i = 0; i < devices_.size(); ++i)
            out.push_back(std::make_unique<TreeDevice>(devices_[i].name, devices_[i].tree, values_, int(i)));
        return out;
    }
    std::unique_ptr<kv::WaveOut> CreateWaveOut() override { return nullptr; }
    std::unique_ptr<kv::WaveIn> CreateWaveIn() override { return nullptr; }

private:
    std::vector<DeviceTree> devices_;
    std::map<Address, int>* values_;
};

kv::MixerLine Line(uint32_t type, const char* name, std::vector<kv::MixerControl> controls)
{
    return {type, QString::fromUtf8(name), std::move(controls)};
}
kv::MixerControl Volume() { return {mx::CtlVolume, "Volume", 1}; }
kv::MixerControl Mute() { return {mx::CtlMute, "Mute", 2}; }

// The destination's own controls are reached with connection -1: control 0 is the master volume,
// control 1 the master mute. The lines are connections 0, 1 and so on in the order given.
kv::MixerDestination Speakers(std::vector<kv::MixerLine> lines)
{
    return {mx::DstSpeakers, "Speakers", {{mx::CtlVolume, "Master", 3}, {mx::CtlMute, "Master Mute", 4}}, std::move(lines)};
}
// The source selection is the only own control, so its address ends in -1, 0. Its value is the
// connection index of the selected line.
kv::MixerDestination WaveIn(std::vector<kv::MixerLine> lines)
{
    return {mx::DstWaveIn, "Recording", {{mx::CtlMux, "Source", 5}}, std::move(lines)};
}
// Wave is connection 0 and line connection 1, each with volume as control 0 and mute as control 1.
// There is no microphone.
kv::MixerDestination FullSpeakers()
{
    return Speakers({Line(mx::SrcWaveOut, "Wave", {Volume(), Mute()}), Line(mx::SrcLine, "Line", {Volume(), Mute()})});
}
// Microphone is connection 0 and line connection 1, the same number the line has in FullSpeakers.
kv::MixerDestination FullWaveIn()
{
    return WaveIn({Line(mx::SrcMicrophone, "Mic", {Volume()}), Line(mx::SrcLine, "Line", {Volume()})});
}

class OddCards : public PanelFixture {
protected:
    // Replaces the simulated card with the given devices. The windows made by Start stay, but the
    // panel has to be built anew after Install. The fixture's initial map still describes the
    // simulated card, so these tests compare with values instead.
    void Use(std::vector<DeviceTree> devices)
    {
        Stop();
        Start(kv::SimTree::Single); // program state and windows afresh
        panel.reset(); // the mixer of the old backend goes first
        values.clear();
        kv::audio::Install(std::make_unique<TreeBackend>(std::move(devices), &values));
        panel = std::make_unique<TF1>();
        // Start pointed F1 at the panel that was destroyed a few steps above.
        F1 = panel.get();
    }
    void TearDown() override
    {
        // The panel goes first, then the tree backend is replaced, because that backend points
        // into the values member, which dies with this fixture.
        PanelFixture::TearDown();
        kv::audio::InstallSim({});
    }
    std::map<Address, int> values;
};

TEST_F(OddCards, NamesThatAgreeInTheFirstWordOnly)
{
    // Only whole leading words count: the two names share "Alpha ", and the blank after it is
    // kept.
    Use({{"Alpha Beta One", {FullSpeakers()}}, {"Alpha Gamma Two", {FullWaveIn()}}});
    ShowPanel();
    EXPECT_EQ(panel->CardName, QStringLiteral("Alpha "));
    EXPECT_EQ(panel->CBname->itemText(0), QStringLiteral("Alpha "));
    EXPECT_EQ(MixerMap.PlayMixerId(), 0);
    EXPECT_EQ(MixerMap.RecMixerId(), 1);
    EXPECT_EQ(MixerMap.At(mrRecLineInConn), 1);
    EXPECT_EQ((values[{1, 0, 1, 0}]), 0xFFFF) << "recording line written on the second device";
    EXPECT_EQ((values[{0, 0, -1, 0}]), 0xFFFF) << "master on the first";
}

TEST_F(OddCards, NamesWithoutACommonWordCountAsNoCard)
{
    // No leading word is shared, so there is no card name. The roles are still bound, yet nothing
    // is saved or written, neither at the start nor at the exit.
    Use({{"Card X", {FullSpeakers()}}, {"Other Y", {FullWaveIn()}}});
    ShowPanel();
    EXPECT_EQ(panel->CBname->itemText(0), QStringLiteral("Нет звуковых карт"));
    EXPECT_FALSE(MixerError);
    EXPECT_EQ(MixerMap.At(mrPlayDest), 0) << "roles are bound";
    EXPECT_EQ(MixerMap.At(mrSavPlayMixerVolume), -2) << "nothing saved";
    EXPECT_TRUE(values.empty()) << "no working state";
    // Having no card is not a failure: the program can still be used.
    EXPECT_TRUE(panel->BBfgen->isEnabled());
    ClosePanel();
    EXPECT_TRUE(values.empty()) << "nothing restored";
}

TEST_F(OddCards, NoUsablePairOfDestinationsLeavesTheBoxEmpty)
{
    // Device 0 has neither destination, device 1 has both.
    Use({{"Nothing", {}}, {"Both", {FullSpeakers(), FullWaveIn()}}});
    ShowPanel();
    EXPECT_EQ(panel->CBname->count(), 0);
    EXPECT_EQ(panel->CardKey(), QString());
    EXPECT_EQ(MixerMap.PlayMixerId(), -2);
    EXPECT_EQ(MixerMap.RecMixerId(), -2);
    EXPECT_FALSE(MixerError);
    // A timer tick and a shut-down with nothing bound must both pass without a single write.
    FgPlaying = true;
    panel->TmresetTimer();
    FgPlaying = false;
    ClosePanel();
    EXPECT_TRUE(values.empty()) << "an empty card box counts as no card";
}

TEST_F(OddCards, PlaybackOnTheSecondDeviceTakesOnlyItsPlaybackRows)
{
    // Device 0 records (without a line input); device 1 carries both directions. Recording
    // stays with device 0: its missing line input must not come from device 1's wave-in.
    Use({{"Dual Rec", {WaveIn({Line(mx::SrcMicrophone, "Mic", {Volume()})})}},
         {"Dual Play", {FullSpeakers(), FullWaveIn()}}});
    ShowPanel();
    EXPECT_EQ(MixerMap.PlayMixerId(), 1);
    EXPECT_EQ(MixerMap.RecMixerId(), 0);
    EXPECT_EQ(panel->CardName, QStringLiteral("Dual "));
    EXPECT_EQ(MixerMap.At(mrPlayDest), 0);
    EXPECT_EQ(MixerMap.At(mrPlayWaveConn), 0);
    EXPECT_EQ(MixerMap.At(mrPlayLineConn), 1);
    EXPECT_EQ(MixerMap.At(mrRecDest), 0);
    EXPECT_EQ(MixerMap.At(mrRecMicConn), 0);
    // A mix-up would show as 1 here, the connection of the line on device 1's own recording side.
    EXPECT_EQ(MixerMap.At(mrRecLineInConn), -2);
    EXPECT_EQ(MixerMap.At(mrRecLineInVolume), -2);
    EXPECT_EQ((values[{1, 0, -1, 0}]), 0xFFFF) << "master on device 1";
    EXPECT_EQ((values[{0, 0, 0, 0}]), 0xFFFF) << "microphone on device 0";
    // Uses count because operator[] would create the very address whose absence is checked.
    EXPECT_EQ(values.count({0, 0, 1, 0}), 0u);
}

TEST_F(OddCards, ALaterDestinationOfTheSameTypeReplacesTheWholeDirection)
{
    // The second speakers destination has no line input: the first one's line must not stay
    // bound, its connection index means nothing on the second.
    Use({{"Twin", {FullSpeakers(), Speakers({Line(mx::SrcWaveOut, "Wave", {Volume()})}), FullWaveIn()}}});
    ShowPanel();
    // The destinations are numbered 0 and 1 for the two speakers and 2 for recording. The last
    // speakers win, and their wave line has no mute, so the mute found on destination 0 must be
    // gone as well.
    EXPECT_EQ(MixerMap.At(mrPlayDest), 1);
    EXPECT_EQ(MixerMap.At(mrPlayWaveConn), 0);
    EXPECT_EQ(MixerMap.At(mrPlayWaveMute), -2);
    EXPECT_EQ(MixerMap.At(mrPlayLineConn), -2);
    EXPECT_EQ(MixerMap.At(mrRecDest), 2);
}

TEST_F(OddCards, OneRecordingSourceMayPlayTheWaveRoleAndItsOwnRole)
{
    // A Russian microphone named by its volume: the wave role takes it by "ГРОМ", and it is
    // still the microphone by its type and "МИК".
    Use({{"Rus", {FullSpeakers(), WaveIn({Line(mx::SrcMicrophone, "Громкость микрофона", {Volume()}),
                                          Line(mx::SrcLine, "Линия", {Volume()})})}}});
    ShowPanel();
    EXPECT_EQ(MixerMap.At(mrRecWaveConn), 0);
    EXPECT_EQ(MixerMap.At(mrRecWaveVolume), 0);
    EXPECT_EQ(MixerMap.At(mrRecMicConn), 0);
    EXPECT_EQ(MixerMap.At(mrRecMicVolume), 0);
    EXPECT_EQ(MixerMap.At(mrRecLineInConn), 1);
}

TEST_F(OddCards, RecordingSourceOutsideTheRolesIsSelectedAgainAtExit)
{
    // The card records from its CD input at start; the working state selects the line input.
    Use({{"Sel", {FullSpeakers(), WaveIn({Line(mx::SrcMicrophone, "Mic", {Volume()}),
                                          Line(mx::SrcLine, "Line", {Volume()}),
                                          Line(0x1005, "CD", {Volume()})})}}});
    // Connection 2 is the CD. It has to be set after Use, which clears the map, and before
    // ShowPanel, which saves the selection.
    values[{0, 1, -1, 0}] = 2;
    ShowPanel();
    EXPECT_EQ((values[{0, 1, -1, 0}]), 1) << "line input selected while the program works";
    ClosePanel();
    EXPECT_EQ((values[{0, 1, -1, 0}]), 2);
}

TEST_F(OddCards, MicrophoneWithoutUsableControlsStaysUnbound)
{
    // The type matches a microphone, but its only control is neither a volume nor a mute, so the
    // connection must not be bound.
    Use({{"Bare", {Speakers({Line(mx::SrcMicrophone, "Mic", {{mx::CtlBass, "Tone", 9}})}), FullWaveIn()}}});
    ShowPanel();
    EXPECT_EQ(MixerMap.At(mrPlayMicConn), -2);
}

} // namespace
