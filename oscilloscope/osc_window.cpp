/*
 * Builds the oscilloscope window, turns its sliders, keys and menu into the values the drawing
 * uses, and starts and stops the capture and drawing threads. A start creates both threads around
 * one shared link; frames come back on the main thread through DrawTraceFrame, which draws over
 * the finished GridBitmap. Changes to the grid, its texts or its size go through PBgrafPaint,
 * which marks the grid pending and leaves the rebuild to a 50 ms timer; that rebuild also sets the
 * vertical scale. Opening reads the calibration grids and then replays the stored menu choices as
 * clicks, while closing ends the run before it saves. The menu belongs to the main thread, so the
 * threads get its states as copies in OscMenu.
 */
#include "oscilloscope/osc_window.h"

#include "app/font_size.h"
#include "app/forms.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "app/tun_keys.h"
#include "oscilloscope/capture_ring.h"
#include "oscilloscope/osc_canvas.h"
#include "oscilloscope/osc_rules.h"
#include "oscilloscope/osc_shared.h"
#include "oscilloscope/osc_threads.h"
#include "platform/ini/ini_file.h"
#include "platform/thread/event.h"
#include "platform/thread/wait.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/keys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include <algorithm>
#include <cmath>

TFosc* Fosc = nullptr;

namespace {

const QString OpenErrorText = QStringLiteral("Ошибка открытия звуковой карты");

// The settings section depends on the sound card: the card key is appended to "Fosc", and without
// the main panel the bare name is used. SaveSettings and LoadSettings both take it from here, so
// they agree.
QString section()
{
    return QStringLiteral("Fosc") + (F1 ? F1->CardKey() : QString());
}

// The mixer calls on F1 name a destination, a line and a control but no mixer, so the code that
// touches a recording control runs this first.
void selectRecMixer()
{
    if (F1)
        F1->SelectMixer(MixerMap.RecMixerId());
}

// The start and stop glyphs of the image list IL1: image 0 a triangle, image 1 a square.
QIcon glyph(bool stop)
{
    QPixmap pm(20, 20);
    // A new QPixmap holds undefined pixels until it is filled.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(stop ? QColor(200, 0, 0) : QColor(0, 140, 0));
    if (stop) {
        p.drawRect(4, 4, 12, 12);
    } else {
        const QPointF tri[] = {{5, 3}, {17, 10}, {5, 17}};
        p.drawPolygon(tri, 3);
    }
    return QIcon(pm);
}

} // namespace

// --- the paint box -----------------------------------------------------------------------------

TOscScreen::TOscScreen(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background for this widget, so paintEvent has to cover its whole
    // area, with the picture and with black where the picture does not reach.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFontKind(this, FontKind::PaintBox);
}

// Keeps a copy of its own, so the caller may go on drawing into its picture while a repaint is
// still waiting.
void TOscScreen::ShowPicture(const QImage& picture)
{
    // Same size and format mean the same byte count, so the pixels are copied into the existing
    // memory and a running trace allocates nothing per frame. Two null images would also compare
    // equal, hence the last test.
    if (picture_.size() == picture.size() && picture_.format() == picture.format() &&
        !picture_.isNull()) {
        std::memcpy(picture_.bits(), picture.constBits(), static_cast<size_t>(picture.sizeInBytes()));
    } else {
        picture_ = picture.copy();
    }
    // Counts pictures handed in, not repaints: Qt may merge several update() calls into one paint
    // event.
    ++PicturesShown;
    update();
}

void TOscScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (picture_.isNull()) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    p.drawImage(0, 0, picture_);
    // Beyond a picture made for a smaller size (until the rebuild 50 ms after a resize).
    if (picture_.width() < width())
        p.fillRect(picture_.width(), 0, width() - picture_.width(), height(), Qt::black);
    // A 300x200 picture in a 340x220 widget leaves a strip 40 wide from x = 300 and one 20 high
    // from y = 200; the two overlap in the corner, which does no harm.
    if (picture_.height() < height())
        p.fillRect(0, picture_.height(), width(), height() - picture_.height(), Qt::black);
}

void TOscScreen::resizeEvent(QResizeEvent*) { emit Resized(); }

void TOscScreen::mouseDoubleClickEvent(QMouseEvent*) { emit DoubleClicked(); }

// --- creation ----------------------------------------------------------------------------------

TFosc::TFosc(QWidget* parent) : kv::Form(parent)
{
    setObjectName(QStringLiteral("Fosc"));
    setWindowTitle(QStringLiteral(" Осцилограф"));
    setWindowFlags(Qt::Tool);
    resize(453, 260);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    Posc = new QWidget(this);
    Posc->setObjectName(QStringLiteral("Posc"));
    Posc->setFixedWidth(designPoscWidth_);
    row->addWidget(Posc);

    auto makeSlider = [this](QGroupBox* box, const char* name, int min, int max, int pos) {
        auto* s = new QSlider(Qt::Vertical, box);
        s->setObjectName(QString::fromLatin1(name));
        // The range comes before the value: QSlider limits a value to its current range, and the
        // default range of 0 to 99 would turn -65535 into 0.
        s->setRange(min, max);
        s->setValue(pos);
        s->setPageStep(1);
        s->setTickPosition(QSlider::NoTicks);
        s->setGeometry(8, 16, 24, 145);
        return s;
    };
    auto makeBox = [this](const char* name, const QString& caption, int left) {
        auto* g = new QGroupBox(caption, Posc);
        g->setObjectName(QString::fromLatin1(name));
        g->setGeometry(left, 6, 40, 197);
        return g;
    };
    GBdb = makeBox("GBdb", QStringLiteral("dB"), 7);
    GBvol = makeBox("GBvol", QStringLiteral("v/d "), 52);
    GBtp = makeBox("GBtp", QStringLiteral("ms/d"), 97);
    // Holds the recording volume negated: position -40000 stands for volume 40000. With the
    // minimum shown at the top, the top of the slider is the highest volume.
    TBdb = makeSlider(GBdb, "TBdb", -65535, 0, -65535);
    TBvol = makeSlider(GBvol, "TBvol", 1, 1000, 1);
    TBtpoint = makeSlider(GBtp, "TBtpoint", -21, 20, 0);
    // A slider's top is its minimum, as the class library's vertical track bars have it.
    for (QSlider* s : {TBdb, TBvol, TBtpoint})
        s->setInvertedAppearance(true);
    BBstart = new QPushButton(Posc);
    BBstart->setObjectName(QStringLiteral("BBstart"));
    BBstart->setGeometry(144, 10, 30, 188);
    BBstart->setIconSize(QSize(20, 20));
    // The places as designed, taken before anything moves them. SetPanelLayout indexes this array:
    // 0 dB box, 1 volts box, 2 time box, 3 start button.
    designGeometry_[0] = GBdb->geometry();
    designGeometry_[1] = GBvol->geometry();
    designGeometry_[2] = GBtp->geometry();
    designGeometry_[3] = BBstart->geometry();

    Pgraf = new QWidget(this);
    Pgraf->setObjectName(QStringLiteral("Pgraf"));
    auto* screenLayout = new QVBoxLayout(Pgraf);
    screenLayout->setContentsMargins(0, 0, 0, 0);
    PBgraf = new TOscScreen(Pgraf);
    PBgraf->setObjectName(QStringLiteral("PBgraf"));
    screenLayout->addWidget(PBgraf);
    row->addWidget(Pgraf, 1);

    // Timosc, Timmin and Timtutle work as one-shots, since their handlers switch them off again.
    // TimmV keeps ticking, and its first tick shortens its interval from 500 to 90 ms.
    Timosc = new kv::Timer(this);
    Timosc->setInterval(50);
    Timosc->OnTimer = [this] { TimoscTimer(); };
    Timmin = new kv::Timer(this);
    Timmin->setInterval(90);
    Timmin->OnTimer = [this] { TimminTimer(); };
    Timtutle = new kv::Timer(this);
    Timtutle->setInterval(200);
    Timtutle->OnTimer = [this] { TimtutleTimer(); };
    TimmV = new kv::Timer(this);
    TimmV->setInterval(500);
    TimmV->OnTimer = [this] { TimmVTimer(); };

    buildMenu();

    // Connected after the sliders have their first values, so building the window neither writes a
    // recording volume nor asks for a grid.
    connect(TBtpoint, &QSlider::valueChanged, this, [this] { TBtpointChange(); });
    // Passes the slider as sender to tell a user's change from DrawGrid's own call, which passes
    // nullptr.
    connect(TBvol, &QSlider::valueChanged, this, [this] { TBvolChange(TBvol); });
    connect(TBdb, &QSlider::valueChanged, this, [this] { TBdbChange(); });
    connect(BBstart, &QPushButton::clicked, this, [this] { BBstartClick(); });
    connect(PBgraf, &TOscScreen::Resized, this, [this] { PBgrafPaint(); });
    connect(PBgraf, &TOscScreen::DoubleClicked, this, [this] { PBgrafDblClick(); });
    PBgraf->setContextMenuPolicy(Qt::CustomContextMenu);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Uses the cursor's screen position, because popup() wants global coordinates and the signal's
    // point is relative to whichever of the two widgets sent it.
    auto popup = [this](const QPoint&) { PopM1->popup(QCursor::pos()); };
    connect(this, &QWidget::customContextMenuRequested, this, popup);
    connect(PBgraf, &QWidget::customContextMenuRequested, this, popup);

    // Key preview: the form sees keys before the sliders and the button do.
    // The menu keeps its own keys (letters choose its items).
    for (QWidget* w : findChildren<QWidget*>())
        if (!qobject_cast<QMenu*>(w))
            w->installEventFilter(this);
    installEventFilter(this); // keys that reach the form itself (no child has the focus)

    // The values the threads share start from the design state of the controls.
    OscScale = 1.0;
    OscSweepStep = 1;
    OscSweepNormal = true;
    OscSyncLevel = 10;
    OscInvert = 1;

    // Creation: the start glyph, Tag 0.
    setGlyph(false);
    // The tag records what was asked of the run, and the button's next click acts by it. Whether
    // capture is really going is told by OscCapturing; RunState combines the two.
    BBstartTag = bbStopped;
    RegisterForm(FormKind::Fosc, this);
    FormHooks& h = Hooks();
    // These hooks capture this window, so they must not outlive it; the destructor clears them.
    h.OscStartClick = [this] { BBstartClick(); };
    h.OscStartTag = [this] { return BBstartTag; };
    h.OscGetControls = [this](int& Db, int& Vol, int& Sweep) {
        // Gives -1 while the dB slider is hidden. isHidden() is the right test here: it tells
        // whether the box itself was hidden, whereas isVisible() is also false for a shown box in
        // a closed window.
        Db = GBdb->isHidden() ? -1 : TBdb->value();
        Vol = TBvol->value();
        Sweep = TBtpoint->value();
    };
    h.OscSetControls = [this](int Db, int Vol, int Sweep) {
        // -1 leaves a control as it is. The dB slider is also left alone while hidden, since the
        // volume then follows the V/div step.
        if (!GBdb->isHidden() && Db != -1)
            TBdb->setValue(Db);
        if (Vol != -1)
            TBvol->setValue(Vol);
        if (Sweep != -1)
            TBtpoint->setValue(Sweep);
    };
}

TFosc::~TFosc()
{
    UnregisterForm(FormKind::Fosc, this);
    // Unregistered first, so this finds another window of the same kind if there is one; the hooks
    // are then left to it.
    if (FindForm(FormKind::Fosc) == nullptr) {
        FormHooks& h = Hooks();
        h.OscStartClick = nullptr;
        h.OscStartTag = nullptr;
        h.OscGetControls = nullptr;
        h.OscSetControls = nullptr;
    }
    // A run still on at exit: end both threads before their window goes (the thread pointers
    // join whatever is left).
    endRun();
    if (Fosc == this)
        Fosc = nullptr;
}

void TFosc::connectItem(QAction* a, std::function<void()> handler)
{
    // Handlers see the check state from before the click and change it themselves. That is why
    // ClickItem can call the same handlers directly, with no Qt toggle in between, and get the
    // same result.
    connect(a, &QAction::triggered, this, [a, handler](bool checked) {
        // The class library leaves the checking to the handler: undo Qt's own toggle first.
        if (a->isCheckable()) {
            // Keeps the undo from sending out signals of its own. The block ends with this scope,
            // so the handler runs with signals on again.
            const QSignalBlocker block(a);
            a->setChecked(!checked);
        }
        handler();
    });
}

// Clears the rest of the item's group and checks the item. The exclusivity is done by hand because
// the items are plain checkable actions. setChecked does not emit triggered, so no click handler
// runs from here.
void TFosc::checkRadio(QAction* a)
{
    for (auto& group : radioGroups_) {
        if (std::find(group.begin(), group.end(), a) == group.end())
            continue;
        for (QAction* other : group)
            if (other != a)
                other->setChecked(false);
    }
    a->setChecked(true);
}

void TFosc::buildMenu()
{
    PopM1 = new QMenu(this);
    auto item = [this](const char* name, const QString& caption, bool checkable) {
        QAction* a = PopM1->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(checkable);
        return a;
    };
    auto sep = [this](const char* name) {
        QAction* a = PopM1->addSeparator();
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    auto sub = [this](const char* name, const QString& caption, QMenu** menuOut) {
        QMenu* m = PopM1->addMenu(caption);
        m->menuAction()->setObjectName(QString::fromLatin1(name));
        if (menuOut)
            *menuOut = m;
        return m->menuAction();
    };

    Nstmax = item("Nstmax", QStringLiteral("синхронизация +"), true);
    Nst0 = item("Nst0", QStringLiteral("синхронизация 0"), true);
    Nstmin = item("Nstmin", QStringLiteral("синхронизация -"), true);
    N1 = sep("N1");
    Ncorr = item("Ncorr", QStringLiteral("стабилизация сигнала"), true);
    N9 = sep("N9");
    Nsum = item("Nsum", QStringLiteral("наложение сигнала"), true);
    Nauto = item("Nauto", QStringLiteral("выборка сигнала"), true);
    Nmin = item("Nmin", QStringLiteral("min загрузка процессора"), true);
    N7 = sep("N7");
    Ngrpnt = item("Ngrpnt", QStringLiteral("график точки"), true);
    Ngrlin = item("Ngrlin", QStringLiteral("график линии"), true);
    N8 = sep("N8");
    Nmic = item("Nmic", QStringLiteral("микрофонный вход"), true);
    Nline = item("Nline", QStringLiteral("линейный вход"), true);
    NWave = item("NWave", QStringLiteral("Wave вход"), true);
    N20db = item("N20db", QStringLiteral("+20db микрофон"), true);
    N3 = sep("N3");
    Nzero = item("Nzero", QStringLiteral("автосмещение  AC/DC"), true);
    N6 = sep("N6");
    Nhead = item("Nhead", QStringLiteral("убрать заголовок"), true);
    Ngr = item("Ngr", QStringLiteral("убрать сетку"), true);
    Ntxt = item("Ntxt", QStringLiteral("убрать текст"), true);
    N10 = sep("N10");
    N16d = item("N16d", QStringLiteral("16 бит х 44100 гц. моно"), true);
    N8d = item("N8d", QStringLiteral("8 бит х 44100 гц. моно"), true);
    N4 = sep("N4");
    QMenu* colours = nullptr;
    N2 = sub("N2", QStringLiteral("настройка цвета "), &colours);
    QMenu* widths = nullptr;
    N5 = sub("N5", QStringLiteral("толшина линий"), &widths);
    Ntext = item("Ntext", QStringLiteral("шрифт"), false);
    N11 = sep("N11");
    QMenu* levels = nullptr;
    Ns0 = sub("Ns0", QStringLiteral("уровень синхронизации"), &levels);
    Ninv = item("Ninv", QStringLiteral("инвертировать сигнал"), true);
    QMenu* means = nullptr;
    Nmean = sub("Nmean", QStringLiteral("усреднять показания "), &means);

    auto subItem = [](QMenu* m, const QString& name, const QString& caption, bool checkable) {
        QAction* a = m->addAction(caption);
        a->setObjectName(name);
        a->setCheckable(checkable);
        return a;
    };
    Nwin = subItem(colours, "Nwin", QStringLiteral("окно осцилографа"), false);
    Nlin = subItem(colours, "Nlin", QStringLiteral("линия трассы"), false);
    Ngrid = subItem(colours, "Ngrid", QStringLiteral("сетка "), false);
    Nxy = subItem(colours, "Nxy", QStringLiteral("X -Y"), false);
    QMenu* gridWidths = widths->addMenu(QStringLiteral("сеткти"));
    gridWidths->menuAction()->setObjectName(QStringLiteral("Nwlgrid"));
    QMenu* lineWidths = widths->addMenu(QStringLiteral("линии трассы"));
    lineWidths->menuAction()->setObjectName(QStringLiteral("Nwline"));
    std::vector<QAction*> wg, wl, ns, nm;
    // Counted from 1 so that the index, the caption and the stored width are the same number.
    for (int i = 1; i <= 4; ++i) {
        Nwg[i] = subItem(gridWidths, QStringLiteral("Nwg%1").arg(i), QString::number(i), true);
        Nwl[i] = subItem(lineWidths, QStringLiteral("Nwl%1").arg(i), QString::number(i), true);
        wg.push_back(Nwg[i]);
        wl.push_back(Nwl[i]);
        connectItem(Nwg[i], [this, i] { NwgClick(i); });
        // i is captured by value: the loop is long over when a click arrives.
        connectItem(Nwl[i], [this, i] { NwlClick(i); });
    }
    for (int i = 1; i <= 8; ++i) {
        // The object name is more than a label: Ns1Click reads the level from the digits after
        // "Ns", and NmeanClick does the same for "Nm".
        Ns[i] = subItem(levels, QStringLiteral("Ns%1").arg(i), QString::number(i), true);
        ns.push_back(Ns[i]);
        QAction* a = Ns[i];
        connectItem(a, [this, a] { Ns1Click(a); });
    }
    for (int i = 1; i <= 11; ++i) {
        Nm[i] = subItem(means, QStringLiteral("Nm%1").arg(i), QString::number(i), true);
        nm.push_back(Nm[i]);
        QAction* a = Nm[i];
        connectItem(a, [this, a] { NmeanClick(a); });
    }
    radioGroups_ = {{Nstmax, Nst0, Nstmin}, {Nsum, Nauto, Nmin}, {Ngrpnt, Ngrlin},
                    {Nmic, Nline, NWave},   {N16d, N8d},         wg, wl, ns, nm};

    // Design states.
    Nstmax->setChecked(true);
    Ncorr->setEnabled(false); // stabilisation goes with sync 0 only; sync + is the design choice
    Nauto->setChecked(true);
    Ngrlin->setChecked(true);
    Nline->setChecked(true);
    N16d->setChecked(true);
    Nwg[1]->setChecked(true);
    Nwl[1]->setChecked(true);
    Ns[1]->setChecked(true);
    Nm[1]->setChecked(true);

    // The position in this table is the number in the settings key "popN": Nline, at index 14, is
    // stored as pop14. Moving or inserting an entry would give stored choices to other items. Tag
    // 1 marks the items that are saved. LoadSettings clicks in this order too, so Nst0 comes
    // before Ncorr, which it enables, and the inputs before N20db.
    TopItems = {{{Nstmax, 1}, {Nst0, 1}, {Nstmin, 1}, {N1, 0}, {Ncorr, 1}, {N9, 0}, {Nsum, 1},
                 {Nauto, 1}, {Nmin, 1}, {N7, 0}, {Ngrpnt, 1}, {Ngrlin, 1}, {N8, 0}, {Nmic, 1},
                 {Nline, 1}, {NWave, 1}, {N20db, 1}, {N3, 0}, {Nzero, 1}, {N6, 0}, {Nhead, 1},
                 {Ngr, 1}, {Ntxt, 1}, {N10, 0}, {N16d, 1}, {N8d, 1}, {N4, 0}, {N2, 0}, {N5, 0},
                 {Ntext, 0}, {N11, 0}, {Ns0, 0}, {Ninv, 1}, {Nmean, 0}}};

    connectItem(Nstmax, [this] { NstmaxClick(); });
    connectItem(Nst0, [this] { Nst0Click(); });
    connectItem(Nstmin, [this] { NstminClick(); });
    connectItem(Ncorr, [this] { NcorrClick(); });
    connectItem(Nsum, [this] { NsumClick(); });
    connectItem(Nauto, [this] { NautoClick(); });
    connectItem(Nmin, [this] { NminClick(); });
    connectItem(Ngrpnt, [this] { NgrpntClick(); });
    connectItem(Ngrlin, [this] { NgrlinClick(); });
    connectItem(Nmic, [this] { NmicClick(); });
    connectItem(Nline, [this] { NlineClick(); });
    connectItem(NWave, [this] { NWaveClick(); });
    connectItem(N20db, [this] { N20dbClick(); });
    connectItem(Nzero, [this] { NzeroClick(); });
    connectItem(Nhead, [this] { NheadClick(); });
    connectItem(Ngr, [this] { NgrClick(); });
    connectItem(Ntxt, [this] { NtxtClick(); });
    connectItem(N16d, [this] { N16dClick(); });
    connectItem(N8d, [this] { N8dClick(); });
    for (QAction* a : {Nwin, Nlin, Ngrid, Nxy})
        connectItem(a, [this, a] { NwinClick(a); });
    connectItem(Ntext, [this] { NtextClick(); });
    connectItem(Ninv, [this] { NinvClick(); });
    // Gives OscMenu the design states, before any run can exist.
    mirrorMenu();
}

// Runs a top-level item's handler as if it had been clicked, for LoadSettings and other callers.
// Separators and submenu titles match no branch and do nothing; the index is checked by at().
void TFosc::ClickItem(int i)
{
    QAction* a = TopItems.at(i).action;
    if (a == Nstmax) NstmaxClick();
    else if (a == Nst0) Nst0Click();
    else if (a == Nstmin) NstminClick();
    else if (a == Ncorr) NcorrClick();
    else if (a == Nsum) NsumClick();
    else if (a == Nauto) NautoClick();
    else if (a == Nmin) NminClick();
    else if (a == Ngrpnt) NgrpntClick();
    else if (a == Ngrlin) NgrlinClick();
    else if (a == Nmic) NmicClick();
    else if (a == Nline) NlineClick();
    else if (a == NWave) NWaveClick();
    else if (a == N20db) N20dbClick();
    else if (a == Nzero) NzeroClick();
    else if (a == Nhead) NheadClick();
    else if (a == Ngr) NgrClick();
    else if (a == Ntxt) NtxtClick();
    else if (a == N16d) N16dClick();
    else if (a == N8d) N8dClick();
    else if (a == Ntext) NtextClick();
    else if (a == Ninv) NinvClick();
}

// The threads read these menu states; they get them as atomic copies.
void TFosc::mirrorMenu()
{
    // Menu actions may not be read from another thread. A handler that changes one of these six
    // states has to call this afterwards, or the threads go on with the old one.
    OscMenu.autoZero = Nzero->isChecked();
    OscMenu.stabilise = Ncorr->isChecked();
    OscMenu.overlay = Nsum->isChecked();
    OscMenu.minCpu = Nmin->isChecked();
    OscMenu.points = Ngrpnt->isChecked();
    OscMenu.syncMode = SyncMode;
}

void TFosc::setGlyph(bool running) { BBstart->setIcon(glyph(running)); }

OscRunState TFosc::RunState() const
{
    // The tag is what was asked, the flag what the capture thread has reached, so the two may
    // differ for a while. Starting therefore also covers a run whose capture has ended by itself
    // while the button still says running.
    const bool capturing = OscCapturing.load();
    if (BBstartTag == bbRunning)
        return capturing ? OscRunState::Capturing : OscRunState::Starting;
    return capturing ? OscRunState::Stopping : OscRunState::Stopped;
}

// --- opening and closing -----------------------------------------------------------------------

void TFosc::FormShow()
{
    // setBorder shows the open window again, which would otherwise reload the settings over the
    // user's changes.
    if (OscOpen)
        return;
    OscOpen = true;
    if (F1)
        F1->EnableFgSaveOsc(true);
    // Opened before the input clicks below, because PBgrafPaint arms its timer only through an
    // open gate.
    TimoscTag = RedrawGate::Open;
    selectRecMixer();
    // -2 means the card has no such control. The choice then moves to the line input, so that no
    // disabled item is left as the selected one.
    if (MixerMap.At(mrRecWaveVolume) == -2) {
        NWave->setEnabled(false);
        NlineClick();
    } else {
        NWave->setEnabled(true);
    }
    if (MixerMap.At(mrRecMic20dB) == -2) {
        // Unchecked as well as disabled, since checkedInputRow looks at the check alone and would
        // go on picking the +20 dB row.
        N20db->setChecked(false);
        N20db->setEnabled(false);
    } else {
        N20db->setEnabled(true);
    }
    // At least 1x1, because an image with a zero side is null, and a null GridBitmap means no grid
    // at all to DrawTraceFrame.
    GridBitmap = osc::NewPicture(std::max(1, PBgraf->width()), std::max(1, PBgraf->height()));
    GridBitmap.fill(osc::TColorToRgb(Style.windowColor));
    if (F1)
        F1->FormCreate_1(this);
    else
        ApplyProgramFontSize(this, ProgramFontSize);
    LoadCalibration();
    // The input checked before the grids were read is laid out by the new grids (the settings'
    // clicks below may choose another).
    SetPanelLayout(Grids[checkedInputRow()].empty() ? 3 : 2);
    LoadSettings();
    mirrorMenu();
    // Arms the timer, so the first grid is drawn after the event loop returns, with the size and
    // settings just loaded.
    PBgrafPaint();
}

void TFosc::FormClose()
{
    // Closed first: whatever calls PBgrafPaint during the rest of the close can no longer start a
    // rebuild.
    TimoscTag = RedrawGate::Closed;
    Timosc->setEnabled(false);
    if (BBstartTag == bbRunning)
        BBstartClick();
    // The stop is refused before the capture thread's first step, so the close asks both
    // threads itself. The window stays responsive while they finish: their calls to the main
    // thread are served here.
    if (!endRun())
        kv::dialogs().message(QStringLiteral("Осцилограф: запись не остановилась."), kv::MessageKind::Warning);
    releaseEndedThreads();
    // A frame that still arrives finds a null grid and draws nothing.
    GridBitmap = QImage();
    // Set directly, because the click above may have been refused, which leaves both the glyph and
    // the tag at running.
    setGlyph(false);
    BBstartTag = bbStopped;
    Timmin->setEnabled(false);
    TimmV->setEnabled(false); // also after a capture thread that ended by a throw
    // Back to the long first interval for the next run.
    TimmV->setInterval(500);
    N16d->setEnabled(true);
    N8d->setEnabled(true);
    // A title change still waiting for its 200 ms is saved as made (the border does not matter
    // to a window that is going).
    if (Timtutle->Enabled()) {
        Timtutle->setEnabled(false);
        Nhead->setChecked(!Nhead->isChecked());
    }
    if (!MixerError)
        SaveSettings();
    if (F1)
        F1->EnableFgSaveOsc(false);
    // Cleared last: a show event served during the wait for the threads still finds the window
    // open and returns at once.
    OscOpen = false;
}

void TFosc::resizeEvent(QResizeEvent* e)
{
    kv::Form::resizeEvent(e);
    FormResize();
}

void TFosc::FormResize()
{
    // The controls follow the panel's height below 170 and stay at their design heights above it.
    // A height of 120 gives button 100, boxes 105 and sliders 90. A height of 10 would give a
    // button of -10, which the limits below raise to 1.
    const int h = Posc->height();
    int button, box, bar;
    if (h >= 170) {
        button = 154;
        box = 164;
        bar = 145;
    } else {
        button = h - 20;
        box = h - 15;
        bar = box - 15;
    }
    for (QGroupBox* g : {GBdb, GBvol, GBtp})
        g->resize(g->width(), std::max(1, box));
    for (QSlider* s : {TBdb, TBvol, TBtpoint})
        s->resize(s->width(), std::max(1, bar));
    BBstart->resize(BBstart->width(), std::max(1, button));
}

bool TFosc::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = kv::keyByPlace(*static_cast<QKeyEvent*>(event));
        switch (key) {
        case Qt::Key_V: case Qt::Key_Period: case Qt::Key_Comma: case Qt::Key_N:
        case Qt::Key_M: case Qt::Key_X: case Qt::Key_C: case Qt::Key_Z:
            FormKeyDown(key);
            // True ends the key here, so the slider with the focus does not also move, and Qt does
            // not offer the key to the parent, whose filter would act on it a second time.
            return true;
        default:
            break;
        }
    }
    return kv::Form::eventFilter(watched, event);
}

void TFosc::FormKeyDown(int key)
{
    // The dB box on show means the input has no calibration grid. The volts slider then runs from
    // 1 to 1000 and moves by 10 per key; with a grid it runs from 1 to 10 and moves by 1. Steps
    // past an end are held at the end by QSlider.
    const bool uncalibrated = !GBdb->isHidden();
    if (key == Qt::Key_V)
        PBgrafDblClick();
    if (key == Qt::Key_Period)
        TBtpoint->setValue(TBtpoint->value() - 1);
    if (key == Qt::Key_Comma)
        TBtpoint->setValue(TBtpoint->value() + 1);
    if (key == Qt::Key_N)
        TBvol->setValue(TBvol->value() + (uncalibrated ? 10 : 1));
    if (key == Qt::Key_M)
        TBvol->setValue(TBvol->value() - (uncalibrated ? 10 : 1));
    // X raises the negated slider and so lowers the recording volume by 200; C raises it.
    if (key == Qt::Key_X && uncalibrated)
        TBdb->setValue(TBdb->value() + 200);
    if (key == Qt::Key_C && uncalibrated)
        TBdb->setValue(TBdb->value() - 200);
    if (key == Qt::Key_Z)
        BBstartClick();
}

// --- start and stop ----------------------------------------------------------------------------

bool TFosc::runThreadsEnded() const
{
    // A thread that does not exist counts as ended. The flag and the hand-off must be clear too,
    // since the next run uses the same shared values.
    return (!capture_ || capture_->Finished()) && (!draw_ || draw_->Finished()) && !OscCapturing.load() &&
           OscBufferInUse.load() == -1;
}

void TFosc::releaseEndedThreads()
{
    // Resetting joins the thread. One that is still running is left alone: it may be waiting for a
    // call on the main thread, and joining it here would block both.
    if (capture_ && capture_->Finished())
        capture_.reset(); // joins
    if (draw_ && draw_->Finished())
        draw_.reset();
}

void TFosc::joinRun()
{
    // Both threads have been asked to end (or have ended); their last calls to the main thread
    // are served while we wait.
    kv::waitForSoundThreads([this] { return runThreadsEnded(); });
    // A thread that outlasted the wait is still held after this. BBstartClick tests for that and
    // does not start.
    releaseEndedThreads();
}

// Asks both threads to end and waits for them while serving their calls. Returns false when the
// wait gave up with something still unfinished.
bool TFosc::endRun()
{
    if (draw_)
        draw_->Terminate();
    if (capture_)
        capture_->Terminate();
    // After Terminate, not before: a drawing thread woken too early would find nothing to end for
    // and go back to waiting. Since the event stays set, a wake given just before the wait is not
    // lost.
    if (link_)
        link_->wake.Set();
    return kv::waitForSoundThreads([this] { return runThreadsEnded(); });
}

// Looks every 10 ms for threads that have finished and joins them, without holding up the main
// thread. It stops when a new run has started, nothing is left, or the tries are used up.
void TFosc::reapEndedRun(int triesLeft)
{
    if (BBstartTag == bbRunning || (!capture_ && !draw_))
        return; // a new run, or nothing left
    if ((!capture_ || capture_->Finished()) && (!draw_ || draw_->Finished())) {
        releaseEndedThreads();
        return;
    }
    // The timer is bound to this window, so a pending try is dropped if the window is destroyed
    // first.
    if (triesLeft > 0)
        QTimer::singleShot(10, this, [this, triesLeft] { reapEndedRun(triesLeft - 1); });
}

// Combined start and stop: the panel starts or stops the generator alongside, unless it is
// itself carrying out one (its tag), in which case this start is its doing.
void TFosc::SyncGenerators()
{
    if (!F1)
        return;
    // A tag other than 0 means the panel is already carrying out a combined start, and calling it
    // back would send the request round in a circle.
    if (F1->Ncomb->isChecked() && F1->NcombTag == 0)
        F1->SyncFgAndOsc(1);
    if (F1->Ncomb1->isChecked() && F1->Ncomb1Tag == 0)
        F1->SyncPrgAndOsc(1);
}

// One click handler for both directions, chosen by the tag. The start is done here in full; the
// stop only asks the threads to end, and they are joined at the next start or at the close.
void TFosc::BBstartClick()
{
    if (BBstartTag == bbStopped) {
        if (OscCapturing)
            return; // the previous run is still cleaning up
        // The previous run's threads end before the new ones exist, so that an old drawing
        // thread cannot release the new run's hand-off.
        joinRun();
        // The wait ran out with a thread of the last run still there. The start is dropped with
        // nothing changed, and a later click tries again.
        if (capture_ || draw_)
            return;
        // Readings of an earlier run must not enter the first mean of this one.
        Readings.fill(0.0);
        ReadingIndex = 0;
        // Set before the panel is told, so that anyone asking through the OscStartTag hook already
        // sees the new state.
        BBstartTag = bbRunning;
        SyncGenerators();
        if (F1 && F1->Tmreset)
            F1->Tmreset->setEnabled(true);
        setGlyph(true);
        // A new link for each run, owned jointly by the window and the threads. A late wake from
        // an old thread goes to its own run's event, and the event lives as long as anyone holds
        // it.
        link_ = std::make_shared<OscRunLink>();
        capture_.reset(new Osrec(this, link_));
        draw_.reset(new Tgrafrec(this, link_));
        // The drawing yields to everything else.
        draw_->setPriority(Nmin->isChecked() ? kv::ThreadPriority::Idle : kv::ThreadPriority::Lowest);
        // Settled before either thread resumes. DrawTraceFrame reads the buffers by these two
        // values, so they must not change during a run.
        OscBufferSize = osc::CaptureBufferSamples(BufOsc);
        OscBits = N8d->isChecked() ? 8 : 16;
        capture_->Resume();
        draw_->Resume(); // it waits for the first hand-off
        // The sample width is fixed for the run, so the two items stay off until it is stopped.
        N16d->setEnabled(false);
        N8d->setEnabled(false);
        return;
    }
    // Refused until the capture thread's first step; a capture thread that has already ended
    // (a failure) has nothing to wait for.
    if (!OscCapturing && !(capture_ && capture_->Finished()))
        return;
    BBstartTag = bbStopped;
    SyncGenerators();
    setGlyph(false);
    Timmin->setEnabled(false);
    if (draw_)
        draw_->Terminate();
    if (capture_)
        capture_->Terminate();
    // A capture thread that is already gone hands over no more buffers, so the drawing thread
    // would sleep on without seeing Terminate; the wake is given here instead.
    if (capture_ && capture_->Finished()) {
        TimmV->setEnabled(false);
        if (link_)
            link_->wake.Set();
    }
    N16d->setEnabled(true);
    N8d->setEnabled(true);
}

// Runs on the main thread while the capture thread waits for it to return. The run pointer is only
// compared, not followed, so it may belong to a run that has since been replaced.
void TFosc::CaptureOpenFailed(Osrec* run)
{
    // The message box serves other events while it is open, so the user can stop or close the
    // window meanwhile. The state is therefore tested after it and not before.
    kv::dialogs().message(OpenErrorText, kv::MessageKind::Error);
    if (run != capture_.get() || BBstartTag != bbRunning)
        return; // the window has moved on (closed, or stopped)
    BBstartTag = bbStopped;
    setGlyph(false);
    Timmin->setEnabled(false);
    N16d->setEnabled(true);
    N8d->setEnabled(true);
    // The drawing thread would wait for a first buffer that will not come, so it is told to end
    // and then woken.
    if (draw_)
        draw_->Terminate();
    if (link_)
        link_->wake.Set();
    // The capture thread waits for this call to return; its end comes right after.
    reapEndedRun(kv::SoundThreadsWaitMs / 10);
}

// Gives the drawing thread one delayed wake-up, 90 ms after the timer was armed, and switches
// itself off.
void TFosc::TimminTimer()
{
    if (OscCapturing && link_)
        link_->wake.Set();
    Timmin->setEnabled(false);
}

void TFosc::TimmVTimer()
{
    // The first reading comes after 500 ms, the later ones every 90 ms.
    if (TimmV->Interval() == 500)
        TimmV->setInterval(90);
    const int row = checkedInputRow();
    const osc::InputGrid& grid = Grids[row];
    // Without a calibration grid the amplitude cannot be turned into millivolts.
    if (grid.empty()) {
        OscAmplitudeText = QStringLiteral("???");
        return;
    }
    const int amplitude = OscAmplitude.load();
    if (amplitude <= 0)
        return; // no buffer measured yet in this process
    // Overload is shown at once. The reading is not stored, and a half-collected mean goes on
    // where it was.
    if (osc::Overloaded(amplitude, grid.oscDig)) {
        OscAmplitudeText = QStringLiteral("перегрузка");
        return;
    }
    double v = osc::ReadingMv(amplitude, grid, StepDb);
    // Keeps the index inside the 11 slots.
    if (ReadingIndex < 0 || ReadingIndex > 10)
        ReadingIndex = 0;
    Readings[ReadingIndex] = v;
    // Gathers n readings and then shows their mean. With n = 3, two ticks fill slots 0 and 1 and
    // return, the third fills slot 2, averages the three and starts again at 0, so the text
    // changes about every 270 ms.
    const int n = std::clamp(Nm1Tag, 1, 11);
    if (ReadingIndex < n - 1) {
        ++ReadingIndex;
        return; // the text keeps its value until n readings are in
    }
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += Readings[i];
    v = sum / n;
    ReadingIndex = 0;
    OscAmplitudeText = osc::AmplitudeText(v);
}

// --- the screen --------------------------------------------------------------------------------

void TFosc::PBgrafPaint()
{
    // Stopping and restarting the timer begins the 50 ms afresh, so a burst of requests, as when
    // the window is being dragged larger, ends in one rebuild after the last.
    Timosc->setEnabled(false);
    // From here until the rebuild, DrawTraceFrame skips its frames, so no trace is drawn over a
    // grid of the wrong size or scale.
    PgrafTag = GridRebuild::Pending;
    // Notes the size this request was made for; TimoscTimer compares it with the size at its tick.
    PBgraf->Tag = PBgraf->width() + PBgraf->height();
    if (TimoscTag == RedrawGate::Open)
        Timosc->setEnabled(true);
}

void TFosc::TimoscTimer()
{
    // On a mismatch the grid stays pending, and frames stay off the screen until a later request
    // is carried out.
    if (PBgraf->width() + PBgraf->height() == PBgraf->Tag && OscOpen) {
        DrawGrid();
        PgrafTag = GridRebuild::Done;
    }
    Timosc->setEnabled(false);
}

void TFosc::DrawGrid()
{
    Style.hideGrid = Ngr->isChecked();
    Style.hideText = Ntxt->isChecked();
    const osc::GridGeometry g = osc::ComputeGridGeometry(PBgraf->width(), PBgraf->height(),
                                                         Style.gridWidth, Style.hideGrid, PBgraf->y());
    // Stored before TBvolChange below, which works out the scale from these two values.
    PxPerDiv = g.px;
    HalfDivs = g.halfDivs;
    const bool calibrated = GBdb->isHidden();
    const QString t = osc::TimeScaleText(g.px, OscSweepNormal, OscSweepStep);
    const QString v = osc::VoltsScaleText(calibrated, TBvol->value(), Nmic->isChecked() && N20db->isChecked());
    // The texts are kept, because DrawTraceFrame has to write them again on top of each new trace.
    Texts = osc::DrawGridPicture(GridBitmap, g, Style, BBstartTag == bbRunning, t, v);
    // Shown right away, so the grid is there even when no run is on.
    PBgraf->ShowPicture(GridBitmap);
    // The new division size changes the scale. The null sender matters: with TBvol the call would
    // ask for another rebuild, and the grid would be redrawn every 50 ms without end.
    TBvolChange(nullptr);
}

// Draws the buffer in hand over the grid and shows the result. It runs on the main thread inside
// the drawing thread's synchronised call, so it may read the menu and the style directly.
void TFosc::DrawTraceFrame(Tgrafrec& t)
{
    if (PgrafTag != GridRebuild::Done || GridBitmap.isNull())
        return; // the grid is being rebuilt: this buffer is only released
    const std::uint8_t* data = OscFrameStart.load();
    if (!data)
        return;
    const osc::TraceBuffer b{data, OscBufferSize.load(), OscPeakMax.load(), OscPeakMin.load()};
    // Collected anew for each frame, so changes to inversion, sync or colour show with the next
    // frame and need no restart.
    osc::TraceSettings s;
    s.bits = OscBits;
    s.scale = OscScale;
    s.invert = OscInvert;
    s.sync = static_cast<osc::SyncMode>(SyncMode);
    s.syncLevel = OscSyncLevel;
    s.sweepNormal = OscSweepNormal;
    s.sweepStep = OscSweepStep;
    s.stabilise = Ncorr->isChecked();
    s.traceColor = osc::TColorToRgb(OscTraceColor);
    s.traceWidth = OscTraceWidth;
    const osc::TraceRoutine r =
        osc::ChooseRoutine(s.sweepNormal, Ngrpnt->isChecked(), Nsum->isChecked() && !Nmin->isChecked());
    // On false nothing is shown, and the last picture stays on the screen.
    if (osc::RenderFrame(r, b, s, t.State, t.TraceBitmap, GridBitmap)) {
        // After the trace, so that the texts lie on top of it.
        osc::DrawReadouts(t.TraceBitmap, OscAmplitudeText, Texts, Style);
        PBgraf->ShowPicture(t.TraceBitmap);
    }
}

// Position 0 is the slider's design value; the slider's own signal then recomputes the sweep.
void TFosc::PBgrafDblClick() { TBtpoint->setValue(0); }

void TFosc::TBtpointChange()
{
    const osc::Sweep sweep = osc::SweepFromSlider(TBtpoint->value());
    OscSweepNormal = sweep.normal;
    OscSweepStep = sweep.step;
    PBgrafPaint();
}

void TFosc::SetScale(double scale)
{
    // A zero or non-finite result is refused and the last usable scale stays in force.
    if (scale == 0.0 || !std::isfinite(scale))
        return;
    OscScale = scale;
}

// Called by the slider and by DrawGrid. The slider's call asks for a new grid as well, because the
// volts text is part of the grid's picture.
void TFosc::TBvolChange(QObject* sender)
{
    if (sender == TBvol)
        PBgrafPaint();
    if (!GBdb->isHidden()) {
        const double pos = TBvol->value();
        // Uncalibrated, the scale follows the slider directly: position 50 with 40 pixels per
        // division gives 50 * 100 / 40 = 125. Before the first grid PxPerDiv can be 0, and the
        // division is left out.
        SetScale(PxPerDiv == 0 ? pos * 100 : pos * 100 / PxPerDiv);
        return;
    }
    const int row = checkedInputRow();
    const double mv = osc::MvPerDivision(TBvol->value(), row == osc::irMic20dB);
    // Before the first grid there are no divisions: the grid that follows sets the scale.
    if (const std::optional<double> scale = CalibratedScale(row, mv))
        SetScale(*scale);
}

// Does more than compute: a step found is kept in StepDb, which TimmVTimer needs to turn
// amplitudes into millivolts, and its volume is written to the mixer. Scale, StepDb and volume
// belong together. With no step found, nothing is changed.
std::optional<double> TFosc::CalibratedScale(int row, double mvPerDiv)
{
    const std::optional<osc::CalibratedStep> step =
        osc::ChooseCalibratedStep(Grids[row], mvPerDiv, HalfDivs, PxPerDiv);
    if (!step)
        return std::nullopt;
    StepDb = step->stepDb;
    writeRecordVolume(step->position);
    return step->scale;
}

void TFosc::LoadCalibration()
{
    // A damaged grid is absent; the others and the rest of the opening go on.
    Grids = osc::ReadInputGrids(kv::IniFile(), TunSection(F1 ? F1->CardKey() : QString()));
}

// Layout 2 is for an input with a calibration grid, layout 3 for one without. Other values change
// nothing.
void TFosc::SetPanelLayout(int layout)
{
    if (layout == 2) {
        // Hidden before the slider's limit is lowered below, since handlers read the hidden box as
        // "calibrated".
        GBdb->hide();
        // The other controls move one place to the left. With the design sizes the volts box goes
        // to 7, the time box to 52 and the button to 40 + 52 + 6 = 98, which makes the panel 98 +
        // 30 + 6 = 134 wide.
        GBvol->move(designGeometry_[0].left(), GBvol->y());
        GBtp->move(designGeometry_[1].left(), GBtp->y());
        BBstart->move(GBtp->width() + designGeometry_[1].left() + 6, BBstart->y());
        Posc->setFixedWidth(BBstart->x() + BBstart->width() + 6);
        // A position above 10 is pulled down to 10 by QSlider, which runs TBvolChange and so asks
        // for a new grid.
        TBvol->setMaximum(10);
    } else if (layout == 3) {
        Posc->setFixedWidth(designPoscWidth_);
        GBvol->move(designGeometry_[1].left(), GBvol->y());
        GBtp->move(designGeometry_[2].left(), GBtp->y());
        BBstart->move(designGeometry_[3].left(), BBstart->y());
        GBdb->show();
        TBvol->setMaximum(1000);
    }
}

void TFosc::UpdateCaption()
{
    // The clicks replayed by the first load pass through here with the choices half made;
    // LoadSettings sets the title itself at the end.
    if (!settingsLoaded_)
        return;
    const osc::CaptionInput input = Nmic->isChecked()    ? osc::CaptionInput::Microphone
                                    : Nline->isChecked() ? osc::CaptionInput::Line
                                                         : osc::CaptionInput::Wave;
    setWindowTitle(osc::Caption(input, N20db->isChecked(), N8d->isChecked(), !GBdb->isHidden()));
}

// --- menu --------------------------------------------------------------------------------------

void TFosc::NstmaxClick()
{
    checkRadio(Nstmax);
    Ncorr->setEnabled(false);
    // Clears the check but not N1Tag, so the wish for stabilisation outlasts the change of mode
    // and Nst0Click can bring it back.
    Ncorr->setChecked(false);
    // 0, 1 and 2 are cast to osc::SyncMode in DrawTraceFrame, so they have to keep matching that
    // enum.
    SyncMode = 0;
    mirrorMenu();
}

void TFosc::NstminClick()
{
    checkRadio(Nstmin);
    Ncorr->setEnabled(false);
    Ncorr->setChecked(false);
    SyncMode = 2;
    mirrorMenu();
}

void TFosc::Nst0Click()
{
    checkRadio(Nst0);
    // Restores the wish only when coming from another mode. If sync 0 is clicked while already
    // chosen, the item is enabled and keeps its present check.
    if (!Ncorr->isEnabled())
        Ncorr->setChecked(N1Tag == StabiliseWish::Wanted);
    Ncorr->setEnabled(true);
    SyncMode = 1;
    mirrorMenu();
}

void TFosc::NcorrClick()
{
    Ncorr->setChecked(!Ncorr->isChecked());
    N1Tag = Ncorr->isChecked() ? StabiliseWish::Wanted : StabiliseWish::No;
    mirrorMenu();
}

void TFosc::NsumClick() { checkRadio(Nsum); mirrorMenu(); }
void TFosc::NautoClick() { checkRadio(Nauto); mirrorMenu(); }
void TFosc::NminClick() { checkRadio(Nmin); mirrorMenu(); }
void TFosc::NgrpntClick() { checkRadio(Ngrpnt); mirrorMenu(); }
void TFosc::NgrlinClick() { checkRadio(Ngrlin); mirrorMenu(); }

void TFosc::N16dClick()
{
    // Takes effect at the next start, when BBstartClick reads the two items into OscBits.
    checkRadio(N16d);
    UpdateCaption();
}

void TFosc::N8dClick()
{
    checkRadio(N8d);
    UpdateCaption();
}

void TFosc::NzeroClick()
{
    Nzero->setChecked(!Nzero->isChecked());
    mirrorMenu();
}

void TFosc::NgrClick()
{
    // DrawGrid reads this check into Style, so a rebuild is enough.
    Ngr->setChecked(!Ngr->isChecked());
    PBgrafPaint();
}

void TFosc::NtxtClick()
{
    Ntxt->setChecked(!Ntxt->isChecked());
    PBgrafPaint();
}

void TFosc::Ns1Click(QAction* sender)
{
    if (!sender || sender == Ns0)
        return;
    // The level is taken from the name: "Ns3" gives 3 and a sync level of 30. A name without a
    // number gives 0 and is turned away by the range test.
    const int n = sender->objectName().mid(2).toInt();
    if (n < 1 || n > 8)
        return;
    Ns1Tag = n;
    checkRadio(Ns[n]);
    OscSyncLevel = n * 10;
}

void TFosc::NmeanClick(QAction* sender)
{
    if (!sender || sender == Nmean)
        return;
    // mid(2) takes the whole rest of the name, so "Nm11" gives 11.
    const int n = sender->objectName().mid(2).toInt();
    if (n < 1 || n > 11)
        return;
    Nm1Tag = n;
    checkRadio(Nm[n]);
}

void TFosc::NinvClick()
{
    Ninv->setChecked(!Ninv->isChecked());
    // Picked up with the next frame; the grid does not depend on it, so no rebuild is asked for.
    OscInvert = Ninv->isChecked() ? -1 : 1;
}

// The width is used as an index without a check. The menu passes 1 to 4, and LoadSettings passes a
// value that has been through ClampStored.
void TFosc::NwgClick(int width)
{
    checkRadio(Nwg[width]);
    Style.gridWidth = width;
    PBgrafPaint();
}

void TFosc::NwlClick(int width)
{
    checkRadio(Nwl[width]);
    OscTraceWidth = width;
    PBgrafPaint();
}

void TFosc::NwinClick(QAction* sender)
{
    // Points at the value the clicked item stands for, so one dialog serves four colours. A
    // cancelled dialog leaves the colour and the grid as they are.
    int* target = sender == Nwin ? &Style.windowColor
                  : sender == Nlin ? &OscTraceColor
                  : sender == Ngrid ? &Style.gridColor
                  : sender == Nxy ? &Style.axesColor
                                  : nullptr;
    if (!target)
        return;
    const std::optional<int> colour = kv::dialogs().chooseColor(*target);
    if (!colour)
        return;
    *target = *colour;
    PBgrafPaint();
}

void TFosc::NtextClick()
{
    kv::FontChoice initial;
    initial.size = Style.textSize;
    initial.color = Style.textColor;
    initial.name = Style.textName;
    initial.style = Style.textStyle;
    const std::optional<kv::FontChoice> f = kv::dialogs().chooseFont(initial);
    if (!f)
        return;
    Style.textSize = f->size;
    Style.textColor = f->color;
    Style.textName = f->name;
    Style.textStyle = f->style;
    PBgrafPaint();
}

void TFosc::setBorder(bool none)
{
    // Read before the flags change: setWindowFlags hides the window, so both its visibility and
    // its size have to be put back afterwards.
    const QSize size = this->size();
    const bool wasVisible = isVisible();
    // The show handler stays out of this re-show (FormShow returns at once while open).
    setWindowFlags(none ? (Qt::Tool | Qt::FramelessWindowHint) : Qt::Tool);
    if (wasVisible)
        show();
    resize(size);
}

void TFosc::NheadClick()
{
    // Changing the border hides and re-shows the window, which must not happen in the middle of
    // loading. The click is put off to Timtutle, whose tick calls this again once the settings are
    // in.
    if (!settingsLoaded_) {
        Timtutle->setEnabled(true);
        return;
    }
    Nhead->setChecked(!Nhead->isChecked());
    setBorder(Nhead->isChecked());
}

void TFosc::TimtutleTimer()
{
    NheadClick();
    Timtutle->setEnabled(false);
}

// --- inputs ------------------------------------------------------------------------------------

int TFosc::checkedInputRow() const
{
    // The row indexes Grids: 0 Wave, 1 microphone, 2 line, 3 microphone with +20 dB. A disabled
    // Wave item does not count even if checked, and line is what remains when nothing else fits.
    if (NWave->isChecked() && NWave->isEnabled())
        return 0;
    if (Nmic->isChecked())
        return N20db->isChecked() ? 3 : 1;
    return 2;
}

namespace {
// The line and control numbers as the mixer calls take them. A line of -1 stands for the recording
// destination itself, -2 for none.
struct InputControl {
    int conn;
    int volume;
};

// The recording line and volume control of an input item; a wave role without a line of its
// own names a control of the recording destination itself.
InputControl inputControl(int row)
{
    switch (row) {
    case 0: {
        const int conn = MixerMap.At(mrRecWaveConn);
        // No line but a volume control: -2 becomes -1, and the volume is looked for on the
        // destination. With neither present, both stay -2.
        return {conn == -2 && MixerMap.At(mrRecWaveVolume) != -2 ? -1 : conn, MixerMap.At(mrRecWaveVolume)};
    }
    case 1:
    // Both microphone rows use the same line and volume; they differ in the +20 dB switch and in
    // their calibration grid.
    case 3:
        return {MixerMap.At(mrRecMicConn), MixerMap.At(mrRecMicVolume)};
    default:
        return {MixerMap.At(mrRecLineInConn), MixerMap.At(mrRecLineInVolume)};
    }
}
} // namespace

void TFosc::selectInput(QAction* item)
{
    selectRecMixer();
    // Comes before the row is worked out, because checkedInputRow reads the menu.
    checkRadio(item);
    const int row = checkedInputRow();
    const InputControl c = inputControl(row);
    const int dest = MixerMap.At(mrRecDest);
    // Making the input the recording source; a wave role without a line of its own has none.
    if (F1 && c.conn >= 0)
        F1->SetLineMute(dest, c.conn, true);
    if (F1) {
        // A negative result is taken as no value, and the slider then keeps its position.
        const int value = F1->GetMixerControlValue(dest, c.conn, c.volume);
        if (value >= 0) {
            // The slider only shows what the card already has. Without the block, TBdbChange would
            // write the value back and ask for another grid.
            const QSignalBlocker block(TBdb);
            TBdb->setValue(-value);
        }
    }
    // An empty grid means an uncalibrated input, which needs the dB slider.
    SetPanelLayout(Grids[row].empty() ? 3 : 2);
    PBgrafPaint();
    UpdateCaption();
}

void TFosc::NlineClick() { selectInput(Nline); }
void TFosc::NmicClick() { selectInput(Nmic); }
void TFosc::NWaveClick()
{
    if (NWave->isEnabled())
        selectInput(NWave);
}

void TFosc::N20dbClick()
{
    if (!N20db->isEnabled())
        return;
    selectRecMixer();
    N20db->setChecked(!N20db->isChecked());
    if (F1)
        F1->SetMixerControlValue(MixerMap.At(mrRecDest), MixerMap.At(mrRecMicConn), MixerMap.At(mrRecMic20dB),
                                 Mic20dBSwitchValue(N20db->isChecked() ? 1 : 0));
    // The switch changes the row, 1 to 3 or back, only while the microphone is the chosen input.
    // For other inputs the card's switch is set and the display stays.
    if (Nmic->isChecked()) {
        SetPanelLayout(Grids[checkedInputRow()].empty() ? 3 : 2);
        PBgrafPaint();
        UpdateCaption();
    }
}

// Sets the volume of whichever input is checked now. It serves both the dB slider and the
// calibrated V/div step.
void TFosc::writeRecordVolume(int value)
{
    selectRecMixer();
    const InputControl c = inputControl(checkedInputRow());
    if (F1)
        F1->SetMixerControlValue(MixerMap.At(mrRecDest), c.conn, c.volume, value);
}

void TFosc::TBdbChange()
{
    // A calibrated input's record control follows the V/div step alone (the stored dB slider
    // is still set at every opening).
    if (!GBdb->isHidden())
        writeRecordVolume(-TBdb->value());
    PBgrafPaint();
}

// --- settings ----------------------------------------------------------------------------------

void TFosc::SaveSettings()
{
    const QString s = section();
    try {
        // Read once, written once: one replace of the file for the whole section.
        kv::IniTransaction ini;
        ini.WriteInteger(s, QStringLiteral("Fw"), width());
        ini.WriteInteger(s, QStringLiteral("Fh"), height());
        ini.WriteInteger(s, QStringLiteral("Fl"), x());
        ini.WriteInteger(s, QStringLiteral("Ft"), y());
        ini.WriteInteger(s, QStringLiteral("colorwin"), Style.windowColor);
        ini.WriteInteger(s, QStringLiteral("colorline"), OscTraceColor);
        ini.WriteInteger(s, QStringLiteral("colorgrid"), Style.gridColor);
        ini.WriteInteger(s, QStringLiteral("colorXY"), Style.axesColor);
        ini.WriteInteger(s, QStringLiteral("colortext"), Style.textColor);
        ini.WriteInteger(s, QStringLiteral("sizetext"), Style.textSize);
        ini.WriteString(s, QStringLiteral("nametext"), Style.textName);
        ini.WriteInteger(s, QStringLiteral("styletext"), Style.textStyle);
        ini.WriteInteger(s, QStringLiteral("Wgrid"), Style.gridWidth);
        ini.WriteInteger(s, QStringLiteral("Wline"), OscTraceWidth);
        ini.WriteInteger(s, QStringLiteral("TBtpoint"), TBtpoint->value());
        ini.WriteInteger(s, QStringLiteral("TBvol"), TBvol->value());
        ini.WriteInteger(s, QStringLiteral("TBdb"), TBdb->value());
        // The loop index goes into the key, so LoadSettings must walk the same table.
        for (int i = 0; i < static_cast<int>(TopItems.size()); ++i) {
            if (TopItems[i].tag != 1)
                continue;
            ini.WriteBool(s, QStringLiteral("pop%1").arg(i), TopItems[i].action->isChecked());
        }
        // 34 is the first number past the table, whose entries end at 33. The wish needs a key of
        // its own, because Ncorr itself is unchecked under sync + and sync -.
        ini.WriteInteger(s, QStringLiteral("pop34"), static_cast<int>(N1Tag));
        ini.WriteInteger(s, QStringLiteral("Ns1pop"), Ns1Tag);
        ini.WriteInteger(s, QStringLiteral("Nm1pop"), Nm1Tag);
        ini.Commit();
    } catch (const kv::IniWriteError&) {
        // A settings file that cannot be written costs the settings, not the closing.
    }
    // The next load's clicks rebuild the checked states from the keys; unchecked also after a
    // failed write, or the toggles would flip at every opening.
    for (const TopItem& item : TopItems)
        if (item.tag == 1)
            item.action->setChecked(false);
    // The checks have just been cleared, and the threads' copies follow.
    mirrorMenu();
}

void TFosc::LoadSettings()
{
    selectRecMixer();
    const QString s = section();
    const kv::IniFile ini;

    // Values outside what the window can use are brought into range.
    QSize screen(4096, 4096);
    if (QScreen* sc = QGuiApplication::primaryScreen())
        screen = sc->availableGeometry().size();
    // The buffer setting is kept in a section of its own for the card, not with the window's
    // settings.
    const QString buf = QStringLiteral("Ftun") + (F1 ? F1->CardKey() : QString()) + QStringLiteral("buf");
    osc::StoredSettings stored;
    stored.width = ini.ReadInteger(s, QStringLiteral("Fw"), 500);
    stored.height = ini.ReadInteger(s, QStringLiteral("Fh"), 240);
    stored.textSize = ini.ReadInteger(s, QStringLiteral("sizetext"), Style.textSize);
    stored.textStyle = ini.ReadInteger(s, QStringLiteral("styletext"), Style.textStyle);
    stored.gridWidth = ini.ReadInteger(s, QStringLiteral("Wgrid"), Style.gridWidth);
    stored.lineWidth = ini.ReadInteger(s, QStringLiteral("Wline"), OscTraceWidth);
    stored.syncLevel = ini.ReadInteger(s, QStringLiteral("Ns1pop"), 1);
    stored.meanCount = ini.ReadInteger(s, QStringLiteral("Nm1pop"), 1);
    stored.bufOsc = ini.ReadInteger(buf, QStringLiteral("bfosc"), 2);
    // Done before any of these values is used: the widths, the sync level and the mean count go on
    // to index menu arrays that are not checked there.
    stored = osc::ClampStored(stored, screen);

    if (ResetOscPos) {
        // The request counts for one opening; later ones use the stored place again.
        ResetOscPos = false;
        move(40, 40);
    } else {
        QPoint at(ini.ReadInteger(s, QStringLiteral("Fl"), 60), ini.ReadInteger(s, QStringLiteral("Ft"), 60));
        // A place the user could not get hold of (a screen since removed, a broken value) opens
        // at the default place; one partly off the screen stays.
        QVector<QRect> screens;
        for (QScreen* sc : QGuiApplication::screens())
            screens.push_back(sc->availableGeometry());
        if (!osc::PlaceReachable(QRect(at, QSize(stored.width, stored.height)), screens))
            at = QPoint(60, 60);
        move(at);
    }
    resize(stored.width, stored.height);

    // Here and below, a missing key keeps the present value.
    Style.windowColor = ini.ReadInteger(s, QStringLiteral("colorwin"), Style.windowColor);
    OscTraceColor = ini.ReadInteger(s, QStringLiteral("colorline"), OscTraceColor);
    Style.gridColor = ini.ReadInteger(s, QStringLiteral("colorgrid"), Style.gridColor);
    Style.axesColor = ini.ReadInteger(s, QStringLiteral("colorXY"), Style.axesColor);
    Style.textColor = ini.ReadInteger(s, QStringLiteral("colortext"), Style.textColor);
    Style.textSize = stored.textSize;
    Style.textName = ini.ReadString(s, QStringLiteral("nametext"), Style.textName);
    Style.textStyle = stored.textStyle;
    NwgClick(stored.gridWidth);
    NwlClick(stored.lineWidth);

    bool clicked = false;
    // Stored choices are replayed as clicks, so the mixer, the layout and the shared values follow
    // as they would for the user. Whether an item is enabled is tested when its turn comes: Ncorr
    // can pass because Nst0, three places earlier, has just enabled it.
    for (int i = 0; i < static_cast<int>(TopItems.size()); ++i) {
        const TopItem& item = TopItems[i];
        if (item.tag == 1 && item.action->isEnabled() && ini.ReadBool(s, QStringLiteral("pop%1").arg(i), false)) {
            ClickItem(i);
            clicked = true;
        }
    }
    if (!clicked) {
        // First run: line input, automatic offset on.
        NlineClick();
        NzeroClick();
    }
    // Read after the replay, in which NcorrClick also writes N1Tag, so the stored wish has the
    // last word.
    N1Tag = ini.ReadInteger(s, QStringLiteral("pop34"), 0) == static_cast<int>(StabiliseWish::Wanted)
                ? StabiliseWish::Wanted
                : StabiliseWish::No;
    Ns1Click(Ns[stored.syncLevel]);
    NmeanClick(Nm[stored.meanCount]);

    // The +20 dB switch on the card follows the item.
    if (MixerMap.At(mrRecMic20dB) == -2) {
        N20db->setChecked(false);
        N20db->setEnabled(false);
    } else {
        N20db->setEnabled(true);
        if (F1)
            F1->SetMixerControlValue(MixerMap.At(mrRecDest), MixerMap.At(mrRecMicConn), MixerMap.At(mrRecMic20dB),
                                     Mic20dBSwitchValue(N20db->isChecked() ? 1 : 0));
    }

    // The sliders come after the clicks, because choosing an input sets the dB slider from the
    // card and may change the volts slider's limit. A stored 300 set under a limit of 10 would end
    // up as 10.
    TBtpoint->setValue(ini.ReadInteger(s, QStringLiteral("TBtpoint"), 0));
    TBvol->setValue(ini.ReadInteger(s, QStringLiteral("TBvol"), TBvol->minimum()));
    // For an uncalibrated input a change here also writes the stored recording volume to the card,
    // through TBdbChange.
    TBdb->setValue(ini.ReadInteger(s, QStringLiteral("TBdb"), TBdb->minimum()));

    // Used at the next start, when the buffer size is worked out from it.
    BufOsc = stored.bufOsc;

    // Set before UpdateCaption, which does nothing until then.
    settingsLoaded_ = true;
    UpdateCaption();
    mirrorMenu();
}
