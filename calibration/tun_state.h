#pragma once
// The states the calibration window keeps in its components' tags, by name. Plain values: the
// window, the procedure and their tests share them.

// SBstart's Tag: whether a calibration run is on (caption "стоп") or not ("пуск").
enum class TunRunTag : int { Stopped = 0, Running = 1 };

// Tary's Tag: the state of the calibration procedure, one step per timer tick.
enum class TunState : int {
    tsRestart = -1,     // resets the controllers and the watchdog intervals
    tsPrepare = 0,      // waits for a usable signal and sets the AGC target
    tsAgc = 1,          // AGC on the input control; offers "калибровать"
    tsDigitalStart = 2, // first tick after "калибровать"
    tsDigitalAdjust = 3,
    tsInputSweep = 4,
    tsMixerProbe = 5,
    tsMixerSweep = 6,
    tsWaveProbe = 7,
    tsWaveSweep = 8,
    tsCheckStart = 9,
    tsCheck = 10,
    tsFinish = 11,      // marks the load, stores the grids, unlocks the window
    tsMinAmpStart = 12, // the minimum-amplitude search: 12 to 15
    tsMinAmpWait = 13,
    tsMinAmpSearch = 14,
    tsMinAmpDone = 15,
};

// The minimum-amplitude search keeps its input, microphone switch and input slider.
constexpr bool TunInMinAmpSearch(TunState s)
{
    return s >= TunState::tsMinAmpStart && s <= TunState::tsMinAmpDone;
}

// PCtun's Tag: the special page entered last, whose leaving still has work to do.
enum class TunSpecialPage : int { None = 0, Controls = 1, Extra = 2 };

// Pages of PCtun, by index.
enum class TunPage : int { Help = 0, In = 1, Out = 2, Controls = 3, Extra = 4 };

// Tag of a grid list box (LBwaverec, LBmic, LBline, LBmixer, LBwavepl).
enum class TunListState : int { Empty = 0, Measured = 1, Complete = 2 };
