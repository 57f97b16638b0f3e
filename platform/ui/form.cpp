#include "platform/ui/form.h"

#include "platform/ui/guard.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>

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

bool Form::event(QEvent* e)
{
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
    if (!e->spontaneous())
        shown_ = false;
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
