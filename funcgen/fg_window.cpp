/*
 * Turns the frequency slider, level slider, waveform list and menus into the shared Fg values that
 * a Tfgplay thread reads while it plays. The two sliders hold the state: the frequency box and the
 * two level lists are views that follow them, and picking a list item moves the slider. CBwfChange
 * is the central pass, which loads stored state where needed, refills the level lists, pushes both
 * sliders out, then sets the waveform and redraws the icon. Loading has a fixed order: settings
 * with the input and its grids, then range, frequency, load, control and last the level, since
 * each step sets limits for the next. Writes to the settings file go through transactions, so
 * names and states change together.
 */
#include "funcgen/fg_window.h"

#include "app/buffer_rule.h"
#include "app/conversions.h"
#include "app/forms.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/random.h"
#include "app/state.h"
#include "funcgen/fg_logic.h"
#include "funcgen/fg_play.h"
#include "funcgen/fg_synth.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"
#include "platform/thread/wait.h"
#include "platform/time/time_scale.h"
#include "platform/time/timer.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/guard.h"
#include "platform/ui/keys.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <numbers>
#include <optional>

// Starts null. The destructor clears it when it still names the window being destroyed, so a
// pointer to another instance is left alone.
TFg* Fg = nullptr;

namespace {

// Colours are kept as the class library's integers (BGR, system colours 0xFF0000nn).
QColor ColorOf(int c) { return kv::toQColor(c); }

// The virtual key code of a key event. The keys go by their place (also with a Cyrillic layout
// or Shift); the keypad's decimal key is not the period or comma key, it types into the box.
int VirtualKey(const QKeyEvent* e)
{
    // 0 stands for a key without a function here. eventFilter keeps both 0 and 13 away from
    // FormKeyDown; 13, given for Return and both Enter keys, goes to EfreqKeyDown, and then just
    // when the frequency box has the key.
    switch (kv::keyByPlace(*e)) {
    case Qt::Key_Comma:
        return FgKeyFreqDown;
    case Qt::Key_Period:
        return FgKeyFreqUp;
    case Qt::Key_N:
        return FgKeyLevelDown;
    case Qt::Key_M:
        return FgKeyLevelUp;
    case Qt::Key_Z:
        return FgKeyStart;
    case Qt::Key_V:
        return FgKeyRange;
    case Qt::Key_X:
        return FgKeyPrevWave;
    case Qt::Key_C:
        return FgKeyNextWave;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case kv::keypadKey(Qt::Key_Enter):
        return 13;
    default:
        return 0;
    }
}

}  // namespace

// Builds the controls with their start values first and connects the handlers afterwards, so the
// setValue and setChecked calls during building run no handler. The event filter goes in after the
// last control, and the hooks that capture this come at the end.
TFg::TFg(QWidget* parent) : kv::Form(parent)
{
    setObjectName(QStringLiteral("Fg"));
    setWindowTitle(QStringLiteral("  Генератор"));
    setWindowFlag(Qt::Tool);
    FWindowColor = 15780518;  // $F0CAA6
    FGraphColor = kv::cl::Red;
    FTextColor = kv::cl::WindowText;
    FCursorColor = kv::cl::Blue;

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    Pan1 = new QWidget(this);
    Pan1->setObjectName(QStringLiteral("Pan1"));
    root->addWidget(Pan1);
    auto* pan = new QVBoxLayout(Pan1);
    pan->setContentsMargins(0, 0, 0, 0);

    // --- signal group -------------------------------------------------------------------
    // The caption until a range item rewrites it (the items' own texts differ in the blanks).
    GBfreq = new QGroupBox(QStringLiteral("Св-ва сигнала   [10-18000гц]"), Pan1);
    GBfreq->setObjectName(QStringLiteral("GBfreq"));
    pan->addWidget(GBfreq);
    auto* g = new QGridLayout(GBfreq);
    CBwf = new QComboBox(GBfreq);
    CBwf->setObjectName(QStringLiteral("CBwf"));
    CBwf->addItems(FgBuiltInNames());
    CBwf->setCurrentIndex(0);
    g->addWidget(CBwf, 0, 0, 1, 2);
    Bevel1 = new QFrame(GBfreq);
    Bevel1->setFrameShape(QFrame::Panel);
    Bevel1->setFrameShadow(QFrame::Sunken);
    auto* bl = new QVBoxLayout(Bevel1);
    bl->setContentsMargins(1, 1, 1, 1);
    PBwf = new QWidget(Bevel1);
    PBwf->setObjectName(QStringLiteral("PBwf"));
    PBwf->setFixedSize(64, 32);
    // The icon covers the whole box: nothing beneath it needs painting first.
    PBwf->setAttribute(Qt::WA_OpaquePaintEvent);
    bl->addWidget(PBwf);
    g->addWidget(Bevel1, 0, 2, 2, 1);

    efreq = new QLineEdit(QStringLiteral("1000"), GBfreq);
    efreq->setObjectName(QStringLiteral("efreq"));
    efreq->setMaximumWidth(80);
    g->addWidget(efreq, 1, 0);
    Label2 = new QLabel(QStringLiteral("гц."), GBfreq);
    g->addWidget(Label2, 1, 1);

    TBfreq = new QSlider(Qt::Horizontal, GBfreq);
    TBfreq->setObjectName(QStringLiteral("TBfreq"));
    TBfreq->setRange(FgPositionMin, 36000);
    TBfreq->setPageStep(1);
    TBfreq->setSingleStep(1);
    TBfreq->setTickPosition(QSlider::NoTicks);
    // Positions are half-hertz units: 2000 is 1000 Hz, the text efreq was created with, so box and
    // slider agree before anything is loaded.
    TBfreq->setValue(2000);
    TBfreq->setMinimumWidth(220);
    g->addWidget(TBfreq, 2, 0, 1, 2);

    UDfreq = new QWidget(GBfreq);
    UDfreq->setObjectName(QStringLiteral("UDfreq"));
    auto* ud = new QHBoxLayout(UDfreq);
    ud->setContentsMargins(0, 0, 0, 0);
    ud->setSpacing(0);
    UDfreqLeft = new QToolButton(UDfreq);
    UDfreqLeft->setArrowType(Qt::LeftArrow);
    UDfreqRight = new QToolButton(UDfreq);
    UDfreqRight->setArrowType(Qt::RightArrow);
    ud->addWidget(UDfreqLeft);
    ud->addWidget(UDfreqRight);
    g->addWidget(UDfreq, 2, 2);

    // --- level group (raw mode until calibration grids are read) ---------------------------
    GBwav = new QGroupBox(QStringLiteral("Ослабл. сигнала  [mixer]"), Pan1);
    GBwav->setObjectName(QStringLiteral("GBwav"));
    pan->addWidget(GBwav);
    auto* w = new QGridLayout(GBwav);
    TBwav = new QSlider(Qt::Horizontal, GBwav);
    TBwav->setObjectName(QStringLiteral("TBwav"));
    TBwav->setRange(0, 65535);
    TBwav->setPageStep(1);
    TBwav->setSingleStep(1);
    // Without a grid the slider is the raw control value; its top, 65535, means no attenuation and
    // matches the "0" dB item put into CBdb below.
    TBwav->setValue(65535);
    w->addWidget(TBwav, 0, 0, 1, 5);
    CBmv = new QComboBox(GBwav);
    CBmv->setObjectName(QStringLiteral("CBmv"));
    CBmv->addItem(QStringLiteral("???"));
    w->addWidget(CBmv, 1, 0);
    Lmv = new QLabel(QStringLiteral("mV ср.кв."), GBwav);
    QFont bold = Lmv->font();
    bold.setBold(true);
    Lmv->setFont(bold);
    w->addWidget(Lmv, 1, 1);
    Bampl = new QPushButton(QStringLiteral("<"), GBwav);
    Bampl->setObjectName(QStringLiteral("Bampl"));
    Bampl->setMaximumWidth(24);
    w->addWidget(Bampl, 1, 2);
    CBdb = new QComboBox(GBwav);
    CBdb->setObjectName(QStringLiteral("CBdb"));
    CBdb->addItem(QStringLiteral("0"));
    w->addWidget(CBdb, 1, 3);
    Ldb = new QLabel(QStringLiteral("dB"), GBwav);
    Ldb->setFont(bold);
    w->addWidget(Ldb, 1, 4);

    Bstart = new QPushButton(QStringLiteral("пуск"), Pan1);
    Bstart->setObjectName(QStringLiteral("Bstart"));
    pan->addWidget(Bstart);

    // --- timers --------------------------------------------------------------------------
    Tfg = new kv::Timer(this);
    Tfg->setInterval(30);
    Tfg->OnTimer = [this] { TfgTimer(); };
    Ttest = new kv::Timer(this);
    // Typed text that is not confirmed with Enter is replaced by the slider's frequency after this
    // wait of six seconds; edits and slider moves begin the wait anew.
    Ttest->setInterval(6000);
    Ttest->OnTimer = [this] { TtestTimer(); };
    Tupdw = new kv::Timer(this);
    // The pause between the first step and the repeat. TupdwTimer changes the interval during a
    // long hold, so both release handlers put 300 back for the next one.
    Tupdw->setInterval(300);
    Tupdw->OnTimer = [this] { TupdwTimer(); };
    Tsave = new kv::Timer(this);
    // How long a notice such as " Save " stays on the icon before TsaveTimer redraws the waveform
    // over it.
    Tsave->setInterval(1300);
    Tsave->OnTimer = [this] { TsaveTimer(); };

    // --- menus ---------------------------------------------------------------------------
    PMenu = new QMenu(this);
    auto* ranges = new QActionGroup(this);
    Nmax = PMenu->addAction(QStringLiteral("диапазон 10 - 18000 гц."));
    Nmid = PMenu->addAction(QStringLiteral("диапазон 10 - 1800 гц."));
    Nmin = PMenu->addAction(QStringLiteral("диапазон 10 - 180 гц."));
    for (QAction* a : {Nmax, Nmid, Nmin}) {
        a->setCheckable(true);
        ranges->addAction(a);
    }
    Nmax->setChecked(true);
    PMenu->addSeparator();
    auto* controls = new QActionGroup(this);
    Nmixer = PMenu->addAction(QStringLiteral("mixer регулятор "));
    Nwave = PMenu->addAction(QStringLiteral("wave регулятор "));
    for (QAction* a : {Nmixer, Nwave}) {
        a->setCheckable(true);
        controls->addAction(a);
    }
    Nmixer->setChecked(true);
    PMenu->addSeparator();
    auto* widths = new QActionGroup(this);
    N16d = PMenu->addAction(QStringLiteral("16 бит x 44100 гц. моно"));
    N8d = PMenu->addAction(QStringLiteral("8 бит x 44100 гц.  моно"));
    for (QAction* a : {N16d, N8d}) {
        a->setCheckable(true);
        widths->addAction(a);
    }
    N16d->setChecked(true);
    PMenu->addSeparator();

    // Loads: NRn's submenu and the quick menu PMenu1 carry the same items, found by name.
    static const char* const loadNames[FgLoadCount] = {"без нагрузки", "10000 ом", "1500 ом", "600 ом",
                                                       "150 ом", "75 ом", "50 ом"};
    NRn = PMenu->addMenu(QStringLiteral("R нагрузки"));
    NRn->setObjectName(QStringLiteral("NRn"));
    PMenu1 = new QMenu(this);
    PMenu1->setObjectName(QStringLiteral("PMenu1"));
    // An item may end up unchecked (its load lost its grid): optional exclusion.
    auto* loads = new QActionGroup(this);
    auto* quickLoads = new QActionGroup(this);
    loads->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    quickLoads->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (int r = 0; r < FgLoadCount; ++r) {
        N_[r] = NRn->addAction(QString::fromUtf8(loadNames[r]));
        // The name carries the load number: NRnClick reads the text from index 2 on, so "N_3" and
        // "No3" both give 3. A change of either name form has to keep two characters before the
        // digit.
        N_[r]->setObjectName(QStringLiteral("N_%1").arg(r));
        No[r] = PMenu1->addAction(QString::fromUtf8(loadNames[r]));
        No[r]->setObjectName(QStringLiteral("No%1").arg(r));
        for (QAction* a : {N_[r], No[r]})
            a->setCheckable(true);
        loads->addAction(N_[r]);
        quickLoads->addAction(No[r]);
    }
    N_[0]->setChecked(true);
    No[0]->setChecked(true);

    Nclb = PMenu->addMenu(QStringLiteral("работать по калибровке"));
    Nclb->setObjectName(QStringLiteral("Nclb"));
    auto* inputs = new QActionGroup(this);
    Nclb_0 = Nclb->addAction(QStringLiteral("wave вход"));
    Nclb_1 = Nclb->addAction(QStringLiteral("микроф. вход"));
    Nclb_4 = Nclb->addAction(QStringLiteral("микроф. вход  +20dB вкл."));
    Nclb_2 = Nclb->addAction(QStringLiteral("линейный вход"));
    for (auto [a, name] : {std::pair{Nclb_0, "Nclb_0"}, {Nclb_1, "Nclb_1"}, {Nclb_4, "Nclb_4"}, {Nclb_2, "Nclb_2"}}) {
        // The digit after "Nclb_" is the input code, read back with mid(5): "Nclb_4" gives 4. The
        // codes are not the menu order, so the name and not the position identifies the input.
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        inputs->addAction(a);
    }
    Nclb_2->setChecked(true);
    PMenu->addSeparator();
    Nsav = PMenu->addAction(QStringLiteral("сохранить конфигурацию генератора"));
    Nsavosc = PMenu->addAction(QStringLiteral("сохранить конфиг. генер. + осциллогр."));
    Nrename = PMenu->addAction(QStringLiteral("переименовать конфигурацию"));
    Ndel = PMenu->addAction(QStringLiteral("удалить конфигурацию"));
    Ndelall = PMenu->addAction(QStringLiteral("удалить все конфигурации"));
    Nsavosc->setEnabled(false);  // until the oscilloscope is open

    PMinf = new QMenu(this);
    Nwin = PMinf->addAction(QStringLiteral("цвет окна"));
    Nvis = PMinf->addAction(QStringLiteral("цвет визира"));
    Nline = PMinf->addAction(QStringLiteral("цвет графика"));
    Ntxt = PMinf->addAction(QStringLiteral("цвет текста"));
    Nbold = PMinf->addAction(QStringLiteral("жирные линии"));
    Nbold->setCheckable(true);

    // --- handlers ------------------------------------------------------------------------
    kv::onChange(CBwf, [this] { CBwfChange(CBwf); });
    // The flag is off while noise is selected. The box is then emptied by the program, and that
    // text must not pass through the filter or restart the revert timer.
    kv::onChange(efreq, [this] {
        if (FEfreqHandlers)
            EfreqChange();
    });
    kv::onChange(TBfreq, [this] { TBfreqChange(); });
    kv::onChange(TBwav, [this] { TBwavChange(); });
    // The menu handlers hang on triggered, which Qt emits for a click or trigger() but not for
    // setChecked. Loading code can therefore set the check marks without running the handlers a
    // second time.
    connect(Nmax, &QAction::triggered, this, [this] { NmaxClick(); });
    connect(Nmid, &QAction::triggered, this, [this] { NmidClick(); });
    connect(Nmin, &QAction::triggered, this, [this] { NminClick(); });
    connect(N16d, &QAction::triggered, this, [this] { N16dClick(); });
    connect(N8d, &QAction::triggered, this, [this] { N8dClick(); });
    // An unwritable settings file (an input change saves first) is reported, not thrown on.
    connect(Nmixer, &QAction::triggered, this, [this] { kv::guarded([this] { NmixerClick(Nmixer); }); });
    connect(Nwave, &QAction::triggered, this, [this] { kv::guarded([this] { NmixerClick(Nwave); }); });
    for (int r = 0; r < FgLoadCount; ++r)
        for (QAction* a : {N_[r], No[r]})
            connect(a, &QAction::triggered, this, [this, a] { kv::guarded([this, a] { NRnClick(a); }); });
    for (QAction* a : {Nclb_0, Nclb_1, Nclb_2, Nclb_4})
        connect(a, &QAction::triggered, this, [this, a] { kv::guarded([this, a] { NclbClick(a); }); });
    connect(Nsav, &QAction::triggered, this, [this] { kv::guarded([this] { NsavClick(Nsav); }); });
    connect(Nsavosc, &QAction::triggered, this, [this] { kv::guarded([this] { NsavClick(Nsavosc); }); });
    connect(Nrename, &QAction::triggered, this, [this] { kv::guarded([this] { NrenameClick(); }); });
    connect(Ndel, &QAction::triggered, this, [this] { kv::guarded([this] { NdelClick(); }); });
    connect(Ndelall, &QAction::triggered, this, [this] { kv::guarded([this] { NdelallClick(Ndelall); }); });
    connect(PMenu, &QMenu::aboutToShow, this, [this] { PMenuPopup(); });
    kv::onChange(CBmv, [this] { CBmvChange(); });
    kv::onChange(CBdb, [this] { CBdbChange(); });
    kv::onClick(Bampl, [this] { BamplClick(); });
    kv::onClick(Bstart, [this] { BstartClick(); });
    for (QAction* a : {Nwin, Nvis, Nline, Ntxt})
        connect(a, &QAction::triggered, this, [this, a] { NwinClick(a); });
    connect(Nbold, &QAction::triggered, this, [this] { NboldClick(); });
    // The order matters: UDfreqClick stores the direction in Tupdw->Tag, and UDfreqMouseDown takes
    // the first step from it. The other way round, that step would run with the tag left by the
    // last release, 0, and move nothing.
    connect(UDfreqLeft, &QToolButton::pressed, this, [this] {
        UDfreqClick(false);
        UDfreqMouseDown();
    });
    connect(UDfreqRight, &QToolButton::pressed, this, [this] {
        UDfreqClick(true);
        UDfreqMouseDown();
    });
    connect(UDfreqLeft, &QToolButton::released, this, [this] { UDfreqMouseUp(); });
    connect(UDfreqRight, &QToolButton::released, this, [this] { UDfreqMouseUp(); });

    Pan1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Pan1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PMenu->popup(Pan1->mapToGlobal(p)); });

    // Key preview: the form sees every key before the focused control.
    installEventFilter(this);
    // findChildren returns the widgets that exist at this moment, so this has to follow the
    // building of the controls. A widget added later needs the filter installed on it separately,
    // or its keys bypass the shortcuts.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);

    RegisterForm(FormKind::Fg, this);
    // These lambdas capture this and outlive the call, so the destructor has to withdraw them
    // before the window is gone.
    Hooks().FgStartClick = [this] { BstartClick(); };
    Hooks().FgStartTag = [this] { return BstartTag; };
    // The oscilloscope's show and close reach the item through the panel.
    Hooks().FgEnableSaveOsc = [this](bool enabled) {
        // A call for a hidden window is dropped without loss: FormShow sets the item from OscOpen
        // when the window opens.
        if (isVisible())
            Nsavosc->setEnabled(enabled);
    };
}

// Withdraws the form and its hooks, then joins the threads while the members still exist, because
// a player's failed-open callback holds a pointer to this window.
TFg::~TFg()
{
    UnregisterForm(FormKind::Fg, this);
    // The hooks are cleared when no other form of this kind is registered; a second instance that
    // has set its own keeps them.
    if (FindForm(FormKind::Fg) == nullptr) {
        Hooks().FgStartClick = nullptr;
        Hooks().FgStartTag = nullptr;
        Hooks().FgEnableSaveOsc = nullptr;
    }
    FPlayer.reset();  // terminates and joins
    // With false this waits for the stopped players too, finished or not, so no thread is left
    // when the list of them is destroyed.
    JoinEndedPlayers(false);
    if (Fg == this)
        Fg = nullptr;
}

// Sees events ahead of the controls. Returning true consumes an event, which happens for a
// stepping key that moved the focus, a digit passed on to the box, and the icon's paint; the rest
// goes on to the base class and then the control.
bool TFg::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // A key reaches the focused control first and may then climb to its parents: look at
        // it once, where it was first delivered.
        QWidget* focus = QApplication::focusWidget();
        if (watched != (focus && isAncestorOf(focus) ? focus : static_cast<QObject*>(this)))
            break;
        auto* k = static_cast<QKeyEvent*>(event);
        const int vk = VirtualKey(k);
        if (event->type() == QEvent::KeyPress) {
            // A held "Z" would start and stop at the keyboard's repeat rate: only its first
            // press counts.
            const bool repeatedStart = vk == FgKeyStart && k->isAutoRepeat();
            // FKeysAttached is off while a stepping key is held, so the keyboard's own repeats of
            // that key and other shortcuts start nothing until the release. FKeyTaken is reset
            // first because FormKeyDown sets it just on the path that moved the focus.
            if (FKeysAttached && vk != 0 && vk != 13 && !repeatedStart) {
                FKeyTaken = false;
                FormKeyDown(vk);
                // A stepping key moved the focus to its slider: the key is that slider's now,
                // not a character for the box it came from.
                if (FKeyTaken)
                    return true;
            }
            if (watched == efreq && vk == 13 && FEfreqHandlers)
                EfreqKeyDown(13);
            if (!k->text().isEmpty()) {
                const QChar c = k->text().at(0);
                FormKeyPress(c);
                // The digit that moved the focus to the box is the first one typed there.
                if (c >= u'0' && c <= u'9' && watched != efreq && efreq->hasFocus()) {
                    // A fresh event is sent and the old one consumed, as the old one was addressed
                    // to the previous control. The copy passes through this filter again, now with
                    // efreq as the receiver, so the check for another receiver ends the forwarding
                    // after one round.
                    QKeyEvent typed(QEvent::KeyPress, k->key(), k->modifiers(), k->text(), k->isAutoRepeat());
                    QApplication::sendEvent(efreq, &typed);
                    return true;
                }
            }
        } else if (!k->isAutoRepeat()) {
            // X11 auto-repeat sends release/press pairs while a key is held: only the real
            // release ends a repeat.
            FormKeyUp(vk);
        }
        break;
    }
    case QEvent::MouseButtonPress:
        // A left click on the free area of the signal group runs the dispatcher again for the
        // selected item; for a configuration that reloads its stored state.
        if (watched == GBfreq && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            CBwfChange(GBfreq);
        break;
    case QEvent::WindowActivate:
        if (watched == this)
            FormActivate();
        break;
    case QEvent::WindowDeactivate:
        // A key held while the window loses the focus sends its release elsewhere: end the
        // repeat here, or it would run the slider to its end and keep the keys detached.
        if (watched == this)
            EndKeyRepeat();
        break;
    case QEvent::MouseButtonDblClick:
        if (watched == PBwf)
            PBwfDblClick();
        // Attached only while a built-in waveform is selected.
        if (watched == GBwav && CBwf->currentIndex() <= 4)
            GBwavDblClick();
        break;
    case QEvent::Paint:
        if (watched == PBwf) {
            QPainter p(PBwf);
            // The image is null after a close, and its size must match the box. PaintIcon gets no
            // target here, because an update requested from inside a paint would queue another
            // paint.
            if (FWaveIcon.isNull() || FWaveIcon.size() != PBwf->size())
                PaintIcon(nullptr);
            // Just the exposed part is copied, so a cursor tick that repaints a few columns stays
            // cheap. The cursor goes on top and is not stored in FWaveIcon.
            const QRect r = static_cast<QPaintEvent*>(event)->rect();
            p.drawImage(r.topLeft(), FWaveIcon, r);
            DrawCursor(p);
            return true;
        }
        break;
    default:
        break;
    }
    return kv::Form::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Waveform dispatcher

void TFg::CBwfChange(QObject* sender)
{
    // The sender decides how much is reloaded. The window itself means opening: settings and
    // state. Nclb means NclbClick has just loaded both, so nothing is read again. Any other sender
    // loads a configuration from the file, while a built-in waveform keeps the present frequency
    // and level and has its lists refilled.
    int w;
    if (sender == this) {
        LoadSettings();
        w = LoadConfig();
    } else if (CBwf->currentIndex() >= FgBuiltInCount) {
        w = sender == Nclb ? CBwfTag : LoadConfig();
    } else {
        w = CBwf->currentIndex();
        // Set before the refill, because FillLevelLists takes the waveform correction from
        // CBwfTag.
        CBwfTag = w;
        if (sender != Nclb)
            FillLevelLists();
    }

    // Enabling comes first, since the noise branch below switches the frequency controls off
    // again. Both sliders are then pushed out by hand: a load that left a slider where it was has
    // raised no change signal.
    EnableControls();
    TtestTag = 0;
    TBfreqChange();
    TBwavChange();
    FEfreqHandlers = true;
    if (CBwf->currentIndex() == FgNoise) {
        // Noise has no frequency. TBfreqChange above has just filled the box and started Ttest, so
        // the tag 1 keeps that timer from writing the number back, and the box is cleared after
        // the handlers are off.
        TtestTag = 1;
        TBfreq->setEnabled(false);
        efreq->setEnabled(false);
        UDfreq->setEnabled(false);
        FEfreqHandlers = false;
        efreq->clear();
    }
    // Written before PaintIcon, which draws from FgWave. A running thread reads it once per
    // buffer, so a new waveform is heard from the next buffer it fills.
    FgWave = w;
    PaintIcon(PBwf);
}

void TFg::EnableControls()
{
    // Indices 0 to 4 are the built-in waveforms; a higher index is a stored configuration, whose
    // frequency, level and load are locked. Callers that turn the current item into a
    // configuration have to run this again, as NsavClick does.
    const bool builtIn = CBwf->currentIndex() <= 4;
    for (QWidget* c : {static_cast<QWidget*>(TBfreq), static_cast<QWidget*>(efreq), UDfreq,
                       static_cast<QWidget*>(TBwav), static_cast<QWidget*>(CBmv), static_cast<QWidget*>(CBdb)})
        c->setEnabled(builtIn);
    // A configuration plays as stored: only the output control and range it uses stay.
    for (QAction* a : {Nwave, Nmixer})
        a->setEnabled(builtIn || a->isChecked());
    NRn->menuAction()->setEnabled(builtIn);
    Nsav->setEnabled(builtIn);
    // The array follows FgRange, so r compares directly with NmaxTag. A configuration in the
    // middle range (tag 1) leaves just Nmid enabled; a tag outside 0..2 leaves the three of them
    // on. The range key asks isEnabled and so respects the lock.
    QAction* ranges[] = {Nmax, Nmid, Nmin};
    for (int r = 0; r < 3; ++r)
        ranges[r]->setEnabled(builtIn || NmaxTag == r || NmaxTag < 0 || NmaxTag > 2);
}

// ---------------------------------------------------------------------------------------
// Frequency

void TFg::SetFreqText(double freq)
{
    // Blocked because this text comes from the program: through EfreqChange it would count as
    // typing.
    QSignalBlocker block(efreq);
    efreq->setText(kv::floatToStr(freq));
    efreq->setCursorPosition(efreq->text().size());
}

void TFg::TBfreqChange()
{
    // Stopping and starting Ttest begins its wait again. Half-hertz units become hertz here, so
    // position 2001 gives 1000.5; the playing thread takes FgFreq up with its next buffer.
    Ttest->setEnabled(false);
    FgFreq = TBfreq->value() / 2.0;
    SetFreqText(FgFreq);
    Ttest->setEnabled(true);
}

void TFg::EfreqKeyDown(int key)
{
    if (key != 13)
        return;
    int position = 0;
    if (FgTypedPosition(efreq->text(), position)) {
        {
            // Blocked so that TBfreqChange runs once, by the call below, also when the typed value
            // equals the present position and the slider would emit nothing. The slider limits the
            // position to the chosen range, and the call writes the resulting frequency back: 5000
            // typed in the 180 Hz range ends as that range's top.
            QSignalBlocker block(TBfreq);
            TBfreq->setValue(position);
        }
        TBfreqChange();
    } else {
        {
            // The signal is held back because the filter in EfreqChange would strip a word without
            // digits.
            QSignalBlocker block(efreq);
            efreq->setText(QStringLiteral("ошибка"));
        }
        // Lets the box paint the error word before the half-second sleep, which blocks the main
        // thread. Afterwards the frequency falls back to position 2000, that is 1000 Hz, or the
        // range's top if that is lower.
        QApplication::processEvents();
        kv::sleepMs(500);
        {
            QSignalBlocker block(efreq);
            efreq->setText(QStringLiteral("1000"));
        }
        // The frequency follows the slider; the box shows it even when the position (clamped
        // by a lower range) did not move.
        const int before = TBfreq->value();
        TBfreq->setValue(2000);
        if (TBfreq->value() == before)
            TBfreqChange();
    }
    efreq->setCursorPosition(efreq->text().size());
}

void TFg::EfreqChange()
{
    // Typing changes the box alone; the frequency changes when Enter runs EfreqKeyDown. The revert
    // timer is held during the edit and started again at the end, so its wait counts from the last
    // keystroke.
    Ttest->setEnabled(false);
    bool placed = false;
    const QString filtered = FgFilterFreqText(efreq->text(), &placed);
    if (filtered != efreq->text()) {
        // Writing the filtered text would come straight back into this handler, hence the blocker.
        // The caret keeps its place but is held within the text, which may have become shorter.
        QSignalBlocker block(efreq);
        const int caret = efreq->cursorPosition();
        efreq->setText(filtered);
        efreq->setCursorPosition(std::min(caret, static_cast<int>(filtered.size())));
    }
    if (placed)
        efreq->setCursorPosition(efreq->text().size());
    Ttest->setEnabled(true);
}

void TFg::TtestTimer()
{
    // Tag 1 marks noise, whose box stays empty. The timer switches itself off, so it fires once
    // for each start.
    if (TtestTag != 1)
        SetFreqText(TBfreq->value() / 2.0);
    Ttest->setEnabled(false);
}

// ---------------------------------------------------------------------------------------
// Ranges

static void ApplyRange(TFg* fg, int range, QAction* item)
{
    // The maximum is set before the start position: on the way from a low range to a high one, a
    // start above the old maximum would otherwise be cut down to it. Both calls can move the
    // slider, and TBfreqChange then updates the frequency and the box.
    const FgRangeInfo& r = FgRangeOf(range);
    item->setChecked(true);
    fg->GBfreq->setTitle(QString::fromUtf8(r.caption));
    fg->TBfreq->setMaximum(r.maxPosition);
    fg->TBfreq->setValue(r.startPosition);
    fg->NmaxTag = range;
}

void TFg::NmaxClick() { ApplyRange(this, FgRangeMax, Nmax); }
void TFg::NmidClick() { ApplyRange(this, FgRangeMid, Nmid); }
void TFg::NminClick() { ApplyRange(this, FgRangeMin, Nmin); }

// ---------------------------------------------------------------------------------------
// Keys and auto-repeat

bool TFg::FocusForRepeat(QWidget* target)
{
    // A disabled control takes no focus: nothing moves then (noise, a configuration).
    if (!target->isEnabled())
        return false;
    // The events are processed at once so that the focus has moved before the first step. A key
    // release already waiting is handled in the same call, which is why FormKeyDown compares
    // FKeyUps before and after.
    target->setFocus();
    QApplication::processEvents();
    return true;
}

void TFg::KeysAttached(bool attached) { FKeysAttached = attached; }

void TFg::FormKeyDown(int key)
{
    switch (key) {
    case FgKeyFreqDown:
    case FgKeyFreqUp:
    case FgKeyLevelDown:
    case FgKeyLevelUp: {
        const bool freq = key == FgKeyFreqDown || key == FgKeyFreqUp;
        // Remembered before the focus moves: a different count afterwards means that the release
        // has already been handled.
        const int keyUps = FKeyUps;
        if (!FocusForRepeat(freq ? static_cast<QWidget*>(TBfreq) : static_cast<QWidget*>(TBwav)))
            return;
        FKeyTaken = true;
        // The key code doubles as the direction for StepRepeat. The first step is taken here,
        // without waiting for the timer.
        Tupdw->Tag = key;
        TupdwTimer();
        if (FKeyUps != keyUps) {
            // A quick tap: its release came while the focus moved. One step, no repeat, or
            // the repeat would run on with no release left to end it.
            FormKeyUp(key);
            break;
        }
        // From here the timer makes the steps, and the shortcuts stay detached until FormKeyUp
        // attaches them again.
        Tupdw->setEnabled(true);
        KeysAttached(false);
        break;
    }
    case FgKeyStart:
        if (Bstart->isEnabled())
            BstartClick();
        break;
    case FgKeyRange: {
        // Cycles from the highest range to the middle, the lowest and back. trigger() takes the
        // same path as a click in the menu; a range locked by a configuration is disabled, and the
        // key then does nothing.
        QAction* next = NmaxTag == FgRangeMax ? Nmid : NmaxTag == FgRangeMid ? Nmin : Nmax;
        if (next->isEnabled())
            next->trigger();
        break;
    }
    case FgKeyPrevWave:
        // The waveform keys stop at both ends of the list without wrapping, and they walk on from
        // the built-in waveforms into the stored configurations.
        if (CBwf->currentIndex() >= 1) {
            CBwf->setCurrentIndex(CBwf->currentIndex() - 1);
            CBwfChange(CBwf);
        }
        break;
    case FgKeyNextWave:
        if (CBwf->currentIndex() + 1 < CBwf->count()) {
            CBwf->setCurrentIndex(CBwf->currentIndex() + 1);
            CBwfChange(CBwf);
        }
        break;
    default:
        break;
    }
}

void TFg::FormKeyUp(int key)
{
    if (key != FgKeyFreqDown && key != FgKeyFreqUp && key != FgKeyLevelDown && key != FgKeyLevelUp)
        return;
    // Counted for FormKeyDown, which detects a release that came during its focus change. The rest
    // returns the repeat to its idle state: no steps counted, no direction, timer off with the
    // first pause restored, shortcuts attached.
    ++FKeyUps;
    GBfreqTag = 0;
    Tupdw->Tag = 0;
    Tupdw->setEnabled(false);
    Tupdw->setInterval(300);
    KeysAttached(true);
}

void TFg::EndKeyRepeat()
{
    // Detached keys are the sign of a running key repeat. A repeat held by the mouse leaves them
    // attached and is ended by UDfreqMouseUp instead.
    if (!FKeysAttached)
        FormKeyUp(FgKeyFreqUp);  // any of the repeat keys ends it alike
}

void TFg::FormKeyPress(QChar key)
{
    // The caret goes to the end, and eventFilter then passes the digit on, so it is appended: with
    // 1000 in the box, a 5 gives 10005. A box disabled for noise or a configuration takes no
    // focus, and the digit has no effect on it.
    if (key >= u'0' && key <= u'9' && !efreq->hasFocus() && efreq->isEnabled()) {
        efreq->setFocus();
        efreq->setCursorPosition(efreq->text().size());
    }
}

void TFg::UDfreqClick(bool right)
{
    // The arrow buttons borrow the key codes of the frequency keys, so StepRepeat needs no
    // separate case for the mouse.
    Tupdw->Tag = right ? FgKeyFreqUp : FgKeyFreqDown;
    if (TBfreq->isEnabled())
        TBfreq->setFocus();
}

void TFg::UDfreqMouseDown()
{
    // One step at once, then the timer. The step comes first because it also raises the count that
    // sets the timer's interval.
    TupdwTimer();
    Tupdw->setEnabled(true);
}

void TFg::UDfreqMouseUp()
{
    // Ends a mouse repeat like FormKeyUp does, but leaves FKeyUps and the key attachment alone, as
    // no key was involved.
    GBfreqTag = 0;
    Tupdw->Tag = 0;
    Tupdw->setEnabled(false);
    Tupdw->setInterval(300);
}

void TFg::TupdwTimer()
{
    // GBfreqTag counts the steps since the press, the first included, and the interval is looked
    // up from that count, which makes the repeat speed up. An interval of 0 keeps the present one.
    StepRepeat();
    ++GBfreqTag;
    if (const int interval = FgRepeatInterval(GBfreqTag))
        Tupdw->setInterval(interval);
}

void TFg::StepRepeat()
{
    // The step size depends on the present position, so it is asked for anew on each tick; 0 means
    // no move. The slider holds the result within its range, so a repeat that reaches an end
    // simply stays there. A tag of 0 matches neither pair.
    const int tag = Tupdw->Tag;
    if (tag == FgKeyFreqUp || tag == FgKeyFreqDown) {
        const int p = TBfreq->value();
        const int d = FgFreqStep(p);
        if (d != 0)
            TBfreq->setValue(tag == FgKeyFreqUp ? p + d : p - d);
    } else if (tag == FgKeyLevelUp || tag == FgKeyLevelDown) {
        const int p = TBwav->value();
        const int d = FgLevelStep(p, TBwav->maximum());
        if (d != 0)
            TBwav->setValue(tag == FgKeyLevelUp ? p + d : p - d);
    }
}

// ---------------------------------------------------------------------------------------
// Start and stop

double TFg::ThreadAmplitude() const
{
    // The amplitude is the one the load's grids were measured at, which keeps the listed levels
    // true. A load number out of range uses load 0. For 8 bits it is scaled to the byte range:
    // 21200 * 127 / 32767 = 82.17, rounded to 82.
    const int load = NRnTag >= 0 && NRnTag < FgLoadCount ? NRnTag : 0;
    double a = FGrids.genDig[load];
    if (N8d->isChecked())
        a = kv::roundHalfEven(a * 127.0 / 32767.0);
    return std::clamp(a, 0.0, 32767.0);
}

void TFg::JoinEndedPlayers(bool onlyFinished)
{
    // The list holds players that were asked to stop but not yet joined. With onlyFinished the
    // running ones are skipped, so the call does not block on them; otherwise WaitFor waits for
    // each in turn.
    std::erase_if(FEnded, [onlyFinished](kv::ThreadPtr<Tfgplay>& t) {
        if (onlyFinished && !t->Finished())
            return false;  // kept, joined at the next start or when the window goes
        t->WaitFor();
        return true;
    });
}

// Combined start and stop: the panel starts or stops the oscilloscope alongside, unless it is
// itself carrying out one (its tag), in which case this start is its doing.
void TFg::SyncOscilloscope()
{
    if (F1 && F1->Ncomb->isChecked() && F1->NcombTag == 0)
        F1->SyncFgAndOsc(0);
}

void TFg::BstartClick()
{
    if (BstartTag == FgStopped) {
        // No start while the window closes or once it is closed: nothing would stop it then.
        if (FClosing || !isVisible() || FgPlaying || FgWave == FgNoWave)
            return;
        // Earlier runs are joined before a new one is made, because the runs share one device and
        // the same Fg values, FgBufLen among them.
        JoinEndedPlayers(false);
        if (FPlayer)  // a run that ended by itself (failed open)
            FPlayer->WaitFor();
        FPlayer.reset();
        // Changed before SyncOscilloscope, so that code asking for the state through the
        // FgStartTag hook meanwhile already reads running.
        BstartTag = FgRunning;
        SyncOscilloscope();
        if (F1)
            F1->Tmreset->setEnabled(true);
        Tfg->setEnabled(true);
        Bstart->setText(QStringLiteral("Стоп"));
        FPlayer.reset(new Tfgplay);
        // The callback can arrive late, when this run has been stopped and FPlayer was moved away
        // or replaced. Comparing the pointer keeps an old run's failure from resetting the buttons
        // of a newer one.
        FPlayer->OnOpenFailed = [this, player = FPlayer.get()] {
            if (FPlayer.get() == player)
                RestartFromFailedOpen();
        };
        // A hand-edited setting beyond the buffer slider's top would overflow the length.
        FgBufLen = kv::BufferSamples(BufGen);
        // The shared values have to be in place before Resume, since the thread copies width and
        // buffer length when it begins. FgBufLen is set again at each start because the thread
        // overwrites the sample count with a byte count.
        FgFreq = TBfreq->value() / 2.0;
        FgBits = N8d->isChecked() ? 8 : 16;
        FgAmplitude = ThreadAmplitude();
        FPlayer->Resume();
        N16d->setEnabled(false);
        N8d->setEnabled(false);
    } else {
        // A stop is accepted once the thread reports itself as playing. A click before that is
        // ignored, and FormClose has its own way for this case.
        if (!FgPlaying)
            return;
        BstartTag = FgStopped;
        SyncOscilloscope();
        // Terminate is a request that the thread sees before its next buffer. The player moves to
        // FEnded instead of being joined, so the window does not wait here; the next start, the
        // close or the destructor joins it.
        FPlayer->Terminate();
        FEnded.push_back(std::move(FPlayer));
        Tfg->setEnabled(false);
        Bstart->setText(QStringLiteral("Пуск"));
        CBwf->setEnabled(true);
        N16d->setEnabled(true);
        N8d->setEnabled(true);
    }
}

// After the thread's failed-open message the window is back in its stopped state, so that
// the button can start again.
void TFg::RestartFromFailedOpen()
{
    // Nothing to do when the run was stopped meanwhile. FPlayer is left in place: this runs on
    // behalf of that very thread, which cannot be joined before the call returns. The next start
    // waits for it and drops it.
    if (BstartTag != FgRunning)
        return;
    BstartTag = FgStopped;
    Tfg->setEnabled(false);
    Bstart->setText(QStringLiteral("Пуск"));
    CBwf->setEnabled(true);
    N16d->setEnabled(true);
    N8d->setEnabled(true);
}

// ---------------------------------------------------------------------------------------
// Level: raw control value, or the steps of the active control's grid for the load

int TFg::ActiveControl() const { return Nmixer->isChecked() ? FgMasterCtl : FgWaveCtl; }

namespace {

// The inactive control first, then the active one, both not muted.
void SetOutputControls(bool masterActive, int inactive, int active)
{
    if (!F1 || MixerError || !F1->Mixer)
        return;
    F1->SelectMixer(MixerMap.PlayMixerId());
    const int dest = MixerMap[mrPlayDest][0];
    const int master = MixerMap[mrPlayMixerConn][0];
    const int wave = MixerMap[mrPlayWaveConn][0];
    // Stored positions are limited to 0..65535 before they reach the mixer. Without a usable mixer
    // the function has returned above, and the level then changes on screen alone.
    F1->SetLineVolume(dest, masterActive ? wave : master, std::clamp(inactive, 0, 65535), 0);
    F1->SetLineVolume(dest, masterActive ? master : wave, std::clamp(active, 0, 65535), 0);
}

}  // namespace

void TFg::SetLevelIndex(int index)
{
    // Each list is checked by itself, so an index beyond a list's end leaves that list's selection
    // as it was.
    if (index >= 0 && index < CBdb->count())
        CBdb->setCurrentIndex(index);
    if (index >= 0 && index < CBmv->count())
        CBmv->setCurrentIndex(index);
}

void TFg::TBwavChange()
{
    const bool master = Nmixer->isChecked();
    if (!FGridMode) {
        CBdb->setItemText(0, TBwav->value() == TBwav->maximum() ? QStringLiteral("0") : QStringLiteral("???"));
        CBdb->setCurrentIndex(0);
        SetOutputControls(master, TBwav->maximum(), TBwav->value());
        return;
    }
    // Index 0 is the least attenuation while the slider grows towards more output, so the two run
    // in opposite directions. With 20 steps the maximum is 19: value 19 gives index 0, value 15
    // gives index 4.
    const int index = TBwav->maximum() - TBwav->value();
    const FgGrid& g = FGrids.of(ActiveControl(), NRnTag);
    if (index >= 0 && index < static_cast<int>(g.pos.size())) {
        SetOutputControls(master, 65535, g.pos[index]);
        SetLevelIndex(index);
        return;
    }
    // The lists show steps the load's grid has no position for (a load or a stored level step
    // that does not belong to them): the configurations that led here go. Their deletion runs
    // the dispatcher again, which rebuilds the lists; a nested pass does not ask again.
    kv::ReentryGuard once(FInconsistent);
    if (!once)
        return;
    kv::dialogs().message(QStringLiteral("Ошибка данных списка конфигураций\n\rвсе данные по конфигурациям будут удалены"),
                          kv::MessageKind::Error);
    NdelallClick(this);
    // Read again, because the deletion has rebuilt the lists and may have changed the slider's
    // range, the load and the grid.
    const int now = TBwav->maximum() - TBwav->value();
    const FgGrid& after = FGrids.of(ActiveControl(), NRnTag);
    if (!FGridMode || (now >= 0 && now < static_cast<int>(after.pos.size())))
        return;  // the rebuilt lists have set the level
    // Reached when the rebuilt grid still has no position for the slider's step: both controls
    // then go to the top value.
    SetOutputControls(master, 65535, 65535);
    SetLevelIndex(index);
}

void TFg::FillLevelLists()
{
    // Fills both lists from the active control's grid for the load and switches between grid and
    // raw mode. It relies on CBwfTag, NRnTag, BamplTag and the control choice being up to date,
    // and it does not touch the mixer; callers that may have changed the level run TBwavChange
    // afterwards.
    const FgGrid& g = FGrids.of(ActiveControl(), NRnTag);
    const double c = FgWaveCorrection(CBwfTag, N8d->isChecked() ? 8 : 16);
    CBdb->clear();
    CBmv->clear();
    if (g.exists()) {
        for (double level : g.level) {
            CBdb->addItem(FgDbItem(level, c));
            CBmv->addItem(BamplTag == 1 ? FgMvAmplitudeItem(level) : FgMvRmsItem(level, c));
        }
        {
            // A smaller range can move the slider, and its signal would run TBwavChange while
            // FGridMode still holds the old mode. Coming from raw mode at 65535 into 20 steps, the
            // value becomes 19, which is index 0.
            QSignalBlocker block(TBwav);
            TBwav->setRange(0, static_cast<int>(g.pos.size()) - 1);
            TBwav->setPageStep(1);
        }
        FGridMode = true;
        SetLevelIndex(TBwav->maximum() - TBwav->value());
    } else {
        {
            QSignalBlocker block(TBwav);
            TBwav->setRange(0, 65535);
            TBwav->setPageStep(1);
            // Raw mode begins at the top, the one position whose attenuation is known; any earlier
            // level is dropped.
            TBwav->setValue(65535);
        }
        FGridMode = false;
        CBdb->addItem(QStringLiteral("0"));
        CBmv->addItem(QStringLiteral("???"));
        SetLevelIndex(0);
    }
}

void TFg::SetThreadAmplitude()
{
    // For use after a change of load or control, as each load has its own measuring amplitude. A
    // running thread reads the amplitude at each sample but keeps the width it was opened with.
    FgBits = N8d->isChecked() ? 8 : 16;
    FgAmplitude = ThreadAmplitude();
}

void TFg::NmixerClick(QObject* sender)
{
    // A sender other than the two control items, such as NRn from NRnClick, keeps the control and
    // refreshes the rest.
    if (sender == Nmixer) {
        Nmixer->setChecked(true);
        UpdateLoadMenus(FgMasterCtl);
    } else if (sender == Nwave) {
        Nwave->setChecked(true);
        UpdateLoadMenus(FgWaveCtl);
    }
    // Follows UpdateLoadMenus, which may have put another load into NRnTag. The caption comes
    // after the lists because FillLevelLists decides FGridMode, and the slider is pushed to the
    // mixer once the lists match the grid.
    FillLevelLists();
    GBwav->setTitle(FgLevelCaption(Nmixer->isChecked(), FGridMode, NRnTag));
    TBwavChange();
    SetThreadAmplitude();
}

void TFg::UpdateLoadMenus(int control)
{
    bool found = false;
    for (int r = 0; r < FgLoadCount; ++r) {
        // Loads without a grid for this control are disabled in both menus. The present load keeps
        // its place if it has a grid, and a check mark on a load without one is taken away.
        const bool has = FGrids.of(control, r).exists();
        N_[r]->setEnabled(has);
        No[r]->setEnabled(has);
        if (has && r == NRnTag) {
            N_[r]->setChecked(true);
            No[r]->setChecked(true);
            found = true;
        } else if (!has && N_[r]->isChecked()) {
            N_[r]->setChecked(false);
            No[r]->setChecked(false);
        }
    }
    if (found)
        return;
    // The present load has no grid, so the first load that has one replaces it: with NRnTag 3 and
    // grids for 0 and 4, load 0 is taken. If there is none, NRnTag stays and FillLevelLists falls
    // into raw mode.
    for (int r = 0; r < FgLoadCount; ++r)
        if (FGrids.of(control, r).exists()) {
            N_[r]->setChecked(true);
            No[r]->setChecked(true);
            NRnTag = r;
            return;
        }
}

void TFg::NRnClick(QObject* sender)
{
    if (!sender || sender == NRn)
        return;
    bool ok = false;
    const int r = sender->objectName().mid(2).toInt(&ok);
    if (!ok || r < 0 || r >= FgLoadCount)
        return;
    NRnTag = r;
    // Sets the mark in both menus so they agree. It also restores the mark when the checked item
    // is clicked again, which the optional exclusion would otherwise clear.
    N_[r]->setChecked(true);
    No[r]->setChecked(true);
    // NRn names neither control, so the call keeps the active one and rebuilds lists, caption,
    // level and amplitude for the new load.
    NmixerClick(NRn);
}

void TFg::GBwavDblClick() { PMenu1->popup(mapToGlobal(QPoint(0, height() / 2))); }

void TFg::CBmvChange()
{
    // The other list follows by index, as both hold the same steps in the same order. Moving the
    // slider then runs TBwavChange, which sets the mixer; if the slider is already there, nothing
    // further happens.
    const int index = CBmv->currentIndex();
    if (index >= 0 && index < CBdb->count())
        CBdb->setCurrentIndex(index);
    if (CBdb->count() > 0 && index >= 0)
        TBwav->setValue(TBwav->maximum() - index);
}

void TFg::CBdbChange()
{
    // The mirror of CBmvChange: the mV list follows, and the slider carries the choice to the
    // mixer.
    const int index = CBdb->currentIndex();
    if (index >= 0 && index < CBmv->count())
        CBmv->setCurrentIndex(index);
    if (CBmv->count() > 0 && index >= 0)
        TBwav->setValue(TBwav->maximum() - index);
}

void TFg::BamplClick()
{
    // Kept before the list is cleared, so the same step is selected again in the other unit. Just
    // the numbers of the mV list change; the slider, the dB list and the output stay as they are.
    const int index = CBmv->currentIndex();
    BamplTag = BamplTag == 0 ? 1 : 0;
    Lmv->setText(BamplTag == 1 ? QStringLiteral("mV ампл.") : QStringLiteral("mV ср.кв."));
    const FgGrid& g = FGrids.of(ActiveControl(), NRnTag);
    const double c = FgWaveCorrection(CBwfTag, N8d->isChecked() ? 8 : 16);
    CBmv->clear();
    if (g.exists()) {
        for (double level : g.level)
            CBmv->addItem(BamplTag == 1 ? FgMvAmplitudeItem(level) : FgMvRmsItem(level, c));
        if (index >= 0 && index < CBmv->count())
            CBmv->setCurrentIndex(index);
    } else {
        CBmv->addItem(QStringLiteral("???"));
        CBmv->setCurrentIndex(0);
    }
}

void TFg::N16dClick()
{
    // The refill is for noise, whose level differs between the widths: the 8-bit synthesis puts
    // some samples below the midpoint. FgAmplitude is not scaled here; BstartClick computes it for
    // the checked width at the next start.
    N16d->setChecked(true);
    FgBits = 16;
    if (CBwf->currentIndex() == FgNoise)
        FillLevelLists();
}

void TFg::N8dClick()
{
    N8d->setChecked(true);
    FgBits = 8;
    if (CBwf->currentIndex() == FgNoise)
        FillLevelLists();
}

// ---------------------------------------------------------------------------------------
// Grids, calibration input, fingerprints

QString TFg::FgSection() const { return QStringLiteral("Fg") + (F1 ? F1->CardKey() : CardKeyFromName(QString())); }

void TFg::LoadGrids()
{
    // The grids belong to the input in NclbTag, so the tag has to be set before; LoadSettings
    // calls this as its last step for that reason.
    const QString card = F1 ? F1->CardKey() : CardKeyFromName(QString());
    kv::IniTransaction ini;
    FGrids = FgReadGrids(ini, TunSection(card), TunInputLetter(NclbTag));
    try {
        ini.Commit();  // the keys of grids whose lists differ in length
    } catch (const kv::IniWriteError&) {
        // Read-only settings: the grids are absent in memory all the same; deleted next time.
    }
    // Each load's measuring amplitude came with the grids, so the value shared with the thread is
    // computed again.
    FgAmplitude = ThreadAmplitude();
}

QStringList TFg::WaveItems() const
{
    QStringList items;
    for (int i = 0; i < CBwf->count(); ++i)
        items.append(CBwf->itemText(i));
    return items;
}

int TFg::LoadConfig() { return LoadConfig(true); }

// Restores the stored state of the selected list item and returns its waveform. The built-in
// waveforms share a state per input, a configuration has one under its name. With checkGrids false
// the fingerprint comparison is left out, which ends the recursion below.
int TFg::LoadConfig(bool checkGrids)
{
    const int index = CBwf->currentIndex();
    const bool builtIn = index < FgBuiltInCount;
    const FgStoredState st =
        FgReadState(kv::IniFile(), FgSection(), FgStateSuffix(builtIn, CBwf->currentText(), NclbTag));
    // For a built-in item the index is the waveform. A configuration brings its own, and sine
    // stands in when none is stored. CBwfTag is set before NmixerClick because the level lists
    // need the correction of this waveform.
    const int w = builtIn ? index : st.wave.value_or(FgSine);
    CBwfTag = w;
    // Applied whether or not the items are enabled (a configuration locks the others).
    switch (st.range.value_or(FgRangeMax)) {
    case FgRangeMid:
        NmidClick();
        break;
    case FgRangeMin:
        NminClick();
        break;
    default:
        NmaxClick();
        break;
    }
    // After the range, whose handler sets the slider's maximum and moves it to a start position.
    // Without a stored value the default scales with the range: a maximum of 36000 gives position
    // 1000, which is 500 Hz.
    TBfreq->setValue(st.freq.value_or(TBfreq->maximum() / 36));
    // The load goes in before NmixerClick, which replaces it if it has no grid. The level comes
    // after, because that call sets the level slider's range, and a level set earlier would be cut
    // to the old one.
    NRnTag = st.load.value_or(0);
    const bool master = st.master.value_or(true);
    NmixerClick(master ? Nmixer : Nwave);
    TBwav->setValue((master ? st.levelMx : st.levelWv).value_or(TBwav->maximum()));
    if (checkGrids && CheckFingerprints()) {
        // The configurations went with the old grids: "синус" and the input's default state.
        LoadConfig(false);
        return FgSine;
    }
    // Passed on for configurations alone, while the oscilloscope is open; -1 stands for a position
    // that was not stored.
    if (OscOpen && !builtIn && F1)
        F1->SetOscControls(st.oscDb.value_or(-1), st.oscVol.value_or(-1), st.oscSweep.value_or(-1));
    return w;
}

// Adds the present state and the list of names to the caller's transaction and does not commit.
// The result tells whether the oscilloscope positions were included; on false, callers that have
// deleted the old keys write the old positions back with FgRestoreOsc.
bool TFg::SaveConfig(kv::IniTransaction& ini, bool withOsc, int wave)
{
    const int index = CBwf->currentIndex();
    const bool builtIn = index < FgBuiltInCount;
    const QString section = FgSection();
    FgStateToWrite st;
    // A built-in item's waveform is its list index, so -1 is passed for it and `wave` counts for
    // configurations alone.
    st.wave = builtIn ? -1 : wave;
    st.range = NmaxTag;
    st.freq = TBfreq->value();
    st.master = Nmixer->isChecked();
    st.level = TBwav->value();
    st.load = NRnTag;
    if (OscOpen && withOsc && F1) {
        st.withOsc = true;
        F1->GetOscControls(st.oscDb, st.oscVol, st.oscSweep);
    }
    ini.WriteString(section, QStringLiteral("CBwf_") + QString::number(NclbTag), PackList(WaveItems()));
    FgWriteState(ini, section, FgStateSuffix(builtIn, CBwf->currentText(), NclbTag), st);
    return st.withOsc;
}

void TFg::SaveConfig(bool withOsc, int wave)
{
    kv::IniTransaction ini;
    SaveConfig(ini, withOsc, wave);
    ini.Commit();
}

// Compares the loaded grids with the remembered fingerprints and reports differences. True means
// that configurations were deleted, so the caller has to load its state again; changed grids
// without any configuration give the message and false.
bool TFg::CheckFingerprints()
{
    kv::IniTransaction ini;
    const QStringList lines = FgCheckFingerprints(ini, FgSection(), NclbTag, FGrids);
    if (lines.isEmpty())
        return false;
    try {
        ini.Commit();
    } catch (const kv::IniWriteError&) {
        // Not remembered: the same report comes at the next opening.
    }
    // Taken before the deletion, which shortens the list and would make the result false.
    const bool configs = CBwf->count() > FgBuiltInCount;
    kv::dialogs().message(FgGridReport(NclbTag, lines, configs));
    // Tfg as the sender keeps NdelallClick from running the dispatcher: this call comes from
    // inside LoadConfig, which reloads the state itself.
    if (configs)
        NdelallClick(Tfg);
    return configs;
}

void TFg::NclbClick(QObject* sender)
{
    if (!sender || sender == Nclb)
        return;
    bool ok = false;
    const int t = sender->objectName().mid(5).toInt(&ok);
    if (!ok || !FgKnownInput(t))
        return;
    // The old input's part is stored under its own code first; when that cannot be written
    // the input stays as it was.
    try {
        // NclbTag still holds the old code here, so state, names and selected index are stored
        // under the input being left, in one commit.
        kv::IniTransaction ini;
        SaveConfig(ini, false, -1);
        SaveSettings(ini, true);
        ini.Commit();
    } catch (...) {
        // The click has already checked the new item. The mark goes back to the old input before
        // the error travels on to the guard that reports it.
        for (QAction* a : {Nclb_0, Nclb_1, Nclb_2, Nclb_4})
            if (a->objectName().mid(5).toInt() == NclbTag)
                a->setChecked(true);
        throw;
    }
    NclbTag = t;
    for (QAction* a : {Nclb_0, Nclb_1, Nclb_2, Nclb_4})
        if (a->objectName() == sender->objectName())
            a->setChecked(true);
    // The partial load fetches the new input's names and grids, then LoadConfig restores its state
    // against them. The dispatcher gets Nclb as sender so that it applies this result without
    // reading it a second time.
    LoadSettings(true);
    LoadConfig();
    CBwfChange(Nclb);
    SetThreadAmplitude();
}

// Takes the name from the list item, so it has to run before the item is renamed or removed. The
// keys vanish from the file with the caller's commit. FHadOsc keeps for NrenameClick whether
// oscilloscope positions were stored.
FgDeletedState TFg::DeleteConfigKeys(kv::IniTransaction& ini, int index)
{
    const FgDeletedState d = FgDeleteState(ini, FgSection(), FgStateSuffix(false, CBwf->itemText(index), NclbTag));
    FHadOsc = d.hadOsc;
    return d;
}

// Returns the built-in waveform a new configuration is made from, with the new item selected so
// that SaveConfig writes under its name. -1 means that no name was added: the dialog was
// cancelled, or the proposed name exists and is now selected.
int TFg::AddConfigName()
{
    const int index = CBwf->currentIndex();
    if (index < 0 || index >= FgBuiltInCount)
        return -1;
    for (;;) {
        const QString proposed = FgProposedName(CBwf->itemText(index), index == FgNoiseTone, efreq->text(),
                                                CBdb->currentText(), Ldb->text());
        // The configuration of that very name is saved over without a question.
        const int found = FgFindName(WaveItems(), proposed, FgBuiltInCount);
        if (found >= 0) {
            CBwf->setCurrentIndex(found);
            return -1;
        }
        const std::optional<QString> answer =
            kv::dialogs().inputLine(QStringLiteral("Сохранение"), QStringLiteral("Имя конфигурации"), proposed);
        if (!answer)
            return -1;
        const QString name = answer->trimmed();
        if (name.isEmpty())
            continue;
        if (const QString refusal = FgNameRefusal(name); !refusal.isEmpty()) {
            kv::dialogs().message(refusal, kv::MessageKind::Warning);
            continue;
        }
        // Two items of one name would share their keys.
        if (FgFindName(WaveItems(), name) >= 0) {
            kv::dialogs().message(FgNameTakenMessage(), kv::MessageKind::Warning);
            continue;
        }
        CBwf->addItem(name);
        CBwf->setCurrentIndex(CBwf->count() - 1);
        return index;
    }
}

// From a built-in waveform this saves a configuration under a new or existing name; when the name
// dialog is cancelled the built-in item stays selected and the state is saved as the input's
// default. From a configuration it saves over that one, under a name rebuilt from the present
// settings.
void TFg::NsavClick(QObject* sender)
{
    const bool withOsc = sender == Nsavosc;
    const int index = CBwf->currentIndex();
    kv::IniTransaction ini;
    if (index < FgBuiltInCount) {
        const int count = CBwf->count();
        const int w = AddConfigName();
        SaveConfig(ini, withOsc, w);
        try {
            ini.Commit();
        } catch (...) {
            // A larger count shows that AddConfigName added an item, which sits at the end of the
            // list. It is removed and the earlier selection restored, so the list matches the
            // unchanged file.
            if (CBwf->count() > count) {  // the new name has no keys: not kept
                CBwf->removeItem(CBwf->count() - 1);
                CBwf->setCurrentIndex(index);
            }
            throw;
        }
    } else {
        const QString old = CBwf->itemText(index);
        QString name = FgProposedName(old, CBwfTag == FgNoiseTone, efreq->text(), CBdb->currentText(), Ldb->text());
        // A rebuilt name the file cannot hold or another item has keeps the name as it is.
        const int other = FgFindName(WaveItems(), name);
        if (!FgNameRefusal(name).isEmpty() || (other >= 0 && other != index))
            name = old;
        // The keys are deleted under the old name while the item still has it. The stored waveform
        // survives in d.wave, as a configuration's list index does not tell it.
        const FgDeletedState d = DeleteConfigKeys(ini, index);
        CBwf->setItemText(index, name);
        if (!SaveConfig(ini, withOsc, d.wave))
            FgRestoreOsc(ini, FgSection(), FgStateSuffix(false, name, NclbTag), d);
        try {
            ini.Commit();
        } catch (...) {
            CBwf->setItemText(index, old);
            throw;
        }
    }
    // The selection may have moved from a built-in waveform to a configuration, whose controls
    // have to be locked.
    if (CBwf->currentIndex() >= FgBuiltInCount)
        EnableControls();
    ShowNotice(QStringLiteral(" Save "));
}

void TFg::NrenameClick()
{
    const int index = CBwf->currentIndex();
    if (index < FgBuiltInCount)
        return;
    const QString old = CBwf->itemText(index);
    QString name;
    for (;;) {
        const std::optional<QString> answer =
            kv::dialogs().inputLine(QStringLiteral("Переименование"), QStringLiteral("Новое имя конфигурации"), old);
        if (!answer)
            return;
        name = answer->trimmed();
        if (name.isEmpty())
            continue;
        if (const QString refusal = FgNameRefusal(name); !refusal.isEmpty()) {
            kv::dialogs().message(refusal, kv::MessageKind::Warning);
            continue;
        }
        const int other = FgFindName(WaveItems(), name);
        // A hit on the item itself is let through, so confirming the old name unchanged is
        // accepted.
        if (other >= 0 && other != index) {
            kv::dialogs().message(FgNameTakenMessage(), kv::MessageKind::Warning);
            continue;
        }
        break;
    }
    // One replace of the file: the old keys go only with the new ones written.
    kv::IniTransaction ini;
    const FgDeletedState d = DeleteConfigKeys(ini, index);
    CBwf->setItemText(index, name);
    // The oscilloscope's positions: its current ones when it is open, else the stored ones.
    if (!SaveConfig(ini, FHadOsc, d.wave))
        FgRestoreOsc(ini, FgSection(), FgStateSuffix(false, name, NclbTag), d);
    try {
        ini.Commit();
    } catch (...) {
        // The file was not replaced, so the list shows the name under which the keys still exist.
        CBwf->setItemText(index, old);
        throw;
    }
    ShowNotice(QStringLiteral(" Rename "));
}

void TFg::NdelClick()
{
    const int index = CBwf->currentIndex();
    if (index < FgBuiltInCount)
        return;
    {
        // The file goes first and works on a copy of the names: if the commit throws, the list on
        // screen is untouched.
        kv::IniTransaction ini;
        DeleteConfigKeys(ini, index);
        QStringList items = WaveItems();
        items.removeAt(index);
        ini.WriteString(FgSection(), QStringLiteral("CBwf_") + QString::number(NclbTag), PackList(items));
        ini.Commit();
    }
    CBwf->removeItem(index);
    CBwf->setCurrentIndex(0);
    // Called here because item 0 is a built-in waveform, for which CBwfChange reads nothing from
    // the file.
    LoadConfig();  // the input's default state
    CBwfChange(CBwf);
    ShowNotice(QStringLiteral(" Delete "));
}

// Deletes the stored configurations of the current input and selects sine. Tfg as the sender means
// that the caller reloads the state itself; with any other sender the dispatcher runs at the end.
void TFg::NdelallClick(QObject* sender)
{
    {
        QSignalBlocker block(CBwf);
        kv::IniTransaction ini;
        // Works from the end down to the built-in names. Each item's keys are deleted before the
        // item is removed, because its text is needed to find them.
        while (CBwf->count() > FgBuiltInCount) {
            const int last = CBwf->count() - 1;
            CBwf->setCurrentIndex(last);
            DeleteConfigKeys(ini, last);
            CBwf->removeItem(last);
        }
        CBwf->setCurrentIndex(0);
        // The list itself as the next state save would write it.
        ini.WriteString(FgSection(), QStringLiteral("CBwf_") + QString::number(NclbTag), PackList(WaveItems()));
        ini.Commit();
    }
    if (sender != Tfg)
        CBwfChange(CBwf);
    ShowNotice(QStringLiteral(" Delete "));
}

void TFg::PMenuPopup()
{
    const bool any = CBwf->count() > FgBuiltInCount;
    Ndelall->setEnabled(any);
    if (!any) {
        Nrename->setEnabled(false);
        Ndel->setEnabled(false);
    } else if (CBwf->currentIndex() >= FgBuiltInCount) {
        Nrename->setEnabled(true);
        Ndel->setEnabled(true);
    }
}

void TFg::ShowNotice(const QString& text)
{
    if (FWaveIcon.isNull())
        PaintIcon(nullptr);
    {
        // Drawn into the stored image, so the notice survives repaints until TsaveTimer draws a
        // fresh icon. drawText takes the baseline, hence the added ascent: at height 32 the text's
        // top lies at row 8.
        QPainter p(&FWaveIcon);
        p.setPen(ColorOf(FTextColor));
        p.setBackgroundMode(Qt::OpaqueMode);
        p.setBackground(ColorOf(FWindowColor));
        p.drawText(QPoint(2, FWaveIcon.height() / 4 + p.fontMetrics().ascent()), text);
    }
    PBwf->update();
    Tsave->setEnabled(true);
}

// ---------------------------------------------------------------------------------------
// Icon

void TFg::PaintIcon(QWidget* target)
{
    const QSize size = PBwf->size();
    FWaveIcon = QImage(size, QImage::Format_RGB32);
    FWaveIcon.fill(ColorOf(FWindowColor));
    const int W = size.width(), H = size.height();
    QPainter p(&FWaveIcon);
    p.setPen(QPen(ColorOf(FGraphColor), Nbold->isChecked() ? 2 : 1));
    QPoint at;
    auto lineTo = [&](int x, int y) {
        p.drawLine(at, QPoint(x, y));
        at = QPoint(x, y);
    };
    const int wave = FgWave;
    switch (wave) {
    case FgSine:
        at = QPoint(0, H / 2);
        // One period is 680 / 30 = 22.7 columns, so an icon 64 wide shows about 2.8 periods; at
        // height 32 the swing is 8 rows to either side of the middle.
        for (int x = 1; x <= W; ++x)
            lineTo(x, H / 2 + static_cast<int>(kv::roundHalfEven(std::sin(x / 340.0 * 30 * std::numbers::pi) * (H / 4))));
        break;
    case FgTriangle:
    case FgSquare: {
        // At height 32, d is 16 - 5 = 11, so the wave runs between rows 5 and 27. Nine legs of W /
        // 8 = 8 columns reach x = 72, and the painter clips what lies beyond the edge. The square
        // goes along its old level first and then jumps to the other.
        const int d = H / 2 - H / 6;
        at = QPoint(0, H / 6);
        int level = H / 2 - d;
        for (int i = 1; i <= 9; ++i) {
            const int other = i % 2 == 1 ? H / 2 + d : H / 2 - d;
            if (wave == FgTriangle) {
                lineTo((W / 8) * i, other);
            } else {
                lineTo((W / 8) * i, level);
                lineTo((W / 8) * i, other);
            }
            level = other;
        }
        break;
    }
    case FgNoiseTone:
    case FgNoise:
        at = QPoint(0, H / 2);
        // Points lie at x = 1, 3, 5 and so on; at width 64 the last is 63, for i = 32. The random
        // factor makes each redraw of a noise icon look different.
        for (int i = 1;; ++i) {
            const int n = RandomU(9);
            lineTo(2 * i - 1, H / 2 + static_cast<int>(kv::roundHalfEven(std::sin(i / 10.0 * n * std::numbers::pi) * (H / 3))));
            if (2 * i + 1 > W)
                break;
        }
        if (wave == FgNoiseTone) {
            p.setPen(ColorOf(FTextColor));
            p.drawText(QRect(2, H / 4, W, H), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("F"));
        }
        break;
    default:
        break;
    }
    p.end();
    // The new image starts without a cursor until the next Tfg tick places one. A null target
    // skips the repaint request, for callers that paint or update the box themselves.
    FCursorShown = false;
    if (target)
        target->update();
}

namespace {

// The columns a cursor line at x covers with the given pen width, within the icon.
QRect CursorColumns(int x, int pen, const QSize& size)
{
    // Wider than the line that DrawCursor fills, so the old cursor is fully erased: x = 10 with
    // pen 2 gives columns 8 to 12, while the line covers 9 and 10.
    return QRect(x - pen, 0, 2 * pen + 1, size.height()).intersected(QRect(QPoint(0, 0), size));
}

}  // namespace

void TFg::TfgTimer()
{
    if (FWaveIcon.isNull())
        return;
    // Only the old cursor's columns and the new one's change, and only those are repainted;
    // the paint draws the cursor over the icon.
    QRect dirty;
    if (FCursorShown)
        dirty = CursorColumns(FCursorX, FCursorPen, FWaveIcon.size());
    // The tag is the cursor's column. At width 64 it runs from 1 to 63 and starts again at 1, so
    // one sweep takes 63 ticks of 30 ms, about 1.9 seconds. It shows that the generator runs and
    // does not follow the signal's phase.
    Tfg->Tag = Tfg->Tag + 1;
    if (Tfg->Tag >= FWaveIcon.width())
        Tfg->Tag = 1;
    // Position and pen width are remembered as drawn, so the next tick clears the right columns
    // even if the bold setting changes in between.
    FCursorX = Tfg->Tag;
    FCursorPen = Nbold->isChecked() ? 2 : 1;
    FCursorShown = true;
    dirty |= CursorColumns(FCursorX, FCursorPen, FWaveIcon.size());
    // Painted at once: a posted update would cost the event loop another round.
    PBwf->repaint(dirty);
}

void TFg::DrawCursor(QPainter& p) const
{
    if (!FCursorShown)
        return;
    // The columns a vertical line of this pen width covers, filled (cheaper than a stroke).
    p.fillRect(QRect(FCursorX - FCursorPen / 2, 0, FCursorPen, FWaveIcon.height()), ColorOf(FCursorColor));
}

QImage TFg::IconImage() const
{
    // Works on a copy, so the cursor does not end up in the stored icon. After a close the result
    // is a null image.
    QImage shown = FWaveIcon.copy();
    if (FCursorShown && !shown.isNull()) {
        QPainter p(&shown);
        DrawCursor(p);
    }
    return shown;
}

void TFg::TsaveTimer()
{
    PaintIcon(PBwf);
    Tsave->setEnabled(false);
}

void TFg::PBwfDblClick() { PMinf->popup(mapToGlobal(QPoint(0, 0))); }

void TFg::NwinClick(QAction* item)
{
    // Points at the colour member the item stands for, with the text colour as the last case. A
    // cancelled dialog leaves it unchanged; the new value reaches the file with the settings at
    // close.
    int* role = item == Nwin ? &FWindowColor : item == Nvis ? &FCursorColor
              : item == Nline ? &FGraphColor : &FTextColor;
    const std::optional<int> c = kv::dialogs().chooseColor(*role);
    if (!c)
        return;
    *role = *c;
    PaintIcon(PBwf);
}

void TFg::NboldClick()
{
    // The item is checkable: its trigger has already toggled it.
    PaintIcon(PBwf);
}

// ---------------------------------------------------------------------------------------
// Opening, closing, activation

void TFg::FormShow()
{
    FgOpen = true;
    adjustSize();
    if (F1)
        F1->FormCreate_1(this);
    // The window as sender asks for the full load, which also places the window and sets input,
    // colours and lists.
    CBwfChange(this);
    Nsavosc->setEnabled(OscOpen);
}

void TFg::FormClose()
{
    // A second close while this one waits (a timer, another window, a modal box's own loop)
    // has nothing to add.
    kv::ReentryGuard closing(FClosing);
    if (!closing)
        return;
    // Timers and repeats of both kinds end first, so that no step changes the frequency or the
    // level while the close waits below.
    Ttest->setEnabled(false);
    EndKeyRepeat();
    UDfreqMouseUp();
    if (BstartTag == FgRunning) {
        BstartClick();
        if (BstartTag == FgRunning && FPlayer) {
            // Closed before the thread's first step: its stop is refused, so ask it directly.
            FPlayer->Terminate();
            FEnded.push_back(std::move(FPlayer));
            BstartTag = FgStopped;
            Tfg->setEnabled(false);
            Bstart->setText(QStringLiteral("Пуск"));
        }
    }
    // The thread ends after its next buffer and may need the main thread meanwhile (its
    // failed-open message), so events go on, user input held back. The wait is bounded: a
    // card that stops answering must not hang the program.
    auto ended = [this] {
        for (const auto& p : FEnded)
            if (!p->Finished())
                return false;
        // Both conditions are needed: the players in the list have finished, and the flag that a
        // running thread holds is down.
        return !FgPlaying.load();
    };
    if (!kv::waitForSoundThreads(ended))
        kv::dialogs().message(QStringLiteral("Генератор не остановился: звуковая карта не отвечает."),
                              kv::MessageKind::Warning);
    // Just the finished players are joined. One that hangs in the sound card stays in the list, as
    // waiting for it here would undo the time limit above.
    JoinEndedPlayers(true);
    // A settings file that cannot be written is reported once the window has closed properly.
    std::exception_ptr saveError;
    if (!MixerError) {
        try {
            // One replace of the file: a close is stored whole or not at all.
            kv::IniTransaction ini;
            SaveSettings(ini, false);
            // The state is saved for a built-in selection alone, as the input's default. A
            // selected configuration keeps what was stored when it was saved.
            if (CBwf->currentIndex() < FgBuiltInCount)
                SaveConfig(ini, false, -1);  // the input's default state
            ini.Commit();
        } catch (...) {
            // Held back until the clean-up below is done, so a failed write still leaves grids,
            // icon and the open flag in their closed state.
            saveError = std::current_exception();
        }
    }
    FGrids.Clear();
    FGridMode = false;
    // The null image marks the closed state: TfgTimer returns on it, and a paint or a notice
    // builds a new one.
    FWaveIcon = QImage();
    FCursorShown = false;
    FgOpen = false;
    if (saveError)
        std::rethrow_exception(saveError);
}

void TFg::FormActivate()
{
    // Coming back to the window writes the shown level to the mixer again, so a control that was
    // moved in the meantime returns to it.
    if (PrgOpen)
        TBwavChange();
}

// ---------------------------------------------------------------------------------------
// Settings

namespace {

QString CardKeyNow() { return F1 ? F1->CardKey() : CardKeyFromName(QString()); }

}  // namespace

// With partial set, just the parts that depend on the input in NclbTag are read: caption,
// configuration names, selected index and grids. The full form reads the input itself first, then
// position, width and colours. The state of the selected item is left to LoadConfig, which has to
// follow.
void TFg::LoadSettings(bool partial)
{
    kv::IniFile ini;
    const QString key = CardKeyNow();
    const QString section = QStringLiteral("Fg") + key;
    if (!partial) {
        BufGen = ini.ReadInteger(QStringLiteral("Ftun") + key + QStringLiteral("buf"), QStringLiteral("bfgen"), 6);
        // A stored input that names no menu item is taken as the line input.
        NclbTag = FgInputOrLine(ini.ReadInteger(section, QStringLiteral("Nclb"), 2));
        for (QAction* a : {Nclb_0, Nclb_1, Nclb_2, Nclb_4})
            if (a->objectName().mid(5).toInt() == NclbTag)
                a->setChecked(true);
        // A reset request counts once: it is cleared here, and the stored position applies again
        // at the next opening.
        if (ResetFgPos) {
            ResetFgPos = false;
            move(20, 20);
        } else {
            move(ini.ReadInteger(section, QStringLiteral("Fgl"), 20), ini.ReadInteger(section, QStringLiteral("Fgt"), 20));
        }
        if (ini.ReadBool(section, QStringLiteral("N16d"), true))
            N16d->setChecked(true);
        else
            N8d->setChecked(true);
        FWindowColor = ini.ReadInteger(section, QStringLiteral("Cfnt"), 15780518);
        FGraphColor = ini.ReadInteger(section, QStringLiteral("Cosc"), kv::cl::Red);
        FTextColor = ini.ReadInteger(section, QStringLiteral("Ctx"), kv::cl::WindowText);
        FCursorColor = ini.ReadInteger(section, QStringLiteral("Cviz"), kv::cl::Blue);
        Nbold->setChecked(ini.ReadBool(section, QStringLiteral("Nbold"), false));
    }
    const QString t = QString::number(NclbTag);
    setWindowTitle(FgWindowCaption(NclbTag));
    // The five waveforms always lead the list (their indices are the waveforms); the stored
    // configuration names follow them.
    const QStringList stored = UnpackList(ini.ReadString(section, QStringLiteral("CBwf_") + t, QString()));
    {
        // Clearing and refilling change the current index several times; blocked, they cannot
        // start the dispatcher on a half-built list.
        QSignalBlocker block(CBwf);
        CBwf->clear();
        CBwf->addItems(FgBuiltInNames());
        // Built-in names, repeats and names no key can hold are dropped.
        CBwf->addItems(FgStoredConfigNames(stored));
        // The stored index may point past the end once names were dropped: index 7 with five
        // waveforms and two names left is out of range, and item 0 is selected.
        const int index = ini.ReadInteger(section, QStringLiteral("CBwfind_") + t, 0);
        CBwf->setCurrentIndex(index >= 0 && index < CBwf->count() ? index : 0);
    }
    LoadGrids();
}

void TFg::SaveSettings(bool partial)
{
    // All keys in one replace of the file.
    kv::IniTransaction ini;
    SaveSettings(ini, partial);
    ini.Commit();
}

// Writes into the caller's transaction, so that it can be joined with SaveConfig in one commit.
// With partial set the window's own keys are left out, among them the chosen input, which is thus
// stored at close and not at each change of input.
void TFg::SaveSettings(kv::IniTransaction& ini, bool partial)
{
    const QString section = QStringLiteral("Fg") + CardKeyNow();
    if (!partial) {
        ini.WriteInteger(section, QStringLiteral("Fgl"), x());
        ini.WriteInteger(section, QStringLiteral("Fgt"), y());
        ini.WriteInteger(section, QStringLiteral("Nclb"), NclbTag);
        ini.WriteBool(section, QStringLiteral("N16d"), N16d->isChecked());
        ini.WriteInteger(section, QStringLiteral("Cfnt"), FWindowColor);
        ini.WriteInteger(section, QStringLiteral("Cosc"), FGraphColor);
        ini.WriteInteger(section, QStringLiteral("Ctx"), FTextColor);
        ini.WriteInteger(section, QStringLiteral("Cviz"), FCursorColor);
        ini.WriteBool(section, QStringLiteral("Nbold"), Nbold->isChecked());
    }
    const QString t = QString::number(NclbTag);
    QStringList items;
    for (int i = 0; i < CBwf->count(); ++i)
        items.append(CBwf->itemText(i));
    // Names and selected index belong together: LoadSettings applies the index to the list it
    // builds from these names.
    ini.WriteString(section, QStringLiteral("CBwf_") + t, PackList(items));
    ini.WriteInteger(section, QStringLiteral("CBwfind_") + t, CBwf->currentIndex());
}
