#pragma once
// A pen on a picture with the class library's canvas rules: the pen has a position, LineTo
// draws from it to the given point and leaves that point out, and it becomes the new position.
// One-pixel pens are drawn straight into the pixels (the trace draws thousands of short
// segments per frame); wider pens go through QPainter with round caps, as wide pens draw there.
// Not thread-safe: one canvas per picture, used by one thread at a time.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>

#include <memory>

namespace osc {

// The class library keeps colours as BGR integers (0x00BBGGRR).
inline QRgb TColorToRgb(int c)
{
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

class Canvas {
public:
    explicit Canvas(QImage& image);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void SetPen(QRgb color, int width);
    void MoveTo(int x, int y) { pos_ = QPoint(x, y); }
    void LineTo(int x, int y);
    QPoint PenPos() const { return pos_; }
    // Ends QPainter work so the picture can be read or painted on elsewhere.
    void Flush();

private:
    void thinLine(int x0, int y0, int x1, int y1);

    QImage& image_;
    std::unique_ptr<QPainter> painter_;
    QRgb color_ = qRgb(0, 0, 0);
    int width_ = 1;
    QPoint pos_;
};

} // namespace osc
