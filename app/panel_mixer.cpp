// The panel's mixer services, the working state and its restore, the keep-alive tick and the
// fatal mixer path. Main thread only.
#include "app/panel.h"
#include "app/panel_private.h"

#include "app/conversions.h"
#include "app/forms.h"
#include "app/state.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>

#include <cstdlib>

using namespace kv::mixer;

namespace {

// Resolves the three indexes against the mixer's current lists. A conn of -1 means the
// destination's own controls, 0 and up means a connection's controls. An index outside its list,
// including -2, gives null. The pointer points into the mixer's own data, so use it at once and do
// not keep it.
const kv::MixerControl* findControl(const kv::Mixer& mixer, int dest, int conn, int ctl)
{
    const auto& dests = mixer.Destinations();
    if (dest < 0 || dest >= int(dests.size()))
        return nullptr;
    const auto& d = dests[dest];
    if (conn == -1)
        return (ctl >= 0 && ctl < int(d.controls.size())) ? &d.controls[ctl] : nullptr;
    if (conn < 0 || conn >= int(d.connections.size()))
        return nullptr;
    const auto& line = d.connections[conn];
    return (ctl >= 0 && ctl < int(line.controls.size())) ? &line.controls[ctl] : nullptr;
}

} // namespace

// False once MixerFailure has set MixerError, which turns the services below into no-ops. Loops
// that write several controls test it again on each pass, because a write inside them can trigger
// that failure.
bool TF1::MixerUsable() const
{
    return Mixer && !MixerError;
}

void TF1::SelectMixer(int mixerId)
{
    if (MixerUsable())
        Mixer->SelectDevice(mixerId); // a number outside the devices is ignored
}

// Tells two cases apart: an index of -2 means the card has no such control and quietly gives -2,
// while an index outside the lists or a failed read is fatal and runs MixerFailure. The caller
// gets -2 in both.
int TF1::GetMixerControlValue(int Dest, int Conn, int Ctl)
{
    if (Dest == -2 || Conn == -2 || Ctl == -2 || !MixerUsable())
        return -2;
    if (!findControl(*Mixer, Dest, Conn, Ctl)) {
        MixerFailure();
        return -2;
    }
    std::optional<int> v = Mixer->GetControlValue(Dest, Conn, Ctl);
    if (!v) {
        MixerFailure();
        return -2;
    }
    return *v;
}

void TF1::SetMixerControlValue(int Dest, int Conn, int Ctl, int Value)
{
    // A Value of -2 is what GetMixerControlValue returns for something it could not read, so
    // writing a saved value back is skipped instead of sending -2 to the card.
    if (Dest == -2 || Conn == -2 || Ctl == -2 || Value == -2 || !MixerUsable())
        return;
    if (!findControl(*Mixer, Dest, Conn, Ctl) || !Mixer->SetControlValue(Dest, Conn, Ctl, Value))
        MixerFailure();
}

// A recording source without a mute control of its own carries its "mute" as its item in the
// destination's single-choice selection. Writing "not selected" there would clear the whole
// selection (no source at all); it changes nothing instead, so that selecting another source
// and the restore at exit bring back exactly one selected source.
bool TF1::Impl::MuteIsSelection(const kv::Mixer& mixer, int dest, int conn)
{
    const auto& dests = mixer.Destinations();
    if (conn < 0 || dest < 0 || dest >= int(dests.size()))
        return false;
    const auto& d = dests[dest];
    if (conn >= int(d.connections.size()))
        return false;
    for (const auto& c : d.connections[conn].controls)
        if (c.type == CtlMute)
            return false;
    for (const auto& c : d.controls)
        if (c.type == CtlMux)
            return true;
    return false;
}

// For Volume and Mute, -1 means leave that part as it is. Unlike SetMixerControlValue, a failed
// write here is reported through the result and does not start the fatal path.
bool TF1::SetLineVolume(int Dest, int Conn, int Volume, int Mute)
{
    if (Dest == -2 || Conn == -2 || !MixerUsable())
        return false;
    if (Volume == -2) // a value that was never read
        Volume = -1;
    if (Mute == -2)
        Mute = -1;
    // Example: volume 0xFFFF with mute 0 on such a line goes on as 0xFFFF with -1, so the level is
    // written and the selection stays.
    if (Mute == 0 && Impl::MuteIsSelection(*Mixer, Dest, Conn))
        Mute = -1;
    if (Volume == -1 && Mute == -1)
        return true;
    return Mixer->SetLineVolume(Dest, Conn, Volume, Mute);
}

// Mute keeps the caller's value when the line is absent or cannot be read, so the caller has to
// initialise it.
void TF1::GetLineMute(int Dest, int Conn, bool& Mute)
{
    if (Dest == -2 || Conn == -2 || !MixerUsable())
        return;
    if (std::optional<bool> m = Mixer->GetLineMute(Dest, Conn))
        Mute = *m;
}

void TF1::SetLineMute(int Dest, int Conn, bool Mute)
{
    if (Dest == -2 || Conn == -2 || !MixerUsable())
        return;
    if (!Mute && Impl::MuteIsSelection(*Mixer, Dest, Conn))
        return;
    Mixer->SetLineMute(Dest, Conn, Mute);
}

int TF1::Impl::ReadMute(TF1& p, int dest, int conn)
{
    if (dest == -2 || conn == -2)
        return -2; // never read: the restore skips it
    // The false set here is also the answer when the read fails, so a line that is present gives 0
    // in that case, not -2.
    bool m = false;
    p.GetLineMute(dest, conn, m);
    return m ? 1 : 0;
}

void TF1::Impl::SaveRecordingSelection(TF1& p)
{
    const int rd = MixerMap.At(mrRecDest);
    if (!p.MixerUsable() || rd < 0 || rd >= int(p.Mixer->Destinations().size()))
        return;
    bool touched = false;
    // A row holding -2 does not count, since MuteIsSelection rejects negative connections. When no
    // source uses the selection, selDest stays -2 and nothing is kept for the restore.
    for (int row : {mrRecMicConn, mrRecLineInConn, mrRecWaveConn})
        touched = touched || MuteIsSelection(*p.Mixer, rd, MixerMap.At(row));
    if (!touched)
        return;
    const auto& ctls = p.Mixer->Destinations()[size_t(rd)].controls;
    for (int i = 0; i < int(ctls.size()); ++i) {
        if (ctls[size_t(i)].type == CtlMux) {
            p.d_->selDest = rd;
            p.d_->selCtl = i;
            p.d_->selSaved = p.GetMixerControlValue(rd, -1, i);
            return;
        }
    }
}

bool TF1::Impl::CardBound(const TF1& p)
{
    // Looks at the first item of the box, not the current one.
    if (p.CBname->count() < 1)
        return false;
    const QString name = p.CBname->itemText(0);
    return !name.isEmpty() && name != NoCardText();
}

void TF1::ApplyWorkingMixerState()
{
    // An empty card box (devices, but no usable pair of destinations) counts as no card.
    if (!Impl::CardBound(*this) || !MixerUsable())
        return;
    auto& m = MixerMap;
    SelectMixer(m.PlayMixerId());
    const int pd = m.At(mrPlayDest);
    SetLineVolume(pd, m.At(mrPlayMixerConn), 0xFFFF, 0);
    SetLineVolume(pd, m.At(mrPlayWaveConn), 0xFFFF, 0);
    // RestoreMixerState branches on the same flag, so it must not change between the two calls;
    // otherwise controls altered here would not get their saved values back.
    if (!HandConfigLoaded[0]) {
        SetLineVolume(pd, m.At(mrPlayMicConn), 0, 1);
        SetLineVolume(pd, m.At(mrPlayLineConn), 0, 1);
        SetMixerControlValue(pd, m.At(mrPlayBassConn), m.At(mrPlayBassCtl), 0x8000);
        SetMixerControlValue(pd, m.At(mrPlayTrebleConn), m.At(mrPlayTrebleCtl), 0x8000);
        SetMixerControlValue(pd, m.At(mrPlayDigitalOnlyConn), m.At(mrPlayDigitalOnlyCtl), 0);
    }
    SelectMixer(m.RecMixerId());
    const int rd = m.At(mrRecDest);
    SetMixerControlValue(rd, m.At(mrRecMicConn), m.At(mrRecMic20dB), Mic20dBSwitchValue(0));
    // Where the recording sources share a single-choice selection, this 1 selects the line input.
    // The mute of 0 passed for the microphone and wave lines below is then dropped by
    // SetLineVolume, so they get their level without clearing that choice.
    SetLineVolume(rd, m.At(mrRecLineInConn), 0xFFFF, 1);
    SetLineVolume(rd, m.At(mrRecMicConn), 0xFFFF, 0);
    // Without a wave connection, the level is set through a control of the destination itself,
    // hence conn -1.
    if (m.At(mrRecWaveConn) == -2)
        SetMixerControlValue(rd, -1, m.At(mrRecWaveVolume), 0xFFFF);
    else
        SetLineVolume(rd, m.At(mrRecWaveConn), 0xFFFF, 0);
}

void TF1::RestoreMixerState()
{
    if (!MixerUsable())
        return;
    auto& m = MixerMap;
    SelectMixer(m.PlayMixerId());
    const int pd = m.At(mrPlayDest);
    SetLineVolume(pd, m.At(mrPlayMixerConn), m.At(mrSavPlayMixerVolume), m.At(mrSavPlayMixerMute));
    SetLineVolume(pd, m.At(mrPlayWaveConn), m.At(mrSavPlayWaveVolume), m.At(mrSavPlayWaveMute));
    if (!HandConfigLoaded[0]) {
        SetLineVolume(pd, m.At(mrPlayMicConn), m.At(mrSavPlayMicVolume), m.At(mrSavPlayMicMute));
        SetLineVolume(pd, m.At(mrPlayLineConn), m.At(mrSavPlayLineVolume), m.At(mrSavPlayLineMute));
        SetMixerControlValue(pd, m.At(mrPlayBassConn), m.At(mrPlayBassCtl), m.At(mrSavPlayBass));
        SetMixerControlValue(pd, m.At(mrPlayTrebleConn), m.At(mrPlayTrebleCtl), m.At(mrSavPlayTreble));
        SetMixerControlValue(pd, m.At(mrPlayDigitalOnlyConn), m.At(mrPlayDigitalOnlyCtl),
                             m.At(mrSavPlayDigitalOnly));
    } else {
        const QStringList entries = UnpackList(OffList[0]);
        const std::vector<int>& saved = OffSavedValues[0];
        for (int k = 0; k < entries.size() && k < int(saved.size()) && MixerUsable(); ++k) {
            const QString& e = entries[k];
            const int c = saved[k];
            int dest = -2;
            if (e.endsWith(QLatin1Char('P'))) {
                SelectMixer(m.PlayMixerId());
                dest = m.At(mrPlayDest);
            } else if (e.endsWith(QLatin1Char('R'))) {
                SelectMixer(m.RecMixerId());
                dest = m.At(mrRecDest);
            }
            if (dest == -2)
                continue;
            int conn = -1, ctl = -2, isVolume = 0;
            QString kind;
            FindMixerControlByLabel(e, dest, conn, ctl, isVolume, kind);
            const int mag = std::abs(c);
            if (kind == QLatin1String("f")) {
                if (conn == -1 && isVolume != 1)
                    SetMixerControlValue(dest, -1, ctl, mag);
                else
                    SetLineVolume(dest, conn, mag, c <= 0 ? 1 : 0);
            } else if (kind == QLatin1String("s")) {
                if (mag == 70000)
                    SetMixerControlValue(dest, conn, ctl, c > 0 ? 0 : 1);
            }
        }
    }
    SelectMixer(m.RecMixerId());
    const int rd = m.At(mrRecDest);
    SetMixerControlValue(rd, m.At(mrRecMicConn), m.At(mrRecMic20dB), m.At(mrSavRecMic20dB));
    SetLineVolume(rd, m.At(mrRecMicConn), m.At(mrSavRecMicVolume), m.At(mrSavRecMicMute));
    SetLineVolume(rd, m.At(mrRecLineInConn), m.At(mrSavRecLineInVolume), m.At(mrSavRecLineInMute));
    if (m.At(mrRecWaveConn) == -2)
        SetMixerControlValue(rd, -1, m.At(mrRecWaveVolume), m.At(mrSavRecWaveVolume));
    else
        SetLineVolume(rd, m.At(mrRecWaveConn), m.At(mrSavRecWaveVolume), m.At(mrSavRecWaveMute));
    // "Not selected" writes nothing, so a source selected at binding that plays no role would
    // stay deselected: the selection found then goes back as it was.
    if (d_->selDest == rd)
        SetMixerControlValue(rd, -1, d_->selCtl, d_->selSaved);
    // The steps above reach only the controls the roles name now; a control that lost its role
    // in the editor since it was changed would keep its working value. Every control written
    // since the program started goes back to its value from before that first write.
    if (MixerUsable() && !Mixer->RestoreFirstValues())
        MixerFailure();
}

// The handler captures this, so it must be detached before the panel is destroyed.
void TF1::AttachMixerControlChange(bool attach)
{
    if (!Mixer)
        return;
    if (attach)
        Mixer->SetControlChangeHandler([this](int, uint32_t) { MixerControlChange(); });
    else
        Mixer->SetControlChangeHandler({});
}

void TF1::MixerControlChange()
{
    AttachMixerControlChange(false); // changes made while handling must not re-enter
    kv::Form* tun = FindForm(FormKind::Ftun);
    if (tun && tun->isVisible() && Hooks().TunMixerControlChange)
        Hooks().TunMixerControlChange();
    // After a fatal failure the handler stays detached.
    if (!MixerError)
        AttachMixerControlChange(true);
}

// Each tick writes the working state again, so changes made elsewhere in the meantime are
// overridden while something runs.
void TF1::TmresetTimer()
{
    auto& m = MixerMap;
    SelectMixer(m.PlayMixerId());
    kv::Form* osc = FindForm(FormKind::Fosc);
    OscWindowVisible = osc && osc->isVisible() && isVisible() && !isMinimized();

    if (Impl::CardBound(*this)) {
        if (!OffWorkingStates[0].empty()) {
            const std::vector<int>& w = OffWorkingStates[0];
            const std::vector<char>& dir = d_->offDirections;
            // The list holds groups of five numbers, and an incomplete group at the end is
            // ignored. Group g / 5 takes its direction letter from the same position in
            // offDirections: g = 10 reads w[10] to w[14] and letter 2. A missing letter counts as
            // 'P'.
            for (size_t g = 0; g + 4 < w.size() && MixerUsable(); g += 5) {
                const size_t k = g / 5;
                const char letter = k < dir.size() ? dir[k] : 'P';
                SelectMixer(letter == 'R' ? m.RecMixerId() : m.PlayMixerId());
                const int dest = w[g], conn = w[g + 1], ctl = w[g + 2], v = w[g + 3], s = w[g + 4];
                // With v at 0x8000 the control is set to that level and s is the mute flag;
                // otherwise s itself is the value to write. A destination's own control (conn -1)
                // has no line to mute.
                if (v == 0x8000) {
                    SetMixerControlValue(dest, conn, ctl, 0x8000);
                    if (conn != -1)
                        SetLineMute(dest, conn, s == 1);
                } else {
                    SetMixerControlValue(dest, conn, ctl, s);
                }
            }
            // The groups may end on the recording device; the tick leaves the playback device
            // selected, as it does in the other branch.
            SelectMixer(m.PlayMixerId());
        } else {
            const int pd = m.At(mrPlayDest);
            SetMixerControlValue(pd, m.At(mrPlayBassConn), m.At(mrPlayBassCtl), 0x8000);
            SetMixerControlValue(pd, m.At(mrPlayTrebleConn), m.At(mrPlayTrebleCtl), 0x8000);
            SetMixerControlValue(pd, m.At(mrPlayDigitalOnlyConn), m.At(mrPlayDigitalOnlyCtl), 0);
            SetLineVolume(pd, m.At(mrPlayMicConn), 0, 1);
            SetLineVolume(pd, m.At(mrPlayLineConn), 0, 1);
        }
    }
    // A write above may have run MixerFailure, which has already stopped this timer and queued the
    // panel's closing.
    if (MixerError)
        return;

    Lres->setVisible(!Lres->isVisible());
    // The label blinks while something runs. Once all four are idle, the timer switches itself off
    // and hides the label, so a later start has to enable it again.
    if (!FgPlaying && !PrgPlaying && !OscCapturing && !IsTunRunning()) {
        Tmreset->setEnabled(false);
        Lres->setVisible(false);
    }
}

// Fatal mixer failure: runs once. Everything after it sees MixerError and leaves the mixer
// alone; the panel closes only after the handler that hit the failure has returned, since
// that handler may go on calling the (now inert) mixer services.
void TF1::MixerFailure()
{
    if (d_->failing)
        return;
    // Both flags are set before the windows close: closing them and processing events can call
    // back into the mixer services, which must find them inert and must not start this path a
    // second time.
    d_->failing = true;
    MixerError = true;
    Tmreset->setEnabled(false);
    Timcontr->setEnabled(false);
    for (FormKind k : {FormKind::Fosc, FormKind::Fg, FormKind::Fprg, FormKind::Ftun})
        if (kv::Form* f = FindForm(k))
            Impl::Guarded([f] { f->close(); });
    QCoreApplication::processEvents();
    kv::dialogs().message(QStringLiteral("Ошибка доступа к управлению звуковой карты.\r\n"));
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}
