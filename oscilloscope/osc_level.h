#pragma once
// The oscilloscope's input calibration: the attenuation grids it reads from section
// "Ftun" + CardKey, the record-control step and vertical scale of a calibrated V/div, and the
// amplitude read-out. Plain values in, plain values out; main thread only.
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace kv {
class IniFile;
}

namespace osc {

// Rows of the calibration tables: wave input, microphone, line input, microphone +20 dB.
enum InputRow : int { irWave = 0, irMic = 1, irLine = 2, irMic20dB = 3 };
inline constexpr int InputRowCount = 4;

// One input's grid: dB of each record-control step (0 at the first, more negative after) with
// its control position, and the calibration point: the level in dB re 775 mV that reads as the
// DigitalAmplitude oscDig with the control at its maximum.
struct InputGrid {
    std::vector<double> db;
    std::vector<int> pos; // as long as db
    double oscDb = 0.0;
    int oscDig = 0;
    bool empty() const { return db.empty(); }
};
using InputGrids = std::array<InputGrid, InputRowCount>;

// The slot number of a row's oscdb_/oscdig_ keys: 0, 1, 2 and 4.
int InputRowSlot(int row);

// Reads the four grids. The two lists of a grid are cut to the shorter one, so that no step
// is used without its position; a grid with an item that is not a number is absent (the others
// are read as usual). oscdb_/oscdig_ are read for the grids that are there.
InputGrids ReadInputGrids(const kv::IniFile& ini, const QString& section);

// Millivolts (peak) per division of the calibrated slider position 1..10: 10000 down to 10,
// a tenth of it for the microphone with its +20 dB switch. Positions outside count as the ends.
double MvPerDivision(int position, bool mic20db);

// The step a calibrated V/div chooses and the scale it gives.
struct CalibratedStep {
    int index = 0;
    double stepDb = 0.0;
    int position = 0; // the record control's value, 0..65535
    double scale = 0.0; // 16-bit sample units per pixel; may be unusable (0, inf, NaN)
};

// mvPerDiv: peak millivolts per division. The first step at which a signal filling half the
// screen height stays at or below the calibration point, but never the last step of a grid
// of two or more. Nothing while the grid is empty or the screen has no divisions yet.
std::optional<CalibratedStep> ChooseCalibratedStep(const InputGrid& grid, double mvPerDiv,
                                                   int halfDivs, int pxPerDiv);

// Amplitudes above Round(oscDig x 1.14) overload the input.
bool Overloaded(int amplitude, int oscDig);

// Peak millivolts of a DigitalAmplitude read with the control at stepDb (rms x 1.41).
double ReadingMv(int amplitude, const InputGrid& grid, double stepDb);

// "1,09 V" above 1000 mV, "12,5 mV" otherwise.
QString AmplitudeText(double mv);

} // namespace osc
