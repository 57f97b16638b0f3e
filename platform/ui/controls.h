#pragma once
// Qt widgets with the class library's handler rules. Connect handlers through these:
//   track bar (QSlider, QSpinBox)  change handler on every position change: user, code, new range
//   edit/memo (QLineEdit, QPlainTextEdit, QTextEdit)  change handler on every text change, code too
//   check box                      click handler on every state change, code too
//   radio button                   click handler on becoming checked (code too) and on a user
//                                  click of an already checked button
//   push button                    click handler on a user click only
//   combo box, ListBox             change/click handler on a user choice only, never for code
// Detaching a handler while code changes the control is `const QSignalBlocker b(control);`.
// Calling a handler from code (external control, "click the button") calls the handler function
// itself: QAbstractButton::click() does nothing on a disabled button.
// Every handler connected here runs under the error guard.
#include <QColor>
#include <QFont>
#include <QListWidget>
#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <functional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTextEdit;

namespace kv {

using Handler = std::function<void()>;

QMetaObject::Connection onChange(QSlider* c, Handler h);
QMetaObject::Connection onChange(QSpinBox* c, Handler h);
QMetaObject::Connection onChange(QLineEdit* c, Handler h);
QMetaObject::Connection onChange(QPlainTextEdit* c, Handler h);
QMetaObject::Connection onChange(QTextEdit* c, Handler h);
QMetaObject::Connection onChange(QComboBox* c, Handler h);
QMetaObject::Connection onClick(QCheckBox* c, Handler h);
void onClick(QRadioButton* c, Handler h);
QMetaObject::Connection onClick(QAbstractButton* c, Handler h);

// A list box whose selection handler runs for user selection (mouse, keyboard) only.
class ListBox : public QListWidget {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);
    Handler OnClick;
    // Selected row or -1; setting it runs no handler.
    int ItemIndex() const { return currentRow(); }
    void setItemIndex(int i);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void userInput(const std::function<void()>& base);
    int userDepth_ = 0;
    bool changed_ = false;
};

// A track bar laid out as the class library draws it: a vertical one has its minimum at the top.
void setupTrackBar(QSlider* c, Qt::Orientation o);

// Class-library colour integers: 0x00BBGGRR; system colours 0xFF0000nn (nn a system colour
// index); clNone and clDefault are special values.
namespace cl {
constexpr int Black = 0x000000, Maroon = 0x000080, Green = 0x008000, Olive = 0x008080,
              Navy = 0x800000, Purple = 0x800080, Teal = 0x808000, Gray = 0x808080,
              Silver = 0xC0C0C0, Red = 0x0000FF, Lime = 0x00FF00, Yellow = 0x00FFFF,
              Blue = 0xFF0000, Fuchsia = 0xFF00FF, Aqua = 0xFFFF00, White = 0xFFFFFF;
constexpr int None = 0x1FFFFFFF, Default = 0x20000000;
constexpr int System = int(0xFF000000u);
constexpr int Window = System | 5, WindowText = System | 8, BtnFace = System | 15,
              BtnText = System | 18, Highlight = System | 13, HighlightText = System | 14,
              GrayText = System | 17, InfoBk = System | 24, InfoText = System | 23;
} // namespace cl

// System colours resolve through the application palette; clNone is transparent.
QColor toQColor(int color);
// Opaque colour as 0x00BBGGRR.
int fromQColor(const QColor& c);

enum FontStyleBit { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
int fontStyleBits(const QFont& f);
void applyFontStyleBits(QFont& f, int bits);
QFont toQFont(const QString& name, int sizePoints, int styleBits);

} // namespace kv
