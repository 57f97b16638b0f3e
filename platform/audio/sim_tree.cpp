/*
 * Builds the control tree of each card variant from two shared destination builders, so variants
 * differ only in their names and in how destinations are spread over devices. TreeSpec yields the
 * full description with roles and initial values, PresentedTree reduces one device of it to what
 * mixer clients see, and InitialValues flattens the starting values into a vector indexed by role.
 * The remaining functions hold the value rules per control type. Nothing here keeps state, so
 * calls may come in any order.
 */
#include "platform/audio/sim_tree.h"

#include <algorithm>

namespace kv::sim {
namespace {

// Filled by position in the two functions below. Every field is a QString, so a swapped or
// inserted entry still compiles and silently mislabels controls; keep both lists in this order.
struct Names {
    QString speakers, recording, masterVolume, masterMute, bass, treble, digitalOnly;
    QString wave, waveMix, mic, line, volume, mute, recSource, boost;
};

Names EnglishNames()
{
    return {"Speakers", "Recording", "Master Volume", "Master Mute", "Bass", "Treble", "Digital Only",
            "Wave", "Wave Out Mix", "Microphone", "Line In", "Volume", "Mute", "Recording Source",
            "+20dB Boost"};
}

Names RussianNames()
{
    return {QString::fromUtf8("Динамики"), QString::fromUtf8("Запись"),
            QString::fromUtf8("Общая громкость"), QString::fromUtf8("Выключить всё"),
            QString::fromUtf8("Низкие"), QString::fromUtf8("Высокие"),
            QString::fromUtf8("Только цифровой"), QString::fromUtf8("Звук"),
            // The recording wave source is found by "ГРОМ", the playback one by "ЗВ".
            QString::fromUtf8("Громкость звука"),
            QString::fromUtf8("Микрофон"), QString::fromUtf8("Линейный вход"),
            QString::fromUtf8("Громкость"), QString::fromUtf8("Выключить"),
            QString::fromUtf8("Источник записи"), QString::fromUtf8("Усиление +20 дБ")};
}

// The role doubles as the control id that clients see, so renumbering Role changes the presented
// ids too.
ControlSpec C(uint32_t type, const QString& name, Role role, int initial)
{
    return {MixerControl{type, name, uint32_t(role)}, role, initial};
}

DestinationSpec Speakers(const Names& n)
{
    using namespace kv::mixer;
    DestinationSpec d{DstSpeakers, n.speakers, {}, {}};
    // The position in this list is the `ctl` index callers address, so reordering changes every
    // address. The initial 1000 lies in the lowest fader step: 1000 / 2048 is 0 in integer
    // division, which FaderDb turns into -46.5 dB.
    d.controls = {C(CtlVolume, n.masterVolume, RoleMasterVolume, 1000),
                  C(CtlMute, n.masterMute, RoleMasterMute, 1), C(CtlBass, n.bass, RoleBass, 100),
                  C(CtlTreble, n.treble, RoleTreble, 200),
                  C(CtlOnOff, n.digitalOnly, RoleDigitalOnly, 1)};
    d.connections = {
        {SrcWaveOut, n.wave, {C(CtlVolume, n.volume, RolePlayWaveVolume, 2000), C(CtlMute, n.mute, RolePlayWaveMute, 0)}},
        {SrcMicrophone, n.mic, {C(CtlVolume, n.volume, RolePlayMicVolume, 40000), C(CtlMute, n.mute, RolePlayMicMute, 0)}},
        {SrcLine, n.line, {C(CtlVolume, n.volume, RolePlayLineVolume, 50000), C(CtlMute, n.mute, RolePlayLineMute, 0)}},
    };
    return d;
}

DestinationSpec Recording(const Names& n)
{
    using namespace kv::mixer;
    DestinationSpec d{DstWaveIn, n.recording, {}, {}};
    // The selector's value is an index into the connections below, so their order must stay that
    // of ConnWave, ConnMic and ConnLine. The initial ConnMic is 1, the microphone entry.
    d.controls = {C(CtlMux, n.recSource, RoleRecSelect, ConnMic)};
    d.connections = {
        {SrcWaveOut, n.waveMix, {C(CtlVolume, n.volume, RoleRecWaveVolume, 5000)}},
        {SrcMicrophone, n.mic, {C(CtlVolume, n.volume, RoleRecMicVolume, 3000), C(CtlOnOff, n.boost, RoleRecMicBoost, 1)}},
        {SrcLine, n.line, {C(CtlVolume, n.volume, RoleRecLineVolume, 4000)}},
    };
    return d;
}

} // namespace

std::vector<DeviceSpec> TreeSpec(SimTree tree)
{
    switch (tree) {
    case SimTree::Single:
        return {{"Sim Loopback [virtual]", {Speakers(EnglishNames()), Recording(EnglishNames())}}};
    case SimTree::Cyrillic:
        return {{"Sim Loopback [virtual]", {Speakers(RussianNames()), Recording(RussianNames())}}};
    // The same roles as in Single, divided over two devices. Recording is therefore destination 0
    // of device 1 here, but destination 1 of device 0 in Single.
    case SimTree::Split:
        return {{"Sim Card Playback", {Speakers(EnglishNames())}},
                {"Sim Card Capture", {Recording(EnglishNames())}}};
    case SimTree::NoDevice:
        return {};
    }
    // Reached only by a value outside the enumerators, which is treated like NoDevice.
    return {};
}

// Drops role and initial value but keeps the order of destinations, connections and controls, so
// an index taken from the presented tree finds the same control in the spec.
std::vector<MixerDestination> PresentedTree(const DeviceSpec& device)
{
    std::vector<MixerDestination> out;
    for (const auto& d : device.destinations) {
        MixerDestination md;
        md.componentType = d.type;
        md.name = d.name;
        for (const auto& c : d.controls)
            md.controls.push_back(c.control);
        for (const auto& l : d.connections) {
            MixerLine ml{l.type, l.name, {}};
            for (const auto& c : l.controls)
                ml.controls.push_back(c.control);
            md.connections.push_back(std::move(ml));
        }
        out.push_back(std::move(md));
    }
    return out;
}

// Single serves for every variant because it contains all the roles and the builders give the same
// initial values whatever the names. The vector has RoleCount entries even for a card without
// devices, so indexing by role stays valid.
std::vector<int> InitialValues()
{
    std::vector<int> v(RoleCount, 0);
    for (const auto& dev : TreeSpec(SimTree::Single))
        for (const auto& d : dev.destinations) {
            for (const auto& c : d.controls)
                v[c.role] = c.initial;
            for (const auto& l : d.connections)
                for (const auto& c : l.controls)
                    v[c.role] = c.initial;
        }
    return v;
}

bool ClampValue(uint32_t type, int connections, int& value)
{
    // Checked rather than clamped, since moving an index into range would select a different
    // source. With three connections -1 to 2 pass, while 3 fails and leaves `value` untouched.
    if (mixer::IsSelection(type)) {
        if (value < -1 || value >= connections)
            return false;
        return true;
    }
    if (mixer::IsSwitch(type)) {
        value = value != 0 ? 1 : 0;
        return true;
    }
    // Whatever is neither selection nor switch counts as a fader, bass and treble included.
    value = std::clamp(value, 0, 65535);
    return true;
}

// Stricter than ClampValue: a switch value of 2 is refused here, where ClampValue would turn it
// into 1. The selection rule is the same in both.
bool ValueInRange(uint32_t type, int connections, int value)
{
    if (mixer::IsSelection(type))
        return value >= -1 && value < connections;
    if (mixer::IsSwitch(type))
        return value == 0 || value == 1;
    return value >= 0 && value <= 65535;
}

QString RangeText(uint32_t type, int connections)
{
    // The upper bound is the last index, so three connections give "-1..2" and none gives
    // "-1..-1". Keep these texts in step with ValueInRange.
    if (mixer::IsSelection(type))
        return QStringLiteral("-1..%1").arg(connections - 1);
    if (mixer::IsSwitch(type))
        return QStringLiteral("0 or 1");
    return QStringLiteral("0..65535");
}

} // namespace kv::sim
