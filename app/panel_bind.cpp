// Binding the card's mixer controls to the program's roles (MixerMap), the manual control
// assignment and the values saved for the restore at exit. Main thread only.
#include "app/panel.h"
#include "app/panel_private.h"

#include "app/conversions.h"
#include "app/mixer_label.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/ini/ini_file.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "platform/ui/dialogs.h"

#include <QComboBox>
#include <QPushButton>

#include <initializer_list>

using namespace kv::mixer;

namespace {

bool nameHas(const QString& upperName, std::initializer_list<const char16_t*> parts)
{
    for (const char16_t* p : parts)
        if (upperName.contains(QString::fromUtf16(p)))
            return true;
    return false;
}

using Slot = int;

// Rows of one direction (the destination row and its role rows), for resetting a direction when
// a later destination of the same type replaces the earlier one, and for merging.
constexpr int PlaybackRows[] = {mrPlayDest, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                                33, 34, 35, 36, 37, 38, 39};
constexpr int RecordingRows[] = {mrRecDest, 40, 41, 42, 43, 44, 45, 46};

void resetRows(Slot s, const int* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const int r = rows[i];
        const bool ownConn = r == mrPlayMixerConn || r == mrPlayBassConn || r == mrPlayTrebleConn ||
                             r == mrPlayDigitalOnlyConn;
        MixerMap[r][s] = ownConn ? -1 : -2;
    }
}

void bindSpeakers(const kv::MixerDestination& d, int j, Slot s)
{
    auto row = [s](int r) -> int& { return MixerMap[r][s]; };
    // Every row of one direction comes from one destination: a later speakers destination
    // replaces the earlier one whole (its connection indices mean nothing on another one).
    resetRows(s, PlaybackRows, std::size(PlaybackRows));
    row(mrPlayDest) = j;
    for (int i = 0; i < int(d.controls.size()); ++i) {
        switch (d.controls[i].type) {
        case CtlVolume: row(mrPlayMixerVolume) = i; break;
        case CtlMute: row(mrPlayMixerMute) = i; break;
        case CtlOnOff: row(mrPlayDigitalOnlyCtl) = i; break;
        case CtlBass: row(mrPlayBassCtl) = i; break;
        case CtlTreble: row(mrPlayTrebleCtl) = i; break;
        default: break;
        }
    }
    for (int c = 0; c < int(d.connections.size()); ++c) {
        const kv::MixerLine& line = d.connections[c];
        const QString name = kv::upperCase(line.name);
        if (line.componentType == SrcLine && row(mrPlayLineConn) == -2 &&
            nameHas(name, {u"LI", u"ЛИ"})) {
            row(mrPlayLineConn) = c;
            for (int k = 0; k < int(line.controls.size()); ++k) {
                if (line.controls[k].type == CtlVolume)
                    row(mrPlayLineVolume) = k;
                else if (line.controls[k].type == CtlMute)
                    row(mrPlayLineMute) = k;
            }
            if (row(mrPlayLineVolume) == -2 && row(mrPlayLineMute) == -2)
                row(mrPlayLineConn) = -2;
        } else if (line.componentType == SrcMicrophone && row(mrPlayMicConn) == -2 &&
                   nameHas(name, {u"MIC", u"МИК"})) {
            row(mrPlayMicConn) = c;
            for (int k = 0; k < int(line.controls.size()); ++k) {
                switch (line.controls[k].type) {
                case CtlVolume: row(mrPlayMicVolume) = k; break;
                case CtlOnOff: row(mrPlayMicOnOff) = k; break;
                case CtlMute: row(mrPlayMicMute) = k; break;
                default: break;
                }
            }
            if (row(mrPlayMicVolume) == -2 && row(mrPlayMicOnOff) == -2 && row(mrPlayMicMute) == -2)
                row(mrPlayMicConn) = -2;
        } else if (line.componentType == SrcWaveOut && row(mrPlayWaveConn) == -2 &&
                   nameHas(name, {u"WA", u"ГРО", u"ЗВ"})) {
            row(mrPlayWaveConn) = c;
            for (int k = 0; k < int(line.controls.size()); ++k) {
                if (line.controls[k].type == CtlVolume)
                    row(mrPlayWaveVolume) = k;
                else if (line.controls[k].type == CtlMute)
                    row(mrPlayWaveMute) = k;
            }
            if (row(mrPlayWaveVolume) == -2 && row(mrPlayWaveMute) == -2)
                row(mrPlayWaveConn) = -2;
        }
    }
}

void bindWaveIn(const kv::MixerDestination& d, int j, Slot s)
{
    auto row = [s](int r) -> int& { return MixerMap[r][s]; };
    resetRows(s, RecordingRows, std::size(RecordingRows));
    row(mrRecDest) = j;
    for (int c = 0; c < int(d.connections.size()); ++c) {
        const kv::MixerLine& line = d.connections[c];
        const QString name = kv::upperCase(line.name);
        // Each role is tested on its own: one source may play two roles (a microphone named
        // "Громкость микрофона" is the wave source by its name and the microphone by its type).
        // The wave source is recognised by its name whatever its type.
        if (row(mrRecWaveConn) == -2 && nameHas(name, {u"WAVE", u"ГРОМ"})) {
            row(mrRecWaveConn) = c;
            for (int k = 0; k < int(line.controls.size()); ++k)
                if (line.controls[k].type == CtlVolume)
                    row(mrRecWaveVolume) = k;
            if (row(mrRecWaveVolume) == -2)
                row(mrRecWaveConn) = -2;
        }
        if (line.componentType == SrcLine && row(mrRecLineInConn) == -2 &&
            nameHas(name, {u"LI", u"ЛИ"})) {
            row(mrRecLineInConn) = c;
            for (int k = 0; k < int(line.controls.size()); ++k)
                if (line.controls[k].type == CtlVolume)
                    row(mrRecLineInVolume) = k;
            if (row(mrRecLineInVolume) == -2)
                row(mrRecLineInConn) = -2;
        }
        if (line.componentType == SrcMicrophone && row(mrRecMicConn) == -2 &&
            nameHas(name, {u"MIC", u"МИК"})) {
            row(mrRecMicConn) = c;
            for (int k = 0; k < int(line.controls.size()); ++k) {
                if (line.controls[k].type == CtlOnOff)
                    row(mrRecMic20dB) = k;
                else if (line.controls[k].type == CtlVolume)
                    row(mrRecMicVolume) = k;
            }
            if (row(mrRecMicVolume) == -2 && row(mrRecMic20dB) == -2)
                row(mrRecMicConn) = -2;
        }
    }
}

// One stored (connection, control) pair checked against a destination of the card: a
// connection of -2, -1 or a line; a control of -2 or one that exists on that line (or on the
// destination itself for connection -1, and for -2, which the recording wave role uses so).
bool pairFits(const kv::MixerDestination& d, int conn, int ctl)
{
    if (conn < -2 || conn >= int(d.connections.size()))
        return false;
    if (ctl == -2)
        return true;
    if (ctl < 0)
        return false;
    if (conn >= 0)
        return ctl < int(d.connections[conn].controls.size());
    return ctl < int(d.controls.size());
}

// A volume role: the pair fits and does not name a single-choice selection, to which the working
// state would write full scale (the platform refuses that and the program would end).
bool volumeFits(const kv::MixerDestination& d, int conn, int ctl)
{
    if (!pairFits(d, conn, ctl))
        return false;
    if (ctl < 0)
        return true;
    // Connection -2 with a control: the destination's own control (the recording wave).
    const auto& controls = conn >= 0 ? d.connections[conn].controls : d.controls;
    return !kv::mixer::IsSelection(controls[ctl].type);
}

} // namespace

void TF1::BindMixer()
{
    Impl::Bind(*this, true);
}

void TF1::Impl::Bind(TF1& p, bool mayRebind)
{
    // 1. Reset every slot.
    MixerMap.Reset();
    for (int s = 0; s < CardSlots; ++s)
        p.OffWorkingStates[s].clear();
    HandConfigLoaded[0] = false;
    p.d_->offDirections.clear();
    p.d_->handConfigError = false;
    p.d_->selDest = p.d_->selCtl = p.d_->selSaved = -2;

    // 2.-3. The card box, and the no-card state.
    p.CBname->clear();
    if (!p.Mixer || p.Mixer->DeviceCount() < 1) {
        MixerError = true;
        p.CBname->addItem(NoCardText());
        p.CBname->setCurrentIndex(0);
        for (QPushButton* b : {p.BBosc, p.BBfgen, p.BBprgen, p.BBtun})
            b->setEnabled(false);
        p.d_->popupAttached = false;
        return;
    }
    if (MixerError)
        return;

    // 4. Look for the two destinations on the first one or two devices.
    const int n = std::min(p.Mixer->DeviceCount(), 2);
    for (int dev = 0; dev < n; ++dev) {
        p.Mixer->SelectDevice(dev);
        const auto& dests = p.Mixer->Destinations();
        for (int j = 0; j < int(dests.size()); ++j) {
            if (dests[j].componentType == DstSpeakers)
                bindSpeakers(dests[j], j, dev);
            else if (dests[j].componentType == DstWaveIn)
                bindWaveIn(dests[j], j, dev);
        }
        if (MixerMap[mrPlayDest][dev] >= 0 && MixerMap[mrRecDest][dev] >= 0)
            break;
    }

    // 5. Choose the devices.
    auto r = [](int row, int slot) { return MixerMap[row][slot]; };
    if (r(mrPlayDest, 0) >= 0 && r(mrRecDest, 0) >= 0) {
        MixerMap.PlayMixerId() = 0;
        MixerMap.RecMixerId() = 0;
        p.Mixer->SelectDevice(0);
        p.CardName = p.Mixer->ProductName();
        p.CBname->addItem(p.CardName);
        p.CBname->setCurrentIndex(0);
    } else if (r(mrPlayDest, 0) >= 0 && n > 1 && r(mrRecDest, 1) >= 0) {
        MixerMap.PlayMixerId() = 0;
        MixerMap.RecMixerId() = 1;
        p.CommonCardName();
        p.MergeSecondMixer();
    } else if (n > 1 && r(mrPlayDest, 1) >= 0 && r(mrRecDest, 0) >= 0) {
        MixerMap.PlayMixerId() = 1;
        MixerMap.RecMixerId() = 0;
        p.CommonCardName();
        p.MergeSecondMixer();
    }
    MixerMap[mrPlayDest][1] = -2;
    MixerMap[mrRecDest][1] = -2;
    // The tone and the capture go through the cards whose mixers are bound.
    kv::audio::BindWaveDevices(MixerMap.PlayMixerId(), MixerMap.RecMixerId());

    // 6. Only a named card gets its manual assignment read and its values saved.
    if (!CardBound(p))
        return;

    // 7. The manual assignment: every stored item and off entry is checked before any is used.
    HandConfigLoaded[0] = p.ReadHandConfig(p.CardName, 0);
    std::vector<Resolved> offEntries;
    bool loadError = p.d_->handConfigError;
    if (!loadError && HandConfigLoaded[0])
        loadError = !ResolveOffList(p, offEntries);
    if (loadError) {
        if (mayRebind) {
            LoadError(p);
            return;
        }
        // The section could not be erased: go on as without a manual assignment.
        HandConfigLoaded[0] = false;
        OffList[0].clear();
        StateList[0].clear();
        InvertMic20dB[0] = 0;
        offEntries.clear();
    }
    if (MixerError)
        return;

    // 8. Save the current values.
    auto& m = MixerMap;
    auto val = [&p](int dest, int conn, int ctl) { return p.GetMixerControlValue(dest, conn, ctl); };
    const int pd = m.At(mrPlayDest), rd = m.At(mrRecDest);
    p.SelectMixer(m.PlayMixerId());
    m.At(mrSavPlayMixerVolume) = val(pd, m.At(mrPlayMixerConn), m.At(mrPlayMixerVolume));
    m.At(mrSavPlayWaveVolume) = val(pd, m.At(mrPlayWaveConn), m.At(mrPlayWaveVolume));
    p.SelectMixer(m.RecMixerId());
    m.At(mrSavRecMicVolume) = val(rd, m.At(mrRecMicConn), m.At(mrRecMicVolume));
    m.At(mrSavRecLineInVolume) = val(rd, m.At(mrRecLineInConn), m.At(mrRecLineInVolume));
    if (m.At(mrRecWaveConn) == -2) {
        m.At(mrSavRecWaveVolume) = val(rd, -1, m.At(mrRecWaveVolume));
    } else {
        m.At(mrSavRecWaveVolume) = val(rd, m.At(mrRecWaveConn), m.At(mrRecWaveVolume));
        m.At(mrSavRecWaveMute) = ReadMute(p, rd, m.At(mrRecWaveConn));
    }
    if (!HandConfigLoaded[0]) {
        p.SelectMixer(m.PlayMixerId());
        m.At(mrSavPlayMicVolume) = val(pd, m.At(mrPlayMicConn), m.At(mrPlayMicVolume));
        m.At(mrSavPlayLineVolume) = val(pd, m.At(mrPlayLineConn), m.At(mrPlayLineVolume));
        m.At(mrSavPlayBass) = val(pd, m.At(mrPlayBassConn), m.At(mrPlayBassCtl));
        m.At(mrSavPlayTreble) = val(pd, m.At(mrPlayTrebleConn), m.At(mrPlayTrebleCtl));
    }
    p.SelectMixer(m.PlayMixerId());
    m.At(mrSavPlayMixerMute) = ReadMute(p, pd, m.At(mrPlayMixerConn));
    m.At(mrSavPlayWaveMute) = ReadMute(p, pd, m.At(mrPlayWaveConn));
    p.SelectMixer(m.RecMixerId());
    m.At(mrSavRecMic20dB) = val(rd, m.At(mrRecMicConn), m.At(mrRecMic20dB));
    m.At(mrSavRecMicMute) = ReadMute(p, rd, m.At(mrRecMicConn));
    m.At(mrSavRecLineInMute) = ReadMute(p, rd, m.At(mrRecLineInConn));
    SaveRecordingSelection(p);

    // 9. Without a manual assignment the remaining playback values.
    if (!HandConfigLoaded[0]) {
        p.SelectMixer(m.PlayMixerId());
        m.At(mrSavPlayMicMute) = ReadMute(p, pd, m.At(mrPlayMicConn));
        m.At(mrSavPlayLineMute) = ReadMute(p, pd, m.At(mrPlayLineConn));
        m.At(mrSavPlayDigitalOnly) = val(pd, m.At(mrPlayDigitalOnlyConn), m.At(mrPlayDigitalOnlyCtl));
        p.OffSavedValues[0].clear();
        return;
    }

    // 10. With a manual assignment: hold the off list's controls off.
    ApplyOffList(p, offEntries);
}

// Resolves every off entry of slot 0; false when one does not resolve (nothing is changed).
bool TF1::Impl::ResolveOffList(TF1& p, std::vector<Resolved>& out)
{
    out.clear();
    const QStringList entries = UnpackList(OffList[0]);
    for (const QString& e : entries) {
        Resolved res;
        res.entry = e;
        if (e.endsWith(QLatin1Char('P'))) {
            res.direction = 'P';
            res.dest = MixerMap.At(mrPlayDest);
            p.SelectMixer(MixerMap.PlayMixerId());
        } else if (e.endsWith(QLatin1Char('R'))) {
            res.direction = 'R';
            res.dest = MixerMap.At(mrRecDest);
            p.SelectMixer(MixerMap.RecMixerId());
        }
        if (res.dest == -2)
            return false;
        p.FindMixerControlByLabel(e, res.dest, res.conn, res.ctl, res.isVolume, res.kind);
        if (res.kind != QLatin1String("f") && res.kind != QLatin1String("s"))
            return false;
        out.push_back(res);
    }
    return true;
}

void TF1::Impl::ApplyOffList(TF1& p, const std::vector<Resolved>& entries)
{
    auto& m = MixerMap;
    std::vector<int>& saved = p.OffSavedValues[0];
    std::vector<int>& working = p.OffWorkingStates[0];
    saved.assign(entries.size(), 0);
    working.assign(entries.size() * 5, 0);
    p.d_->offDirections.clear();
    for (size_t k = 0; k < entries.size() && !MixerError; ++k) {
        const Resolved& e = entries[k];
        p.d_->offDirections.push_back(e.direction);
        p.SelectMixer(e.direction == 'R' ? m.RecMixerId() : m.PlayMixerId());
        int* w = &working[k * 5];
        w[0] = e.dest;
        w[1] = e.conn;
        w[2] = e.ctl;
        int s = 0;
        if (e.kind == QLatin1String("f")) {
            s = p.GetMixerControlValue(e.dest, e.conn, e.ctl);
            w[3] = 0x8000;
            bool wasMuted = false;
            if (e.conn == -1 && e.isVolume != 1) {
                w[4] = -1;
            } else {
                p.GetLineMute(e.dest, e.conn, wasMuted);
                p.SetLineMute(e.dest, e.conn, true);
                w[4] = 1;
            }
            p.SetMixerControlValue(e.dest, e.conn, e.ctl, 0x8000);
            if (s == 0)
                s = 1;
            if (wasMuted)
                s = -s;
        } else {
            const int v = p.GetMixerControlValue(e.dest, e.conn, e.ctl);
            s = v == 1 ? -70000 : 70000;
            const int on = StateList[0].contains(e.entry) ? 1 : 0;
            p.SetMixerControlValue(e.dest, e.conn, e.ctl, on);
            w[3] = on;
            w[4] = on;
        }
        saved[k] = s;
    }
}

// An entry of the manual assignment no longer fits the card: tell the user, erase the
// assignment and bind the card again without it (once; see Bind).
void TF1::Impl::LoadError(TF1& p)
{
    const QString lfcr = QStringLiteral("\n\r");
    kv::dialogs().message(QStringLiteral("Ошибка загрузки данных:") + lfcr +
                         QStringLiteral("Будут удалены пользовательские настройки конфигурации звуковй карты") +
                         lfcr + p.CardName);
    Guarded([&p] {
        kv::IniFile().EraseSection(QStringLiteral("Ftunhand") + CardKeyFromName(p.CardName));
    });
    Bind(p, false);
}

void TF1::CommonCardName()
{
    if (!Mixer || Mixer->DeviceCount() < 2)
        return;
    Mixer->SelectDevice(0);
    const QString a = Mixer->ProductName() + QLatin1Char(' ');
    Mixer->SelectDevice(1);
    const QString b = Mixer->ProductName() + QLatin1Char(' ');
    CardName.clear();
    QString word;
    bool differs = false;
    const int len = std::min(a.size(), b.size());
    for (int i = 0; i < len; ++i) {
        if (a[i] == b[i]) {
            word += a[i];
            if (a[i] == QLatin1Char(' ')) {
                if (differs)
                    differs = false;
                else
                    CardName += word;
                word.clear();
            }
        } else {
            differs = true;
        }
    }
    CBname->clear();
    CBname->addItem(CardName.isEmpty() ? Impl::NoCardText() : CardName);
    CBname->setCurrentIndex(0);
}

// Slot 1 into slot 0, only the direction whose device is the second one: the other direction's
// rows of slot 1 describe a destination on a device the program does not use for it.
void TF1::MergeSecondMixer()
{
    auto merge = [](const int* rows, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const int r = rows[i];
            const bool ownConn = r == mrPlayMixerConn || r == mrPlayBassConn ||
                                 r == mrPlayTrebleConn || r == mrPlayDigitalOnlyConn;
            if (MixerMap[r][0] == (ownConn ? -1 : -2))
                MixerMap[r][0] = MixerMap[r][1];
        }
    };
    if (MixerMap.PlayMixerId() == 1)
        merge(PlaybackRows, std::size(PlaybackRows));
    if (MixerMap.RecMixerId() == 1)
        merge(RecordingRows, std::size(RecordingRows));
}

void TF1::FindMixerControlByLabel(const QString& Label, int Dest, int& Conn, int& Ctl,
                                  int& IsVolume, QString& Kind)
{
    if (Dest == -2)
        return;
    Kind = QStringLiteral("no");
    Conn = -1;
    IsVolume = 0;
    uint32_t cls = 0;
    if (Label.contains(QLatin1String("..on/off"))) {
        cls = ClassSwitch;
        Kind = QStringLiteral("s");
    }
    if (Label.contains(QLatin1String("..tuning"))) {
        cls = ClassFader;
        Kind = QStringLiteral("f");
    }
    if (!cls)
        return;
    if (!Mixer || MixerError) {
        Kind = QStringLiteral("no");
        return;
    }
    const auto& dests = Mixer->Destinations();
    if (Dest < 0 || Dest >= int(dests.size())) {
        Kind = QStringLiteral("no");
        return;
    }
    const LabelledControl found = FindControlByLabel(dests[Dest], Label, cls);
    if (!found.found) {
        Conn = -1;
        Kind = QStringLiteral("no");
        return;
    }
    Conn = found.conn;
    Ctl = found.ctl;
    if (found.conn == -1)
        IsVolume = found.control->type == CtlVolume ? 1 : 0;
}

bool TF1::ReadHandConfig(const QString& Name, int Slot)
{
    d_->handConfigError = false;
    if (Slot < 0 || Slot >= CardSlots)
        return false;
    const QString section = QStringLiteral("Ftunhand") + CardKeyFromName(Name);
    kv::IniFile ini;
    if (!ini.SectionExists(section)) {
        OffList[Slot].clear();
        StateList[Slot].clear();
        InvertMic20dB[Slot] = 0;
        return false;
    }

    // Items are converted and checked against the card before any is stored: a wrong one
    // counts as an entry that does not resolve (load error).
    auto convert = [this](const QStringList& items, std::vector<int>& out) {
        out.clear();
        for (const QString& it : items) {
            bool ok = false;
            const int v = kv::strToInt(it.trimmed(), &ok);
            if (!ok) {
                d_->handConfigError = true;
                return;
            }
            out.push_back(v);
        }
    };
    auto destOf = [this](int mixerId, int destRow) -> const kv::MixerDestination* {
        if (!Mixer || !Mixer->SelectDevice(mixerId))
            return nullptr;
        const int j = MixerMap[destRow][0];
        const auto& dests = Mixer->Destinations();
        return (j >= 0 && j < int(dests.size())) ? &dests[j] : nullptr;
    };

    const QStringList arpl = UnpackList(ini.ReadString(section, QStringLiteral("arpl"), QString()));
    if (arpl.size() == 4) {
        std::vector<int> v;
        convert(arpl, v);
        if (d_->handConfigError)
            return false;
        const kv::MixerDestination* d = destOf(MixerMap.PlayMixerId(), mrPlayDest);
        if (!d || !volumeFits(*d, v[1], v[0]) || !volumeFits(*d, v[2], v[3])) {
            d_->handConfigError = true;
            return false;
        }
        MixerMap[mrPlayMixerVolume][Slot] = v[0];
        MixerMap[mrPlayMixerConn][Slot] = v[1];
        MixerMap[mrPlayWaveConn][Slot] = v[2];
        MixerMap[mrPlayWaveVolume][Slot] = v[3];
    }
    bool complete = false;
    const QStringList arrec = UnpackList(ini.ReadString(section, QStringLiteral("arrec"), QString()));
    if (arrec.size() == 7) {
        std::vector<int> v;
        convert(arrec, v);
        if (d_->handConfigError)
            return false;
        const kv::MixerDestination* d = destOf(MixerMap.RecMixerId(), mrRecDest);
        if (!d || !volumeFits(*d, v[0], v[1]) || !pairFits(*d, v[0], v[2]) ||
            !volumeFits(*d, v[3], v[4]) || !volumeFits(*d, v[5], v[6])) {
            d_->handConfigError = true;
            return false;
        }
        for (int i = 0; i < 7; ++i)
            MixerMap[mrRecMicConn + i][Slot] = v[i];
        complete = true;
    }
    OffList[Slot] = ini.ReadString(section, QStringLiteral("off"), QString());
    StateList[Slot] = ini.ReadString(section, QStringLiteral("state"), QString());
    InvertMic20dB[Slot] = ini.ReadInteger(section, QStringLiteral("invert"), 0) != 0 ? 1 : 0;
    return complete;
}
