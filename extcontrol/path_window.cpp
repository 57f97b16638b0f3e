#include "extcontrol/path_window.h"

#include "app/forms.h"

TFpath* Fpath = nullptr;

TFpath::TFpath(QWidget* parent) : kv::Form(parent)
{
    setObjectName(QStringLiteral("Fpath"));
    setWindowTitle(QStringLiteral("путь к файлу управления"));
    resize(360, 240);
    RegisterForm(FormKind::Fpath, this);
}

TFpath::~TFpath()
{
    UnregisterForm(FormKind::Fpath, this);
}
