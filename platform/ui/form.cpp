#include "platform/ui/form.h"

#include "platform/ui/guard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLayout>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace kv {

Form::Form(QWidget* parent) : QWidget(parent, parent ? Qt::Window : Qt::WindowFlags()) {}

void Form::setVisible(bool visible)
{
    if (!visible || isVisible() || showing_) {
        QWidget::setVisible(visible);
        return;
    }
    // Until the show has ended the native window still has the size it was created with; a
    // nested event loop in the meantime (a message box of the window's set-up) lets the window
    // system report that size back, and the window would open at it.
    showing_ = true;
    sizeDisturbed_ = placeDisturbed_ = false;
    givenSize_ = size();
    givenPlace_ = pos();
    QWidget::setVisible(true);
    showing_ = false;
    if (sizeDisturbed_ && size() != givenSize_)
        resize(givenSize_);
    if (placeDisturbed_ && pos() != givenPlace_)
        move(givenPlace_);
}

void settleLayouts(QWidget* window)
{
    for (int level = 0; level < 8; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (window && window->layout())
        window->layout()->activate();
}

QRect keptOnScreen(QRect frame, QRect available)
{
    frame.setSize(frame.size().boundedTo(available.size()));
    frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() - frame.height() + 1));
    return frame;
}

void Form::FitToFont(QSize before)
{
    if (!isVisible() || isMinimized() || isMaximized() || isFullScreen())
        return;
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QScopedValueRollback<bool> fitting(fontFitting_, true);
    // A hidden page keeps the sizes its layout worked out for the old font until it is shown.
    for (QLayout* l : findChildren<QLayout*>())
        l->invalidate();
    settleLayouts(this);
    // The window's own fit first: what it lets scroll does not count toward its size.
    FitOnScreen();
    settleLayouts(this);
    const QRect available = s->availableGeometry();
    // The frame the window system puts around the client area (none known yet: none).
    const QSize room = available.size() - (frameGeometry().size() - size());
    const QSize base = sizeBeforeFontGrowth_.isValid() ? sizeBeforeFontGrowth_ : before;
    QSize target = base;
    const QSize need = minimumSizeHint();
    if (need.isValid())
        target = target.expandedTo(need.boundedTo(room));
    target = target.expandedTo(minimumSize()).boundedTo(maximumSize());
    if (target != size())
        resize(target);
    settleLayouts(this);
    sizeBeforeFontGrowth_ = size() != base ? base : QSize();
    const QRect kept = keptOnScreen(frameGeometry(), available);
    if (kept.topLeft() != frameGeometry().topLeft())
        move(kept.topLeft());
    fontFitSize_ = size();
}

bool Form::event(QEvent* e)
{
    // A size the window system reports (the user dragging the frame) is the one to come back
    // to; the program's own sizes (a page that needs more room) are part of the fit.
    if (e->type() == QEvent::Resize && !fontFitting_ && sizeBeforeFontGrowth_.isValid()) {
        if (!e->spontaneous())
            fontFitSize_ = size();
        else if (size() != fontFitSize_)
            sizeBeforeFontGrowth_ = QSize();
    }
    if (showing_ && (e->type() == QEvent::Resize || e->type() == QEvent::Move)) {
        bool& disturbed = e->type() == QEvent::Resize ? sizeDisturbed_ : placeDisturbed_;
        if (e->spontaneous()) {
            disturbed = true;
        } else {
            disturbed = false; // the program's own change stands
            if (e->type() == QEvent::Resize)
                givenSize_ = size();
            else
                givenPlace_ = pos();
        }
    }
    return QWidget::event(e);
}

void Form::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Un-minimising sends a spontaneous show to a window that never stopped being visible.
    if (shown_)
        return;
    shown_ = true;
    guarded([this] { FormShow(); });
}

void Form::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    // A spontaneous hide is the window manager minimising it; the window is still "visible".
    if (!e->spontaneous()) {
        shown_ = false;
        sizeBeforeFontGrowth_ = QSize(); // the next opening sizes the window its own way
    }
}

void Form::closeEvent(QCloseEvent* e)
{
    bool canClose = true;
    if (!guarded([&] { canClose = FormCloseQuery(); }))
        canClose = true; // a failing query must not trap the user in the window
    if (!canClose) {
        e->ignore();
        return;
    }
    guarded([this] { FormClose(); });
    e->accept();
}

} // namespace kv
