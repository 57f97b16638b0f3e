/*
 * Adapts Qt widgets, colours and fonts to the class library's conventions. The onChange and
 * onClick overloads wrap the handler in the error guard and connect it with the widget as context,
 * so the connection ends with the widget. ListBox tells user input from changes made by code
 * through a depth count and a changed flag, and calls OnClick only for the former. The remaining
 * functions set up sliders and convert between packed integers and Qt values.
 */
#include "platform/ui/controls.h"

#include "platform/ui/guard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>

#include <memory>

namespace kv {

QMetaObject::Connection onChange(QSlider* c, Handler h)
{
    // valueChanged also fires when a new range moves the position, as the class library does.
    return QObject::connect(c, &QAbstractSlider::valueChanged, c, [h = guardedHandler(std::move(h))](int) { h(); });
}

QMetaObject::Connection onChange(QSpinBox* c, Handler h)
{
    return QObject::connect(c, &QSpinBox::valueChanged, c, [h = guardedHandler(std::move(h))](int) { h(); });
}

QMetaObject::Connection onChange(QLineEdit* c, Handler h)
{
    // textChanged also fires when code sets the text, unlike the textEdited used for combo boxes
    // below.
    return QObject::connect(c, &QLineEdit::textChanged, c, [h = guardedHandler(std::move(h))](const QString&) { h(); });
}

QMetaObject::Connection onChange(QPlainTextEdit* c, Handler h)
{
    return QObject::connect(c, &QPlainTextEdit::textChanged, c, guardedHandler(std::move(h)));
}

QMetaObject::Connection onChange(QTextEdit* c, Handler h)
{
    return QObject::connect(c, &QTextEdit::textChanged, c, guardedHandler(std::move(h)));
}

QMetaObject::Connection onChange(QComboBox* c, Handler h)
{
    // activated is the user's choice only; an editable combo also reports typing.
    auto g = guardedHandler(std::move(h));
    // The line edit is looked up once, so a combo must be editable before this call for its typing
    // to be reported.
    if (QLineEdit* e = c->lineEdit())
        QObject::connect(e, &QLineEdit::textEdited, c, [g](const QString&) { g(); });
    return QObject::connect(c, &QComboBox::activated, c, [g](int) { g(); });
}

QMetaObject::Connection onClick(QCheckBox* c, Handler h)
{
    // toggled rather than clicked, so a state change made by code runs the handler too.
    return QObject::connect(c, &QAbstractButton::toggled, c, [h = guardedHandler(std::move(h))](bool) { h(); });
}

void onClick(QRadioButton* c, Handler h)
{
    // A user click runs the handler once: through toggled when the state changes, through
    // clicked when the button was checked already. pressed opens each user click.
    auto g = guardedHandler(std::move(h));
    // Shared by the three lambdas below, which outlive this call.
    auto toggledInClick = std::make_shared<bool>(false);
    QObject::connect(c, &QAbstractButton::pressed, c, [toggledInClick] { *toggledInClick = false; });
    // A change made by code sets the flag with no clicked to follow, which is why pressed clears
    // it. Losing the check to another button in the group arrives with on false and runs nothing.
    QObject::connect(c, &QAbstractButton::toggled, c, [g, toggledInClick](bool on) {
        *toggledInClick = true;
        if (on)
            g();
    });
    QObject::connect(c, &QAbstractButton::clicked, c, [g, toggledInClick](bool) {
        if (!*toggledInClick)
            g();
        *toggledInClick = false;
    });
}

QMetaObject::Connection onClick(QAbstractButton* c, Handler h)
{
    return QObject::connect(c, &QAbstractButton::clicked, c, [h = guardedHandler(std::move(h))](bool) { h(); });
}

// ---- ListBox ----

ListBox::ListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Row changes outside user input leave the depth at 0 and are ignored here.
    connect(this, &QListWidget::currentRowChanged, this, [this](int) {
        if (userDepth_ > 0)
            changed_ = true;
    });
}

void ListBox::setItemIndex(int i)
{
    // Blocks the list's own signals, so listeners to currentRowChanged are not told of a change
    // made through this call either.
    const QSignalBlocker block(this);
    setCurrentRow(i);
    if (i < 0)
        clearSelection();
}

// Runs the base handler, then calls OnClick once if the current row moved meanwhile. The call
// waits until base has returned, so the handler does not run in the middle of Qt's own event
// processing. With nested input only the outermost level reports.
void ListBox::userInput(const std::function<void()>& base)
{
    ++userDepth_;
    changed_ = false;
    base();
    --userDepth_;
    if (changed_ && userDepth_ == 0) {
        changed_ = false;
        if (OnClick)
            guarded(OnClick);
    }
}

void ListBox::mousePressEvent(QMouseEvent* e)
{
    // The class library reports every click on an item, also on the one already selected.
    ++userDepth_;
    QListWidget::mousePressEvent(e);
    --userDepth_;
    // The press is reported below whether or not the row moved, so the recorded change is dropped
    // to avoid a second report. A press on empty space or with another button reports nothing.
    changed_ = false;
    if (e->button() == Qt::LeftButton && itemAt(e->position().toPoint()) && OnClick)
        guarded(OnClick);
}

void ListBox::mouseMoveEvent(QMouseEvent* e)
{
    userInput([&] { QListWidget::mouseMoveEvent(e); }); // dragging over the items selects
}

void ListBox::mouseReleaseEvent(QMouseEvent* e)
{
    userInput([&] { QListWidget::mouseReleaseEvent(e); });
}

void ListBox::keyPressEvent(QKeyEvent* e)
{
    userInput([&] { QListWidget::keyPressEvent(e); });
}

void setupTrackBar(QSlider* c, Qt::Orientation o)
{
    c->setOrientation(o);
    // Qt puts a vertical slider's minimum at the bottom; the class library at the top.
    c->setInvertedAppearance(o == Qt::Vertical);
    // Keys and wheel must follow the flipped picture: Page Up then lowers the value, towards the
    // minimum at the top.
    c->setInvertedControls(o == Qt::Vertical);
}

// ---- colours and fonts ----

namespace {

// Maps a system colour index to the current palette, so the result follows the theme at the time
// of the call. Unlisted indices get the window background.
QColor systemColor(int index)
{
    const QPalette p = QCoreApplication::instance() ? QApplication::palette() : QPalette();
    switch (index) {
    case 5: return p.color(QPalette::Base);                     // window
    case 7: case 8: case 9: case 19: return p.color(QPalette::WindowText); // texts
    case 13: case 29: return p.color(QPalette::Highlight);
    case 14: return p.color(QPalette::HighlightedText);
    case 16: return p.color(QPalette::Dark);                    // button shadow
    case 17: return p.color(QPalette::Disabled, QPalette::Text); // grey text
    case 18: return p.color(QPalette::ButtonText);
    case 20: return p.color(QPalette::Light);
    case 21: return p.color(QPalette::Shadow);
    case 22: return p.color(QPalette::Midlight);
    case 23: return p.color(QPalette::ToolTipText);
    case 24: return p.color(QPalette::ToolTipBase);
    case 26: return p.color(QPalette::Link);
    case 15: case 4: case 30: return p.color(QPalette::Button); // button face, menu
    default: return p.color(QPalette::Window);
    }
}

} // namespace

QColor toQColor(int color)
{
    // The two special values are compared whole before any masking, so neither can be read as a
    // system index or as plain RGB.
    if (color == cl::None)
        return QColor(Qt::transparent);
    if (color == cl::Default)
        return systemColor(5);
    if ((color & int(0xFF000000u)) == cl::System)
        return systemColor(color & 0xFF);
    // Red sits in the lowest byte: 0xFF8000 gives red 0, green 128, blue 255.
    const unsigned v = unsigned(color) & 0xFFFFFFu;
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// Packs blue, green and red from the high byte down and drops alpha. Special codes do not survive
// a round trip: cl::None becomes transparent, which comes back as 0, plain black.
int fromQColor(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return (rgb.blue() << 16) | (rgb.green() << 8) | rgb.red();
}

int fontStyleBits(const QFont& f)
{
    int bits = 0;
    if (f.bold())
        bits |= fsBold;
    if (f.italic())
        bits |= fsItalic;
    if (f.underline())
        bits |= fsUnderline;
    if (f.strikeOut())
        bits |= fsStrikeOut;
    return bits;
}

// Sets all four styles, so a bit that is missing clears a style the font already had.
void applyFontStyleBits(QFont& f, int bits)
{
    f.setBold(bits & fsBold);
    f.setItalic(bits & fsItalic);
    f.setUnderline(bits & fsUnderline);
    f.setStrikeOut(bits & fsStrikeOut);
}

QFont toQFont(const QString& name, int sizePoints, int styleBits)
{
    // Starts from the application's default font; an empty name or a size of 0 or less keeps that
    // font's own family or size.
    QFont f;
    if (!name.isEmpty())
        f.setFamily(name);
    if (sizePoints > 0)
        f.setPointSize(sizePoints);
    applyFontStyleBits(f, styleBits);
    return f;
}

} // namespace kv
