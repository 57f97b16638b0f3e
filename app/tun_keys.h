#pragma once
// The keys of the calibration data in "metrology.ini": one section "Ftun" + CardKey, in which
// every grid is a dB list and a position list under a pair of keys, and the amplitudes the grids
// were measured at. The calibration window writes these keys and the three instruments read them,
// so every key text is made here only: a changed letter would lose every stored calibration.
//
// An input is named by its code: 0 wave, 1 microphone, 2 line, 4 microphone with +20 dB (the
// slot of its oscdig_/oscdb_ keys). Any other code counts as the line input.
#include <QString>

// "Ftun" + cardKey.
QString TunSection(const QString& cardKey);

// "w", "m", "l", "20m".
QString TunInputLetter(int code);

// The four inputs in the order the oscilloscope and the programmable generator list them (wave,
// microphone, line, microphone +20 dB): the code of list index 0..3 (3 gives 4).
int TunListedInputCode(int index);

// The two keys of one grid.
struct TunGridKeys {
    QString db, pos;
};

// An input's grid: "waverec"/"waverecpos", "mic_1"/"micpos_1", "mic_4"/"micpos_4", "line"/"linepos".
TunGridKeys TunInputGridKeys(int code);
// An output grid of input `letter` at load 0..6: "mixer_l3"/"mixerpos_l3" for the mixer control,
// "wavepl_l3"/"waveplpos_l3" for the wave control.
TunGridKeys TunOutputGridKeys(bool mixer, const QString& letter, int load);

// An input's AGC amplitude and the level that reads as it: "oscdig_4", "oscdb_4".
QString TunOscDigKey(int code);
QString TunOscDbKey(int code);
// The output amplitude a load's grids were measured at and its least usable one: "gendig_l3",
// "digmin_l3".
QString TunGenDigKey(const QString& letter, int load);
QString TunDigMinKey(const QString& letter, int load);
