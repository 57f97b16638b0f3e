#pragma once
// The oscilloscope's screen grid: eight square divisions across, as many as fit in the height,
// drawn once into a picture that every frame starts from; the ms and V per division texts and
// the read-outs written on frames. Plain values in, pixels out; main thread only.
#include <QFont>
#include <QImage>
#include <QString>

#include <vector>

namespace osc {

// Colours are the class library's BGR integers; style bits 1 bold, 2 italic, 4 underline,
// 8 strike-out.
struct GridStyle {
    int windowColor = 0x000000; // OscWindowColor, background
    int gridColor = 0xFF0000;   // OscGridColor
    int axesColor = 0x0000FF;   // OscAxesColor
    int textColor = 0x0000FF;   // OscTextColor
    int gridWidth = 1;          // OscGridWidth, 1..4
    int textSize = 8;           // OscTextSize, points
    QString textName = QStringLiteral("MS Sans Serif");
    int textStyle = 0;
    bool hideGrid = false;      // "убрать сетку"
    bool hideText = false;      // "убрать текст"
};

struct GridGeometry {
    int w = 0, h = 0;
    int cx = 0, cy = 1;
    int px = 1;       // pixels per division, both ways
    int halfDivs = 1; // divisions in half the height, rounded up
    int tick = 0;
    int top = 0;      // the paint box's top inside its panel
    bool fullGrid = false;
    bool axesOnly = false;
    bool ticks = false;
    std::vector<int> upper; // rows above the axis, down to the first at or above the top
    std::vector<int> lower; // rows below the axis, up to the first at or below the bottom
};

// top: the paint box's top inside its panel (0 when it fills the panel).
GridGeometry ComputeGridGeometry(int w, int h, int gridWidth, bool hideGrid = false, int top = 0);

// "0,704 (1419,гц)": ms per division (44 samples per ms) and its frequency, each cut to five
// characters; in strobe with " strobed" and the step inside the bracket.
QString TimeScaleText(int px, bool sweepNormal, int sweepStep);

// The V per division of the calibrated slider position 1..10 ("10v" .. "10mv"; a tenth of it
// for the microphone with its +20 dB switch), "???" while uncalibrated.
QString VoltsScaleText(bool calibrated, int position, bool mic20db);

// The texts a run writes on every frame; rows -1 while the texts are hidden.
struct ScaleTexts {
    QString time;  // " ms/дел - " + TimeScaleText
    QString volts; // " V/дел - " + VoltsScaleText
    int timeY = -1;
    int voltsY = -1;
};

QFont GridFont(const GridStyle& style);

// A picture sized w x h that measures fonts as the screen does (96 dots per inch).
QImage NewPicture(int w, int h);

// Draws the grid (and, while no run is on, the two scale texts) into picture, sized to the
// geometry. Returns the texts for the frames.
ScaleTexts DrawGridPicture(QImage& picture, const GridGeometry& g, const GridStyle& style,
                           bool running, const QString& timeText, const QString& voltsText);

// The frame's read-outs: "Vамп-" + amplitude at the top, then the two scale texts.
void DrawReadouts(QImage& frame, const QString& amplitudeText, const ScaleTexts& texts,
                  const GridStyle& style);

} // namespace osc
