#include "help/about_window.h"

#include "app/forms.h"

TFabout* Fabout = nullptr;

TFabout::TFabout(QWidget* parent) : kv::Form(parent)
{
    setObjectName(QStringLiteral("Fabout"));
    setWindowTitle(QStringLiteral("  O программе"));
    resize(320, 200);
    RegisterForm(FormKind::Fabout, this);
}

TFabout::~TFabout()
{
    UnregisterForm(FormKind::Fabout, this);
}
