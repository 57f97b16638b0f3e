#include "proggen/prg_window.h"

#include "app/forms.h"
#include "app/state.h"

TFprg* Fprg = nullptr;

TFprg::TFprg(QWidget* parent) : kv::Form(parent)
{
    RegisterForm(FormKind::Fprg, this);
}

TFprg::~TFprg()
{
    UnregisterForm(FormKind::Fprg, this);
}

void TFprg::FormShow()
{
    PrgOpen = true;
}

void TFprg::FormClose()
{
    PrgOpen = false;
}
