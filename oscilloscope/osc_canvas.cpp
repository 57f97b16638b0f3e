#include "oscilloscope/osc_canvas.h"

#include <algorithm>
#include <cstdlib>

namespace osc {

namespace {
// Far beyond any screen; keeps integer work bounded for wild samples at tiny scales.
constexpr int Far = 1 << 20;
int clampFar(int v) { return std::clamp(v, -Far, Far); }
} // namespace

Canvas::Canvas(QImage& image) : image_(image) {}

Canvas::~Canvas() { Flush(); }

void Canvas::Flush()
{
    if (painter_) {
        painter_->end();
        painter_.reset();
    }
}

void Canvas::SetPen(QRgb color, int width)
{
    color_ = color;
    width_ = std::max(1, width);
    if (width_ == 1) {
        Flush();
    } else {
        if (!painter_)
            painter_ = std::make_unique<QPainter>(&image_);
        QPen pen(QColor::fromRgb(color_), width_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter_->setPen(pen);
    }
}

void Canvas::LineTo(int x, int y)
{
    x = clampFar(x);
    y = clampFar(y);
    if (width_ == 1)
        thinLine(pos_.x(), pos_.y(), x, y);
    else if (painter_)
        painter_->drawLine(pos_, QPoint(x, y));
    pos_ = QPoint(x, y);
}

// Steps along the longer axis from the start, leaving out the end point; the other coordinate
// is the nearest pixel to the ideal line. Only the visible part of the long axis is walked.
void Canvas::thinLine(int x0, int y0, int x1, int y1)
{
    const int w = image_.width(), h = image_.height();
    if (w <= 0 || h <= 0)
        return;
    const long long dx = x1 - x0, dy = y1 - y0;
    const long long adx = std::llabs(dx), ady = std::llabs(dy);
    const bool alongX = adx >= ady;
    const long long n = alongX ? adx : ady;
    if (n == 0)
        return;
    const int sMajor = (alongX ? dx : dy) > 0 ? 1 : -1;
    const int sMinor = (alongX ? dy : dx) >= 0 ? 1 : -1;
    const long long aMinor = alongX ? ady : adx;
    const int major0 = alongX ? x0 : y0;
    const int minor0 = alongX ? y0 : x0;
    const int majorLimit = alongX ? w : h;
    const int minorLimit = alongX ? h : w;

    // Steps i in [lo, hi) put the major coordinate inside 0..majorLimit-1.
    long long lo = 0, hi = n;
    if (sMajor > 0) {
        lo = std::max<long long>(lo, -static_cast<long long>(major0));
        hi = std::min<long long>(hi, static_cast<long long>(majorLimit) - major0);
    } else {
        lo = std::max<long long>(lo, static_cast<long long>(major0) - (majorLimit - 1));
        hi = std::min<long long>(hi, static_cast<long long>(major0) + 1);
    }
    const QRgb c = color_;
    uchar* bits = image_.bits();
    const qsizetype bpl = image_.bytesPerLine();
    for (long long i = lo; i < hi; ++i) {
        const int major = major0 + sMajor * static_cast<int>(i);
        const int minor = minor0 + sMinor * static_cast<int>((2 * i * aMinor + n) / (2 * n));
        if (minor < 0 || minor >= minorLimit)
            continue;
        const int px = alongX ? major : minor;
        const int py = alongX ? minor : major;
        reinterpret_cast<QRgb*>(bits + py * bpl)[px] = c;
    }
}

} // namespace osc
