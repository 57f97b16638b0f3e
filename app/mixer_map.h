#pragma once
// The card binding table: which mixer device, destination, line and control plays each of the
// program's roles, and the control values found at binding (restored at exit).
//
// Owner: the panel's binding (TF1::BindMixer) rebuilds it; between bindings only the
// calibration window's control editor changes role entries. Main thread only.
//
// Entry conventions: -2 = role not present (every mixer service skips it); a connection of -1 =
// the destination's own control. In the recording wave role a connection of -2 with a control
// other than -2 names a control of the recording destination itself (written with
// connection -1). Slot 0 is the active card and the only slot used after binding; slot 1 takes
// what the second mixer device yields during binding and is merged into slot 0.
#include <QString>

#include <array>
#include <vector>

inline constexpr int MixerMapRows = 47;
inline constexpr int CardSlots = 4;

// Row numbers of MixerMap. Row 0 is not per slot: [0] PlayMixerId, [1] RecMixerId.
enum MixerRow : int {
    mrMixerIds = 0,

    // Values saved at binding (-2 until read; mutes 0/1).
    mrSavPlayLineVolume = 1,
    mrSavPlayMicVolume = 2,
    mrSavPlayLineMute = 3,
    mrSavPlayMicMute = 4,
    mrSavPlayMixerVolume = 5,
    mrSavPlayWaveVolume = 6,
    mrSavPlayMixerMute = 7,
    mrSavPlayWaveMute = 8,
    mrSavPlayDigitalOnly = 9,
    mrSavPlayBass = 10,
    mrSavPlayTreble = 11,
    mrSavRecMicVolume = 12,
    mrSavRecMic20dB = 13,
    mrSavRecLineInVolume = 14,
    mrSavRecMicMute = 15,
    mrSavRecLineInMute = 16,
    mrSavRecWaveVolume = 17,
    mrSavRecWaveMute = 18,

    // Roles.
    mrPlayDest = 19,            // speakers destination index
    mrRecDest = 20,             // wave-in destination index
    mrPlayMixerVolume = 21,     // PlayMixer: ctl VOLUME
    mrPlayMixerMute = 22,       // PlayMixer: ctl MUTE
    mrPlayMixerConn = 23,       // PlayMixer: conn (-1 at binding)
    mrPlayBassCtl = 24,
    mrPlayBassConn = 25,        // -1 at binding
    mrPlayTrebleCtl = 26,
    mrPlayTrebleConn = 27,      // -1 at binding
    mrPlayDigitalOnlyCtl = 28,  // ONOFF
    mrPlayDigitalOnlyConn = 29, // -1 at binding
    mrPlayWaveConn = 30,
    mrPlayWaveVolume = 31,
    mrPlayWaveMute = 32,
    mrPlayMicConn = 33,
    mrPlayMicVolume = 34,
    mrPlayMicOnOff = 35,
    mrPlayMicMute = 36,
    mrPlayLineConn = 37,
    mrPlayLineVolume = 38,
    mrPlayLineMute = 39,
    mrRecMicConn = 40,
    mrRecMicVolume = 41,
    mrRecMic20dB = 42,          // ONOFF on the RecMic line
    mrRecLineInConn = 43,
    mrRecLineInVolume = 44,
    mrRecWaveConn = 45,
    mrRecWaveVolume = 46,       // VOLUME, or a destination control (see above)
};

class TMixerMap {
public:
    TMixerMap() { Reset(); }

    // MixerMap[row][slot], the layout the stored manual assignment and the editor rely on.
    std::array<int, CardSlots>& operator[](int row) { return rows_.at(row); }
    const std::array<int, CardSlots>& operator[](int row) const { return rows_.at(row); }

    // Mixer device numbers carrying the playback and the recording destination (-2 unbound).
    int& PlayMixerId() { return rows_[mrMixerIds][0]; }
    int& RecMixerId() { return rows_[mrMixerIds][1]; }
    int PlayMixerId() const { return rows_[mrMixerIds][0]; }
    int RecMixerId() const { return rows_[mrMixerIds][1]; }

    // Slot 0 entry of a role row.
    int& At(int row) { return rows_.at(row)[0]; }
    int At(int row) const { return rows_.at(row)[0]; }

    // The state at the start of a binding: everything -2, the four "own control" connections -1.
    void Reset();

private:
    std::array<std::array<int, CardSlots>, MixerMapRows> rows_{};
};

extern TMixerMap MixerMap;

// Manual control assignment per card slot (read by the binding from section
// "Ftun" + "hand" + CardKey; only slot 0 is used after binding). Owner: the panel's binding.
extern bool HandConfigLoaded[CardSlots];      // a complete recording part was read
extern QString OffList[CardSlots];            // packed list of off entries
extern QString StateList[CardSlots];          // packed list of switches held on instead
extern unsigned char InvertMic20dB[CardSlots]; // 1: the +20 dB microphone switch works inverted

// The value to write to the +20 dB microphone switch for a wanted state (0 off, 1 on).
inline int Mic20dBSwitchValue(int wanted, int slot = 0)
{
    return (wanted ^ InvertMic20dB[slot]) & 1;
}
