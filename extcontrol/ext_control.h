#pragma once
// External control: another program writes one command into "cnt.txt" in the control folder;
// the panel's timer Timcontr carries it out with the same handlers the user's clicks, menu
// choices and slider moves run, and empties the file. "volt.txt" gets the oscilloscope's
// amplitude read-out at every tick. Main thread only.
#include <QString>

namespace extctl {

// One tick of the panel's Timcontr. A tick that starts while another is still running (a
// handler waiting in a modal box) returns at once. A file that cannot be read or written ends
// the tick silently and leaves the command for the next one; a handler that fails is reported
// through the error guard, and its command is consumed all the same.
void ControlTick();
// External control is being switched on: a command left from an earlier run is deleted.
void ControlSwitchOn();

// Carries out one command text (see CommandText) as a tick does; exceptions of the handlers
// pass through. The panel, the function generator, the oscilloscope and the programmable
// generator windows are reached through F1, Fg, Fosc and Fprg.
void Dispatch(QString text);

// Attaches ControlTick and ControlSwitchOn to the panel's hooks (the control-folder dialog
// does it when it is created) and detaches them.
void InstallHooks();
void RemoveHooks();

} // namespace extctl
