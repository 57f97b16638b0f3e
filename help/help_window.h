#pragma once
// The help window. For now a hidden window of its own class that the panel's "?" button opens
// and closes; its pages come later.
#include "platform/ui/form.h"

class TFhlp : public kv::Form {
    Q_OBJECT
public:
    explicit TFhlp(QWidget* parent = nullptr);
    ~TFhlp() override;
};

extern TFhlp* Fhlp;
