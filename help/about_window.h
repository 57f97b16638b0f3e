#pragma once
// The About window. For now a hidden window of its own class; its animation comes later.
#include "platform/ui/form.h"

class TFabout : public kv::Form {
    Q_OBJECT
public:
    explicit TFabout(QWidget* parent = nullptr);
    ~TFabout() override;
};

extern TFabout* Fabout;
