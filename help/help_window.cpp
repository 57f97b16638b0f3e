#include "help/help_window.h"

#include "app/forms.h"

TFhlp* Fhlp = nullptr;

TFhlp::TFhlp(QWidget* parent) : kv::Form(parent)
{
    setObjectName(QStringLiteral("Fhlp"));
    setWindowTitle(QStringLiteral("Помощь"));
    resize(420, 320);
    RegisterForm(FormKind::Fhlp, this);
}

TFhlp::~TFhlp()
{
    UnregisterForm(FormKind::Fhlp, this);
}
