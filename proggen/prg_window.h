#pragma once
// The programmable generator's window. For now an empty hidden shell that keeps PrgOpen true
// while it is shown; the memo, program list, level and start controls are added later and call
// the window-free core (proggen/siglang.h, proggen/synth.h).
#include "platform/ui/form.h"

class TFprg : public kv::Form {
    Q_OBJECT
public:
    explicit TFprg(QWidget* parent = nullptr);
    ~TFprg() override;

    void FormShow() override;
    void FormClose() override;
};

// Created by the main block after Fg; main thread only.
extern TFprg* Fprg;
