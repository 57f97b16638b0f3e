#pragma once
// Finding the control that a stored off entry's label names on a mixer destination: the panel's
// keep-alive resolution and the control editor's list items read labels by this one rule.
#include "platform/audio/mixer.h"

#include <QString>

#include <cstdint>

struct LabelledControl {
    bool found = false;
    int conn = -1; // -1: a control of the destination itself
    int ctl = 0;
    const kv::MixerControl* control = nullptr;
};

// A name occurs in a label when it is a substring of it; an empty name never occurs. The
// destination's own controls are tried first, then each line in order: the first control of the
// class (kv::mixer::ClassFader or ClassSwitch) whose line name or own name occurs in the label.
LabelledControl FindControlByLabel(const kv::MixerDestination& d, const QString& label, uint32_t cls);
