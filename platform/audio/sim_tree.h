#pragma once
// The simulated card's mixer tree per variant, with the role each control plays in the signal
// chain and its initial value. Pure data; sim_card.cpp keeps the values.
#include "platform/audio/mixer.h"
#include "platform/audio/sim_card.h"

#include <QString>

#include <vector>

namespace kv::sim {

// Every control of the bench card has one role; a role occurs once in every variant, so the
// role number is the control's id and the index of its value.
enum Role : int {
    RoleMasterVolume,
    RoleMasterMute,
    RoleBass,
    RoleTreble,
    RoleDigitalOnly,
    RolePlayWaveVolume,
    RolePlayWaveMute,
    RolePlayMicVolume,
    RolePlayMicMute,
    RolePlayLineVolume,
    RolePlayLineMute,
    RoleRecSelect, // MUX: index of the selected connection, -1 none
    RoleRecWaveVolume,
    RoleRecMicVolume,
    RoleRecMicBoost,
    RoleRecLineVolume,
    RoleCount
};

// Connection order of both destinations (also the MUX items).
inline constexpr int ConnWave = 0, ConnMic = 1, ConnLine = 2;

struct ControlSpec {
    MixerControl control; // id = role
    Role role;
    int initial;
};

struct DestinationSpec {
    uint32_t type;
    QString name;
    std::vector<ControlSpec> controls;
    struct Line {
        uint32_t type;
        QString name;
        std::vector<ControlSpec> controls;
    };
    std::vector<Line> connections;
};

struct DeviceSpec {
    QString product;
    std::vector<DestinationSpec> destinations;
};

std::vector<DeviceSpec> TreeSpec(SimTree tree);

// The presented tree of one device (what MixerDevice::Destinations returns).
std::vector<MixerDestination> PresentedTree(const DeviceSpec& device);

// Initial values by role.
std::vector<int> InitialValues();

// Clamps a written value to what the control takes: fader 0..65535, switch 0/1, selection
// -1..connections-1. False for a selection index that names no connection.
bool ClampValue(uint32_t type, int connections, int& value);
// The value as it stands is one the control takes (the state file: nothing is bent into range).
bool ValueInRange(uint32_t type, int connections, int value);
QString RangeText(uint32_t type, int connections); // "0..65535", "0 or 1", "-1..2"

} // namespace kv::sim
