#include "app/font_size.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVariant>

#include <algorithm>
#include <optional>

namespace {

constexpr const char* kFontKindProperty = "kvFontKind";

void setPointSize(QWidget* w, int size)
{
    // Only the size becomes the widget's own; family and style still come from the window.
    QFont f = w->font();
    if (f.pointSize() == size && w->testAttribute(Qt::WA_SetFont))
        return;
    f.setPointSize(size);
    w->setFont(f);
}

// Parts of composite widgets (the line edit of a spin or combo box, a tab widget's bar, the
// viewport of a list) follow their owner and are not controls of the window.
bool isInnerPart(const QWidget* w, const QWidget* form)
{
    if (qobject_cast<const QTabBar*>(w) && qobject_cast<const QTabWidget*>(w->parentWidget()))
        return true;
    for (const QWidget* p = w->parentWidget(); p && p != form; p = p->parentWidget()) {
        if (p->isWindow())
            return true; // another window (a form or dialog parented to this one)
        if (qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p)
            || qobject_cast<const QAbstractItemView*>(p) || qobject_cast<const QTextEdit*>(p)
            || qobject_cast<const QPlainTextEdit*>(p) || qobject_cast<const QTabBar*>(p))
            return true;
    }
    return false;
}

std::optional<int> sizeFor(const QWidget* w, int s, bool keepMemoFont)
{
    switch (fontKind(w)) {
    case FontKind::Keep:
        return std::nullopt;
    case FontKind::CheckList:
        return s + 2;
    case FontKind::PaintBox:
        return s;
    case FontKind::Memo:
        return keepMemoFont ? std::nullopt : std::optional<int>(s + 2);
    case FontKind::Auto:
        break;
    }
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        const QString& name = label->objectName();
        const bool big = name == u"Linf1" || name == u"Linf2" || name == u"Linfbf"
                         || label->text() == u")";
        return big ? s + 4 : s;
    }
    if (qobject_cast<const QPlainTextEdit*>(w))
        return keepMemoFont ? std::nullopt : std::optional<int>(s + 2);
    if (qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QTextEdit*>(w))
        return std::nullopt; // spin edits and rich edits keep theirs
    if (qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w)
        || qobject_cast<const QComboBox*>(w) || qobject_cast<const QGroupBox*>(w)
        || qobject_cast<const QTabWidget*>(w) || qobject_cast<const QTabBar*>(w)
        || qobject_cast<const QRadioButton*>(w) || qobject_cast<const QCheckBox*>(w)
        || qobject_cast<const QListView*>(w) || qobject_cast<const QLineEdit*>(w))
        return s;
    return std::nullopt; // panels, frames, sliders, plain widgets: follow the window
}

} // namespace

void setFontKind(QWidget* widget, FontKind kind)
{
    widget->setProperty(kFontKindProperty, int(kind));
}

FontKind fontKind(const QWidget* widget)
{
    const QVariant v = widget->property(kFontKindProperty);
    return v.isValid() ? FontKind(v.toInt()) : FontKind::Auto;
}

void ApplyProgramFontSize(QWidget* form, int s, bool keepMemoFont)
{
    if (!form)
        return;
    s = std::clamp(s, ProgramFontSizeMin, ProgramFontSizeMax);
    setPointSize(form, s);
    const QList<QWidget*> children = form->findChildren<QWidget*>();
    for (QWidget* w : children) {
        if (w->isWindow() || isInnerPart(w, form))
            continue;
        if (const std::optional<int> size = sizeFor(w, s, keepMemoFont))
            setPointSize(w, *size);
    }
}
