/*
 * Defines the program-wide values once, each with the setting it holds until its owner first
 * writes it.
 */
#include "app/state.h"

QString ExeName;
QString ControlPath;
int ProgramFontSize = 8;

bool ResetFgPos = false;
bool ResetPrgPos = false;
bool ResetOscPos = false;

std::atomic<bool> MixerError{false};

std::atomic<bool> FgOpen{false};
std::atomic<bool> OscOpen{false};
std::atomic<bool> PrgOpen{false};

std::atomic<bool> FgPlaying{false};
std::atomic<bool> PrgPlaying{false};
std::atomic<bool> OscCapturing{false};
std::atomic<bool> TunGenRunning{false};
std::atomic<bool> TunOscRunning{false};

std::atomic<bool> OscWindowVisible{true};

int BufGen = 6;
int BufOsc = 2;
int BufPrg = 6;
int BufTunGen = 3;
int BufTunOsc = 2;

double EnteredLevel = 775.0;

QString OscAmplitudeText;

bool IsTunRunning()
{
    // The flags are read one after the other, so the result is a momentary view, not a joint
    // snapshot of both threads.
    return TunGenRunning.load() || TunOscRunning.load();
}
