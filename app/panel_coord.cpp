// The services that tie the instrument windows together: combined start and stop, the start
// clicks and running flags, the oscilloscope's sliders for the generator's configurations, and
// closing the instruments before the calibration data change. Main thread only; the windows
// are reached through their hooks, since the panel does not include their folders.
#include "app/panel.h"

#include "app/forms.h"
#include "app/state.h"

#include <QAction>
#include <QPlainTextEdit>

namespace {

int tagOf(const std::function<int()>& tag) { return tag ? tag() : 0; }

void run(const std::function<void()>& f)
{
    if (f)
        f();
}

void showIfHidden(FormKind kind)
{
    if (kv::Form* f = FindForm(kind); f && !f->isVisible())
        f->show();
}

// One combined start or stop. While the item's tag is 1 the other window's start handler sees
// it and does not call back; a handler that refuses to act leaves the two tags different.
void syncWithOsc(int& itemTag, int Source, FormKind generator, const std::function<void()>& genClick,
                 const std::function<int()>& genTag)
{
    itemTag = 1;
    struct Reset {
        int& tag;
        ~Reset() { tag = 0; }
    } reset{itemTag};
    const FormHooks& h = Hooks();
    if (Source == 0) {
        showIfHidden(FormKind::Fosc);
        if (tagOf(h.OscStartTag) != tagOf(genTag))
            run(h.OscStartClick);
    } else if (Source == 1) {
        showIfHidden(generator);
        if (tagOf(h.OscStartTag) != tagOf(genTag))
            run(genClick);
    }
}

} // namespace

void TF1::SyncFgAndOsc(int Source)
{
    syncWithOsc(NcombTag, Source, FormKind::Fg, Hooks().FgStartClick, Hooks().FgStartTag);
}

void TF1::SyncPrgAndOsc(int Source)
{
    syncWithOsc(Ncomb1Tag, Source, FormKind::Fprg, Hooks().PrgStartClick, Hooks().PrgStartTag);
}

void TF1::ClickFgStart() { run(Hooks().FgStartClick); }
void TF1::ClickOscStart() { run(Hooks().OscStartClick); }
void TF1::ClickPrgStart() { run(Hooks().PrgStartClick); }

bool TF1::IsFgPlaying() const { return FgPlaying; }
bool TF1::IsOscRunning() const { return OscCapturing; }
bool TF1::IsPrgPlaying() const { return PrgPlaying; }

void TF1::GetOscControls(int& Db, int& Vol, int& Sweep) const
{
    Db = Vol = Sweep = -1;
    if (Hooks().OscGetControls)
        Hooks().OscGetControls(Db, Vol, Sweep);
}

void TF1::SetOscControls(int Db, int Vol, int Sweep)
{
    if (Hooks().OscSetControls)
        Hooks().OscSetControls(Db, Vol, Sweep);
}

void TF1::EnableFgSaveOsc(bool Enabled)
{
    if (Hooks().FgEnableSaveOsc)
        Hooks().FgEnableSaveOsc(Enabled);
}

void TF1::CloseInstruments()
{
    const std::pair<const std::atomic<bool>*, FormKind> order[] = {
        {&FgOpen, FormKind::Fg}, {&OscOpen, FormKind::Fosc}, {&PrgOpen, FormKind::Fprg}};
    for (const auto& [open, kind] : order)
        if (*open)
            if (kv::Form* f = FindForm(kind))
                f->close();
}

QString TF1::GetTunHelpText()
{
    kv::Form* tun = FindForm(FormKind::Ftun);
    const auto* memo = tun ? tun->findChild<QPlainTextEdit*>(QStringLiteral("Mhelp")) : nullptr;
    return memo ? memo->toPlainText() : QString();
}
