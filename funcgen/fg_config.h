#pragma once
// The function generator's saved states without the window: the default state of each
// calibration input and its named configurations in section "Fg" + CardKey, the names they
// may have, the list of names as stored, and the name proposed for a new configuration.
// Plain values in and out apart from the settings transaction. Main thread only.
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {
class IniFile;
class IniTransaction;
}

// The waveform list starts with the five built-in waveforms (their indices are the waveforms);
// configurations follow.
inline constexpr int FgBuiltInCount = 5;
const QStringList& FgBuiltInNames();  // "синус", "треугольник", "прямоугольник", "шум + F", "шум"

// The suffix of a state's keys: "_" + input for the input's default state (a built-in waveform
// selected), name + "_" + input for the configuration called name.
QString FgStateSuffix(bool builtIn, const QString& name, int input);

// Why a configuration name cannot be used, as the message shown; empty when it can. The rule
// is the one of every stored name (app/stored_name.h); a configuration is no file, so "/" and
// "\" are allowed.
QString FgNameRefusal(const QString& name);
// The message for a name another item already has.
QString FgNameTakenMessage();

// The index of the item called `name`, from `from` on, or -1. Whole names compared without
// regard to letter case: the settings file does not tell "Abc" from "abc" in a key.
int FgFindName(const QStringList& items, const QString& name, int from = 0);

// The configuration names of a stored list: its items from the sixth on (the first five are
// the built-in waveforms' places), without built-in names, empty and unusable names
// (FgNameRefusal) and repeats of an earlier name.
QStringList FgStoredConfigNames(const QStringList& stored);

// The name proposed when saving: the waveform's first character (for the noise + F waveform,
// then "F"), "_", the frequency text, "_", the level step and the dB caption: "с_1000_-10dB".
// `first` is the name whose first character leads (a built-in's or the configuration's own).
QString FgProposedName(const QString& first, bool noiseTone, const QString& freqText,
                       const QString& dbItem, const QString& dbCaption);

// One stored state as it is in the file: each key absent or unreadable is nothing, a waveform
// outside 0..4, a range outside 0..2 and a load outside 0..6 as well.
struct FgStoredState {
    std::optional<int> wave;      // "wf"
    std::optional<int> range;     // "Nmax"
    std::optional<int> freq;      // "TBfreq", half-hertz
    std::optional<bool> master;   // "Nmixer"
    std::optional<int> levelMx;   // "TBwavmx"
    std::optional<int> levelWv;   // "TBwavwv"
    std::optional<int> load;      // "NRn"
    std::optional<int> oscDb;     // "dtdb"
    std::optional<int> oscVol;    // "dtvol"
    std::optional<int> oscSweep;  // "dtpnt"
};
FgStoredState FgReadState(const kv::IniFile& ini, const QString& section, const QString& suffix);

// What a save writes. wave -1: "wf" is not written; level goes to "TBwavmx" or "TBwavwv" by
// master. The oscilloscope's positions only with withOsc: "dtdb" only when oscDb is not -1.
struct FgStateToWrite {
    int wave = -1;
    int range = 0;
    int freq = 0;
    bool master = true;
    int level = 0;
    int load = 0;
    bool withOsc = false;
    int oscDb = -1, oscVol = -1, oscSweep = -1;
};
void FgWriteState(kv::IniTransaction& ini, const QString& section, const QString& suffix,
                  const FgStateToWrite& state);

// Deletes every key of a configuration's state (also the old "TBwavmxmax", "TBwavwvmax").
struct FgDeletedState {
    int wave = -1;       // its stored waveform, -1 when none is stored or it is not 0..4
    bool hadOsc = false;  // "dtpnt" was stored
    std::optional<int> oscDb, oscVol, oscSweep;  // the oscilloscope's positions it held
};
FgDeletedState FgDeleteState(kv::IniTransaction& ini, const QString& section, const QString& suffix);
// Writes the oscilloscope's positions a deleted state held under another suffix (a rename or a
// re-save that takes no new positions keeps the old ones).
void FgRestoreOsc(kv::IniTransaction& ini, const QString& section, const QString& suffix,
                  const FgDeletedState& deleted);
