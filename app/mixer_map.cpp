/*
 * Defines the global binding table and manual card assignments, and resets the table.
 */
#include "app/mixer_map.h"

TMixerMap MixerMap;

bool HandConfigLoaded[CardSlots] = {};
QString OffList[CardSlots];
QString StateList[CardSlots];
unsigned char InvertMic20dB[CardSlots] = {};

void TMixerMap::Reset()
{
    // Row 0 is included, so both mixer ids become unbound too.
    for (auto& row : rows_)
        row.fill(-2);
    for (int r : {mrPlayMixerConn, mrPlayBassConn, mrPlayTrebleConn, mrPlayDigitalOnlyConn})
        rows_[r].fill(-1);
}
