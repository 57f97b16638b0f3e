#pragma once
// Inside of the panel, shared by its source files only.
#include "app/panel.h"

#include <QString>

#include <exception>
#include <vector>

struct TF1::Impl {
    bool startedUp = false;  // the card is bound at the first showing only
    bool reshowing = false;  // LoadPanelSettings runs for a showing after a hide
    bool shutDown = false;   // shut-down runs once
    bool failing = false;    // the fatal mixer path runs once
    bool popupAttached = true;
    // Direction letter ('P' or 'R') of each off entry of slot 0, in entry order; the keep-alive
    // selects the entry's device by it.
    std::vector<char> offDirections;
    bool handConfigError = false; // the last ReadHandConfig met an item that does not fit
    // The recording destination's selection as found at binding, kept when a bound recording
    // source carries its mute as its item there: the working state then moves the selection,
    // and the restore must bring back a source that plays none of the program's roles too.
    int selDest = -2, selCtl = -2, selSaved = -2;

    // An off entry resolved on the card.
    struct Resolved {
        QString entry;
        char direction = 0; // 'P' or 'R'
        int dest = -2, conn = -1, ctl = -2, isVolume = 0;
        QString kind;
    };
    static void Bind(TF1& p, bool mayRebind);
    static bool ResolveOffList(TF1& p, std::vector<Resolved>& out);
    static void ApplyOffList(TF1& p, const std::vector<Resolved>& entries);
    static void LoadError(TF1& p);

    static QString NoCardText() { return QStringLiteral("Нет звуковых карт"); }
    // The card box names a card (not empty, not the no-card text).
    static bool CardBound(const TF1& p);
    // The line's mute is its item in the destination's single-choice selection.
    static bool MuteIsSelection(const kv::Mixer& mixer, int dest, int conn);
    // Mute of a line as 0/1, or -2 when its entry is -2 (never read).
    static int ReadMute(TF1& p, int dest, int conn);
    // Reads the recording selection for the restore (RecMixerId selected).
    static void SaveRecordingSelection(TF1& p);

    // Runs one step; an error is swallowed without a message (shut-down, closing windows).
    template <class F>
    static void Guarded(F&& f)
    {
        try {
            f();
        } catch (...) {
        }
    }
};
