// The control panel window: start-up, the buttons and the pop-up menu, the panel settings and
// shut-down. Main thread only.
#include "app/panel.h"
#include "app/panel_private.h"

#include "app/conversions.h"
#include "app/forms.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/ini/ini_file.h"
#include "platform/ui/dialogs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScopedValueRollback>
#include <QVBoxLayout>

TF1* F1 = nullptr;

TF1::TF1(QWidget* parent) : kv::Form(parent), d_(std::make_unique<Impl>())
{
    setObjectName(QStringLiteral("F1"));
    setWindowTitle(QStringLiteral("  Панель управления "));
    // A small tool-like window: title and system menu with its close box only.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("MS Sans Serif")));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Pcontr = new QFrame(this);
    Pcontr->setObjectName(QStringLiteral("Pcontr"));
    outer->addWidget(Pcontr);
    auto* col = new QVBoxLayout(Pcontr);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(3);

    CBname = new QComboBox(Pcontr);
    CBname->setObjectName(QStringLiteral("CBname"));
    col->addWidget(CBname);

    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    auto button = [this, row](QPushButton*& b, const char* name, const QString& caption,
                              const QString& hint, void (TF1::*handler)()) {
        b = new QPushButton(caption, Pcontr);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleDescription(hint); // the panel shows no hints
        b->setFixedWidth(44); // a compact row of five glyph-sized buttons
        connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        row->addWidget(b);
    };
    button(BBfgen, "BBfgen", QStringLiteral("Fg"), QStringLiteral("функциональный генератор"),
           &TF1::BBfgenClick);
    button(BBprgen, "BBprgen", QStringLiteral("Fpr"), QStringLiteral("программируемый генератор"),
           &TF1::BBprgenClick);
    button(BBosc, "BBosc", QStringLiteral("Osc"), QStringLiteral("осцилограф"), &TF1::BBoscClick);
    button(BBtun, "BBtun", QStringLiteral("Tun"), QStringLiteral("настройки "), &TF1::BBtunClick);
    button(BBhelp, "BBhelp", QStringLiteral("?"), QStringLiteral("помощь"), &TF1::BBhelpClick);
    // The blinking dot keeps its place while hidden, so the window does not resize each second.
    Lres = new QLabel(QStringLiteral("."), Pcontr);
    Lres->setObjectName(QStringLiteral("Lres"));
    Lres->setFixedWidth(6);
    QSizePolicy keep = Lres->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    Lres->setSizePolicy(keep);
    Lres->setVisible(false);
    row->addWidget(Lres);
    col->addLayout(row);

    Tmreset = new kv::Timer(this);
    Tmreset->setInterval(1000);
    Tmreset->setEnabled(false);
    Tmreset->OnTimer = [this] { TmresetTimer(); };
    Timcontr = new kv::Timer(this);
    Timcontr->setInterval(130);
    Timcontr->setEnabled(false);
    Timcontr->OnTimer = [this] { TimcontrTimer(); };

    // Pop-up menu. Check items are driven by their handlers (a Qt check action would toggle
    // itself before the handler runs), so each handler decides the new state itself.
    PMF1 = new QMenu(this);
    PMF1->setObjectName(QStringLiteral("PMF1"));
    auto item = [this](QAction*& a, const char* name, const QString& caption,
                       void (TF1::*handler)()) {
        a = PMF1->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, a, handler](bool checked) {
            {
                QSignalBlocker block(a);
                a->setChecked(!checked); // undo Qt's own toggle
            }
            (this->*handler)();
        });
    };
    item(Nosc, "Nosc", QStringLiteral("показывать при открытии осцилограф"), &TF1::NoscClick);
    item(NFg, "NFg", QStringLiteral("показывать при открытии функциональный генератор"), &TF1::NFgClick);
    item(NFprg, "NFprg", QStringLiteral("показывать при открытии программируемый генератор"),
         &TF1::NFprgClick);
    PMF1->addSeparator()->setObjectName(QStringLiteral("N1"));
    item(Ncomb, "Ncomb", QStringLiteral("совместный старт-стоп осцилографа и ФУНКЦ. генератора"),
         &TF1::NcombClick);
    item(Ncomb1, "Ncomb1", QStringLiteral("совместный старт-стоп осцилографа и ПРОГР. генератора"),
         &TF1::Ncomb1Click);
    PMF1->addSeparator()->setObjectName(QStringLiteral("N2"));
    item(Ncontr, "Ncontr", QStringLiteral("внешнее управление"), &TF1::NcontrClick);
    Npath = PMF1->addAction(QStringLiteral("изменить путь к файлу внешнего управления"));
    Npath->setObjectName(QStringLiteral("Npath"));
    connect(Npath, &QAction::triggered, this, [this] { NpathClick(); });
    PMF1->addSeparator()->setObjectName(QStringLiteral("N3"));
    Nsize = PMF1->addMenu(QStringLiteral("шрифт программы"));
    Nsize->setObjectName(QStringLiteral("Nsize"));
    auto* sizes = new QActionGroup(this);
    sizes->setExclusive(true);
    QAction** sizeItems[] = {&N7, &N8, &N9, &N10, &N11, &N12};
    for (int s = 7; s <= 12; ++s) {
        QAction* a = Nsize->addAction(QString::number(s));
        a->setObjectName(QStringLiteral("N%1").arg(s));
        a->setCheckable(true);
        sizes->addAction(a);
        connect(a, &QAction::triggered, this, [this, s] { NsizeClick(s); });
        *sizeItems[s - 7] = a;
    }
    N8->setChecked(true);

    RegisterForm(FormKind::F1, this);
}

TF1::~TF1()
{
    UnregisterForm(FormKind::F1, this);
}

void TF1::contextMenuEvent(QContextMenuEvent* event)
{
    if (d_->popupAttached)
        PMF1->popup(event->globalPos());
    event->accept();
}

// --- start-up -------------------------------------------------------------------------------

void TF1::FormShow()
{
    ExeName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Shown again after a hide: the settings are loaded as at start, but the card is bound
    // once only. A second binding would take the working state as the values to restore and
    // lose the user's own mixer settings.
    if (d_->startedUp) {
        if (MixerError)
            return;
        {
            const QScopedValueRollback<bool> again(d_->reshowing, true);
            LoadPanelSettings();
        }
        if (!MixerError)
            FormCreate_1(this);
        return;
    }
    d_->startedUp = true;

    [this] {
        layout()->setSizeConstraint(QLayout::SetFixedSize); // the window shrinks to Pcontr
        Mixer = kv::audio::CreateMixer();
        BindMixer();
        if (MixerError)
            return;
        ApplyWorkingMixerState();
        if (MixerError)
            return;
        AttachMixerControlChange(false); // the calibration window attaches it when it needs it
        LoadPanelSettings();
        if (MixerError)
            return;
        FormCreate_1(this);
    }();
    // A settings file that was not read (a FIFO, a device, too large) is told once, here,
    // rather than at every save the program then refuses.
    if (const QString notice = kv::takeIniNotice(); !notice.isEmpty())
        kv::dialogs().message(notice, kv::MessageKind::Warning);
}

// --- shut-down ------------------------------------------------------------------------------

void TF1::FormClose()
{
    if (d_->shutDown)
        return;
    d_->shutDown = true;
    // Nothing may tick into a window that is closing.
    Tmreset->setEnabled(false);
    Timcontr->setEnabled(false);

    if (!BBfgen->isEnabled()) { // no sound card: nothing to close, restore or save
        Mixer.reset();
        QCoreApplication::exit(0);
        return;
    }
    // Each instrument window whose open flag is set, visible or hidden; each close on its own,
    // so that a failing close handler neither skips the others nor the restore.
    struct Step {
        FormKind kind;
        const std::atomic<bool>* openFlag;
    };
    const Step steps[] = {{FormKind::Fosc, &OscOpen},
                          {FormKind::Fg, &FgOpen},
                          {FormKind::Ftun, nullptr},
                          {FormKind::Fprg, &PrgOpen}};
    for (const Step& s : steps) {
        kv::Form* f = FindForm(s.kind);
        if (!f || !(f->isVisible() || (s.openFlag && s.openFlag->load())))
            continue;
        // The window's own close would report a failing handler in a message box; the program
        // is ending, so an error here is swallowed without a word and the window goes anyway.
        bool canClose = true;
        Impl::Guarded([f, &canClose] { canClose = f->FormCloseQuery(); });
        if (!canClose)
            continue;
        Impl::Guarded([f] { f->FormClose(); });
        f->hide();
    }
    // A card that fails during the restore takes the fatal path: nothing is saved then either.
    if (!MixerError)
        Impl::Guarded([this] { RestoreMixerState(); });
    if (!MixerError)
        Impl::Guarded([this] { SavePanelSettings(); });
    for (int s = 0; s < CardSlots; ++s) {
        OffSavedValues[s].clear();
        OffWorkingStates[s].clear();
    }
    d_->offDirections.clear();
    Mixer.reset();
    QCoreApplication::exit(0); // the panel is the main window: closing it ends the program
}

// --- panel settings -------------------------------------------------------------------------

namespace {

QSize screenSize()
{
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : QSize();
}

} // namespace

void TF1::LoadPanelSettings()
{
    const QString section = QStringLiteral("F1") + CardKey();
    kv::IniFile ini;
    auto key = [](const char* k) { return QString::fromLatin1(k); };

    const QSize screen = screenSize();
    const int sx = ini.ReadInteger(section, key("F1SX"), 0);
    const int sy = ini.ReadInteger(section, key("F1SY"), 0);
    if (sx == screen.width() && sy == screen.height()) {
        move(ini.ReadInteger(section, key("F1L"), 10), ini.ReadInteger(section, key("F1T"), 10));
    } else {
        ResetFgPos = true;
        ResetPrgPos = true;
        ResetOscPos = true;
        move(10, 10);
    }

    struct ShowItem {
        QAction* item;
        const char* key;
        FormKind form;
    };
    for (const ShowItem& s : {ShowItem{Nosc, "Nosc", FormKind::Fosc}, ShowItem{NFg, "NFg", FormKind::Fg},
                              ShowItem{NFprg, "NFprg", FormKind::Fprg}}) {
        const bool on = ini.ReadBool(section, key(s.key), false);
        s.item->setChecked(on);
        if (on)
            if (kv::Form* f = FindForm(s.form))
                f->show();
        if (MixerError)
            return;
    }
    // The stored items are toggled on at start. After a hide they stand as the user left them:
    // toggling an item that is already checked would switch it off, and save it off at exit.
    const bool toggle = !d_->reshowing;
    if (toggle && ini.ReadBool(section, key("Ncomb"), false))
        NcombClick();
    if (toggle && ini.ReadBool(section, key("Ncomb1"), false))
        Ncomb1Click();
    ControlPath = ini.ReadString(section, key("Npath"), QString());
    if (toggle && ini.ReadBool(section, key("Ncontr"), false))
        NcontrClick();
    const int size = ini.ReadInteger(section, key("Nsize"), NsizeTag);
    if (size >= 7 && size <= 12) {
        QAction* items[] = {N7, N8, N9, N10, N11, N12};
        items[size - 7]->setChecked(true);
        NsizeTag = size;
        ProgramFontSize = size;
    }
}

void TF1::SavePanelSettings()
{
    const QString section = QStringLiteral("F1") + CardKey();
    // One replace of the file: a failing write leaves the stored settings whole.
    kv::IniTransaction ini;
    auto key = [](const char* k) { return QString::fromLatin1(k); };
    const QSize screen = screenSize();
    ini.WriteInteger(section, key("F1SX"), screen.width());
    ini.WriteInteger(section, key("F1SY"), screen.height());
    ini.WriteInteger(section, key("F1L"), pos().x());
    ini.WriteInteger(section, key("F1T"), pos().y());
    ini.WriteBool(section, key("Nosc"), Nosc->isChecked());
    ini.WriteBool(section, key("NFg"), NFg->isChecked());
    ini.WriteBool(section, key("NFprg"), NFprg->isChecked());
    ini.WriteBool(section, key("Ncomb"), Ncomb->isChecked());
    ini.WriteBool(section, key("Ncomb1"), Ncomb1->isChecked());
    ini.WriteBool(section, key("Ncontr"), Ncontr->isChecked());
    ini.WriteString(section, key("Npath"), ControlPath);
    ini.WriteInteger(section, key("Nsize"), NsizeTag);
    ini.Commit();
}

// --- buttons and menu -----------------------------------------------------------------------

namespace {

// Not showing: show. Showing: close, or with restore, bring a minimised window back first.
void toggleWindow(FormKind kind, bool restoreMinimised)
{
    kv::Form* f = FindForm(kind);
    if (!f)
        return;
    if (!f->isVisible())
        f->show();
    else if (restoreMinimised && f->isMinimized())
        f->showNormal();
    else
        f->close();
}

} // namespace

void TF1::BBfgenClick() { toggleWindow(FormKind::Fg, false); }
void TF1::BBoscClick() { toggleWindow(FormKind::Fosc, false); }
void TF1::BBprgenClick() { toggleWindow(FormKind::Fprg, true); }
void TF1::BBtunClick() { toggleWindow(FormKind::Ftun, true); }
void TF1::BBhelpClick() { toggleWindow(FormKind::Fhlp, true); }

namespace {

void showAtStartClick(QAction* item, FormKind kind)
{
    if (item->isChecked()) {
        item->setChecked(false); // turning it off leaves the window open
        return;
    }
    item->setChecked(true);
    if (kv::Form* f = FindForm(kind))
        f->show();
}

} // namespace

void TF1::NoscClick() { showAtStartClick(Nosc, FormKind::Fosc); }
void TF1::NFgClick() { showAtStartClick(NFg, FormKind::Fg); }
void TF1::NFprgClick() { showAtStartClick(NFprg, FormKind::Fprg); }

void TF1::NcombClick()
{
    if (Ncomb->isChecked()) {
        Ncomb->setChecked(false);
    } else {
        Ncomb->setChecked(true);
        Ncomb1->setChecked(false);
    }
}

void TF1::Ncomb1Click()
{
    if (Ncomb1->isChecked()) {
        Ncomb1->setChecked(false);
    } else {
        Ncomb1->setChecked(true);
        Ncomb->setChecked(false);
    }
}

// --- external control (the protocol itself lives in extcontrol, reached through the hooks) --

void TF1::NcontrClick()
{
    if (Ncontr->isChecked()) {
        Ncontr->setChecked(false);
        Timcontr->setEnabled(false); // both files stay as they are
        return;
    }
    // A command left from an earlier run is never carried out.
    if (Hooks().ControlSwitchOn)
        Hooks().ControlSwitchOn();
    Ncontr->setChecked(true);
    Timcontr->setEnabled(true);
}

void TF1::TimcontrTimer()
{
    if (Hooks().ControlTick)
        Hooks().ControlTick();
}

void TF1::NpathClick()
{
    if (kv::Form* f = FindForm(FormKind::Fpath)) {
        f->setWindowModality(Qt::ApplicationModal);
        f->show();
    }
}

// --- end of external control ---------------------------------------------------------------

void TF1::NsizeClick(int size)
{
    if (size < 7 || size > 12)
        return;
    QAction* items[] = {N7, N8, N9, N10, N11, N12};
    items[size - 7]->setChecked(true);
    NsizeTag = size;
    ProgramFontSize = size;
    ApplyFontToAllForms();
}

// --- shared helpers -------------------------------------------------------------------------

QString TF1::CardKey() const
{
    return CBname->count() > 0 ? CardKeyFromName(CBname->itemText(0)) : QString();
}

QString TF1::ConvertLevel(double& Value, const QString& Mode, double Ref) const
{
    return ::ConvertLevel(Value, Mode, Ref);
}

QString TF1::FormatNumber2(double X) const { return ::FormatNumber2(X); }

QString TF1::FilterNumberText(const QString& S, bool AllowMinus) const
{
    return ::FilterNumberText(S, AllowMinus);
}

QString TF1::ConvertLineBreaks(const QString& S) const { return ::ConvertLineBreaks(S); }

void TF1::FormCreate_1(QWidget* Form)
{
    if (!Form)
        return;
    // The programmable generator's memo keeps its own font.
    const bool keepMemo = Form == FindForm(FormKind::Fprg);
    ApplyProgramFontSize(Form, ProgramFontSize, keepMemo);
    if (Hooks().HelpProgramFontSize)
        Hooks().HelpProgramFontSize(ProgramFontSize);
    if (Hooks().TunTraceFontSize)
        Hooks().TunTraceFontSize(ProgramFontSize);
}

void TF1::ApplyFontToAllForms()
{
    // A shown window fits itself to the new font at once (a hidden one does at its opening).
    auto apply = [this](kv::Form* f) {
        const QSize before = f->size();
        FormCreate_1(f);
        f->FitToFont(before);
    };
    apply(this);
    for (FormKind k : {FormKind::Fg, FormKind::Fhlp, FormKind::Ftun, FormKind::Fosc, FormKind::Fprg})
        if (kv::Form* f = FindForm(k))
            apply(f);
}
