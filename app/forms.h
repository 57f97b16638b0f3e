#pragma once
// The registry through which the panel and the shared services reach the program's windows
// without including their folders. Each window class registers itself in its constructor
// (RegisterForm(FormKind::Fg, this)) and unregisters in its destructor. Main thread only.
#include <functional>

namespace kv {
class Form;
}

enum class FormKind { F1, Fg, Fprg, Fosc, Ftun, Fhlp, Fpath, Fabout };

void RegisterForm(FormKind kind, kv::Form* form);
// Forgets the window only if it is still the one registered for its kind.
void UnregisterForm(FormKind kind, kv::Form* form);
// The registered window, or nullptr before it is created.
kv::Form* FindForm(FormKind kind);

// Hooks a window offers to the panel for things the panel may not reach by itself. Each is set
// by its owning window and may be empty.
struct FormHooks {
    // Calibration window: the mixer reported a control change. The hook checks its own page
    // and reads the control back into its editor. Called by TF1::MixerControlChange.
    std::function<void()> TunMixerControlChange;
    // The program font size was applied to a window (TF1::FormCreate_1): the calibration
    // window keeps a copy for its trace texts, the help window one for its pages.
    std::function<void(int)> TunTraceFontSize;
    std::function<void(int)> HelpProgramFontSize;

    // Instrument coordination (TF1's click and flag services). Each instrument window sets its
    // own: the start button's handler and its running tag (1 while the instrument runs).
    std::function<void()> FgStartClick;
    std::function<int()> FgStartTag;
    std::function<void()> OscStartClick;
    std::function<int()> OscStartTag;
    std::function<void()> PrgStartClick;
    std::function<int()> PrgStartTag;
    // Oscilloscope: its three slider positions (-1 = no position; Db is -1 while TBdb is hidden)
    // and their setting in the order TBdb, TBvol, TBtpoint.
    std::function<void(int& Db, int& Vol, int& Sweep)> OscGetControls;
    std::function<void(int Db, int Vol, int Sweep)> OscSetControls;
    // Function generator: enables its "save with the oscilloscope" item while it is showing.
    std::function<void(bool)> FgEnableSaveOsc;

    // External control (set by the control-folder dialog's folder): a tick of the command-file
    // protocol on Timcontr, and the switch-on, which deletes a command left from an earlier run.
    std::function<void()> ControlTick;
    std::function<void()> ControlSwitchOn;
};
FormHooks& Hooks();
