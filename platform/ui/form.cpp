#include "platform/ui/form.h"

#include "platform/ui/guard.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>

namespace kv {

Form::Form(QWidget* parent) : QWidget(parent, parent ? Qt::Window : Qt::WindowFlags()) {}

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
