#pragma once
// The mixer component: the sound card's mixer devices as an ordered tree of destinations,
// connections (source lines) and controls, with single-value access to one control and the
// line operations the panel's mixer services are built on.
//
// What callers may assume (every backend guarantees it):
// - The device count is fixed when the component is created (kv::audio::CreateMixer); a card
//   that appears or vanishes later is seen only by a new component. No device is an answer
//   (count 0), not an error.
// - After creation device 0 is selected when there is one. SelectDevice with a number outside
//   0..count-1 is ignored and the current device stays selected.
// - The tree of a device does not change while the component lives. Indices are positions in
//   the lists; types are the Windows multimedia mixer numbers below.
// - Control values are 0..65535 for faders (0xFFFF at maximum), 0/1 for switches, and for a
//   selection control (MUX, single choice) the index of the selected connection, -1 for none.
//   A write sets every channel of the control. Backends present no multiple-choice selection.
// - Every access names the destination, the connection (-1 = the destination's own controls)
//   and the control. An index that names nothing, or an access the card refuses, returns
//   failure (std::nullopt / false) with LastError() set; nothing is thrown and the caller
//   decides what a failure does.
// - The change handler runs on the main thread, queued (never inside the write that caused it),
//   for every control change of an open device, ours or another program's.
// - Main thread only: one component, one thread. Several components may exist at once and see
//   each other's writes.
//
// What each backend must check (the front end below checks nothing about the card itself):
// - value ranges: a fader value is clamped to 0..65535, a switch to 0/1, a selection index must
//   name a connection of that destination (or be -1 to clear, where the card allows it);
// - that the control still exists on the card at every access (a card removed under a running
//   program is an access failure, not a crash);
// - names: product names are cut to 31 characters, line and control names to 64.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

// Component types (Windows mixer numbers).
namespace mixer {
inline constexpr uint32_t DstSpeakers = 4;
inline constexpr uint32_t DstWaveIn = 7;
inline constexpr uint32_t SrcLine = 0x1002;
inline constexpr uint32_t SrcMicrophone = 0x1003;
inline constexpr uint32_t SrcWaveOut = 0x1008;

// Control types.
inline constexpr uint32_t CtlVolume = 0x50030001;
inline constexpr uint32_t CtlBass = 0x50030002;
inline constexpr uint32_t CtlTreble = 0x50030003;
inline constexpr uint32_t CtlMute = 0x20010002;
inline constexpr uint32_t CtlOnOff = 0x20010001;
inline constexpr uint32_t CtlMux = 0x70010001;   // single choice: one item per connection

// Control classes (top four bits of a control type).
inline constexpr uint32_t ClassMask = 0xF0000000;
inline constexpr uint32_t ClassFader = 0x50000000;
inline constexpr uint32_t ClassSwitch = 0x20000000;
inline constexpr uint32_t ClassList = 0x70000000;

inline constexpr int MaxProductName = 31;
inline constexpr int MaxLineName = 64;

inline bool IsFader(uint32_t type) { return (type & ClassMask) == ClassFader; }
inline bool IsSwitch(uint32_t type) { return (type & ClassMask) == ClassSwitch; }
inline bool IsSelection(uint32_t type) { return type == CtlMux; }
} // namespace mixer

struct MixerControl {
    uint32_t type = 0;
    QString name;
    uint32_t id = 0; // unique within its device; carried by the change notification
};

struct MixerLine {
    uint32_t componentType = 0;
    QString name;
    std::vector<MixerControl> controls;
};

struct MixerDestination {
    uint32_t componentType = 0;
    QString name;
    std::vector<MixerControl> controls;  // the destination's own controls
    std::vector<MixerLine> connections;  // its source lines; a selection control of this
                                         // destination has one item per connection, in order
};

// One mixer device as a backend presents it. Implemented by the backends; the program uses Mixer.
class MixerDevice {
public:
    virtual ~MixerDevice() = default;
    virtual QString ProductName() const = 0;
    virtual const std::vector<MixerDestination>& Destinations() const = 0;
    // conn -1 = the destination's own control. Indices are checked by Mixer before the call.
    virtual std::optional<int> Read(int dest, int conn, int ctl, QString* error) = 0;
    virtual bool Write(int dest, int conn, int ctl, int value, QString* error) = 0;
    // Called by the backend (on any thread) with the id of a control that changed.
    using ChangeSink = std::function<void(uint32_t controlId)>;
    virtual void SetChangeSink(ChangeSink sink) = 0;
};

// The component (the program's TF1.Mixer). Main thread only.
class Mixer {
public:
    explicit Mixer(std::vector<std::unique_ptr<MixerDevice>> devices);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    int DeviceCount() const;
    // Ignored (false) outside 0..DeviceCount()-1.
    bool SelectDevice(int id);
    int SelectedDevice() const; // -1 when there is no device
    QString ProductName() const; // empty when there is no device
    const std::vector<MixerDestination>& Destinations() const; // empty when there is no device

    // Single-value access on the selected device (conn -1 = destination's own control).
    std::optional<int> GetControlValue(int dest, int conn, int ctl);
    bool SetControlValue(int dest, int conn, int ctl, int value);

    // The line's (conn -1: the destination's) VOLUME on all channels := volume, its MUTE := mute.
    // A source without a MUTE control has mute written as its item in the destination's
    // selection control (single choice: all items cleared first, then this one set when mute is
    // 1). -1 for volume or mute leaves that part alone.
    // False when the line does not exist or a write failed.
    bool SetLineVolume(int dest, int conn, int volume, int mute);
    // The line's MUTE is 1; for a source without MUTE: its item is selected. nullopt on failure
    // or when the line has neither.
    std::optional<bool> GetLineMute(int dest, int conn);
    // MUTE := mute; for a source without MUTE, the selection as in SetLineVolume.
    bool SetLineMute(int dest, int conn, bool mute);

    // Text of the last failure (access, index), for messages and logs.
    QString LastError() const;

    // Every control written through this component keeps the value it had just before its
    // first write (that write reads it first, and fails when it cannot). RestoreFirstValues writes those values back, on every device, and forgets
    // them; it stops at the first failed write (false). Whatever the callers' bookkeeping says
    // by then, the card ends as it was before the program touched it.
    bool RestoreFirstValues();

    // Handler for control changes on any device of this component: (device, control id).
    // Queued to the main thread; an empty function detaches.
    using ChangeHandler = std::function<void(int device, uint32_t controlId)>;
    void SetControlChangeHandler(ChangeHandler handler);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kv
