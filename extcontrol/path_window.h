#pragma once
// The control-folder dialog. For now a hidden window of its own class that the panel's menu
// item opens; choosing the folder comes later.
#include "platform/ui/form.h"

class TFpath : public kv::Form {
    Q_OBJECT
public:
    explicit TFpath(QWidget* parent = nullptr);
    ~TFpath() override;
};

extern TFpath* Fpath;
