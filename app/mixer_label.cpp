/*
 * Matches a label in two passes and returns indices plus a pointer into the caller's destination,
 * valid only while its control lists stay unchanged.
 */
#include "app/mixer_label.h"

namespace {

bool occursIn(const QString& name, const QString& label)
{
    // An empty string is contained in every label, so without the check an unnamed control would
    // match anything.
    return !name.isEmpty() && label.contains(name);
}

} // namespace

LabelledControl FindControlByLabel(const kv::MixerDestination& d, const QString& label, uint32_t cls)
{
    for (int i = 0; i < int(d.controls.size()); ++i) {
        const kv::MixerControl& ctl = d.controls[size_t(i)];
        if (occursIn(ctl.name, label) && (ctl.type & kv::mixer::ClassMask) == cls)
            return {true, -1, i, &ctl};
    }
    for (int c = 0; c < int(d.connections.size()); ++c) {
        const kv::MixerLine& line = d.connections[size_t(c)];
        // For line "Mic" and label "Mic Boost" the line's first control of the class wins, even if
        // a later one is named "Boost".
        const bool lineNamed = occursIn(line.name, label);
        for (int k = 0; k < int(line.controls.size()); ++k) {
            const kv::MixerControl& ctl = line.controls[size_t(k)];
            if ((ctl.type & kv::mixer::ClassMask) == cls && (lineNamed || occursIn(ctl.name, label)))
                return {true, c, k, &ctl};
        }
    }
    return {};
}
