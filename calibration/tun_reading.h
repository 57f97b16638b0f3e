#pragma once
// When a level reading of the calibration counts. A sweep, a probe or the check pass takes a
// reading only from a frame recorded after its step reached the card, and only when the step can
// give it; otherwise it measures again on the next frames and, when that does not help, fails
// the run ("СБОЙ КАЛИБРОВКИ") rather than store a wrong grid. A silent or stale frame (a cable
// off, a dropout, a starved tone, a stalled program) must never become a grid row.
//
// Every threshold the procedure applies to a reading is here, with its reason. Times are logical
// milliseconds (the procedure's intervals, before the time scale); the waits are stretched by the
// calibration time factor k like the intervals, the age of a frame is not.

// --- what a step can read ------------------------------------------------------------------

// The fall at which a sweep records a row: between two rows a sweep step reads at most this much
// below the last row before it crosses the next fader step.
inline constexpr double TunRecordStepDb = 0.5;

// A sweep only lowers its control, and the check pass measures rows that lie below the row before
// them: a reading above the last row by more than this (plus the noise, below) comes from something
// else than the step. Rounding and noise at the weakest steps stay well inside 0.5 dB.
inline constexpr double TunRiseToleranceDb = 0.5;

// The largest fall one step of a fader can make below the last row: the cards' volume controls
// move in steps of 0.75 to 1.5 dB (a sweep step of 50 or 10 of 65535 crosses at most one of them,
// a check row lies one or two of them below the row before). A dropout, a pulled cable or a
// starved tone falls to the noise, tens of dB.
inline constexpr double TunMaxStepFallDb = 6.0;

// A reading at or below the noise floor is no level. The floor is the reading with the tone at 0
// (the minimum-amplitude search starts there, and so does "калибровать"); until one is measured,
// 1, the reading of a silent input. Above the floor, the floor itself (or the capture's step, 256
// in 8 bit) is allowed on top of the rise and fall bounds: it is the reading's own uncertainty.
inline constexpr int TunDefaultNoiseAmp = 1;

// --- how often and how long ----------------------------------------------------------------

// A reading the step cannot give is measured again on this many further frames before the run
// fails. A 100 ms dropout spoils two or three frames of the default capture buffer (46 ms); a
// pulled cable fails the run after about half a second of frames.
inline constexpr int TunRemeasureLimit = 10;

// How long a step waits for a frame recorded after its change before the run fails: far longer
// than a capture buffer (46 ms at the default size, 488 ms at the largest) or a stalled moment of
// the machine, short enough that a capture that stopped does not hold the run.
inline constexpr int TunReadingWaitMs = 5000;

// A sweep steps on at its own pace, faster than the capture delivers frames: its reading may have
// been recorded up to this long before the step's change (two default capture buffers), so that a
// row stands at most a few sweep steps below the fall it records, well inside one fader step
// (2048); the check pass then measures every row at its own position. A reading older than that
// (a stalled capture or program) is waited for. A change of the tone (a +10 dB boost) is always
// waited for whole.
inline constexpr int TunSweepReadingLagMs = 100;

// --- the automatic gain stage ----------------------------------------------------------------

// The preparation's usable signal: a peak above this.
inline constexpr int TunUsableSignalAmp = 3000;

// An input with its grid that reads below the grid's point at its top step (a load with a lower
// level) settles there after the AGC's time limit, and the run aims this far below that reading
// (0.8 dB): the tone reaches it below the typed level's amplitude, and the reading stays inside
// the settled AGC's band (up to 1.14 times the target) so that no step of attenuation follows.
inline constexpr double TunTopStepHeadroom = 1.1;

// In the AGC the signal is lost when it is not usable and more than 6 dB below the AGC's target
// (a low target may itself sit below 3000) ...
inline constexpr double TunAgcLostFraction = 0.5;
// ... for this long: far longer than an AGC step's dip, and the window then says "Мал уровень для
// калибровки" instead of waiting for good.
inline constexpr int TunSignalLostMs = 2000;

// The minimum-amplitude search raises the tone from 0 until the AGC's target is reached; a reading
// at the noise floor with the tone up means that no signal arrives at all (the cable is out), not
// that the target is out of the tone's reach. Within this factor of the floor (or of the capture's
// step), 6 dB, a reading is the noise: its frames vary, and no usable level is near it.
inline constexpr int TunNoSignalFactor = 2;

// Whether a reading `amp` is the noise and no signal (noise floor and capture step as for
// TunReadingFits). The search then holds, and after TunSignalLostMs says "Мал уровень для
// калибровки" as the AGC does; it starts again when the signal is back.
bool TunNoSignal(int amp, int noise, int step);

// A frame is read over a window of 16 ms, 16 periods of the tone: when the level changed inside it
// (the edge of a dropout, a cable moved, a step crossed) the two halves of the window read apart,
// and the reading lies anywhere between the two levels. A steady tone reads the same in both
// halves within a few hundredths of a dB; a frame whose lower half reads more than this below
// the whole (plus the noise) is measured again.
inline constexpr double TunSteadyToleranceDb = 0.1;

// Whether a reading `amp` whose lower half reads `steadyAmp` comes from a steady level, with the
// noise floor `noise` and the capture's resolution `step` as for TunReadingFits.
bool TunReadingSteady(int amp, int steadyAmp, int noise, int step);

// --- what the capture cannot resolve ----------------------------------------------------------

// An 8-bit capture reads its weakest levels in steps of 256: a reading of 256 stands for a peak
// anywhere from 128 to 384, and a tone whose peak lies below 128 (48 dB under full scale) reads
// as silence. The input's top step reads lower with a load (600 Ohm 1.9 dB, 150 Ohm 6 dB under
// no load), so there the card's weakest fader steps lie below what the capture resolves. A
// reading at the noise just after a row that one fader step's largest fall (6.5 dB, as above)
// can take down to the noise plus the capture's step is such a step, not a lost signal: it is no
// level, so it becomes no row, and the step counts as lost instead of failing the run. A row that
// read more than that (at 8 bit more than two of its steps, 543) and then silence is a dropout or
// a pulled cable, measured again and failed as before.
bool TunReadingUnresolved(int amp, int ref, int noise, int step);

// A control's probe (the control at 10000 of 65535, 40 dB down on the simulated card) that reads
// silence on a coarse capture (8 bit) after the remeasures: the control took the level below what
// the capture resolves, so it acts. A cable pulled meanwhile reads the same; the sweep that follows
// then fails on its first reading, at the top. (An inactive control under a dropout longer than the
// remeasures gets a flat grid then: the typed level at every position, which is what it gives.)
bool TunProbeUnresolved(int amp, int noise, int step);

// What the grids of an 8-bit capture are good to, at every load (the note beside "8 бит" on
// "доп. настройки" says so). A row is measured against the grid's first row: a reading r of the
// capture stands for a peak within r +- 128, so a row is off by up to 20 log10(r / (r -+ 128)),
// and the weakest row kept reads at least 256 (silence is never a row): +6.0 dB at most, -3.5 at
// least, and the first row's own error (0.16 dB at 50 Ohm, where the input's top step reads 12 dB
// under no load) on top. Down to 10 dB under the first row the line input at 50 Ohm still reads
// 2200 or more: 0.5 dB, 0.65 with the first row's error. Measured per load in docs/calibration.md.
inline constexpr double TunEightBitCloseDownToDb = -10.0;
inline constexpr double TunEightBitCloseErrorDb = 0.7;
inline constexpr double TunEightBitErrorDb = 6.5;

// Whether a reading `amp` can be the level of a step whose reference (the last row, or the AGC
// target) reads `ref`: above the noise floor `noise`, not a rise, and (with `boundFall`) not a
// fall below the last row that one fader step cannot make. `step` is the capture's resolution.
bool TunReadingFits(int amp, int ref, int noise, int step, bool boundFall);

// --- the check pass held against the sweep ---------------------------------------------------

// The check pass measures every row again at its own position, and the sweep read the same
// step of the fader: the sweep's reading may come from a frame up to TunSweepReadingLagMs older
// than its step, about 300 of 65535, while a step of the cards' faders spans at least 1024
// (0.75 dB). On a steady bench the two readings of a row agree within their own uncertainty (the
// noise floor or the capture's step, on each); on the model of the simulated card within
// 0.002 dB. A check reading further from the sweep's than this comes from a level that moved
// under the check pass or under the sweep (a loose load resistor, a load switched, for a moment
// or for good): it is measured again like the other unfit readings, and fails the run when that
// does not help. A dip that only the check pass sees would otherwise be stored as a row, and a
// load that moved for good would leave every later row off by its change, both within every
// other bound.
inline constexpr double TunCheckAgreementDb = 0.1;

// Whether a check reading `amp` agrees with the sweep's reading of its step: `expectedAmp` is the
// sweep's level of the step at the check's reference, `sweptAmp` the amplitude the sweep read it
// at (its own uncertainty is the slack at that amplitude; 0 when unknown: as the check's own);
// `noise` and `step` as for TunReadingFits.
bool TunReadingAgrees(int amp, double expectedAmp, int sweptAmp, int noise, int step);

// A fader only attenuates as its control goes down: a check reading above the row before it
// (`prevAmp`, at the same tone) by more than its own uncertainty breaks the grid's order (the
// sweep recorded the row because it read lower).
bool TunReadingFalls(int amp, int prevAmp, int noise, int step);
