/*
 * Works out where the grid lines fall, draws them into a background picture and writes the scale
 * texts. ComputeGridGeometry turns a size into divisions and rows, which DrawGridPicture strokes
 * through a Canvas. The texts it returns go on to DrawReadouts, which writes them on a frame
 * together with the amplitude. A timeY of -1 carries the hidden-text choice from one to the other.
 */
#include "oscilloscope/osc_grid.h"

#include "oscilloscope/osc_canvas.h"
#include "oscilloscope/osc_rules.h"
#include "platform/text/numtext.h"

#include <QPainter>

#include <algorithm>

namespace osc {

namespace {

constexpr int DotsPerMeter96 = 3780; // 96 dots per inch

void textAt(QPainter& p, int x, int y, const QString& text)
{
    // Placed by its top-left corner over the background brush, as the class library writes.
    p.drawText(QRect(x, y, 100000, 1000), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void beginText(QPainter& p, const GridStyle& style)
{
    p.setFont(GridFont(style));
    p.setPen(QColor::fromRgb(TColorToRgb(style.textColor)));
    // The opaque background paints the window colour behind the letters, so grid lines and trace
    // do not run through them.
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(QColor::fromRgb(TColorToRgb(style.windowColor)));
}

} // namespace

GridGeometry ComputeGridGeometry(int w, int h, int gridWidth, bool hideGrid, int top)
{
    GridGeometry g;
    g.top = top;
    g.w = std::max(0, w);
    g.h = std::max(0, h);
    g.cx = g.w / 2;
    g.cy = std::max(1, g.h / 2);
    // Four divisions fill each half of the width, and the same px is used vertically. For 500 x
    // 240, cx is 250, cy 120, px 62, halfDivs (120 + 61) / 62 = 2 and tick 15. The floor of 1
    // keeps the division below valid and lets the row loops end.
    g.px = std::max(1, g.cx / 4);
    g.halfDivs = (g.cy + g.px - 1) / g.px;
    g.tick = g.px / 4;
    if (hideGrid)
        return g;
    // Thicker lines need more room. Width 1 gives the full grid from cx = 36 up, the axes alone
    // from 26 to 35, and nothing below that.
    g.fullGrid = gridWidth * 35 < g.cx;
    g.axesOnly = !g.fullGrid && gridWidth * 25 < g.cx;
    if (g.fullGrid) {
        g.ticks = gridWidth * 3 < g.tick;
        // The row that reaches the top is stored as well, so the list is never empty: 58 and -4 in
        // the 500 x 240 case. Drawing skips that last row, but tick marks are still measured from
        // it.
        for (int k = 1;; ++k) {
            const int y = g.cy - k * g.px;
            g.upper.push_back(y);
            if (y <= top)
                break;
        }
        for (int k = 1;; ++k) {
            const int y = g.cy + k * g.px;
            g.lower.push_back(y);
            if (y >= g.h + top)
                break;
        }
    }
    return g;
}

QString TimeScaleText(int px, bool sweepNormal, int sweepStep)
{
    const double ms = MsPerDivision(px, Sweep{sweepNormal, sweepStep});
    QString suffix;
    if (!sweepNormal)
        suffix = QStringLiteral(" strobed") + QString::number(sweepStep);
    // The text is cut, not rounded, and the separator counts as a character, so 1419.35 Hz ends up
    // as "1419,".
    const QString t = kv::floatToStr(ms).left(5);
    QString f;
    // With px = 0 the time is 0; the frequency then stays empty instead of dividing by zero.
    if (ms > 0)
        f = kv::floatToStr(1000.0 / ms).left(5);
    return t + QStringLiteral(" (") + f + QStringLiteral("гц") + suffix + QStringLiteral(")");
}

QString VoltsScaleText(bool calibrated, int position, bool mic20db)
{
    static const char* const line[] = {"10v", "5v", "2v", "1v", "500mv",
                                       "200mv", "100mv", "50mv", "20mv", "10mv"};
    static const char* const mic[] = {"1v", "500mv", "200mv", "100mv", "50mv",
                                      "20mv", "10mv", "5mv", "2mv", "1mv"};
    // Positions count from 1, hence the index position - 1: position 4 reads 1v, or 100mv with the
    // +20 dB switch.
    if (!calibrated || position < 1 || position > 10)
        return QStringLiteral("???");
    return QString::fromLatin1((mic20db ? mic : line)[position - 1]);
}

QFont GridFont(const GridStyle& style)
{
    QFont f(style.textName);
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(std::max(1, style.textSize));
    f.setBold(style.textStyle & 1);
    f.setItalic(style.textStyle & 2);
    f.setUnderline(style.textStyle & 4);
    f.setStrikeOut(style.textStyle & 8);
    return f;
}

QImage NewPicture(int w, int h)
{
    // Canvas writes thin lines straight into memory as QRgb, so the format must have 32-bit
    // pixels. The floor of 1 x 1 avoids a null image, which cannot be painted on. The pixels are
    // undefined until filled.
    QImage img(std::max(1, w), std::max(1, h), QImage::Format_RGB32);
    img.setDotsPerMeterX(DotsPerMeter96);
    img.setDotsPerMeterY(DotsPerMeter96);
    return img;
}

ScaleTexts DrawGridPicture(QImage& picture, const GridGeometry& g, const GridStyle& style,
                           bool running, const QString& timeText, const QString& voltsText)
{
    // Uses the same floor as NewPicture, so an empty geometry does not allocate again at each
    // call. A picture that already fits keeps its format and resolution.
    if (picture.width() != std::max(1, g.w) || picture.height() != std::max(1, g.h))
        picture = NewPicture(g.w, g.h);
    picture.fill(TColorToRgb(style.windowColor));
    {
        // The inner scope destroys the Canvas before the text is written: its destructor ends any
        // wide-pen QPainter, and Qt allows one active painter per image.
        Canvas c(picture);
        const QRgb grid = TColorToRgb(style.gridColor);
        const QRgb axes = TColorToRgb(style.axesColor);
        const int width = style.gridWidth;
        // g.h and g.w lie one past the last pixel, so the end point that a thin LineTo leaves out
        // is not missed.
        auto vline = [&](QRgb col, int x) { c.SetPen(col, width); c.MoveTo(x, 0); c.LineTo(x, g.h); };
        auto hline = [&](QRgb col, int y) { c.SetPen(col, width); c.MoveTo(0, y); c.LineTo(g.w, y); };
        if (g.fullGrid) {
            for (int k = 0; k <= 3; ++k)
                vline(grid, g.cx + k * g.px);
            vline(axes, g.cx);
            for (int k = 1; k <= 3; ++k)
                vline(grid, g.cx - k * g.px);
            hline(grid, g.cy);
            for (int y : g.upper)
                if (y > g.top)
                    hline(grid, y);
            // Later strokes lie on top: this covers the grid-coloured line just drawn at cy.
            hline(axes, g.cy);
            for (int y : g.lower)
                if (y < g.h + g.top)
                    hline(grid, y);
            if (g.ticks) {
                const int half = width / 2;
                // A one-pixel pen gives half = 0 and a tick from -2 to +2, since the end point at
                // +3 is left out. Width 3 gives half = 1 and a reach of 2 each way.
                const int before = half == 0 ? 2 : 2 * half;
                const int after = half == 0 ? 3 : 2 * half;
                c.SetPen(axes, width);
                for (int n = 0; n <= 4; ++n) {
                    for (int m = 1; m <= 3; ++m) {
                        for (int x : {g.cx + n * g.px + m * g.tick, g.cx - n * g.px - m * g.tick}) {
                            c.MoveTo(x, g.cy - before);
                            c.LineTo(x, g.cy + after);
                        }
                    }
                }
                auto htick = [&](int y) { c.MoveTo(g.cx - before, y); c.LineTo(g.cx + after, y); };
                // The row lists start one division out, so the divisions next to the axis are
                // marked from cy and the others outward from each row.
                for (int m = 1; m <= 3; ++m) {
                    htick(g.cy - m * g.tick);
                    htick(g.cy + m * g.tick);
                    for (int y0 : g.upper)
                        htick(y0 - m * g.tick);
                    for (int y0 : g.lower)
                        htick(y0 + m * g.tick);
                }
            }
        } else if (g.axesOnly) {
            vline(axes, g.cx);
            hline(axes, g.cy);
        }
    }

    ScaleTexts t;
    if (style.hideText)
        return t;
    const int lh = style.textSize; // the font's size in points serves as the line height
    t.time = QStringLiteral(" ms/дел - ") + timeText;
    // Size 8 on a height of 240 puts the time at row 224 and the volts at 208.
    t.timeY = g.h - 2 * lh;
    t.volts = QStringLiteral(" V/дел - ") + voltsText;
    t.voltsY = g.h - 4 * lh;
    if (!running) {
        QPainter p(&picture);
        beginText(p, style);
        textAt(p, 0, t.timeY, t.time);
        textAt(p, 0, t.voltsY, t.volts);
    }
    return t;
}

void DrawReadouts(QImage& frame, const QString& amplitudeText, const ScaleTexts& texts,
                  const GridStyle& style)
{
    if (texts.timeY == -1)
        return;
    QPainter p(&frame);
    beginText(p, style);
    textAt(p, 0, 0, QStringLiteral("Vамп-") + amplitudeText);
    textAt(p, 0, texts.voltsY, texts.volts);
    textAt(p, 0, texts.timeY, texts.time);
}

} // namespace osc
