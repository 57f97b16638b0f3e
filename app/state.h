#pragma once
// Program-wide values shared by the windows and their threads. Each value has one owner that
// writes it (named beside it); everybody else only reads. Values that a worker thread writes or
// reads are atomic; the rest are main thread only.
#include <QString>

#include <atomic>

// Bare file name of the running executable; gives the default folder of the control files.
// Written by the panel's start-up.
extern QString ExeName;

// Folder of "cnt.txt" and "volt.txt"; empty for the default folder. Written by the panel's
// settings load and the control-folder dialog.
extern QString ControlPath;

// Font size 7..12 that every window applies to its controls (8 at first). Written by the
// panel's size items and its settings load; the panel menu's `Nsize` tag holds the same value.
extern int ProgramFontSize;

// Set by the panel's settings load when the screen size differs from the stored one: each
// instrument window opens once at its default place and clears its own flag.
extern bool ResetFgPos;
extern bool ResetPrgPos;
extern bool ResetOscPos;

// No sound card, or a mixer access failed: windows then save nothing on close and the mixer
// services do nothing. Written by the panel (binding and the fatal mixer path) only.
extern std::atomic<bool> MixerError;

// Open flags: set by the window's show handler, cleared by its close handler (main thread).
extern std::atomic<bool> FgOpen;
extern std::atomic<bool> OscOpen;
extern std::atomic<bool> PrgOpen;

// Running flags: set by the audio thread when it starts, cleared when it ends (also after a
// failed device open). Read by the panel, external control and the calibration window.
extern std::atomic<bool> FgPlaying;      // function generator playback thread
extern std::atomic<bool> PrgPlaying;     // programmable generator playback thread
extern std::atomic<bool> OscCapturing;   // oscilloscope capture thread
extern std::atomic<bool> TunGenRunning;  // calibration tone thread
extern std::atomic<bool> TunOscRunning;  // calibration capture thread

// The oscilloscope window can be seen (it is visible and the panel is neither hidden nor
// minimised). Written by the panel's keep-alive tick, read by the oscilloscope capture thread.
extern std::atomic<bool> OscWindowVisible;

// Buffer settings of the five audio threads: n x 1024 samples, 512 when n <= 0. Written by the
// calibration window's buffer settings; each thread takes its value when it is created.
extern int BufGen;     // 6
extern int BufOsc;     // 2
extern int BufPrg;     // 6
extern int BufTunGen;  // 3
extern int BufTunOsc;  // 2

// Level entry of the calibration window (mV), 775 at first. Written by the calibration window.
extern double EnteredLevel;

// The oscilloscope's amplitude read-out ("12,5 mV", "1,2 V", "перегрузка", "???"; empty before
// the first reading). Written by the oscilloscope window, read by external control.
extern QString OscAmplitudeText;

// The calibration is running: the tone or the capture thread is alive.
bool IsTunRunning();
