/*
 * Runs the window in which a signal program is typed, kept in a library, checked, synthesised into
 * a working file and played by a trprogr thread. FormShow loads things in a fixed order: grid
 * availability, window settings, program list, program settings, program text, because later steps
 * use the input, program or load that earlier ones chose. The output level follows the calibration
 * grid of the current input, load and regulator, and without such a grid the slider drives the raw
 * volume range. A start passes from the memo through check, parse and synthesis to the thread,
 * which reports back on the main thread. FormClose stops the thread before it stores anything.
 */
#include "proggen/prg_window.h"

#include "app/buffer_rule.h"
#include "app/conversions.h"
#include "app/forms.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "app/stored_name.h"
#include "app/tun_grid_lists.h"
#include "app/tun_keys.h"
#include "platform/file/regular_file.h"
#include "platform/file/replace_file.h"
#include "platform/ini/ini_file.h"
#include "platform/text/cp1251.h"
#include "platform/thread/wait.h"
#include "platform/time/timer.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "proggen/synth.h"
#include "proggen/wavfile.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <exception>

// The destructor sets this back to null when it still points to the window being destroyed.
TFprg* Fprg = nullptr;
// This and PrgGenDig are the level reference that LevelReference hands to the check and the
// synthesis. LoadLevelGrid sets them together: the first level of the stored grid, and the number
// stored beside that grid.
double PrgMaxLevelDb = 0.0;
int PrgGenDig = 22100;
// The command that Bsin inserts and the help quotes: by the help's format a sine, 1000 Hz, 0 dB,
// 1000 ms. LoadLevelGrid replaces it with one made for the grid's highest level.
QString CmdTemplate = QStringLiteral("s1000_0_1000");

namespace {

// The load tables share one index, 0 to 6, which is NrnTag. That number is stored in the ini file
// and is part of the grid keys, so reordering the entries would attach stored values to other
// loads.
const char* const kLoadShort[PrgLoadCount] = {"без нагрузки", "10k", "1k5", "600", "150", "75", "50"};
const char* const kLoadItems[PrgLoadCount] = {"без нагрузки", "10000 ом", "1500  ом", "600  ом",
                                              "150  ом",      "75  ом",   "50  ом"};
const char* const kLoadCaption[PrgLoadCount] = {"   Rн-нет]", "   Rн-10к]", "   Rн-1,5к]", "   Rн-600]",
                                                "   Rн-150]", "   Rн-75]",  "   Rн-50]"};
// The input tables are indexed by NclbTag, 0 to 3. The same number ends the program file names and
// several ini keys, so an entry must keep its position.
const char* const kInputCaption[PrgInputCount] = {"  [wave вход]", "  [микр. вход]", "  [лин. вход]",
                                                  "  [микр +20dB вход]"};
const char* const kInputName[PrgInputCount] = {"wave вход", "микрофонный вход", "линейный вход",
                                               "микрофон +20dB вход"};
const char* const kInputItem[PrgInputCount] = {"wave вход", "микрофонный вход", "линейный вход",
                                               "микр. вход +20dB вкл."};

// Message boxes break their lines with line feed then carriage return.
const QString kBreak = QStringLiteral("\n\r");

QString U(const char* s) { return QString::fromUtf8(s); }

// The key is part of the section names, so settings and grids are kept apart for each card. While
// F1 is null the key made from an empty name is used, and a section name can still be built.
QString CardKeyNow() { return F1 ? F1->CardKey() : CardKeyFromName(QString()); }
QString PrgSection() { return QStringLiteral("Fprg") + CardKeyNow(); }
QString TunSectionNow() { return TunSection(CardKeyNow()); }
// The letter of an input inside the calibration keys. LoadLevelGrid and WarnGridChange also build
// their mixch and wavch keys from it, followed by the load number.
QString Letter(int input) { return TunInputLetter(TunListedInputCode(input)); }

// A level as the maximum-level labels show it: "+" above 0, at most two decimals.
QString SignedLevel(double v)
{
    // The sign is decided on the rounded text as well as on the value: 0.004 is above zero but
    // shows as 0 at two decimals, and must not read as +0.
    const QString t = FormatNumber2(v);
    return v > 0 && t != QStringLiteral("0") ? QStringLiteral("+") + t : t;
}

QString HelpText()
{
    // Built anew at each call, because it quotes CmdTemplate, which changes with the loaded grid.
    QStringList blocks;
    const QString t = CmdTemplate;
    blocks << QStringLiteral(" ПРАВИЛА РАБОТЫ С ПРОГРАММОЙ");
    blocks << QStringLiteral(" Кнопка \"C\" - печать шаблона сигнала (") + t + QStringLiteral(")\n")
                  + QStringLiteral(" Кнопка \"+\" - печать суммирование сигналов (=)");
    blocks << QStringLiteral(" ") + t + QStringLiteral("  -шаблон команды сигнала");
    blocks << QStringLiteral(" ФОРМАТ КОМАНДЫ:\n    форма и частота гц_уровень dB_длительность mS");
    blocks << QStringLiteral(" ФОРМА СИГНАЛА\n    s,S - синус; t,T - треугольник \n"
                             "    r,R - прямоугольник; n,N - шум ");
    blocks << QStringLiteral(" ЧАСТОТА\n    диапазон 10-18000гц. шаг 1гц.\n"
                             "    если указано значение 0 то нет сигнала\n    заданный промежуток\n"
                             " УРОВЕНЬ\n    диапазон от -70dB до max уровня калибровки\n"
                             " ДЛИТЕЛЬНОСТЬ\n    диапазон 10-9999mS шаг 1mS\n"
                             "    при сложении сигналов длительность отрезка\n"
                             "    определяется по значению первой команды");
    blocks << QStringLiteral(" Мнемоника -\"=\" сложить сигналы\n    ставится между командами");
    blocks << QStringLiteral(" Мнемоника -\"REPEAT\" play сигнала по кругу\n"
                             "    верно если первая и одна в строке и в конце блока команд\n"
                             "    всё последующие записи игнорируются");
    blocks << QStringLiteral(" Мнемоника - *  комментарии\n"
                             "    верно если первая в строке и в конце блока команд\n"
                             "    всё последующие записи игнорируются");
    blocks << QStringLiteral(" Мнемоника -\"RANDOM\" сгенерировать случайный sin сигнал\n"
                             "    верно если только одна в листе редактора");
    blocks << QStringLiteral(" Мнемоника -\"RANDOM-1\" сгенерировать упорядоченный sin сигнал\n"
                             "    верно если только одна в листе редактора");
    blocks << QStringLiteral(" ПРИМЕР ЗВУКОВОЙ ПРОГРАММЫ 1\n"
                             "  S1000_0_1000                                  < играть синус 1000гц 0dB 1сек.\n"
                             "  R5001_-10,5_500                             < играть прямоугольник 5001гц -10,5dB 0,5сек.\n"
                             "  S1000_-1_5000=T3006_-5_200   < сложить сигналы с заданными параметрами, длина отрезка 5сек\n"
                             "  REPEAT                                             < играть бесконечно");
    blocks << QStringLiteral(" ПРИМЕР ЗВУКОВОЙ ПРОГРАММЫ 2\n  S1000_-3_1500=\n  R1000_-1_1000=\n  S4020_0_1000=\n"
                             "  N1000_-20_1000          <сложить сигналы с заданными параметрами, длинна отрезка 1,5сек\n"
                             "  S0000_-2_1000            < молчание 1сек \n"
                             "  S1321_-2_1000            <играть синус 1321гц. -2dB 1сек.\n"
                             "  ***  < комментарии\n            комментарии\n            комментарии");
    return blocks.join(QStringLiteral("\n \n"));
}

}  // namespace

// Returns an empty text for a usable name, otherwise the whole message for the user. New is
// refused because the first item of the list stands for a program that has no file.
// LoadProgramList applies the same rule to names read from the ini file as BsaveClick does to
// typed ones.
QString PrgNameFault(const QString& name)
{
    QString why;
    if (kv::sameText(name, QStringLiteral("New")))
        why = QStringLiteral("так называется новая программа");
    else if (StoredNameFault(name, true) != NameFault::None)
        why = QStringLiteral("имя не может быть пустым, начинаться с пробела, содержать / \\ .. % & = [ ], "
                             "управляющие символы и символы вне кодировки 1251");
    if (why.isEmpty())
        return {};
    return QStringLiteral("Недопустимое имя программы: ") + name + kBreak + why;
}

// Tells whether a file stem can belong to the program library, whose files are named by
// ProgramFilePath. When the stem shows just the end of a long name, an x is put before that end,
// so a leading blank passes while forbidden characters are still refused; the test for New is left
// out, as it needs the whole name.
bool IsProgramFileStem(const QByteArray& stem)
{
    const kv::StemName shown = kv::stemName(stem);
    // "_<input>.txt", input 0 to 3.
    const QByteArray& file = shown.name;
    // Positions count from the end. In abc_2.txt, 9 bytes long, index 3 is the underscore and
    // index 4 the input digit. The shortest accepted form is 6 bytes, such as _2.txt, which leaves
    // an empty name to the checks below.
    if (file.size() < 6 || !file.endsWith(".txt") || file[file.size() - 6] != '_' || file[file.size() - 5] < '0'
        || file[file.size() - 5] > '3')
        return false;
    const QByteArray encoded = file.left(file.size() - 6);
    const QString name = QFile::decodeName(encoded);
    // Bytes that do not survive decoding and encoding would make the name checked here differ from
    // the one on disk, so such a file is not counted as a program.
    if (QFile::encodeName(name) != encoded)
        return false;
    // A shortened stem shows only the name's end, which may start with a blank.
    return shown.whole ? PrgNameFault(name).isEmpty() : StoredNameFault(u'x' + name, true) == NameFault::None;
}

// Builds the widgets, timers and menu first and connects the handlers afterwards, so setting the
// start values runs none of them. The stored state is not read here but at each FormShow.
TFprg::TFprg(QWidget* parent) : kv::Form(parent)
{
    setObjectName(QStringLiteral("Fprg"));
    setWindowTitle(QStringLiteral("Генератор прогр. "));
    setWindowFlag(Qt::Tool);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    Pan = new QWidget(this);
    Pan->setObjectName(QStringLiteral("Pan"));
    root->addWidget(Pan);
    auto* pan = new QVBoxLayout(Pan);
    pan->setContentsMargins(4, 4, 4, 4);

    CBprg = new QComboBox(Pan);
    CBprg->setObjectName(QStringLiteral("CBprg"));
    // A placeholder for the item without a file; LoadProgramList replaces the whole list when the
    // window is shown.
    CBprg->addItem(QStringLiteral("new"));
    pan->addWidget(CBprg);

    // Template buttons beside the memo, together as tall as it.
    auto* editRow = new QHBoxLayout;
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(0);
    Bsin = new QPushButton(QStringLiteral("С"), Pan);
    Bsin->setObjectName(QStringLiteral("Bsin"));
    Bplus = new QPushButton(QStringLiteral("+"), Pan);
    Bplus->setObjectName(QStringLiteral("Bplus"));
    for (QPushButton* b : {Bsin, Bplus}) {
        b->setFixedWidth(24);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        buttons->addWidget(b, 1);
    }
    editRow->addLayout(buttons);
    Mprg = new QPlainTextEdit(Pan);
    Mprg->setObjectName(QStringLiteral("Mprg"));
    Mprg->setLineWrapMode(QPlainTextEdit::NoWrap);
    Mprg->setMinimumSize(260, 160);
    Mprg->setFont(kv::toQFont(QStringLiteral("MS Sans Serif"), 8, 0));
    editRow->addWidget(Mprg, 1);
    pan->addLayout(editRow, 1);

    // Information panel: the maximum levels, or an error text.
    Panel1 = new QFrame(Pan);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    auto* info = new QHBoxLayout(Panel1);
    info->setContentsMargins(2, 2, 2, 2);
    SBhelp = new QToolButton(Panel1);
    SBhelp->setObjectName(QStringLiteral("SBhelp"));
    SBhelp->setText(QStringLiteral("?"));
    info->addWidget(SBhelp);
    // The panel's texts wrap inside the window's width: a long fault text or level must not
    // widen the window (whose width is stored at the close).
    LINF = new QLabel(QStringLiteral("max dB>"), Panel1);
    LINF->setObjectName(QStringLiteral("LINF"));
    LINF->setWordWrap(true);
    info->addWidget(LINF);
    // Three parallel arrays: the member to fill, its first caption and its object name must stand
    // at the same position.
    QLabel** labels[] = {&Lsin, &Ltr, &Lrec, &Lnos};
    const char* captions[] = {"sin 0", "тр. 0", "пр.  0", "шум 0"};
    const char* names[] = {"Lsin", "Ltr", "Lrec", "Lnos"};
    for (int i = 0; i < 4; ++i) {
        Be[static_cast<std::size_t>(i)] = new QFrame(Panel1);
        QFrame* be = Be[static_cast<std::size_t>(i)];
        be->setObjectName(QStringLiteral("Be%1").arg(i + 1));
        be->setFrameShape(QFrame::Panel);
        be->setFrameShadow(QFrame::Sunken);
        auto* bl = new QHBoxLayout(be);
        bl->setContentsMargins(3, 1, 3, 1);
        *labels[i] = new QLabel(U(captions[i]), be);
        (*labels[i])->setObjectName(U(names[i]));
        (*labels[i])->setWordWrap(true);
        bl->addWidget(*labels[i]);
        info->addWidget(be);
    }
    info->addStretch(1);
    pan->addWidget(Panel1);

    GBprgcnt = new QGroupBox(QStringLiteral("Управление программой"), Pan);
    GBprgcnt->setObjectName(QStringLiteral("GBprgcnt"));
    auto* cnt = new QHBoxLayout(GBprgcnt);
    Bsave = new QPushButton(QStringLiteral("сохранить"), GBprgcnt);
    Bsave->setObjectName(QStringLiteral("Bsave"));
    Bclear = new QPushButton(QStringLiteral("очистить"), GBprgcnt);
    Bclear->setObjectName(QStringLiteral("Bclear"));
    Bdel = new QPushButton(QStringLiteral("удалить"), GBprgcnt);
    Bdel->setObjectName(QStringLiteral("Bdel"));
    for (QPushButton* b : {Bsave, Bclear, Bdel})
        cnt->addWidget(b);
    pan->addWidget(GBprgcnt);

    GBdb = new QGroupBox(QStringLiteral("Ослабление сигнала"), Pan);
    GBdb->setObjectName(QStringLiteral("GBdb"));
    auto* db = new QGridLayout(GBdb);
    TBwav = new QSlider(Qt::Horizontal, GBdb);
    TBwav->setObjectName(QStringLiteral("TBwav"));
    // The slider starts in raw mode, where its position is the line volume itself and the maximum
    // means no attenuation. LoadLevelGrid narrows the range to the number of grid steps.
    TBwav->setRange(0, 65535);
    TBwav->setPageStep(1);
    TBwav->setSingleStep(1);
    TBwav->setValue(65535);
    db->addWidget(TBwav, 0, 0);
    auto* marks = new QHBoxLayout;
    marks->setSpacing(1);
    for (int i = 0; i < 3; ++i) {
        QLabel* l = new QLabel(QStringLiteral(")"), GBdb);
        l->setObjectName(QStringLiteral("L_%1").arg(i));
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        l->setStyleSheet(QStringLiteral("color: #008000"));
        l->setFixedWidth(8);
        // Hidden marks keep their place, so the slider does not jump while they run.
        QSizePolicy sp = l->sizePolicy();
        sp.setRetainSizeWhenHidden(true);
        l->setSizePolicy(sp);
        l->hide();
        L_[static_cast<std::size_t>(i)] = l;
        marks->addWidget(l);
    }
    db->addLayout(marks, 0, 1);
    CBdb = new QComboBox(GBdb);
    CBdb->setObjectName(QStringLiteral("CBdb"));
    CBdb->addItem(QStringLiteral("0"));
    CBdb->setMinimumWidth(70);
    db->addWidget(CBdb, 0, 2);
    db->addWidget(new QLabel(QStringLiteral("dB"), GBdb), 0, 3);
    pan->addWidget(GBdb);

    Bstart = new QPushButton(QStringLiteral("пуск"), Pan);
    Bstart->setObjectName(QStringLiteral("Bstart"));
    pan->addWidget(Bstart);

    // --- timers --------------------------------------------------------------------------
    Timfor = new kv::Timer(this);
    // Drives the running marks. ThreadStarted enables it; the tick that follows ThreadEnded hides
    // the marks, stops the timer and shows the thread's error, if there is one.
    Timfor->setInterval(200);
    Timfor->OnTimer = [this] { TimforTimer(); };
    Timerr = new kv::Timer(this);
    // Makes the fault text blink; the timer's Tag holds the flips still to come.
    Timerr->setInterval(300);
    Timerr->OnTimer = [this] { TimerrTimer(); };
    // Limits the time in which a second click on Bdel counts as the confirmation of the first.
    Timdel = new kv::Timer(this);
    Timdel->setInterval(PrgDeleteWindowMs);
    Timdel->OnTimer = [this] { TimdelTimer(); };

    // --- menu ----------------------------------------------------------------------------
    PopM = new QMenu(this);
    Ntxt = PopM->addAction(QStringLiteral("шрифт"));
    PopM->addSeparator();
    Nmixer = PopM->addAction(QStringLiteral("регулятор mixer"));
    Nwave = PopM->addAction(QStringLiteral("регулятор wave"));
    // The two regulators exclude each other through their handlers, not through an action group.
    // UsableCell, LoadLevelGrid and TBwavChange read just Nmixer, so the two marks must stay
    // opposite.
    for (QAction* a : {Nmixer, Nwave})
        a->setCheckable(true);
    Nmixer->setChecked(true);
    Nrn = PopM->addMenu(QStringLiteral("R нагрузки"));
    for (int r = 0; r < PrgLoadCount; ++r) {
        QAction* a = Nrn->addAction(U(kLoadItems[r]));
        a->setObjectName(QStringLiteral("N_%1").arg(r));
        a->setCheckable(true);
        N_[static_cast<std::size_t>(r)] = a;
        connect(a, &QAction::triggered, this, [this, r] { NrnClick(r); });
    }
    N_[0]->setChecked(true);
    Nclb = PopM->addMenu(QStringLiteral("работать по калибровке"));
    // The menu shows input 3 before input 2, but the array index and the captured number remain
    // the input's own, as the files and ini keys need it.
    for (int input : {0, 1, 3, 2}) {
        QAction* a = Nclb->addAction(U(kInputItem[input]));
        a->setObjectName(QStringLiteral("Nclb_%1").arg(input));
        a->setCheckable(true);
        Nclb_[static_cast<std::size_t>(input)] = a;
        connect(a, &QAction::triggered, this, [this, input] { NclbClick(input); });
    }
    // The same default as LoadSettings uses for a missing or invalid stored input.
    Nclb_[2]->setChecked(true);
    PopM->addSeparator();
    N16d = PopM->addAction(QStringLiteral("16 бит x 44100 гц  моно"));
    N8d = PopM->addAction(QStringLiteral("8 бит x 44100 гц  моно"));
    for (QAction* a : {N16d, N8d})
        a->setCheckable(true);
    N8d->setChecked(false);
    Nbf = PopM->addAction(QStringLiteral("дополнительный буфер"));
    Nbf->setCheckable(true);
    Nbf->setChecked(true);

    // --- handlers ------------------------------------------------------------------------
    kv::onClick(Bstart, [this] { BstartClick(); });
    kv::onClick(Bsin, [this] { BsinClick(); });
    kv::onClick(Bplus, [this] { BplusClick(); });
    kv::onClick(SBhelp, [this] { SBhelpClick(); });
    kv::onClick(Bsave, [this] { BsaveClick(); });
    kv::onClick(Bclear, [this] { BclearClick(); });
    kv::onClick(Bdel, [this] { BdelClick(); });
    kv::onChange(Mprg, [this] { MprgChange(); });
    kv::onChange(CBprg, [this] { CBprgChange(); });
    kv::onChange(TBwav, [this] { TBwavChange(); });
    kv::onChange(CBdb, [this] { CBdbChange(); });
    connect(Ntxt, &QAction::triggered, this, [this] { NtxtClick(); });
    // Checkable items toggle by themselves on a trigger: the handlers set the state they want.
    connect(Nmixer, &QAction::triggered, this, [this] { NmixerClick(Nmixer); });
    // QAction emits triggered for a click but not for setChecked, so a handler can set both marks
    // without being called again.
    connect(Nwave, &QAction::triggered, this, [this] { NwaveClick(Nwave); });
    connect(N16d, &QAction::triggered, this, [this] { N16dClick(); });
    connect(N8d, &QAction::triggered, this, [this] { N8dClick(); });
    connect(Nbf, &QAction::triggered, this, [this] { NbfClick(); });

    Pan->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Pan, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopM->popup(Pan->mapToGlobal(p)); });
    // The window watches itself for activation. The memo is watched through its viewport, because
    // a scroll area gets its mouse events there. The panel and its caption both take the double
    // click that brings the levels back.
    installEventFilter(this);
    Mprg->viewport()->installEventFilter(this);
    Panel1->installEventFilter(this);
    LINF->installEventFilter(this);

    RegisterForm(FormKind::Fprg, this);
    // These hooks hold this window's pointer, so the destructor has to clear them. Through them a
    // start or stop can be asked for from outside, and BstartTag read.
    Hooks().PrgStartClick = [this] { BstartClick(); };
    Hooks().PrgStartTag = [this] { return BstartTag; };
}

TFprg::~TFprg()
{
    // Unregistering comes first, so that FindForm then tells whether another window of this kind
    // is registered; in that case the hooks are left alone.
    UnregisterForm(FormKind::Fprg, this);
    if (FindForm(FormKind::Fprg) == nullptr) {
        Hooks().PrgStartClick = nullptr;
        Hooks().PrgStartTag = nullptr;
    }
    FPlayer.reset();  // terminates and joins
    // Waits for the ended threads too, so no player outlives the window whose pointer its
    // callbacks hold.
    JoinEndedPlayers(false);
    if (Fprg == this)
        Fprg = nullptr;
}

// Observes without consuming: after the switch the event goes on to the base class, so a click in
// the memo still places the cursor.
bool TFprg::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (watched == Mprg->viewport())
            MprgTag = 1;  // a click in the memo (MprgClick)
        break;
    case QEvent::MouseButtonDblClick:
        if (watched == Panel1 || watched == LINF)
            Panel1DblClick();
        break;
    case QEvent::WindowActivate:
        if (watched == this)
            FormActivate();
        break;
    default:
        break;
    }
    return kv::Form::eventFilter(watched, event);
}

void TFprg::resizeEvent(QResizeEvent* e)
{
    // The template buttons share the memo's height through their layout.
    kv::Form::resizeEvent(e);
}

// ---------------------------------------------------------------------------------------
// Memo

QStringList TFprg::MemoLines() const
{
    const QString text = Mprg->toPlainText();
    // Splitting an empty text would give one empty line. Callers take an empty list as no program
    // at all, so this case is kept apart.
    if (text.isEmpty())
        return {};
    // A final line feed ends the last line and does not begin another: a and b, both ended, give
    // two lines, while a followed by two line feeds gives a and one empty line.
    QStringList lines = text.split(u'\n');
    if (text.endsWith(u'\n'))
        lines.removeLast();
    return lines;
}

void TFprg::SetMemoLines(const QStringList& lines)
{
    // Replaces the whole document, so the cursor and the undo history are lost and the text counts
    // as changed, just as typing would make it.
    Mprg->setPlainText(lines.join(u'\n'));
}

QString TFprg::MemoText() const
{
    // The form written to disk: each line, the last included, ends with carriage return and line
    // feed. LoadProgramFile turns this back.
    QString out;
    for (const QString& l : MemoLines())
        out += l + QStringLiteral("\r\n");
    return out;
}

void TFprg::RewriteMemoLines(const QStringList& lines)
{
    // Compared before the text is replaced. If the memo still held the saved text, SavedText
    // follows the normalised lines, so a mere start does not lead to a question about saving; real
    // edits continue to differ.
    const bool unedited = Mprg->toPlainText() == SavedText;
    SetMemoLines(lines);
    if (unedited)
        SavedText = Mprg->toPlainText();
}

void TFprg::MprgChange()
{
    // MprgTag 1 means that the working file may no longer match the window, so the next start
    // checks and synthesises again. With 0 the existing working file is played as it is.
    MprgTag = 1;
}

prg::LevelRef TFprg::LevelReference() const
{
    prg::LevelRef ref;
    ref.MaxLevelDb = PrgMaxLevelDb;
    ref.GenDig = PrgGenDig;
    // Any value other than 8 counts as 16, the same rule as the playback thread applies, so
    // synthesis and device agree on the sample size.
    ref.Bits = PrgBits.load() == 8 ? 8 : 16;
    return ref;
}

QString TFprg::WorkFilePath()
{
    // Synthesis, playback and the error box take the path from here, which keeps them on one file
    // in the current folder.
    return QDir::current().absoluteFilePath(prg::WorkFileName);
}

QString TFprg::ProgramFilePath(const QString& name) const
{
    // Program abc on input 2 becomes prog_txt/abc_2.txt, so one name can exist separately for each
    // input. IsProgramFileStem recognises this form, and the two must change together.
    return QDir::current().absoluteFilePath(QStringLiteral("prog_txt/") + name + u'_'
                                            + QString::number(NclbTag) + QStringLiteral(".txt"));
}

// Shows the fault's text in the panel and selects the faulty field in the memo. Lines count from 0
// and columns from 1.
void TFprg::ShowFault(const prg::ProgramFault& fault)
{
    ShowInfo(false, fault.Text);
    Mprg->setFocus();
    const QTextBlock block = Mprg->document()->findBlockByNumber(std::max(fault.Line, 0));
    const int lineLength = block.isValid() ? block.text().size() : 0;
    int column = fault.Column;
    int length = fault.Length;
    // A field beyond the end of the line: its last character instead.
    if (lineLength < column + length - 1) {
        // With 12 characters in the line and a fault at column 13, length 1, the column becomes
        // 12, and the selection runs from offset 11 to 12, the last character.
        column -= 1;
        length = 1;
    }
    // Both ends are held inside the line, so an empty line or a zero length gives a plain cursor
    // position instead of a selection running into the next line.
    const int start = std::clamp(column - 1, 0, lineLength);
    const int end = std::clamp(start + std::max(length, 0), start, lineLength);
    QTextCursor c(block.isValid() ? block : Mprg->document()->firstBlock());
    // Cursor positions count from the start of the document, so the block's own position is added.
    // The first call drops the anchor, the second stretches the selection from it.
    c.setPosition(c.block().position() + start);
    c.setPosition(c.block().position() + end, QTextCursor::KeepAnchor);
    Mprg->setTextCursor(c);
}

void TFprg::TimerrTimer()
{
    QFont f = LINF->font();
    // ShowInfo sets Tag to 5: five ticks flip the weight on, off, on, off, on, and the sixth sets
    // it back to normal and stops, about 1.8 s in all. The last step does not depend on the weight
    // reached, so a restart in the middle also ends in normal type.
    if (Timerr->Tag > 0) {
        --Timerr->Tag;
        f.setBold(!f.bold());
    } else {
        Timerr->Tag = 0;
        Timerr->setEnabled(false);
        f.setBold(false);
    }
    LINF->setFont(f);
}

// The panel has two states: true shows the short caption with the four level labels, false shows
// the given text alone and lets it blink. A blink still running when the levels return finishes by
// itself.
void TFprg::ShowInfo(bool show, const QString& text)
{
    // The text first: the levels come back beside the short caption, not beside the fault.
    LINF->setText(show ? QStringLiteral("max dB>") : text);
    for (QFrame* b : Be)
        b->setVisible(show);
    for (QLabel* l : {Lsin, Ltr, Lrec, Lnos})
        l->setVisible(show);
    if (!show) {
        Timerr->Tag = 5;
        Timerr->setEnabled(true);
    }
}

void TFprg::Panel1DblClick()
{
    ShowInfo(true);
}

// Does nothing when the help is not shown, so a handler can call it freely. It has to come before
// the memo is read or changed, since the help text stands in the memo in place of the program.
void TFprg::HideHelp()
{
    if (SBhelpTag == 1)
        SBhelpClick();
}

void TFprg::BsinClick()
{
    HideHelp();
    QStringList lines = MemoLines();
    // A last line ending in = is an open sum, and the template continues it: S1000_0_1000= becomes
    // S1000_0_1000=s1000_0_1000. After a finished command the template gets a line of its own.
    if (lines.isEmpty())
        lines << CmdTemplate;
    else if (lines.last().isEmpty())
        lines.removeLast();
    else if (lines.last().endsWith(u'='))
        lines.last() += CmdTemplate;
    else
        lines << CmdTemplate;
    SetMemoLines(lines);
    Mprg->moveCursor(QTextCursor::End);
}

void TFprg::BplusClick()
{
    HideHelp();
    QStringList lines = MemoLines();
    // A sum needs a command before it, so an empty memo stays empty. A last line such as
    // S1000_0_1000 gets the sign at its end, and BsinClick then continues that line.
    if (lines.isEmpty())
        return;
    if (lines.last().isEmpty())
        lines.removeLast();
    else if (lines.last().endsWith(u'='))
        lines << QStringLiteral("=");
    else
        lines.last() += u'=';
    SetMemoLines(lines);
    Mprg->moveCursor(QTextCursor::End);
}

// Switches the memo between the program and the help; SBhelpTag tells which of them it holds.
// While the help is shown, the program exists just in FHelpKeptText.
void TFprg::SBhelpClick()
{
    if (SBhelpTag == 0) {
        SBhelpTag = 1;
        Mprg->setReadOnly(true);
        // The program must be copied before the help replaces it. The memo is read-only meanwhile,
        // so nothing typed into the help can be lost at the switch back.
        FHelpKeptText = Mprg->toPlainText();
        Mprg->setPlainText(HelpText());
        QFont f = font();
        f.setPointSize(ProgramFontSize);
        Mprg->setFont(f);
    } else {
        SBhelpTag = 0;
        Mprg->setPlainText(FHelpKeptText);
        FHelpKeptText.clear();
        Mprg->setReadOnly(false);
    }
    Mprg->moveCursor(QTextCursor::Start);
}

// ---------------------------------------------------------------------------------------
// Start and stop

void TFprg::JoinEndedPlayers(bool onlyFinished)
{
    // Removes joined threads from FEnded. With onlyFinished, threads that are still running stay
    // in the list and the call does not block on them; FormClose uses this after its bounded wait.
    // Without it the call waits for each thread, as a start and the destructor need.
    std::erase_if(FEnded, [onlyFinished](kv::ThreadPtr<trprogr>& t) {
        if (onlyFinished && !t->Finished())
            return false;
        t->WaitFor();
        return true;
    });
}

void TFprg::SetMenusForPlaying(bool playing)
{
    // The run takes the sample size and the additional buffer from these items when it starts, so
    // they are locked to keep the marks true to what is playing.
    for (QAction* a : {N16d, N8d, Nbf})
        a->setEnabled(!playing);
}

// Combined start and stop with the oscilloscope, unless the panel is carrying one out.
void TFprg::SyncOscilloscope()
{
    // BstartClick can also be reached through the PrgStartClick hook while a joint action is
    // running; the tag test keeps such a call from beginning the joint action again.
    if (F1 && F1->Ncomb1->isChecked() && F1->Ncomb1Tag == 0)
        F1->SyncPrgAndOsc(0);
}

// One button for both directions: BstartTag 0 means a click starts, 1 means it stops. A start is
// given up at the first step that fails, before a thread is made.
void TFprg::BstartClick()
{
    if (BstartTag == 0) {
        // No start while the window closes or once it is closed: nothing would stop it then.
        if (FClosing || !isVisible())
            return;
        // The help is not a program: the program it keeps aside is what starts.
        HideHelp();
        // Taken once, so the levels and sample size that the check accepts are those the synthesis
        // uses.
        const prg::LevelRef ref = LevelReference();
        QStringList lines = MemoLines();
        if (MprgTag == 1) {
            // CheckProgram may normalise the lines in place, so a copy is kept to see whether the
            // memo needs rewriting.
            const QStringList typed = lines;
            const prg::ProgramFault fault = prg::CheckProgram(lines, ref);
            if (lines != typed)
                RewriteMemoLines(lines);  // the normalisation stays visible
            if (!fault.ok()) {
                ShowFault(fault);
                return;
            }
        }
        // Takes away an earlier fault text once the program has passed, also when the memo is
        // empty and nothing will start.
        ShowInfo(true);
        if (lines.isEmpty())
            return;
        if (MprgTag == 1) {
            prg::CommandLists lists;
            bool repeat = false;
            const QStringList checked = lines;
            // ParseProgram returns true when it fails, the reverse of SynthResult::Ok below. It
            // may change the lines as well, hence the second comparison.
            if (prg::ParseProgram(lines, lists, repeat)) {
                kv::dialogs().message(prg::ErrParse.toString(), kv::MessageKind::Error);
                return;
            }
            if (lines != checked)
                RewriteMemoLines(lines);
            // Set along with the working file, so a replay without synthesis repeats or not as the
            // program that made the file did.
            PrgRepeatOn = repeat;
            const prg::SynthResult r = prg::Synthesize(lists, ref, WorkFilePath(), ref.Bits);
            if (!r.Ok) {
                kv::dialogs().message(r.Message, kv::MessageKind::Error);
                // Keeps the next start from playing a working file that was not completed.
                MprgTag = 1;
                return;
            }
        }
        // The thread drops this flag after its call to ThreadEnded has returned, and after a stop
        // BstartTag is already 0 while the last buffers still play. A click in that time gets no
        // further than here.
        if (PrgPlaying)
            return;
        // The playing flag is down, so the threads of earlier runs have no sound left to play and
        // the wait for them is short.
        JoinEndedPlayers(false);
        FPlayer.reset();  // a run that ended by itself
        if (F1)
            F1->Tmreset->setEnabled(true);
        // Set before the oscilloscope is brought in, so that a query through PrgStartTag during
        // that call already reads a started generator.
        BstartTag = 1;
        SyncOscilloscope();
        FPlayer.reset(new trprogr(WorkFilePath()));
        // The callbacks keep the raw pointer just to compare it: a late call from a player that
        // was replaced or moved to FEnded finds another FPlayer and does nothing.
        trprogr* player = FPlayer.get();
        FPlayer->OnStarted = [this, player] {
            if (FPlayer.get() == player)
                ThreadStarted();
        };
        FPlayer->OnEnded = [this, player](bool normal) {
            if (FPlayer.get() == player)
                ThreadEnded(normal);
        };
        // Must be set before each run, because the previous thread left its buffer length here in
        // bytes, while a start expects samples.
        PrgBufLen = static_cast<std::uint32_t>(kv::BufferSamplesNoFloor(BufPrg));
        PrgExtraBuffer = Nbf->isChecked();
        // The thread is released once its callbacks and shared values are in place. Those
        // callbacks need the main thread, which is busy here, so ThreadEnded cannot come before
        // the caption and menus below are set.
        FPlayer->Resume();
        Bstart->setText(QStringLiteral("cтоп"));  // Latin "c"
        SetMenusForPlaying(true);
        // Stands at the end because rewriting the memo above can set it to 1 again. From here on,
        // an untouched memo lets the next start reuse the working file.
        MprgTag = 0;
    } else {
        // Between Resume and the thread's first step the flag is still down and a stop is refused;
        // FormClose deals with that case itself.
        if (!PrgPlaying)
            return;
        // Cleared before the oscilloscope is brought in, for the same reason as at the start.
        // Terminate below is a request; the thread sees it before its next buffer.
        BstartTag = 0;
        SyncOscilloscope();
        FPlayer->Terminate();
        // The caption stays "cтоп" until the thread has ended.
    }
}

void TFprg::ThreadStarted()
{
    // Off and on again gives the first mark a full interval. Clearing TimforTag between the two
    // drops an end signal left by the previous run, which would otherwise stop the new run's
    // marks.
    Timfor->setEnabled(false);
    TimforTag = 0;
    Timfor->setEnabled(true);
}

void TFprg::ThreadEnded(bool normalEnd)
{
    Bstart->setText(QStringLiteral("пуск"));
    BstartTag = 0;
    // Leaves hiding the marks and showing the error to the next Timfor tick. The thread is waiting
    // for this call to return, and a modal box opened here would hold it for as long as the box
    // stands.
    TimforTag = 1;
    // A program that played to its end stops the oscilloscope too.
    if (normalEnd)
        SyncOscilloscope();
    SetMenusForPlaying(false);
    // The ended thread is joined at the next start or at close; it is still in its last call.
    if (FPlayer)
        FEnded.push_back(std::move(FPlayer));
}

void TFprg::TimforTimer()
{
    // Ticks show one, two, then three marks, and the fourth hides them. The later mark is tested
    // first, so one tick adds one mark; tested the other way round, a single tick would light up
    // the whole row.
    if (L_[2]->isVisible()) {
        for (QLabel* l : L_)
            l->hide();
    } else {
        if (L_[1]->isVisible())
            L_[2]->show();
        if (L_[0]->isVisible())
            L_[1]->show();
        L_[0]->show();
    }
    if (TimforTag == 1) {
        for (QLabel* l : L_)
            l->hide();
        // The tag and the timer are cleared before the box opens, since its event loop would go on
        // delivering ticks and show the same error again.
        TimforTag = 0;
        Timfor->setEnabled(false);
        const QString error = PrgErrorText.Get();
        if (!error.isEmpty()) {
            // After a playback error the working file may be missing or too short, so the next
            // start makes it anew.
            MprgTag = 1;
            kv::dialogs().message(error + kBreak + WorkFilePath(), kv::MessageKind::Error);
        }
    }
}

void TFprg::NbfClick()
{
    // The item has toggled itself already.
}

// ---------------------------------------------------------------------------------------
// Program library

void TFprg::LoadProgramList()
{
    // Fills CBprg with the programs of the current input, so NclbTag must be set before. The ini
    // object lives in an inner block and is gone before a message box can open.
    const QString section = PrgSection();
    const QString n = QString::number(NclbTag);
    QStringList stored;
    int sel = 0;
    {
        kv::IniFile ini;
        stored = UnpackList(ini.ReadString(section, QStringLiteral("CBprg_") + n, QStringLiteral("New")));
        sel = ini.ReadInteger(section, QStringLiteral("Cbind_") + n, 0);
    }
    if (stored.isEmpty())
        stored << QStringLiteral("New");
    if (sel < 0 || sel >= stored.size())
        sel = 0;
    // A stored name is a file name as a typed one is: one that a save would refuse is never
    // opened or deleted. Item 0 has no file, but its name is part of the level keys.
    QStringList refused;
    QStringList items;
    // StoredNameFault is used directly here, because PrgNameFault would refuse New, the usual name
    // of this item.
    if (StoredNameFault(stored.front(), true) == NameFault::None) {
        items << stored.front();
    } else {
        refused << stored.front();
        items << QStringLiteral("New");
    }
    int shown = 0;
    for (int i = 1; i < stored.size(); ++i) {
        if (!PrgNameFault(stored.at(i)).isEmpty()) {
            refused << stored.at(i);
            continue;
        }
        // Refused names shift the positions. For New, a, a refused name and b with 3 selected, b
        // is added when two items are present, so shown becomes 2. If the selected name itself is
        // refused, shown stays 0.
        if (i == sel)
            shown = int(items.size());
        items << stored.at(i);
    }
    {
        // Without the blocker, filling the list would run CBprgChange, which may ask about saving
        // and reloads the memo.
        QSignalBlocker block(CBprg);
        CBprg->clear();
        CBprg->addItems(items);
        CBprg->setCurrentIndex(shown);
    }
    CBprgTag = shown;
    if (refused.isEmpty())
        return;
    QString text = QStringLiteral("Недопустимое имя программы в списке");
    for (const QString& name : refused)
        text += kBreak + u'"' + name + u'"';
    // The names are already gone from CBprg; the ini file loses them at the next
    // SaveProgramSettings, which writes the list from CBprg.
    text += kBreak
        + (refused.size() == 1 ? QStringLiteral("имя программы будет удалено из списка")
                               : QStringLiteral("имена программ будут удалены из списка"));
    kv::dialogs().message(text, kv::MessageKind::Warning);
}

void TFprg::LoadProgramFile()
{
    // Item 0 has no file, and the memo is then left as it is; a caller that wants it empty must
    // clear it first.
    const int sel = CBprg->currentIndex();
    if (sel <= 0)
        return;
    const QString name = CBprg->itemText(sel);
    // Opened without waiting, regular files only and no more than the memo is meant to hold: a
    // FIFO, a link to a device or a huge file would stop the main thread or fill the memory.
    const kv::RegularFileBytes file = kv::readRegularFile(ProgramFilePath(name), PrgMaxFileBytes);
    if (file.refusal == kv::FileRefusal::None) {
        // The reverse of MemoText: Windows-1251 bytes to text, line ends to single line feeds, and
        // the piece after the final line feed dropped, so that loading and saving adds no lines.
        QString text = kv::fromCp1251(file.bytes);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QStringList lines = text.split(u'\n');
        if (text.endsWith(u'\n'))
            lines.removeLast();
        SetMemoLines(lines);
        return;
    }
    QString why;
    switch (file.refusal) {
    case kv::FileRefusal::NotRegular:
        why = QStringLiteral("Файл программы не является обычным файлом");
        break;
    case kv::FileRefusal::TooLarge:
        why = QStringLiteral("Файл программы больше ") + QString::number(PrgMaxFileBytes) + QStringLiteral(" байт");
        break;
    case kv::FileRefusal::Failed:
        why = QStringLiteral("Файл программы не читается: ") + QString::fromLocal8Bit(std::strerror(file.error));
        break;
    default:
        why = QStringLiteral("Нет файла программы");
        break;
    }
    kv::dialogs().message(why + kBreak + name + u'_' + QString::number(NclbTag) + kBreak
                              + QStringLiteral("имя программы будет удалено из списка"),
                          kv::MessageKind::Warning);
    // Just the list item goes; nothing is done to the file. The selection falls back to item 0,
    // and CBprgTag with it, without running CBprgChange.
    QSignalBlocker block(CBprg);
    CBprg->removeItem(sel);
    CBprg->setCurrentIndex(0);
    CBprgTag = 0;
}

bool TFprg::WriteProgramFile(const QString& name)
{
    // Returns false after it has told the user the cause, so a caller has to do no more than stop
    // and leave the list and settings untouched.
    const QString path = ProgramFilePath(name);
    // Replaced whole: a failed save leaves the old program (or none), never a part of either.
    QString cause;
    if (const int error = kv::makeFolder(QStringLiteral("prog_txt")))
        cause = QStringLiteral("не удаётся создать папку \"prog_txt\": ") + kv::fileErrorText(error);
    // A link planted in the folder is replaced itself: what it points to is not the library's.
    else if (kv::WriteFailure failure;
             !kv::replaceFile(path, kv::toCp1251(MemoText()), {kv::Durability::Synced, kv::LinkHandling::ReplaceLink},
                              &failure))
        cause = failure.Text();
    else
        return true;
    kv::dialogs().message(QStringLiteral("Не удалось записать файл программы") + kBreak + path + kBreak + cause,
                          kv::MessageKind::Error);
    return false;
}

void TFprg::BsaveClick()
{
    // The program is saved, not the help text in its place.
    HideHelp();
    // A program that already has a name is overwritten without a question. CBprgTag is the program
    // the memo belongs to, which during a change of selection is not the one the user picked.
    if (CBprgTag > 0) {
        if (WriteProgramFile(CBprg->itemText(CBprgTag)))
            SaveProgramSettings();
        return;
    }
    // Asks again after an empty or refused name or a declined replacement. Cancelling the input or
    // a failed write ends the save.
    for (;;) {
        const std::optional<QString> answer =
            kv::dialogs().inputLine(QStringLiteral("Сохранение"), QStringLiteral("Имя программы"), QString());
        if (!answer)
            return;
        const QString name = answer->trimmed();
        if (name.isEmpty())
            continue;
        if (const QString fault = PrgNameFault(name); !fault.isEmpty()) {
            kv::dialogs().message(fault, kv::MessageKind::Warning);
            continue;
        }
        // The search starts at 1 because item 0 has no file. A match makes the save a replacement
        // and keeps the item's position.
        int index = -1;
        for (int i = 1; i < CBprg->count(); ++i)
            if (CBprg->itemText(i) == name)
                index = i;
        if (index > 0
            && !kv::dialogs().yesNo(QStringLiteral("Программа \"") + name
                                        + QStringLiteral("\" уже есть в списке.") + kBreak
                                        + QStringLiteral("Заменить её?"),
                                    false))
            continue;
        // A new name joins the list only once its file is written: a failed save must not
        // leave an item whose file is missing and the typed program only in the memo.
        if (!WriteProgramFile(name))
            return;
        {
            // Blocked because CBprgChange would clear the memo that was just saved. The item has
            // to be current before SaveProgramSettings, which takes the name for its keys from the
            // combo box.
            QSignalBlocker block(CBprg);
            if (index < 0) {
                CBprg->addItem(name);
                index = CBprg->count() - 1;
            }
            CBprg->setCurrentIndex(index);
        }
        CBprgTag = index;
        SaveProgramSettings();
        return;
    }
}

void TFprg::BclearClick()
{
    HideHelp();
    Mprg->clear();
    // The stored file is not touched. With item 0 selected and CBprgTag 0, the next save asks for
    // a name and does not overwrite the program shown before.
    QSignalBlocker block(CBprg);
    CBprg->setCurrentIndex(0);
    CBprgTag = 0;
}

void TFprg::BdelClick()
{
    const int sel = CBprg->currentIndex();
    if (sel <= 0) {
        BdelTag = 0;
        return;
    }
    // The first click makes this 1 and returns, a second one within the time makes it 2 and
    // deletes. TimdelTimer sets it back to 0, so a late click counts as a first one.
    ++BdelTag;
    Timdel->setEnabled(true);  // a running timer is not restarted: 3 s from the first click
    if (BdelTag <= 1)
        return;
    // The name is taken before its item is removed, since both the settings and the file are found
    // by it.
    const QString name = CBprg->itemText(sel);
    {
        QSignalBlocker block(CBprg);
        CBprg->removeItem(sel);
        CBprg->setCurrentIndex(0);
    }
    CBprgTag = 0;
    HideHelp();
    Mprg->clear();
    // Comes after the item's removal, because it also stores the list as CBprg now holds it.
    DeleteProgramSettings(name);
    QFile::remove(ProgramFilePath(name));
    BdelTag = 0;
}

void TFprg::TimdelTimer()
{
    BdelTag = 0;
    Timdel->setEnabled(false);
}

void TFprg::CBprgChange()
{
    HideHelp();
    // CBprgTag still holds the previous selection here; it is updated at the end. That is how the
    // old program is known when the user wants it saved.
    const int chosen = CBprg->currentIndex();
    if (chosen != CBprgTag && Mprg->toPlainText() != SavedText) {
        {
            QSignalBlocker block(CBprg);
            // No item is shown while the question stands. For the save the old item is selected
            // again, because BsaveClick builds the settings keys from the current text.
            CBprg->setCurrentIndex(-1);
        }
        const bool yes = kv::dialogs().yesNo(CBprgTag != 0 ? QStringLiteral("Сохранить изменения программы")
                                                           : QStringLiteral("Сохранить программу"));
        if (yes) {
            {
                QSignalBlocker block(CBprg);
                CBprg->setCurrentIndex(CBprgTag);
            }
            BsaveClick();
        }
        QSignalBlocker block(CBprg);
        // A save under a new name appends its item at the end, so the chosen index still means the
        // same program.
        CBprg->setCurrentIndex(chosen);
    }
    // Needed for item 0, for which LoadProgramFile leaves the memo alone.
    Mprg->clear();
    LoadProgramSettings();
    LoadProgramFile();
    ShowInfo(true);
    SavedText = Mprg->toPlainText();
    // Read from the combo box and not taken from chosen: LoadProgramFile falls back to item 0 when
    // the file could not be read.
    CBprgTag = CBprg->currentIndex();
}

void TFprg::ApplyTextColor()
{
    QPalette p = Mprg->palette();
    p.setColor(QPalette::Text, kv::toQColor(FTextColor));
    Mprg->setPalette(p);
}

void TFprg::NtxtClick()
{
    const QFont f = Mprg->font();
    kv::FontChoice initial;
    initial.name = f.family();
    initial.size = f.pointSize();
    // A QFont carries no colour, so FTextColor keeps it for the palette and the ini file.
    initial.color = FTextColor;
    initial.style = kv::fontStyleBits(f);
    if (const auto c = kv::dialogs().chooseFont(initial)) {
        Mprg->setFont(kv::toQFont(c->name, c->size, c->style));
        FTextColor = c->color;
        ApplyTextColor();
    }
}

// ---------------------------------------------------------------------------------------
// Output level and grids

bool TFprg::UsableCell(int input, int load) const
{
    if (input < 0 || input >= PrgInputCount || load < 0 || load >= PrgLoadCount)
        return false;
    const int v = GridMap[static_cast<std::size_t>(input)][static_cast<std::size_t>(load)];
    // A cell holds 1 for a mixer grid, 2 for a wave grid, 3 for both, 0 for none. A cell with 2 is
    // therefore usable with the wave regulator and not with the mixer one.
    return v == 3 || v == (Nmixer->isChecked() ? 1 : 2);
}

bool TFprg::GridMode() const
{
    // An empty step list is the sign of raw mode; there is no separate flag.
    return !StepPositions.empty();
}

void TFprg::ReadGridAvailability()
{
    kv::IniFile ini;
    const QString section = TunSectionNow();
    for (int in = 0; in < PrgInputCount; ++in)
        for (int r = 0; r < PrgLoadCount; ++r) {
            // Just the presence of the level list is tested, not its contents. LoadLevelGrid sets
            // a cell to 0 when its grid proves unreadable.
            const bool mixer = !ini.ReadString(section, TunOutputGridKeys(true, Letter(in), r).db, QString()).isEmpty();
            const bool wave = !ini.ReadString(section, TunOutputGridKeys(false, Letter(in), r).db, QString()).isEmpty();
            GridMap[static_cast<std::size_t>(in)][static_cast<std::size_t>(r)] = (mixer ? 1 : 0) + (wave ? 2 : 0);
        }
}

void TFprg::SetRawMode()
{
    // Cleared first, because TBwavChange at the end chooses its branch by this list.
    StepPositions.clear();
    {
        QSignalBlocker block(CBdb);
        CBdb->clear();
        CBdb->addItem(QStringLiteral("0"));
        CBdb->setCurrentIndex(0);
    }
    Lsin->setText(QStringLiteral("sin 0"));
    Ltr->setText(QStringLiteral("тр. 0"));
    Lrec->setText(QStringLiteral("пр. 0"));
    Lnos->setText(QStringLiteral("шум 0"));
    {
        QSignalBlocker block(TBwav);
        TBwav->setRange(0, 65535);
        TBwav->setPageStep(1);
        TBwav->setValue(65535);
    }
    // Called directly because the slider's signal was blocked, and would not come anyway if the
    // slider already stood at the maximum.
    TBwavChange();
}

// Loads the grid of the current input, load and regulator into the level reference, slider, labels
// and step list. Returns the beginning of a message when the grid differs from the one seen last,
// otherwise an empty text, also in raw mode. WarnGridChange completes the message.
QString TFprg::LoadLevelGrid()
{
    if (!UsableCell(NclbTag, NrnTag)) {
        SetRawMode();
        return {};
    }
    const bool mixer = Nmixer->isChecked();
    const QString cell = Letter(NclbTag) + QString::number(NrnTag);
    kv::IniFile ini;
    const QString tun = TunSectionNow();
    const int genDig = ini.ReadInteger(tun, TunGenDigKey(Letter(NclbTag), NrnTag), -1);
    // The whole grid is read before anything is used: an item that does not convert fails it.
    // Ragged lists come whole: the fingerprint is taken before they are cut.
    const TunGridKeys keys = TunOutputGridKeys(mixer, Letter(NclbTag), NrnTag);
    TunStoredGrid grid = ReadTunGridLists(ini, tun, keys.db, keys.pos, TunRaggedRule::Whole);
    std::vector<double>& d = grid.db;
    std::vector<int>& pos = grid.pos;
    // Lists of unequal length are accepted because they are cut to a common length below. A
    // missing generator number, read as -1, fails the grid even when both lists are readable.
    const bool ok = genDig != -1 && (grid.status == TunGridStatus::Ok || grid.status == TunGridStatus::Unequal);
    if (!ok) {
        PrgMaxLevelDb = 0.0;
        PrgGenDig = PrgFailedGenDig;
        // The cell is marked empty, so the load menu no longer offers it and WarnGridChange can
        // report the grid as removed. Raw mode is set before the box opens, which leaves the
        // window usable while it stands.
        GridMap[static_cast<std::size_t>(NclbTag)][static_cast<std::size_t>(NrnTag)] = 0;
        SetRawMode();
        kv::dialogs().message(QStringLiteral("Нет записи в ini файле для верной работы генератора") + kBreak
                                  + QStringLiteral("откалибруйте заново выбираемый диапазон") + kBreak
                                  + QStringLiteral("или перезапустите программируемый генератор"),
                              kv::MessageKind::Warning);
        return {};
    }
    PrgGenDig = genDig;
    QString change;
    const QString fpKey = (mixer ? QStringLiteral("mixch") : QStringLiteral("wavch")) + cell;
    // The middle level serves as the grid's fingerprint, for 11 levels the one at index 5. With no
    // stored value the default is compared, so a grid seen for the first time normally counts as
    // changed too.
    const double middle = d[d.size() / 2];
    if (ini.ReadFloat(PrgSection(), fpKey, 1000.011) != middle) {
        ini.WriteFloat(PrgSection(), fpKey, middle);
        change = QStringLiteral("регулятор \"") + (mixer ? QStringLiteral("mixer") : QStringLiteral("wave"))
            + QStringLiteral("\" - ") + U(kLoadShort[NrnTag]) + QStringLiteral(" > ");
    }
    // A damaged or cut list: both are used up to the shorter one.
    const std::size_t n = std::min(d.size(), pos.size());
    d.resize(n);
    pos.resize(n);
    // The first level is the reference, and the list shows the others relative to it: with 2.5
    // first, a stored -0.5 appears as -3.
    const double M = d[0];
    PrgMaxLevelDb = M;
    CmdTemplate = prg::CommandTemplate(M);
    {
        QSignalBlocker block(CBdb);
        CBdb->clear();
        for (double v : d)
            CBdb->addItem(SignedLevel(v - M));
        CBdb->setCurrentIndex(0);
    }
    // The limits of the other forms are the sine limit shifted by a fixed amount. The noise shift
    // depends on the sample size, which is why N16dClick and N8dClick rewrite that one label.
    Lsin->setText(QStringLiteral("sin ") + SignedLevel(M));
    Ltr->setText(QStringLiteral("тр. ") + SignedLevel(M - 1.8));
    Lrec->setText(QStringLiteral("пр. ") + SignedLevel(M + 2.75));
    Lnos->setText(QStringLiteral("шум ") + SignedLevel(M + prg::FormCorrection(u'N', LevelReference().Bits)));
    StepPositions = pos;
    {
        QSignalBlocker block(TBwav);
        // The slider runs against the list: with 10 steps it spans 0 to 9, where 9 is step 0, the
        // highest level, and 0 is step 9.
        TBwav->setRange(0, static_cast<int>(n) - 1);
        TBwav->setPageStep(1);
        TBwav->setValue(static_cast<int>(n) - 1);
    }
    TBwavChange();
    return change;
}

void TFprg::TBwavChange()
{
    // In raw mode the slider's maximum is 65535, so the line that does not regulate stands fully
    // open and the other takes the slider's position.
    int inactive = TBwav->maximum();
    int active = TBwav->value();
    {
        // The combo box follows the slider here; without the blocker it would call CBdbChange,
        // which sets the slider in turn.
        QSignalBlocker block(CBdb);
        if (!GridMode()) {
            if (CBdb->count() < 1)
                CBdb->addItem(QString());
            // A raw position has no known level in dB, so anything below the maximum is shown as
            // unknown.
            CBdb->setItemText(0, TBwav->value() == TBwav->maximum() ? QStringLiteral("0") : QStringLiteral("???"));
            CBdb->setCurrentIndex(0);
        } else {
            const int step = std::clamp(TBwav->maximum() - TBwav->value(), 0,
                                        static_cast<int>(StepPositions.size()) - 1);
            // The full raw value must be given outright, because in grid mode the slider's maximum
            // is a step number, such as 9.
            inactive = 65535;
            active = StepPositions[static_cast<std::size_t>(step)];
            CBdb->setCurrentIndex(step);
        }
    }
    // Without a working mixer the display above is still brought up to date, but no volume is set.
    if (!F1 || MixerError || !F1->Mixer)
        return;
    F1->SelectMixer(MixerMap.PlayMixerId());
    const int dest = MixerMap[mrPlayDest][0];
    const int master = MixerMap[mrPlayMixerConn][0];
    const int wave = MixerMap[mrPlayWaveConn][0];
    // The master and wave lines swap roles with the chosen regulator: the active one takes the
    // level, the other is set to the full value so that it does not attenuate as well.
    const bool masterActive = Nmixer->isChecked();
    F1->SetLineVolume(dest, masterActive ? wave : master, inactive, 0);
    F1->SetLineVolume(dest, masterActive ? master : wave, active, 0);
}

void TFprg::CBdbChange()
{
    // Setting the slider runs TBwavChange, which does the actual work. Index 0 gives the maximum,
    // and so no attenuation, in both modes.
    TBwav->setValue(TBwav->maximum() - CBdb->currentIndex());
}

void TFprg::FormActivate()
{
    // Both generators drive the same two output lines.
    if (FgOpen)
        TBwavChange();
}

void TFprg::UpdateLoadMenu()
{
    bool found = false;
    for (int r = 0; r < PrgLoadCount; ++r) {
        const bool usable = UsableCell(NclbTag, r);
        QAction* a = N_[static_cast<std::size_t>(r)];
        a->setEnabled(usable);
        a->setChecked(usable && r == NrnTag);
        found = found || (usable && r == NrnTag);
    }
    // The stored load still has a grid and stays selected. Otherwise the first usable one is
    // taken: with NrnTag 3 and grids for loads 0 and 4, NrnTag becomes 0. With none usable it is
    // kept, and LoadLevelGrid goes to raw mode.
    if (found)
        return;
    for (int r = 0; r < PrgLoadCount; ++r)
        if (UsableCell(NclbTag, r)) {
            N_[static_cast<std::size_t>(r)]->setChecked(true);
            NrnTag = r;
            return;
        }
}

void TFprg::NmixerClick(QObject* sender)
{
    // The marks come first because UpdateLoadMenu asks UsableCell, which reads them. When
    // LoadProgramSettings calls this with the window as sender, the grid is not loaded here, since
    // that caller loads it itself afterwards.
    Nmixer->setChecked(true);
    Nwave->setChecked(false);
    UpdateLoadMenu();
    if (sender == Nmixer)
        WarnGridChange(LoadLevelGrid());
    UpdateCaptions();
}

void TFprg::NwaveClick(QObject* sender)
{
    // The counterpart of NmixerClick, with the same order and the same meaning of sender.
    Nwave->setChecked(true);
    Nmixer->setChecked(false);
    UpdateLoadMenu();
    if (sender == Nwave)
        WarnGridChange(LoadLevelGrid());
    UpdateCaptions();
}

void TFprg::N16dClick()
{
    N16d->setChecked(true);
    N8d->setChecked(false);
    PrgBits = 16;
    // The working file holds samples of the other size, so the next start must synthesise it again
    // although the text is unchanged.
    MprgTag = 1;
    if (UsableCell(NclbTag, NrnTag))
        Lnos->setText(QStringLiteral("шум ") + SignedLevel(PrgMaxLevelDb - 1.0));
}

void TFprg::N8dClick()
{
    N8d->setChecked(true);
    N16d->setChecked(false);
    PrgBits = 8;
    // As in N16dClick, the existing working file no longer fits the sample size.
    MprgTag = 1;
    if (UsableCell(NclbTag, NrnTag))
        Lnos->setText(QStringLiteral("шум ") + SignedLevel(PrgMaxLevelDb - 3.25));
}

void TFprg::NrnClick(int load)
{
    if (load < 0 || load >= PrgLoadCount)
        return;
    if (load == NrnTag) {
        N_[static_cast<std::size_t>(load)]->setChecked(true);  // the trigger unchecked it
        return;
    }
    NrnTag = load;
    for (int r = 0; r < PrgLoadCount; ++r)
        N_[static_cast<std::size_t>(r)]->setChecked(r == load);
    LoadLevelGrid();  // the change text is not shown; the fingerprint is kept up to date
    UpdateCaptions();
    ShowInfo(true);
}

void TFprg::NclbClick(int input)
{
    if (input < 0 || input >= PrgInputCount)
        return;
    // The marks are set before the test for the same input, because choosing the current input
    // again has just unchecked its item.
    for (int i = 0; i < PrgInputCount; ++i)
        Nclb_[static_cast<std::size_t>(i)]->setChecked(i == input);
    if (input == NclbTag)
        return;
    // Set before the loading below: the list key, program key, file path and grid cell are built
    // from it. The program list is loaded ahead of the settings, since these are found by the
    // selected name.
    NclbTag = input;
    HideHelp();
    Mprg->clear();
    LoadProgramList();
    LoadProgramSettings();
    LoadProgramFile();
    UpdateCaptions();
    ShowInfo(true);
    // The memo holds this input's program now: that is what a later close compares with.
    SavedText = Mprg->toPlainText();
}

void TFprg::UpdateCaptions()
{
    // The caption is put together from two parts: [mixer or [wave opens the bracket, and a plain ]
    // in raw mode or the load text, such as Rн-600], closes it.
    QString caption = QStringLiteral("Ослабление сигнала  ")
        + (Nmixer->isChecked() ? QStringLiteral("[mixer") : QStringLiteral("[wave"));
    if (!GridMode())
        caption += u']';
    else
        caption += U(kLoadCaption[std::clamp(NrnTag, 0, PrgLoadCount - 1)]);
    GBdb->setTitle(caption);
    setWindowTitle(QStringLiteral("Генератор прогр.") + U(kInputCaption[std::clamp(NclbTag, 0, PrgInputCount - 1)]));
}

QString TFprg::ProgramKey() const
{
    // Program abc on input 2 gives abc_2. It follows the text shown in the combo box, so the right
    // item must be current when settings are read or written.
    return CBprg->currentText() + u'_' + QString::number(NclbTag);
}

void TFprg::SaveProgramSettings()
{
    // This form commits by itself. The one below writes into the caller's transaction, which lets
    // FormClose store the window and program settings in one replacement of the file.
    kv::IniTransaction ini;
    SaveProgramSettings(ini);
    ini.Commit();
}

void TFprg::SaveProgramSettings(kv::IniTransaction& ini)
{
    const QString section = PrgSection();
    const QString p = ProgramKey();
    QStringList items;
    for (int i = 0; i < CBprg->count(); ++i)
        items << CBprg->itemText(i);
    ini.WriteString(section, QStringLiteral("CBprg_") + QString::number(NclbTag), PackList(items));
    ini.WriteBool(section, QStringLiteral("Nmixer") + p, Nmixer->isChecked());
    // The position is kept apart for the two regulators, since their grids may have different
    // numbers of steps: TBwavmxabc_2 for the mixer, TBwavwvabc_2 for wave.
    ini.WriteInteger(section, QStringLiteral("TBwav") + (Nmixer->isChecked() ? QStringLiteral("mx") : QStringLiteral("wv")) + p,
                     TBwav->value());
    ini.WriteInteger(section, QStringLiteral("Nrn") + p, NrnTag);
}

void TFprg::DeleteProgramSettings(const QString& name)
{
    kv::IniTransaction ini;
    const QString section = PrgSection();
    // Built from the given name instead of ProgramKey, because the combo box has already moved on
    // to item 0.
    const QString p = name + u'_' + QString::number(NclbTag);
    QStringList items;
    for (int i = 0; i < CBprg->count(); ++i)
        items << CBprg->itemText(i);
    ini.WriteString(section, QStringLiteral("CBprg_") + QString::number(NclbTag), PackList(items));
    ini.DeleteKey(section, QStringLiteral("Nmixer") + p);
    const QString c = Nmixer->isChecked() ? QStringLiteral("mx") : QStringLiteral("wv");
    ini.DeleteKey(section, QStringLiteral("TBwav") + c + p);
    ini.DeleteKey(section, QStringLiteral("TBwav") + c + QStringLiteral("max") + p);
    ini.DeleteKey(section, QStringLiteral("Nrn") + p);
    ini.Commit();
}

void TFprg::LoadProgramSettings()
{
    kv::IniFile ini;
    const QString section = PrgSection();
    const QString p = ProgramKey();
    // Read before the regulator handler runs, because UpdateLoadMenu inside it may replace a load
    // that has no grid.
    NrnTag = std::clamp(ini.ReadInteger(section, QStringLiteral("Nrn") + p, 0), 0, PrgLoadCount - 1);
    if (ini.ReadBool(section, QStringLiteral("Nmixer") + p, true))
        NmixerClick(this);
    else
        NwaveClick(this);
    const QString change = LoadLevelGrid();
    const QString c = Nmixer->isChecked() ? QStringLiteral("mx") : QStringLiteral("wv");
    // Read after the grid, whose size sets both the default and the limits. A position stored for
    // a longer grid is cut to the present maximum.
    const int position = ini.ReadInteger(section, QStringLiteral("TBwav") + c + p, TBwav->maximum());
    TBwav->setValue(std::clamp(position, TBwav->minimum(), TBwav->maximum()));
    // The warning waits until the slider and the volumes are set, as its box holds this function
    // up until it is closed.
    WarnGridChange(change);
    UpdateCaptions();
}

void TFprg::WarnGridChange(QString change)
{
    QString word;
    // A text from LoadLevelGrid means a new or changed grid. An empty one is followed by a test
    // for the opposite case: a fingerprint is stored, but the cell has no grid any more.
    if (!change.isEmpty()) {
        word = QStringLiteral("подключение");
    } else {
        const bool mixer = Nmixer->isChecked();
        const QString fpKey = (mixer ? QStringLiteral("mixch") : QStringLiteral("wavch")) + Letter(NclbTag)
            + QString::number(NrnTag);
        kv::IniFile ini;
        if (!ini.ValueExists(PrgSection(), fpKey)
            || GridMap[static_cast<std::size_t>(NclbTag)][static_cast<std::size_t>(NrnTag)] != 0)
            return;
        word = QStringLiteral("удалена");
        change = QStringLiteral("регулятор \"") + (mixer ? QStringLiteral("mixer") : QStringLiteral("wave"))
            + QStringLiteral("\" - ") + U(kLoadShort[NrnTag]) + QStringLiteral(" > ");
        // Removing the fingerprint makes this a single warning: the next check finds no key and
        // returns.
        ini.DeleteKey(PrgSection(), fpKey);
    }
    QString text = QStringLiteral("Сетка выходных уровней имя - \"") + U(kInputName[NclbTag]) + QStringLiteral("\":")
        + kBreak + QStringLiteral("диапазон R:") + kBreak + change + word;
    // More than one item means that saved programs exist, whose stored slider positions may not
    // fit the new grid.
    if (CBprg->count() > 1)
        text += kBreak + QStringLiteral("возможно потребуется коррекция выходных уровней программ");
    kv::dialogs().message(text, kv::MessageKind::Warning);
}

// ---------------------------------------------------------------------------------------
// Settings, opening and closing

void TFprg::LoadSettings()
{
    kv::IniFile ini;
    const QString key = CardKeyNow();
    const QString section = QStringLiteral("Fprg") + key;
    // Only the buffer slider's range: a hand-edited value would give empty or huge buffers.
    BufPrg = std::clamp(ini.ReadInteger(QStringLiteral("Ftun") + key + QStringLiteral("buf"), QStringLiteral("bfprg"), 6),
                        1, kv::MaxBufferSetting);
    // A one-time request: the flag is cleared as it is used, and the next opening reads the stored
    // place again.
    if (ResetPrgPos) {
        ResetPrgPos = false;
        move(30, 30);
    } else {
        move(ini.ReadInteger(section, QStringLiteral("FprgL"), 100), ini.ReadInteger(section, QStringLiteral("FprgT"), 100));
    }
    const QSize design = sizeHint();
    resize(std::max(ini.ReadInteger(section, QStringLiteral("FprgW"), design.width()), 100),
           std::max(ini.ReadInteger(section, QStringLiteral("FprgH"), design.height()), 100));
    TBwav->setValue(ini.ReadInteger(section, QStringLiteral("Tdb"), TBwav->maximum()));
    {
        QSignalBlocker block(CBprg);
        const int sel = ini.ReadInteger(section, QStringLiteral("Cbind"), 0);
        if (sel >= 0 && sel < CBprg->count())
            CBprg->setCurrentIndex(sel);
    }
    FTextColor = ini.ReadInteger(section, QStringLiteral("colortext"), kv::cl::WindowText);
    const int size = ini.ReadInteger(section, QStringLiteral("sizetext"), 8);
    const QString name = ini.ReadString(section, QStringLiteral("nametext"), QStringLiteral("MS Sans Serif"));
    const int style = ini.ReadInteger(section, QStringLiteral("styletext"), 0);
    // While the help is shown the memo keeps the help's font.
    if (SBhelpTag == 0)
        Mprg->setFont(kv::toQFont(name, std::clamp(size, 1, 200), style));
    ApplyTextColor();
    Nbf->setChecked(ini.ReadBool(section, QStringLiteral("Bf"), true));
    // Going through the click handlers sets PrgBits together with the marks.
    if (ini.ReadBool(section, QStringLiteral("N16d"), N16d->isChecked()))
        N16dClick();
    else
        N8dClick();
    const int input = ini.ReadInteger(section, QStringLiteral("Nclb"), 2);
    // An input outside 0 to 3 would index past the tables, so it becomes 2. LoadProgramList and
    // the steps after it build on this value.
    NclbTag = input >= 0 && input < PrgInputCount ? input : 2;
    for (int i = 0; i < PrgInputCount; ++i)
        Nclb_[static_cast<std::size_t>(i)]->setChecked(i == NclbTag);
}

void TFprg::SaveSettings()
{
    kv::IniTransaction ini;
    SaveSettings(ini);
    ini.Commit();
}

void TFprg::SaveSettings(kv::IniTransaction& ini)
{
    // The place and size stored should be those of the normal window, not of its maximised or
    // minimised state.
    if (isMinimized() || isMaximized())
        showNormal();
    const QString section = PrgSection();
    ini.WriteInteger(section, QStringLiteral("FprgT"), y());
    ini.WriteInteger(section, QStringLiteral("FprgL"), x());
    ini.WriteInteger(section, QStringLiteral("FprgW"), width());
    ini.WriteInteger(section, QStringLiteral("FprgH"), height());
    ini.WriteInteger(section, QStringLiteral("colortext"), FTextColor);
    const QFont f = Mprg->font();
    ini.WriteInteger(section, QStringLiteral("sizetext"), f.pointSize());
    ini.WriteString(section, QStringLiteral("nametext"), f.family());
    ini.WriteInteger(section, QStringLiteral("styletext"), kv::fontStyleBits(f));
    ini.WriteBool(section, QStringLiteral("N16d"), N16d->isChecked());
    ini.WriteBool(section, QStringLiteral("Bf"), Nbf->isChecked());
    ini.WriteInteger(section, QStringLiteral("Nclb"), NclbTag);
    // A combo box without a selection reports -1, which is stored as item 0. LoadProgramList reads
    // this key back for the same input.
    ini.WriteInteger(section, QStringLiteral("Cbind_") + QString::number(NclbTag), std::max(CBprg->currentIndex(), 0));
}

void TFprg::FormShow()
{
    PrgOpen = true;
    adjustSize();
    if (F1)
        F1->FormCreate_1(this);
    // Read at each showing, as the stored grids may have changed since the last one. It precedes
    // LoadSettings, whose bit handlers already ask UsableCell.
    ReadGridAvailability();
    LoadSettings();
    LoadProgramList();
    LoadProgramSettings();
    LoadProgramFile();
    ShowInfo(true);
    // From here on an edit is recognised by comparing the memo with this text. It is taken last,
    // when the memo holds what was loaded.
    SavedText = Mprg->toPlainText();
}

void TFprg::FormClose()
{
    // A second close while this one waits has nothing to add.
    kv::ReentryGuard closing(FClosing);
    if (!closing)
        return;
    Mprg->setReadOnly(false);
    if (BstartTag == 1) {
        BstartClick();
        // BstartTag still being 1 shows that BstartClick refused the stop because the thread had
        // not raised its playing flag.
        if (BstartTag == 1 && FPlayer) {
            // Closed before the thread's first step: its stop is refused, so ask it directly.
            FPlayer->Terminate();
            BstartTag = 0;
        }
    }
    // The thread ends after its buffer and needs the main thread for its last calls, so events
    // go on, user input held back; bounded, so that a card that stops answering cannot hang.
    auto ended = [this] {
        // Three things must hold: the threads already put aside are finished, the current one is
        // finished or absent, and the playing flag is down.
        for (const auto& p : FEnded)
            if (!p->Finished())
                return false;
        return (!FPlayer || FPlayer->Finished()) && !PrgPlaying.load();
    };
    if (!kv::waitForSoundThreads(ended))
        kv::dialogs().message(QStringLiteral("Генератор не остановился: звуковая карта не отвечает."),
                              kv::MessageKind::Warning);
    // Finished threads alone are joined, so a thread stuck in the sound card does not block the
    // close. It stays in the list until the next start or the destructor waits for it.
    JoinEndedPlayers(true);
    if (FPlayer && FPlayer->Finished()) {
        FPlayer->WaitFor();
        FPlayer.reset();
    }
    // The last tick may not have come yet, so the marks are cleared here; this also drops an error
    // message that the tick would have shown.
    Timfor->setEnabled(false);
    TimforTag = 0;
    for (QLabel* l : L_)
        l->hide();
    Bstart->setText(QStringLiteral("пуск"));
    SetMenusForPlaying(false);

    // A failed save is held back until the help is gone and the window is marked closed, then
    // thrown on to the error guard. Thrown at once, it would skip those steps.
    std::exception_ptr saveError;
    if (!MixerError) {
        // With the help open the memo does not hold the program, so a comparison with SavedText
        // would say nothing about edits.
        if (SBhelpTag == 0 && Mprg->toPlainText() != SavedText
            && kv::dialogs().yesNo(CBprg->currentIndex() > 0 ? QStringLiteral("Сохранить изменения программы")
                                                              : QStringLiteral("Сохранить программу")))
            BsaveClick();
        try {
            // One replace of the file: a close is stored whole or not at all.
            kv::IniTransaction ini;
            SaveSettings(ini);
            SaveProgramSettings(ini);
            ini.Commit();
        } catch (...) {
            saveError = std::current_exception();
        }
    }
    // The help is not left in the memo for the next opening.
    HideHelp();
    if (isMinimized())
        showNormal();
    PrgOpen = false;
    if (saveError)
        std::rethrow_exception(saveError);
}
