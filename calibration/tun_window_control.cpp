// The control tab: the editor of the manual control assignment and the page changes of PCtun.
// Main thread only.
#include "calibration/tun_window.h"

#include "app/conversions.h"
#include "app/font_size.h"
#include "app/forms.h"
#include "app/mixer_label.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidgetItem>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace kv::mixer;

namespace {

// Texts longer than this, counted with the one-letter marker at the end, have no say in the dot
// column of BuildControlLists, so one very long name can't push the suffixes of the short ones far
// to the right.
constexpr int ColumnLimit = 25;
constexpr int CheckedRole = Qt::UserRole + 1; // the check state the editor last knew

// The position in these arrays is the role number that CByes returns and that RowsOf and the
// handlers compare with, so a new or moved entry must be followed there. Role 0 is the mixer and
// role 1 is wave.
const QString PlayRoles[] = {QStringLiteral("mixer (общ. громк.)"), QStringLiteral("wave")};
// Roles 0 to 2 pick a volume control and role 3 a switch; the tests for "role == 3", "role >= 3"
// and "role < 3" further down rest on this order.
const QString RecRoles[] = {QStringLiteral("линейный вход"), QStringLiteral("wave вход"),
                            QStringLiteral("микрофон"), QStringLiteral("микрофон +20dB")};

// Rows of MixerMap in the order of the stored keys "arpl" and "arrec".
constexpr int PlayRows[4] = {mrPlayMixerVolume, mrPlayMixerConn, mrPlayWaveConn, mrPlayWaveVolume};
// LoadHandConfig checks the stored numbers by their position in this order: 0 to 2 are the
// microphone's line, volume and +20 dB switch, 3 and 4 the line input, 5 and 6 wave. A changed
// order would make assignments already stored be read into the wrong roles.
constexpr int RecRows[7] = {mrRecMicConn,    mrRecMicVolume,    mrRecMic20dB, mrRecLineInConn,
                            mrRecLineInVolume, mrRecWaveConn, mrRecWaveVolume};

// Holds row numbers of MixerMap, not the connection and control themselves: callers still pass
// both through MixerMap.At to read or assign a role.
struct RoleRows {
    int conn, ctl;
};

// Maps a role to its two MixerMap rows. Recording roles 2 and 3 share the microphone's connection
// row, so moving one of them to another line moves the other too (see KeepMicLineControls). An
// empty role box gives -1, which ends up with the mixer or the line input.
RoleRows RowsOf(bool rec, int role)
{
    if (!rec)
        return role == 1 ? RoleRows{mrPlayWaveConn, mrPlayWaveVolume} : RoleRows{mrPlayMixerConn, mrPlayMixerVolume};
    switch (role) {
    case 1: return {mrRecWaveConn, mrRecWaveVolume};
    case 2: return {mrRecMicConn, mrRecMicVolume};
    case 3: return {mrRecMicConn, mrRecMic20dB};
    default: return {mrRecLineInConn, mrRecLineInVolume};
    }
}

// The section depends on the card's name, so each name has its own stored assignment. Loading,
// saving and erasing all build it here and so meet in the same section.
QString SectionOf(const QString& cardName)
{
    return QStringLiteral("Ftunhand") + CardKeyFromName(cardName);
}

// Returns null for a pair that names nothing on the destination. Otherwise the pointer leads into
// the destination's own vectors and holds no longer than they do. Connection -1 means a control of
// the destination itself, 0 and up one of its lines.
const kv::MixerControl* ControlAt(const kv::MixerDestination& d, int conn, int ctl)
{
    if (conn == -1)
        return ctl >= 0 && ctl < int(d.controls.size()) ? &d.controls[size_t(ctl)] : nullptr;
    if (conn < 0 || conn >= int(d.connections.size()))
        return nullptr;
    const auto& line = d.connections[size_t(conn)];
    return ctl >= 0 && ctl < int(line.controls.size()) ? &line.controls[size_t(ctl)] : nullptr;
}

// A stored (connection, control) pair on a destination: -2 entries (absent) fit; a volume role
// never names a selection control (the working state writes full scale to it).
bool PairFits(const kv::MixerDestination* d, int conn, int ctl, bool volume, bool destForm)
{
    // An absent control is accepted before the destination is looked at, so a role without a
    // control passes even when no destination was found.
    if (ctl == -2)
        return conn >= -2;
    if (!d)
        return false;
    // Only the recording wave role is stored this way: the pair (-2, 3) stands for control 3 of
    // the destination itself and is looked up as (-1, 3). For the other roles connection -2 with a
    // real control fails in ControlAt.
    if (conn == -2 && destForm)
        conn = -1;
    const kv::MixerControl* c = ControlAt(*d, conn, ctl);
    return c && !(volume && IsSelection(c->type));
}

// Keeps the first of equal entries and the order of the rest, so a list that holds no duplicates
// comes back unchanged.
QStringList Deduplicated(const QStringList& items)
{
    QStringList out;
    for (const QString& s : items)
        if (!out.contains(s))
            out.append(s);
    return out;
}

} // namespace

// --- the tab's controls ------------------------------------------------------------------

void TFtun::CreateControlTab()
{
    // Builds the widgets first and connects their handlers last, so the initial check, range and
    // enabled states set on the way don't run handlers that need the other widgets. The lists stay
    // empty until BuildControlLists fills them.
    auto* l = new QVBoxLayout(TSset);
    auto* top = new QHBoxLayout;
    CBnamewav = new QComboBox(TSset);
    CBnamewav->setMinimumWidth(220);
    RBplay = new QRadioButton(QStringLiteral("play"), TSset);
    RBrec = new QRadioButton(QStringLiteral("record"), TSset);
    RBplay->setChecked(true);
    top->addWidget(CBnamewav, 1);
    top->addWidget(RBplay);
    top->addWidget(RBrec);
    l->addLayout(top);

    // Both lists need a fixed-pitch font: BuildControlLists lines up the suffixes by counting
    // characters and filling with dots.
    auto checkList = [this](QWidget* parent) {
        auto* list = new kv::ListBox(parent);
        QFont f(QStringLiteral("Courier"));
        f.setStyleHint(QFont::TypeWriter);
        f.setPointSize(ProgramFontSize + 2);
        list->setFont(f);
        setFontKind(list, FontKind::CheckList);
        list->setMinimumHeight(260);
        return list;
    };

    auto* lists = new QHBoxLayout;
    GByes = new QGroupBox(QStringLiteral("активные элементы управления   <PLAY>"), TSset);
    {
        auto* g = new QGridLayout(GByes);
        CLByes = checkList(GByes);
        CByes = new QComboBox(GByes);
        TByes = new QSlider(GByes);
        kv::setupTrackBar(TByes, Qt::Vertical);
        TByes->setRange(-65535, 0);
        TByes->setPageStep(4096);
        ChByes = new QCheckBox(QStringLiteral("off"), GByes);
        ChBinv = new QCheckBox(QStringLiteral("инверсия работы перекл. микр. +20dB"), GByes);
        // Stays off until CLByesClick finds a selectable switch under the +20 dB role; inversion
        // has no effect on the other roles.
        ChBinv->setEnabled(false);
        ChBtun = new QCheckBox(QStringLiteral("регул. по настройке"), GByes);
        g->addWidget(CByes, 0, 0);
        g->addWidget(CLByes, 1, 0);
        g->addWidget(TByes, 1, 1);
        g->addWidget(ChByes, 2, 1);
        g->addWidget(ChBinv, 2, 0);
        g->addWidget(ChBtun, 3, 0);
        g->setColumnStretch(0, 1);
    }
    GBno = new QGroupBox(QStringLiteral("отключаемые элементы управления   <PLAY>"), TSset);
    {
        auto* g = new QVBoxLayout(GBno);
        CLBno = checkList(GBno);
        // Meant for a switch that is checked in CLBno: CLBnoClick enables the box for such a row
        // and disables it for the rest.
        ChBno = new QCheckBox(QStringLiteral("состояние выбранного переключателя"), GBno);
        ChBno->setEnabled(false);
        g->addWidget(CLBno, 1);
        g->addWidget(ChBno);
    }
    lists->addWidget(GByes, 1);
    lists->addWidget(GBno, 1);
    l->addLayout(lists, 1);

    auto* buttons = new QHBoxLayout;
    Bsavtun = new QPushButton(QStringLiteral("сохранить изменения"), TSset);
    Bauto = new QPushButton(QStringLiteral("автоматическая установка"), TSset);
    buttons->addWidget(Bsavtun);
    buttons->addStretch();
    buttons->addWidget(Bauto);
    l->addLayout(buttons);

    kv::onChange(CBnamewav, [this] { CBnamewavChange(); });
    kv::onClick(RBplay, [this] { RBplayClick(); });
    kv::onClick(RBrec, [this] { RBrecClick(); });
    kv::onChange(CByes, [this] { CByesChange(); });
    CLByes->OnClick = [this] { CLByesClick(); };
    CLBno->OnClick = [this] { CLBnoClick(); };
    // A check box of a list item: only a change of its check state is a click on it.
    auto onCheck = [this](kv::ListBox* list, std::function<void()> h) {
        // Qt sends itemChanged for flags, colours and data as well as for check marks. Comparing
        // with the state kept under CheckedRole leaves just the real toggles, and changes made
        // through SetItemChecked update that state themselves.
        QObject::connect(list, &QListWidget::itemChanged, this, [list, h](QListWidgetItem* it) {
            const int known = it->data(CheckedRole).toInt();
            if (int(it->checkState()) == known)
                return;
            if (!(it->flags() & Qt::ItemIsUserCheckable)) {
                const QSignalBlocker b(list); // a locked check box keeps its state
                it->setCheckState(Qt::CheckState(known));
                return;
            }
            {
                const QSignalBlocker b(list);
                it->setData(CheckedRole, int(it->checkState()));
            }
            // A press on the box does not move the selection in Qt (the click handler that ran
            // on the press saw the previous item); the item becomes the current one here, and
            // its selection handler reads it back as for a click on its text.
            const bool moved = list->ItemIndex() != list->row(it);
            // Must come before the handler: CLByesClickCheck takes the clicked row from ItemIndex
            // and would otherwise assign the item that was selected before.
            list->setItemIndex(list->row(it));
            kv::guarded(h);
            if (moved && list->OnClick)
                kv::guarded(list->OnClick);
        });
    };
    onCheck(CLByes, [this] { CLByesClickCheck(); });
    // The argument tells a click in this list from the call CLByesClickCheck makes with CLByes;
    // the latter may also carry the derived off list into the snapshot.
    onCheck(CLBno, [this] { CLBnoClickCheck(CLBno); });
    // With "ChBtun" checked the slider drives the control assigned to the role, otherwise the item
    // selected in the list.
    kv::onChange(TByes, [this] {
        if (ChBtun->isChecked())
            TByesChange2(TByes);
        else
            TByesChange(TByes);
    });
    kv::onClick(ChByes, [this] { ChByesClick(); });
    kv::onClick(ChBinv, [this] { ChBinvClick(); });
    kv::onClick(ChBtun, [this] { ChBtunClick(); });
    kv::onClick(ChBno, [this] { ChBnoClick(ChBno); });
    kv::onClick(Bsavtun, [this] { BsavtunClick(); });
    kv::onClick(Bauto, [this] { BautoClick(); });

    // Changes of the card made elsewhere show in the slider and the box.
    QPointer<TFtun> self(this);
    // The hook can be called after the window is gone, hence the guarded pointer. The page index
    // says that the tab is in front, the tag that its lists were built on entry; both must hold.
    // F1 as the sender is neither the slider nor the box, so the handlers read the card and write
    // nothing to it.
    Hooks().TunMixerControlChange = [self] {
        if (!self || self->PCtun->currentIndex() != int(TunPage::Controls) ||
            self->PCtunTag != TunSpecialPage::Controls)
            return;
        if (self->ChBtun->isChecked())
            self->TByesChange2(F1);
        else
            self->TByesChange(F1);
    };
}

// --- list items ---------------------------------------------------------------------------

void TFtun::FillCheckList(kv::ListBox* list, const std::vector<ControlItem>& items)
{
    // Without the blocker, filling the list would reach the check and selection handlers with rows
    // that are only half built.
    const QSignalBlocker b(list);
    list->clear();
    for (const ControlItem& c : items) {
        auto* it = new QListWidgetItem(c.text);
        it->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        it->setCheckState(Qt::Unchecked);
        it->setData(CheckedRole, int(Qt::Unchecked));
        list->addItem(it);
    }
    // Keeps the address of the vector, not a copy, so callers may pass only members of the window.
    // CLBno is filled either with the same vector or with nothing, which is why one row number
    // means the same control in both lists.
    if (list == CLByes)
        yesItems_ = &items;
}

// Between a rebuild of the vectors and the next FillCheckList the rows and these items can differ
// in number, so callers compare a row with size() before using it.
const std::vector<TFtun::ControlItem>& TFtun::ShownItems() const
{
    return *yesItems_;
}

// A disabled item can still be selected, as in a check-list box; only its check box is locked.
bool TFtun::ItemEnabled(kv::ListBox* list, int row) const
{
    // The check-box flag is the whole record of "enabled" here. A row outside the list gives no
    // item and counts as disabled.
    const QListWidgetItem* it = list->item(row);
    return it && (it->flags() & Qt::ItemIsUserCheckable);
}

// Row -1 does nothing, which callers rely on: EnableOffItems passes on the result of
// OffItemPosition without testing it.
void TFtun::SetItemEnabled(kv::ListBox* list, int row, bool on)
{
    QListWidgetItem* it = list->item(row);
    if (!it)
        return;
    const QSignalBlocker b(list);
    Qt::ItemFlags f = it->flags();
    // Touches one flag and keeps the others, so the item can still be selected; the colour is the
    // visible sign of the lock.
    it->setFlags(on ? f | Qt::ItemIsUserCheckable : f & ~Qt::ItemIsUserCheckable);
    it->setForeground(on ? palette().color(QPalette::Text) : palette().color(QPalette::Disabled, QPalette::Text));
}

bool TFtun::ItemChecked(kv::ListBox* list, int row) const
{
    const QListWidgetItem* it = list->item(row);
    return it && it->checkState() == Qt::Checked;
}

void TFtun::SetItemChecked(kv::ListBox* list, int row, bool on)
{
    QListWidgetItem* it = list->item(row);
    if (!it)
        return;
    // The check mark and the state kept under CheckedRole change together. If just the mark
    // changed, the next itemChanged of this item would be taken for a click by the user.
    const QSignalBlocker b(list);
    it->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    it->setData(CheckedRole, int(it->checkState()));
}

int TFtun::ItemPosition(const std::vector<ControlItem>& items, int conn, int ctl) const
{
    // Absent entries of MixerMap are -2 and end here with -1, so callers can pass a row's values
    // unchecked. Connection -1 is valid and finds a control of the destination itself.
    if (ctl < 0 || conn < -1)
        return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].conn == conn && items[i].ctl == ctl)
            return int(i);
    return -1;
}

// Looks the role's control up in the list now shown, so that list must already belong to the role:
// the +20 dB switch is found in the switch list, the volumes in the main one.
int TFtun::RoleItemPosition(int role) const
{
    const bool rec = RBrec->isChecked();
    const RoleRows r = RowsOf(rec, role);
    int conn = MixerMap.At(r.conn);
    if (conn == -2 && rec && role == 1)
        conn = -1; // a recording wave control of the destination itself
    return ItemPosition(ShownItems(), conn, MixerMap.At(r.ctl));
}

// With role 0 chosen it finds the wave control, with role 1 the mixer control. Both carry the
// playback, so the one not being edited must not be put on the off list either.
int TFtun::OffItemPosition(int role) const
{
    const RoleRows r = RowsOf(false, role == 0 ? 1 : 0);
    return ItemPosition(ShownItems(), MixerMap.At(r.conn), MixerMap.At(r.ctl));
}

// The letter appended to an item's text tells which side an off entry belongs to. Of the recording
// roles only the +20 dB one fills CLBno, so 'R' is needed for that one alone.
QChar TFtun::OffLetter() const
{
    return RBrec->isChecked() && CByes->currentIndex() == 3 ? u'R' : u'P';
}

void TFtun::AttachMixerNotification(bool attach)
{
    // Detaching goes through at any time, but attaching needs the tag to be Controls. PCtunChange
    // therefore sets the tag before it attaches, and a late call after the page was left can't
    // attach again.
    if (F1)
        F1->AttachMixerControlChange(attach && PCtunTag == TunSpecialPage::Controls);
}

// --- building the lists --------------------------------------------------------------------

void TFtun::BuildControlLists()
{
    for (int i = 0; i < 2; ++i) {
        PlayItems[i].clear();
        RecItems[i].clear();
        PlaySwitchItems[i].clear();
        RecSwitchItems[i].clear();
        PlayMasterCount[i] = RecMasterCount[i] = 0;
    }
    PlayList.clear();
    RecList.clear();
    PlaySwitchList.clear();
    RecSwitchList.clear();
    {
        const QSignalBlocker b(CBnamewav);
        // An empty name box is the sign that there is no card to edit: loading, saving, confirming
        // and the automatic setting return at once when they find it so. It is filled again only
        // when both directions are found.
        CBnamewav->clear();
    }
    if (!F1 || !F1->Mixer || MixerError)
        return;
    // The item arrays have two slots, so further devices are not looked at.
    const int n = std::min(F1->Mixer->DeviceCount(), 2);
    if (n <= 0)
        return;

    // Raw items: the name and the marker "F" or "S".
    auto fill = [](const kv::MixerDestination& d, bool playback, std::vector<ControlItem>& main,
                   std::vector<ControlItem>& switches, int& count) {
        // A later destination of the same type replaces the earlier one, as in the binding.
        main.clear();
        // Clears what an earlier destination of this type left, together with the count, so the
        // indices in the items refer to one destination.
        switches.clear();
        count = 0;
        // Controls of the destination itself carry connection -1. Faders and switches go into the
        // same list here, but mutes and all other types are left out.
        for (int i = 0; i < int(d.controls.size()); ++i) {
            const kv::MixerControl& c = d.controls[size_t(i)];
            if (IsFader(c.type))
                main.push_back({c.name.left(MaxLineName) + u'F', -1, i, true});
            else if (IsSwitch(c.type) && c.type != CtlMute)
                main.push_back({c.name.left(MaxLineName) + u'S', -1, i, false});
            else
                continue;
            ++count;
        }
        for (int k = 0; k < int(d.connections.size()); ++k) {
            const kv::MixerLine& line = d.connections[size_t(k)];
            // Set once the line has an entry in the main list. A line with one fader and two
            // ordinary switches gives one main item and two switch items; a line with the switches
            // alone puts the first into the main list and the second among the switches.
            bool listed = false;
            for (int i = 0; i < int(line.controls.size()); ++i)
                if (IsFader(line.controls[size_t(i)].type)) {
                    // Takes the line's name, whereas a switch below takes its control's name. Two
                    // faders of one line thus have equal texts and are told apart by their control
                    // index.
                    main.push_back({line.name.left(MaxLineName) + u'F', k, i, true});
                    listed = true;
                }
            for (int i = 0; i < int(line.controls.size()); ++i) {
                const kv::MixerControl& c = line.controls[size_t(i)];
                if (!IsSwitch(c.type))
                    continue;
                // A mute becomes an item only on a playback line that has nothing else to show
                // yet; on the recording side it is left out.
                if (c.type == CtlMute && (!playback || listed))
                    continue;
                ControlItem item{c.name.left(MaxLineName) + u'S', k, i, false};
                if (listed)
                    switches.push_back(item);
                else
                    main.push_back(item);
                listed = true;
            }
        }
    };
    for (int m = 0; m < n; ++m) {
        // Destinations() speaks for the selected device, so the selection comes first. The items
        // keep names and indices, not references into the result, and outlive the next selection.
        F1->Mixer->SelectDevice(m);
        const auto& dests = F1->Mixer->Destinations();
        for (const kv::MixerDestination& d : dests) {
            if (d.componentType == DstSpeakers)
                fill(d, true, PlayItems[m], PlaySwitchItems[m], PlayMasterCount[m]);
            else if (d.componentType == DstWaveIn)
                fill(d, false, RecItems[m], RecSwitchItems[m], RecMasterCount[m]);
        }
    }

    // The devices, as the binding chooses them.
    bool chosen = true;
    // Tries one device for both directions first, then playback on 0 with recording on 1, then the
    // reverse. Any other combination leaves the name box empty.
    if (!PlayItems[0].empty() && !RecItems[0].empty()) {
        MixerMap.PlayMixerId() = 0;
        MixerMap.RecMixerId() = 0;
        F1->Mixer->SelectDevice(0);
    } else if (!PlayItems[0].empty() && !RecItems[1].empty()) {
        MixerMap.PlayMixerId() = 0;
        MixerMap.RecMixerId() = 1;
        // The rest of the editor reads slot 0 alone, so the lists of the chosen device are copied
        // there; the device numbers in MixerMap still tell which mixer the indices belong to.
        RecItems[0] = RecItems[1];
        RecSwitchItems[0] = RecSwitchItems[1];
        RecMasterCount[0] = RecMasterCount[1];
    } else if (!PlayItems[1].empty() && !RecItems[0].empty()) {
        MixerMap.PlayMixerId() = 1;
        MixerMap.RecMixerId() = 0;
        PlayItems[0] = PlayItems[1];
        PlaySwitchItems[0] = PlaySwitchItems[1];
        PlayMasterCount[0] = PlayMasterCount[1];
    } else {
        chosen = false;
    }
    if (chosen) {
        // The entry is added without running CBnamewavChange, which would ask about changes and
        // load an assignment before the lists are ready.
        const QSignalBlocker b(CBnamewav);
        CBnamewav->addItem(F1->CardName);
        CBnamewav->setCurrentIndex(0);
        PlayItems[1].clear();
        RecItems[1].clear();
        PlaySwitchItems[1].clear();
        RecSwitchItems[1].clear();
        PlayMasterCount[1] = RecMasterCount[1] = 0;
    }

    // One column for the suffixes of every item up to 25 characters (fixed-pitch font).
    std::vector<ControlItem>* four[] = {&PlayItems[0], &RecItems[0], &PlaySwitchItems[0], &RecSwitchItems[0]};
    int maxLen = 0;
    for (auto* list : four)
        for (ControlItem& c : *list) {
            // Takes off leading blanks; blanks at the end of a name stay, because the marker
            // letter follows them.
            c.text = c.text.trimmed();
            if (c.text.size() <= ColumnLimit)
                maxLen = std::max(maxLen, int(c.text.size()));
        }
    for (auto* list : four)
        for (ControlItem& c : *list) {
            const int len = int(c.text.size());
            const bool fader = c.text.endsWith(u'F');
            QString name = c.text.left(len - 1);
            // Example with "WaveF" and "MicrophoneS": maxLen is 11, so "Wave" gets 11 - 5 + 2 = 8
            // dots and "Microphone" 2, and both suffixes begin after 12 characters. A text more
            // than one character over maxLen gets no filling dots.
            if (len <= maxLen + 1)
                name += QString(maxLen - len + 2, u'.');
            c.text = name + (fader ? QStringLiteral("..tuning") : QStringLiteral("..on/off"));
        }
    auto packed = [](const std::vector<ControlItem>& items) {
        QStringList l;
        for (const ControlItem& c : items)
            l.append(c.text);
        return PackList(l);
    };
    PlayList = packed(PlayItems[0]);
    RecList = packed(RecItems[0]);
    PlaySwitchList = packed(PlaySwitchItems[0]);
    RecSwitchList = packed(RecSwitchItems[0]);

    // Both lists get the same items in the same order, so a row of one can be used directly in the
    // other.
    FillCheckList(CLByes, PlayItems[0]);
    FillCheckList(CLBno, PlayItems[0]);
    {
        const QSignalBlocker b(RBplay);
        RBplay->setChecked(true);
    }
    FillRoleBox(false);
    ShowDirectionTitles(false);
    CLByesClick();
    CLBnoClick();
}

// Dest is set in any case, Conn and Ctl only when Kind comes back as "f" or "s"; with "no" they
// keep what the caller put in.
void TFtun::ResolveControlItem(const QString& Entry, int& Dest, int& Conn, int& Ctl, QString& Kind)
{
    const bool play = RBplay->isChecked();
    // The entry must carry the letter of the shown side: "..tuningP" is a playback fader, and the
    // same text with 'R' gives "no" while playback is shown.
    const QChar letter = play ? u'P' : u'R';
    Dest = MixerMap.At(play ? mrPlayDest : mrRecDest);
    Kind = QStringLiteral("no");
    if (!F1 || !F1->Mixer || MixerError)
        return;
    F1->SelectMixer(play ? MixerMap.PlayMixerId() : MixerMap.RecMixerId());
    uint32_t cls = 0;
    if (Entry.contains(QStringLiteral("..on/off") + letter))
        cls = ClassSwitch;
    if (Entry.contains(QStringLiteral("..tuning") + letter))
        cls = ClassFader;
    const auto& dests = F1->Mixer->Destinations();
    if (!cls || Dest < 0 || Dest >= int(dests.size()))
        return;
    const LabelledControl found = FindControlByLabel(dests[size_t(Dest)], Entry, cls);
    if (!found.found)
        return;
    Conn = found.conn;
    Ctl = found.ctl;
    Kind = cls == ClassFader ? QStringLiteral("f") : QStringLiteral("s");
}

// --- the stored assignment ------------------------------------------------------------------

TFtun::HandConfigState TFtun::CurrentHandConfig() const
{
    // The role entries come straight from MixerMap, since a click on a role changes that shared
    // table at once; the rest comes from the editor's own copies.
    HandConfigState s;
    for (int i = 0; i < 4; ++i)
        s.play[i] = MixerMap.At(PlayRows[i]);
    for (int i = 0; i < 7; ++i)
        s.rec[i] = MixerMap.At(RecRows[i]);
    s.off = HandOffList;
    s.state = HandStateList;
    s.invert = HandInvertMic20dB;
    return s;
}

// The counterpart of CurrentHandConfig, used to take back refused changes. It writes the table and
// the copies but neither redraws the lists nor sets the card, which is left to the caller.
void TFtun::SetHandConfig(const HandConfigState& s)
{
    for (int i = 0; i < 4; ++i)
        MixerMap.At(PlayRows[i]) = s.play[i];
    for (int i = 0; i < 7; ++i)
        MixerMap.At(RecRows[i]) = s.rec[i];
    HandOffList = s.off;
    HandStateList = s.state;
    HandInvertMic20dB = s.invert;
}

void TFtun::LoadHandConfig()
{
    if (CBnamewav->count() == 0)
        return;
    kv::IniFile ini;
    const QString section = SectionOf(CBnamewav->itemText(std::max(CBnamewav->currentIndex(), 0)));
    // Without a stored section the roles stay as the binding left them in MixerMap; just the off
    // list, the states and the inversion are emptied.
    if (!ini.SectionExists(section)) {
        HandOffList.clear();
        HandStateList.clear();
        HandInvertMic20dB = 0;
        return;
    }
    // Every item is converted before any is stored; one that is no integer, or that names no
    // control of the card, leaves the key's role entries as they are, as a wrong count does.
    auto values = [&](const QString& key, int count, std::vector<int>& out) {
        out.clear();
        const QStringList items = UnpackList(ini.ReadString(section, key, QString()));
        if (items.size() != count)
            return false;
        for (const QString& it : items) {
            bool ok = false;
            const int v = kv::strToInt(it.trimmed(), &ok);
            if (!ok)
                return false;
            out.push_back(v);
        }
        return true;
    };
    // Selects the device before taking its destination, so each pointer is used up before the
    // other direction is looked at. An unknown device or a destination index out of range gives
    // null, and PairFits then accepts absent controls only.
    auto destOf = [](int mixerId, int destRow) -> const kv::MixerDestination* {
        if (!F1 || !F1->Mixer || !F1->Mixer->SelectDevice(mixerId))
            return nullptr;
        const int j = MixerMap.At(destRow);
        const auto& dests = F1->Mixer->Destinations();
        return j >= 0 && j < int(dests.size()) ? &dests[size_t(j)] : nullptr;
    };
    std::vector<int> v;
    if (values(QStringLiteral("arpl"), 4, v)) {
        const kv::MixerDestination* d = destOf(MixerMap.PlayMixerId(), mrPlayDest);
        if (PairFits(d, v[1], v[0], true, false) && PairFits(d, v[2], v[3], true, false))
            for (int i = 0; i < 4; ++i)
                MixerMap.At(PlayRows[i]) = v[size_t(i)];
    }
    // The microphone's line v[0] is checked twice, against its volume and its switch. The switch
    // is no volume role and so may be a selection control; the wave pair may use the -2 form.
    if (values(QStringLiteral("arrec"), 7, v)) {
        const kv::MixerDestination* d = destOf(MixerMap.RecMixerId(), mrRecDest);
        if (PairFits(d, v[0], v[1], true, false) && PairFits(d, v[0], v[2], false, false) &&
            PairFits(d, v[3], v[4], true, false) && PairFits(d, v[5], v[6], true, true))
            for (int i = 0; i < 7; ++i)
                MixerMap.At(RecRows[i]) = v[size_t(i)];
    }
    // The entries are not checked against the card here. ShowAssignedControls passes over one that
    // matches no item, and the text stays in the list until the checks are next gathered.
    HandOffList = ini.ReadString(section, QStringLiteral("off"), QString());
    HandStateList = ini.ReadString(section, QStringLiteral("state"), QString());
    // Any nonzero number becomes 1, because the value is combined bit by bit with a switch state
    // of 0 or 1.
    HandInvertMic20dB = ini.ReadInteger(section, QStringLiteral("invert"), 0) != 0 ? 1 : 0;
}

void TFtun::BsavtunClick()
{
    if (CBnamewav->count() == 0)
        return;
    const HandConfigState cur = CurrentHandConfig();
    // Compares the live values with those at the last load or save; the role numbers are covered
    // by the two arrays, as the off list alone would miss a changed role.
    const HandConfigState& snap = HandConfigSnapshot;
    const bool differs = !std::equal(cur.play, cur.play + 4, snap.play) ||
                         !std::equal(cur.rec, cur.rec + 7, snap.rec) || cur.off != snap.off ||
                         cur.state != snap.state || cur.invert != snap.invert;
    // Changed role entries are an assignment too, also with an empty off list.
    if (HandOffList.isEmpty() && HandStateList.isEmpty() && HandInvertMic20dB == 0 && !differs)
        return;
    // Puts the separator after every number, the last one included: 0, 2, 3, 1 becomes
    // "0%&2%&3%&1%&".
    auto packed = [](const int* v, int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += QString::number(v[i]) + QStringLiteral("%&");
        return s;
    };
    // Saves under the entry whose assignment was loaded, not the one now shown: CBnamewavChange
    // asks about unsaved changes when the box has already moved on.
    const int tag = std::clamp(CBnamewavTag, 0, CBnamewav->count() - 1);
    const QString section = SectionOf(CBnamewav->itemText(tag));
    // The keys are written in one transaction because they belong together: the role numbers, off
    // list and states describe one assignment.
    kv::IniTransaction t;
    t.WriteString(section, QStringLiteral("arpl"), packed(cur.play, 4));
    t.WriteString(section, QStringLiteral("arrec"), packed(cur.rec, 7));
    t.WriteString(section, QStringLiteral("off"), cur.off);
    t.WriteString(section, QStringLiteral("state"), cur.state);
    t.WriteInteger(section, QStringLiteral("invert"), cur.invert);
    t.Commit(); // a failed write keeps the old snapshot: the changes still count as unsaved
    HandConfigSnapshot = cur;
}

void TFtun::BautoClick()
{
    if (CBnamewav->count() == 0 || !F1)
        return;
    // The stash would otherwise bring the old playback entries back into the off list at the next
    // change of a recording role.
    PlayOffStash.clear();
    kv::IniFile().EraseSection(SectionOf(CBnamewav->itemText(std::clamp(CBnamewavTag, 0, CBnamewav->count() - 1))));
    HandOffList.clear();
    HandStateList.clear();
    HandInvertMic20dB = 0;
    // Keeps the snapshot level with the emptied values. If the mixer fails below and the method
    // returns early, these three don't show up later as unsaved changes.
    HandConfigSnapshot.off.clear();
    HandConfigSnapshot.state.clear();
    HandConfigSnapshot.invert = 0;
    // The card's state is restored, the controls are bound anew and the working state is applied,
    // in the same order as when PCtunChange leaves the page.
    F1->RestoreMixerState();
    F1->BindMixer();
    F1->ApplyWorkingMixerState();
    if (MixerError)
        return;
    BuildControlLists();
    // The section has just been erased, so this keeps the roles found by the binding.
    LoadHandConfig();
    EnableActiveItems();
    ShowAssignedControls();
    // Any sender but TByes and ChByes makes the method read the card into the slider and the box
    // instead of writing.
    TByesChange(PCtun);
    ConfirmHandConfigChanges(0);
}

void TFtun::ConfirmHandConfigChanges(int Mode)
{
    if (CBnamewav->count() == 0)
        return;
    if (Mode == 0) {
        // Taken after loading and drawing, so whatever these steps set counts as the starting
        // point and not as an edit.
        HandConfigSnapshot = CurrentHandConfig();
        return;
    }
    if (Mode != 1)
        return;
    const HandConfigState cur = CurrentHandConfig();
    const HandConfigState& snap = HandConfigSnapshot;
    const QString lfcr = QStringLiteral("\n\r");
    QString list;
    if (!std::equal(cur.play, cur.play + 4, snap.play))
        list += QStringLiteral("в спике активных элементов управления play") + lfcr;
    if (!std::equal(cur.rec, cur.rec + 7, snap.rec))
        list += QStringLiteral("в спике активных элементов управления record") + lfcr;
    if (cur.off != snap.off)
        list += QStringLiteral("в спике отключённых элементов управления") + lfcr;
    if (cur.state != snap.state)
        list += QStringLiteral("в сосоянии отключенных переключателей") + lfcr;
    if (cur.invert != snap.invert)
        list += QStringLiteral("инверсия работы перекл. микр. +20dB") + lfcr;
    // No difference, no question: leaving the page or changing the entry then goes on silently.
    if (list.isEmpty())
        return;
    const int tag = std::clamp(CBnamewavTag, 0, CBnamewav->count() - 1);
    const QString text = QStringLiteral("Сохранить изменения:") + lfcr + CBnamewav->itemText(tag) + lfcr + list;
    // "Yes" goes through the save, which also renews the snapshot. "No" must write the snapshot
    // back, because role clicks have already changed MixerMap.
    if (kv::dialogs().yesNo(text))
        BsavtunClick();
    else
        SetHandConfig(snap);
}

// --- page changes -------------------------------------------------------------------------

void TFtun::PCtunChange()
{
    MarkCalibratedLoads();
    const int page = PCtun->currentIndex();
    // While a run is on, the control page is refused, and the extra page too when "SBsave" is
    // disabled. The visitor is sent to the input page before anything of the page being left or
    // entered has been touched.
    if (SBstartTag == TunRunTag::Running &&
        (page == int(TunPage::Controls) || (page == int(TunPage::Extra) && !SBsave->isEnabled()))) {
        // Without the blocker the switch back would call this handler again from inside itself.
        const QSignalBlocker b(PCtun);
        PCtun->setCurrentIndex(int(TunPage::In));
        return;
    }
    if (F1)
        F1->AttachMixerControlChange(false);
    if (PCtunTag == TunSpecialPage::Controls) {
        EnableCalibrationControls(true);
        // The tag is reset before the question and the new binding, so nothing they call can
        // attach the mixer notification again.
        PCtunTag = TunSpecialPage::None;
        // The answer settles the assignment in MixerMap and the settings before the controls are
        // bound again below.
        ConfirmHandConfigChanges(1);
        if (F1 && !MixerError) {
            F1->RestoreMixerState();
            F1->BindMixer();
            F1->ApplyWorkingMixerState();
        }
        if (!MixerError)
            RefreshInputChoice();
    }
    if (PCtunTag == TunSpecialPage::Extra) {
        ConfirmExtraSettings();
        PCtunTag = TunSpecialPage::None;
    }
    if (page == int(TunPage::Controls)) {
        PlayOffStash.clear();
        EnableCalibrationControls(false);
        // Must precede the next line, which attaches the notification only while the tag says
        // Controls.
        PCtunTag = TunSpecialPage::Controls;
        AttachMixerNotification(true);
        // The steps build on each other: the lists supply the card name for loading, loading sets
        // the roles, and the enabled rows, check marks and slider follow from these. The snapshot
        // comes after them.
        BuildControlLists();
        CBnamewavTag = 0;
        LoadHandConfig();
        EnableActiveItems();
        ShowAssignedControls();
        TByesChange(PCtun);
        ConfirmHandConfigChanges(0);
        ShowDirectionTitles(false);
    } else if (page == int(TunPage::Extra)) {
        Linfbf->setText(QStringLiteral("Настройка  -  ") +
                        (F1 && F1->CBname && F1->CBname->count() > 0 ? F1->CBname->itemText(0) : QString()));
        PCtunTag = TunSpecialPage::Extra;
        Tdb.setEnabled(false);
        SBsave->setEnabled(false);
    }
}

// The input choice after the card was bound again.
void TFtun::RefreshInputChoice()
{
    // A wave volume of -2 means the card has no such control for recording, so the choice can't
    // stay on it.
    const bool wave = MixerMap.At(mrRecWaveVolume) != -2;
    RBwave->setEnabled(wave);
    if (!wave) {
        RBwaveTag = tiLine;
        if (RBwave->isChecked()) {
            // An input the card no longer offers: the line input instead.
            const QSignalBlocker b(RBline);
            RBline->setChecked(true);
        }
    }
    ShowMic20dbFromCard();
    if (MixerError)
        return;
    // The button is already checked and sends no click, so the matching handler is called by hand
    // to apply the input to the card bound anew.
    if (RBmic->isChecked()) {
        RBwaveTag = tiMic;
        RBmicClick();
    } else if (RBwave->isChecked()) {
        RBwaveTag = tiWave;
        RBwaveClick();
    } else {
        RBwaveTag = tiLine;
        RBlineClick();
    }
}

// --- the editor's handlers -------------------------------------------------------------------

void TFtun::CBnamewavChange()
{
    // Asks while CBnamewavTag still holds the previous entry, so the question names that one and
    // the changes are saved there. The tag moves on near the end, before the new snapshot.
    if (CBnamewav->currentIndex() != CBnamewavTag)
        ConfirmHandConfigChanges(1);
    if (RBplay->isChecked()) {
        FillCheckList(CLByes, PlayItems[0]);
        FillCheckList(CLBno, PlayItems[0]);
    } else {
        RBplay->setChecked(true); // its handler loads the playback lists
    }
    LoadHandConfig();
    EnableActiveItems();
    ShowAssignedControls();
    CLByesClick();
    CLBnoClick();
    CBnamewavTag = std::max(CBnamewav->currentIndex(), 0);
    ConfirmHandConfigChanges(0);
}

// The role box with the direction's roles, the first chosen (its change handler does not run).
void TFtun::FillRoleBox(bool record)
{
    const QSignalBlocker b(CByes);
    CByes->clear();
    if (record)
        for (const QString& r : RecRoles)
            CByes->addItem(r);
    else
        for (const QString& r : PlayRoles)
            CByes->addItem(r);
    CByes->setCurrentIndex(0);
    // The main lists go with role 0, so the mark for the switch lists is taken back.
    CByesTag = 0;
}

void TFtun::ShowDirectionTitles(bool record)
{
    const QString tag = record ? QStringLiteral("   <RECORD>") : QStringLiteral("   <PLAY>");
    GByes->setTitle(QStringLiteral("активные элементы управления") + tag);
    GBno->setTitle(QStringLiteral("отключаемые элементы управления") + tag);
}

void TFtun::RBplayClick()
{
    if (F1)
        F1->SelectMixer(MixerMap.PlayMixerId());
    // With the playback side shown again, CLBno itself is the source of the playback entries, and
    // a kept copy would be out of date after the first click.
    PlayOffStash.clear();
    FillCheckList(CLByes, PlayItems[0]);
    FillCheckList(CLBno, PlayItems[0]);
    CLBnoClick();
    // Comes before the next two calls, since both read the role from the box and would otherwise
    // use the recording role left in it.
    FillRoleBox(false);
    EnableActiveItems();
    ShowAssignedControls();
    CLByesClick();
    ShowDirectionTitles(false);
}

void TFtun::RBrecClick()
{
    if (F1)
        F1->SelectMixer(MixerMap.RecMixerId());
    // Only the playback side's checks are playback entries (a click on "record" while it is
    // already shown keeps the stash).
    if (yesItems_ == &PlayItems[0]) {
        // The check marks are saved before CLBno is emptied below. They include controls that are
        // shown as off by default while HandOffList is still empty, so the marks can't be rebuilt
        // from that list alone.
        QStringList stash;
        for (int i = 0; i < CLBno->count(); ++i)
            if (ItemChecked(CLBno, i))
                stash.append(CLBno->item(i)->text() + u'P');
        PlayOffStash = PackList(Deduplicated(stash));
    }
    FillCheckList(CLByes, RecItems[0]);
    // The volume roles of the recording side have nothing to hold off. The empty list also makes
    // CLByesClickCheck skip its part for CLBno.
    FillCheckList(CLBno, noItems_);
    CLBnoClick();
    FillRoleBox(true);
    EnableActiveItems();
    ShowAssignedControls();
    CLByesClick();
    ShowDirectionTitles(true);
}

void TFtun::CByesChange()
{
    const int role = CByes->currentIndex();
    if (role >= 3) {
        // The +20 dB role is chosen among the switches, and the same rows serve as the recording
        // side's off list.
        FillCheckList(CLByes, RecSwitchItems[0]);
        FillCheckList(CLBno, RecSwitchItems[0]);
        CByesTag = 1;
        EnableActiveItems();
        ShowAssignedControls();
    } else {
        // A change between volume roles keeps the lists as they are; they are filled again only on
        // the way back from the switch lists.
        if (CByesTag == 1 && RBrec->isChecked()) {
            FillCheckList(CLBno, noItems_);
            FillCheckList(CLByes, RecItems[0]);
        }
        CByesTag = 0;
        EnableActiveItems();
        ShowAssignedControls();
    }
    CLByesClick();
    CLBnoClick();
}

void TFtun::EnableActiveItems()
{
    const bool rec = RBrec->isChecked();
    const int role = CByes->currentIndex();
    const auto& items = ShownItems();
    for (int i = 0; i < CLByes->count(); ++i) {
        const bool isSwitch = CLByes->item(i)->text().contains(QStringLiteral("on/off"));
        const bool fader = i < int(items.size()) && items[size_t(i)].fader;
        // Rows of the wrong kind stay visible but locked. A switch can thus stand in the main list
        // for a line without a fader and still not be taken as a volume.
        SetItemEnabled(CLByes, i, rec && role == 3 ? isSwitch : (!isSwitch && fader));
    }
    // Drops the selection of the previous role; ShowAssignedControls then selects the row of this
    // one, if it has any.
    if (rec)
        CLByes->setItemIndex(-1);
    // Playback too: the slider and the box come back after the +20 dB role.
    const bool drive = !(rec && role == 3);
    TByes->setEnabled(drive);
    ChByes->setEnabled(drive);
}

void TFtun::ShowAssignedControls()
{
    // The card's notifications would run the slider handlers in the middle of the redrawing; they
    // come back at the end.
    AttachMixerNotification(false);
    const bool rec = RBrec->isChecked();
    const int role = CByes->currentIndex();
    for (int i = 0; i < CLByes->count(); ++i)
        SetItemChecked(CLByes, i, false);
    const int pos = RoleItemPosition(role);
    if (pos >= 0 && pos < CLByes->count()) {
        SetItemChecked(CLByes, pos, true);
        CLByes->setItemIndex(pos);
    } else if (rec) {
        const QSignalBlocker b(ChByes);
        // A role without a control has no mute to show, so the mark of the previous role must not
        // remain.
        ChByes->setChecked(false);
    }
    // Has to run before the marks are set: the helper below passes over locked rows, which keeps
    // the controls of the playback roles off the list even when a stored entry names them.
    EnableOffItems(pos);
    if (CLBno->count() > 0) {
        for (int i = 0; i < CLBno->count(); ++i)
            SetItemChecked(CLBno, i, false);
        const auto& items = ShownItems();
        auto check = [this](int row) {
            if (row >= 0 && row < CLBno->count() && ItemEnabled(CLBno, row))
                SetItemChecked(CLBno, row, true);
        };
        if (!rec && HandOffList.isEmpty()) {
            // The controls the working state holds off without an assignment.
            check(ItemPosition(items, MixerMap.At(mrPlayBassConn), MixerMap.At(mrPlayBassCtl)));
            check(ItemPosition(items, MixerMap.At(mrPlayTrebleConn), MixerMap.At(mrPlayTrebleCtl)));
            check(ItemPosition(items, MixerMap.At(mrPlayDigitalOnlyConn), MixerMap.At(mrPlayDigitalOnlyCtl)));
            // Marks the first item of each of the two lines. An absent line has a negative
            // connection and the loop doesn't start.
            for (int connRow : {mrPlayMicConn, mrPlayLineConn}) {
                const int conn = MixerMap.At(connRow);
                for (size_t i = 0; conn >= 0 && i < items.size(); ++i)
                    if (items[i].conn == conn) {
                        check(int(i));
                        break;
                    }
            }
        } else {
            const QChar letter = rec ? u'R' : u'P';
            // Tries the exact text with its side letter first, then looks the label up on the
            // card. An entry of the other side fails both ways and leaves row at -1, which is
            // ignored.
            for (const QString& e : UnpackList(HandOffList)) {
                int row = -1;
                for (size_t i = 0; i < items.size() && row < 0; ++i)
                    if (items[i].text + letter == e)
                        row = int(i);
                if (row < 0) {
                    // The start values matter, since the call fills conn and ctl only when it
                    // finds the control.
                    int dest = -2, conn = -1, ctl = -2;
                    QString kind;
                    ResolveControlItem(e, dest, conn, ctl, kind);
                    if (kind != QLatin1String("no"))
                        row = ItemPosition(items, conn, ctl);
                }
                check(row);
            }
        }
    }
    AttachMixerNotification(true);
}

void TFtun::EnableOffItems(int Position)
{
    if (CLBno->count() == 0)
        return;
    // Unlocks everything first, as the locks of the previous role would otherwise stay on.
    for (int i = 0; i < CLBno->count(); ++i)
        SetItemEnabled(CLBno, i, true);
    if (Position >= 0) {
        SetItemChecked(CLBno, Position, false);
        SetItemEnabled(CLBno, Position, false);
    }
    // Locks the control of the other playback role as well: with the mixer role chosen, the wave
    // control can't be ticked off.
    if (RBplay->isChecked())
        SetItemEnabled(CLBno, OffItemPosition(CByes->currentIndex()), false);
    CLBno->setItemIndex(-1);
}

void TFtun::CLByesClickCheck()
{
    const int row = CLByes->ItemIndex();
    const auto& items = ShownItems();
    if (row < 0 || row >= int(items.size()))
        return;
    const bool rec = RBrec->isChecked();
    const int role = CByes->currentIndex();
    const ControlItem& it = items[size_t(row)];
    // Only an item the role can take: a fader for a volume role, a switch for the +20 dB one.
    const bool fits = ItemEnabled(CLByes, row) && (rec && role == 3 ? !it.fader : it.fader);
    if (!fits) {
        // The tick has already changed on the screen, so the marks are drawn again from MixerMap,
        // which is still unchanged here.
        ShowAssignedControls();
        return;
    }
    // From here on the role is changed in MixerMap itself. For the mixer role, the item with
    // connection 2 and control 0 puts 2 in the connection row and 0 in the volume row.
    const RoleRows r = RowsOf(rec, role);
    // The recording wave role names a control of the destination itself by connection -2.
    MixerMap.At(r.conn) = rec && role == 1 && it.conn == -1 ? -2 : it.conn;
    MixerMap.At(r.ctl) = it.ctl;
    // Runs after the two writes because it reads the microphone's new line from MixerMap.
    if (rec && (role == 2 || role == 3))
        KeepMicLineControls(role);

    if (rec && role < 3 && HandConfigSnapshot.off.isEmpty()) {
        // The playback off set as shown becomes the off list.
        QStringList merged = UnpackList(PlayOffStash);
        for (const QString& e : UnpackList(HandOffList))
            merged.append(e);
        HandOffList = PackList(Deduplicated(merged));
        // The list was only taken over from what was shown, so the snapshot gets it too; the
        // confirmation then reports the changed role and not an off list the user never touched.
        HandConfigSnapshot.off = HandOffList;
    }

    const bool offItems = CLBno->count() > 0;
    // Clears the old role's tick and, where CLBno has rows, all its locks. The clicked row is set
    // again below, so unticking the assigned item leaves it assigned and one item stays checked.
    for (int i = 0; i < CLByes->count(); ++i) {
        if (ItemChecked(CLByes, i)) {
            SetItemChecked(CLByes, i, false);
            if (offItems)
                SetItemChecked(CLBno, i, false);
        }
        if (offItems && !ItemEnabled(CLBno, i))
            SetItemEnabled(CLBno, i, true);
    }
    SetItemChecked(CLByes, row, true);
    if (!offItems)
        return;
    // The role's control is never held off.
    SetItemChecked(CLBno, row, false);
    SetItemEnabled(CLBno, row, false);
    if (!rec)
        SetItemEnabled(CLBno, OffItemPosition(role), false);
    // Gathers the off list again, now without the role's control. CLByes as sender lets an empty
    // snapshot list take it over, so that this isn't counted as an edit.
    CLBnoClickCheck(CLByes);
}

// The microphone's volume and +20 dB switch share one line: when a role moves the line, the
// other control stays only when the new line has it, else the line's own one (or none) is
// taken, so that the stored pair always names a control of that line.
void TFtun::KeepMicLineControls(int role)
{
    const int conn = MixerMap.At(mrRecMicConn);
    const int other = role == 2 ? mrRecMic20dB : mrRecMicVolume;
    const bool wantFader = role == 3;
    const std::vector<ControlItem>& lines = wantFader ? RecItems[0] : RecSwitchItems[0];
    int found = -2;
    for (const ControlItem& c : lines)
        if (c.conn == conn && c.fader == wantFader) {
            if (c.ctl == MixerMap.At(other)) {
                found = c.ctl;
                break;
            }
            if (found == -2)
                found = c.ctl;
        }
    MixerMap.At(other) = found;
}

void TFtun::CLBnoClickCheck(QObject* Sender)
{
    const QChar letter = OffLetter();
    // On the playback side the ticks now shown are the full truth. On the recording side the stash
    // is kept, and its 'P' entries pass into the new list with the other remaining ones.
    if (letter == u'P')
        PlayOffStash.clear();
    QStringList remaining;
    for (const QString& e : UnpackList(HandOffList + PlayOffStash))
        if (!e.endsWith(letter))
            remaining.append(e);
    // Each entry once: the stash and a loaded list may both hold the playback entries.
    QStringList entries;
    for (int i = 0; i < CLBno->count(); ++i)
        if (ItemChecked(CLBno, i))
            entries.append(CLBno->item(i)->text() + letter);
    HandOffList = PackList(Deduplicated(entries + remaining));
    if (Sender == CLByes && HandConfigSnapshot.off.isEmpty())
        HandConfigSnapshot.off = HandOffList;
    // Drops the states of switches that have just been unticked, since a state has a meaning for
    // held-off switches only.
    ChBnoClick(CLBno);
}

void TFtun::CLBnoClick()
{
    const QSignalBlocker b(ChBno);
    const int row = CLBno->ItemIndex();
    // The box applies to a switch that is ticked as off and not locked; for faders, unticked rows
    // and no selection it is cleared and disabled.
    if (row >= 0 && row < CLBno->count() && CLBno->item(row)->text().contains(QStringLiteral("..on/off")) &&
        ItemEnabled(CLBno, row) && ItemChecked(CLBno, row)) {
        ChBno->setEnabled(true);
        ChBno->setChecked(HandStateList.contains(CLBno->item(row)->text() + OffLetter()));
    } else {
        ChBno->setEnabled(false);
        ChBno->setChecked(false);
    }
}

void TFtun::ChBnoClick(QObject* Sender)
{
    const QChar letter = OffLetter();
    auto removeAll = [this](const QString& entry) {
        QStringList l = UnpackList(HandStateList);
        l.removeAll(entry);
        HandStateList = PackList(l);
    };
    // A click on the box changes the entry of the selected row and ends there. Any other sender
    // runs the clean-up below over all rows.
    if (Sender == ChBno) {
        const int row = CLBno->ItemIndex();
        if (row < 0 || row >= CLBno->count())
            return;
        const QString entry = CLBno->item(row)->text() + letter;
        if (ChBno->isChecked() && !HandStateList.contains(entry))
            HandStateList += entry + QStringLiteral("%&");
        else if (!ChBno->isChecked() && HandStateList.contains(entry))
            removeAll(entry);
        return;
    }
    // Removes the state entries of unticked switches in the shown list; entries of the other side
    // have another letter and are left alone.
    for (int i = 0; i < CLBno->count(); ++i) {
        const QString text = CLBno->item(i)->text();
        const QString entry = text + letter;
        if (!ItemChecked(CLBno, i) && text.contains(QStringLiteral("..on/off")) && HandStateList.contains(entry))
            removeAll(entry);
    }
}

void TFtun::CLByesClick()
{
    {
        const QSignalBlocker b(ChBinv);
        ChBinv->setEnabled(false);
        // Put back first, so that an early return or a locked row doesn't leave the box on from
        // the previous role.
        ChBinv->setChecked(false);
    }
    const int row = CLByes->ItemIndex();
    if (row < 0)
        return;
    const bool enabled = ItemEnabled(CLByes, row);
    if (enabled && CByes->currentIndex() < 3) {
        TByes->setEnabled(true);
        TByes->setVisible(true);
    } else {
        // Reached for a locked row and for the +20 dB role, neither of which has a level to set;
        // the inversion box comes on for the latter alone.
        TByes->setEnabled(false);
        TByes->setVisible(false);
        if (enabled) {
            // ChBtunClick disables the list while the role's control is driven directly, and the
            // inversion can't be changed during that time.
            ChBinv->setEnabled(CLByes->isEnabled());
            const QSignalBlocker b(ChBinv);
            ChBinv->setChecked(HandInvertMic20dB == 1);
        }
    }
    if (ChBtun->isChecked())
        TByesChange2(CLByes);
    else
        TByesChange(CLByes);
}

// Works on the item selected in the list, assigned or not, so a control can be tried before it is
// chosen. The sender decides the direction: TByes and ChByes write to the card, all others read
// it.
void TFtun::TByesChange(QObject* Sender)
{
    const int row = CLByes->ItemIndex();
    const auto& items = ShownItems();
    if (row < 0 || row >= int(items.size()) || ChBtun->isChecked() || !F1)
        return;
    const bool rec = RBrec->isChecked();
    F1->SelectMixer(rec ? MixerMap.RecMixerId() : MixerMap.PlayMixerId());
    const int dest = MixerMap.At(rec ? mrRecDest : mrPlayDest);
    const ControlItem& it = items[size_t(row)];
    const bool user = Sender == TByes || Sender == ChByes;
    // Keeps the method's own writes from coming back as a change made elsewhere; it is attached
    // again at the end.
    F1->AttachMixerControlChange(false);
    auto readMute = [&] {
        bool m = false;
        F1->GetLineMute(dest, it.conn, m);
        const QSignalBlocker b(ChByes);
        ChByes->setChecked(m);
    };
    // A fader with a disabled slider fits neither branch and is left untouched.
    if (it.fader && TByes->isEnabled()) {
        if (user) {
            // The item's own control, not the line's first fader: a line may have two.
            F1->SetMixerControlValue(dest, it.conn, it.ctl, -TByes->value());
            if (Sender == ChByes)
                F1->SetLineMute(dest, it.conn, ChByes->isChecked());
            // Reads the mute back after a slider move, and after any change on the recording side,
            // so the box shows what the card reports.
            if (Sender == TByes || rec)
                readMute();
        } else {
            const int v = F1->GetMixerControlValue(dest, it.conn, it.ctl);
            // The slider is moved for readings from 0 up; a negative result leaves it where it
            // was. A reading of 32768 puts it at -32768, with signals blocked so that it isn't
            // written back.
            if (v >= 0) {
                const QSignalBlocker b(TByes);
                TByes->setValue(-v);
            }
            readMute();
        }
    } else if (!it.fader) {
        const int invert = rec ? HandInvertMic20dB : 0;
        if (Sender == ChByes) {
            // With inversion 1 a ticked box writes 0 and a cleared one writes 1; reading below
            // applies the same operation, so the box comes back as it was set.
            F1->SetMixerControlValue(dest, it.conn, it.ctl, ((ChByes->isChecked() ? 1 : 0) ^ invert) & 1);
        } else {
            const int v = F1->GetMixerControlValue(dest, it.conn, it.ctl);
            if (v >= 0) {
                const QSignalBlocker b(ChByes);
                ChByes->setChecked(((v ^ invert) & 1) != 0);
            }
        }
    }
    AttachMixerNotification(true);
}

// Works on the control assigned to the role, whatever row is selected, and doesn't need a
// selection at all. Sender decides between writing and reading as in TByesChange.
void TFtun::TByesChange2(QObject* Sender)
{
    if (!F1)
        return;
    const bool rec = RBrec->isChecked();
    const int role = CByes->currentIndex();
    F1->SelectMixer(rec ? MixerMap.RecMixerId() : MixerMap.PlayMixerId());
    const int dest = MixerMap.At(rec ? mrRecDest : mrPlayDest);
    const RoleRows r = RowsOf(rec, role);
    int conn = MixerMap.At(r.conn);
    const int ctl = MixerMap.At(r.ctl);
    const bool user = Sender == TByes || Sender == ChByes;
    F1->AttachMixerControlChange(false);
    if (rec && role == 3) {
        if (user) {
            F1->SetMixerControlValue(dest, conn, ctl, ((ChByes->isChecked() ? 1 : 0) ^ HandInvertMic20dB) & 1);
        } else {
            const int v = F1->GetMixerControlValue(dest, conn, ctl);
            if (v >= 0) {
                const QSignalBlocker b(ChByes);
                ChByes->setChecked(((v ^ HandInvertMic20dB) & 1) != 0);
            }
        }
    } else if (!(rec && role == 1 && conn == -2 && ctl < 0)) {
        // A wave role without any control was passed over by the condition above, so -2 here means
        // that the control sits on the destination.
        if (rec && role == 1 && conn == -2)
            conn = -1; // the destination's own control
        auto readMute = [&] {
            bool m = false;
            F1->GetLineMute(dest, conn, m);
            const QSignalBlocker b(ChByes);
            ChByes->setChecked(m);
        };
        if (user) {
            // Writes level and mute together, whichever of the two was moved, unlike TByesChange,
            // which sets the mute just for a click on the box.
            F1->SetMixerControlValue(dest, conn, ctl, -TByes->value());
            F1->SetLineMute(dest, conn, ChByes->isChecked());
            if (rec)
                readMute();
        } else {
            const int v = F1->GetMixerControlValue(dest, conn, ctl);
            if (v >= 0) {
                const QSignalBlocker b(TByes);
                TByes->setValue(-v);
            }
            readMute();
        }
    }
    AttachMixerNotification(true);
}

void TFtun::ChByesClick()
{
    if (ChBtun->isChecked())
        TByesChange2(ChByes);
    else
        TByesChange(ChByes);
}

void TFtun::ChBinvClick()
{
    // Stored before the call, which then writes the unchanged box through the new inversion: a
    // ticked box that stood for 1 now sets the switch to 0.
    HandInvertMic20dB = ChBinv->isChecked() ? 1 : 0;
    ChByesClick();
}

void TFtun::ChBtunClick()
{
    // Comes first because CLByesClick reads the list's enabled state for the inversion box, then
    // refreshes the slider from the control that is now driven.
    CLByes->setEnabled(!ChBtun->isChecked());
    CLByesClick();
}
