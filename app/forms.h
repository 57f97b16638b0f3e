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
};
FormHooks& Hooks();
