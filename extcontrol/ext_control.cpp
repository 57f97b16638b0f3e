#include "extcontrol/ext_control.h"

#include "app/forms.h"
#include "app/panel.h"
#include "app/state.h"
#include "extcontrol/control_files.h"
#include "funcgen/fg_window.h"
#include "oscilloscope/osc_rules.h"
#include "oscilloscope/osc_window.h"
#include "platform/thread/wait.h"
#include "platform/ui/guard.h"
#include "proggen/prg_window.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <exception>
#include <iterator>

namespace extctl {
namespace {

// A test of a group: an exact command, or a literal the text contains, whose length is then cut
// from the front of the text (the argument; later tests see the shortened text too).
enum class Match { Exact, Contains };
struct Test {
    const char* literal;
    Match match;
    void (*act)(const QString& argument);
    bool (*when)() = nullptr; // Contains only: the test and the cut happen only while it holds
};

void runTests(QString& text, const Test* begin, const Test* end)
{
    for (const Test* t = begin; t != end; ++t) {
        const QString literal = QString::fromLatin1(t->literal);
        if (t->match == Match::Exact) {
            if (text == literal)
                t->act(text);
        } else if (text.contains(literal) && (!t->when || t->when())) {
            text = text.mid(literal.size());
            t->act(text);
        }
    }
}

// The first test is the group's open-close command, which runs whatever the flag says; the rest
// only while the window is open (tested after the first, which may just have opened it).
template <std::size_t N>
void runGroup(QString& text, const Test (&tests)[N], const std::atomic<bool>* open)
{
    runTests(text, tests, tests + 1);
    if (open && !*open)
        return;
    runTests(text, tests + 1, tests + N);
}

// Relative move, clamped to the slider's range; its change handler runs when the position moves.
void moveSlider(QSlider* s, const QString& argument)
{
    const auto n = ParseInt(argument);
    if (!s || !n)
        return;
    const long long p = std::clamp<long long>(static_cast<long long>(s->value()) + *n, s->minimum(),
                                              s->maximum());
    s->setValue(static_cast<int>(p));
}

// The first item from `from` on whose text, Latin letters lower-cased, equals the name; it is
// selected without the box's own handler. -1 when none matches.
int selectByName(QComboBox* box, int from, const QString& name)
{
    for (int i = from; i < box->count(); ++i)
        if (LowerLatin(box->itemText(i)) == name) {
            const QSignalBlocker block(box);
            box->setCurrentIndex(i);
            return i;
        }
    return -1;
}

void selectItem(QComboBox* box, int i)
{
    const QSignalBlocker block(box);
    box->setCurrentIndex(i);
}

// A menu item a user could choose: itself and the submenu holding it enabled.
bool usable(const QAction* item, const QMenu* menu)
{
    return item && item->isEnabled() && (!menu || (menu->isEnabled() && menu->menuAction()->isEnabled()));
}

void toggleShown(QWidget* w)
{
    if (!w)
        return;
    if (w->isVisible())
        w->hide();
    else
        w->show(); // its show handler runs, as at any showing
}

// --- panel ---------------------------------------------------------------------------------

const Test PanelTests[] = {
    {"gclose", Match::Exact, [](const QString&) { F1->close(); }},
    // Hides a visible panel; shows a hidden one, which loads its settings again, and then
    // switches external control on afresh whatever those settings said.
    {"gvis", Match::Exact,
     [](const QString&) {
         if (F1->isVisible()) {
             F1->hide();
             return;
         }
         F1->show();
         F1->Ncontr->setChecked(false);
         F1->NcontrClick();
     }},
    {"gdev_", Match::Contains,
     [](const QString& a) {
         const auto n = ParseInt(a);
         if (n && *n >= 0 && *n < F1->CBname->count()) {
             selectItem(F1->CBname, *n);
             F1->CBnameChange();
         }
     }},
};

// --- function generator --------------------------------------------------------------------

void fgWave(int i)
{
    selectItem(Fg->CBwf, i);
    Fg->CBwfChange(Fg->CBwf);
}

bool fgBuiltIn() { return Fg->CBwf->currentIndex() < 5; }

void fgLoad(int r)
{
    if (usable(Fg->N_[static_cast<std::size_t>(r)], Fg->NRn))
        Fg->NRnClick(Fg->N_[static_cast<std::size_t>(r)]);
}

void fgInput(QAction* item)
{
    if (usable(item, Fg->Nclb))
        Fg->NclbClick(item);
}

const Test FgTests[] = {
    {"fopcl", Match::Exact, [](const QString&) { F1->BBfgenClick(); }},
    {"fvis", Match::Exact, [](const QString&) { toggleShown(Fg); }},
    {"fplst", Match::Exact, [](const QString&) { Fg->BstartClick(); }},
    {"fsin", Match::Exact, [](const QString&) { fgWave(0); }},
    {"ftre", Match::Exact, [](const QString&) { fgWave(1); }},
    {"frec", Match::Exact, [](const QString&) { fgWave(2); }},
    {"fn+f", Match::Exact, [](const QString&) { fgWave(3); }},
    {"fn", Match::Exact, [](const QString&) { fgWave(4); }},
    {"fconf_", Match::Contains,
     [](const QString& a) {
         if (selectByName(Fg->CBwf, 5, a) >= 0)
             Fg->CBwfChange(Fg->CBwf);
     }},
    {"ffrec_", Match::Contains,
     [](const QString& a) {
         if (!Fg->Nmax->isChecked())
             Fg->NmaxClick();
         Fg->efreq->setFocus();
         Fg->efreq->setText(a);
         Fg->EfreqKeyDown(13);
     },
     fgBuiltIn},
    {"fvol_", Match::Contains, [](const QString& a) { moveSlider(Fg->TBwav, a); }, fgBuiltIn},
    {"fmix", Match::Exact, [](const QString&) { Fg->NmixerClick(Fg->Nmixer); }},
    {"fwav", Match::Exact, [](const QString&) { Fg->NmixerClick(Fg->Nwave); }},
    {"frno", Match::Exact, [](const QString&) { fgLoad(0); }},
    {"fr10k", Match::Exact, [](const QString&) { fgLoad(1); }},
    {"fr1k5", Match::Exact, [](const QString&) { fgLoad(2); }},
    {"fr600", Match::Exact, [](const QString&) { fgLoad(3); }},
    {"fr150", Match::Exact, [](const QString&) { fgLoad(4); }},
    {"fr75", Match::Exact, [](const QString&) { fgLoad(5); }},
    {"fr50", Match::Exact, [](const QString&) { fgLoad(6); }},
    {"fmic", Match::Exact, [](const QString&) { fgInput(Fg->Nclb_1); }},
    {"fmic20", Match::Exact, [](const QString&) { fgInput(Fg->Nclb_4); }},
    {"fline", Match::Exact, [](const QString&) { fgInput(Fg->Nclb_2); }},
    {"fwavin", Match::Exact, [](const QString&) { fgInput(Fg->Nclb_0); }},
};

// --- oscilloscope --------------------------------------------------------------------------

// Width and height stay within the window's minimum and what a screen could hold. The window's
// layout lets the height go down to nothing: the least size it opens with is the minimum.
int windowExtent(int n, int minimum)
{
    return std::clamp(n, std::max(1, minimum), 16384);
}

QSize oscMinimum()
{
    return Fosc->minimumSize().expandedTo(Fosc->minimumSizeHint())
        .expandedTo(QSize(osc::MinWindowWidth, osc::MinWindowHeight));
}

template <class F>
void withInt(const QString& a, F f)
{
    if (const auto n = ParseInt(a))
        f(*n);
}

const Test OscTests[] = {
    {"oopcl", Match::Exact, [](const QString&) { F1->BBoscClick(); }},
    {"ovis", Match::Exact, [](const QString&) { toggleShown(Fosc); }},
    {"oplst", Match::Exact, [](const QString&) { Fosc->BBstartClick(); }},
    {"odb_", Match::Contains, [](const QString& a) { moveSlider(Fosc->TBdb, a); },
     [] { return Fosc->TBdb->isVisibleTo(Fosc); }},
    {"ovol_", Match::Contains, [](const QString& a) { moveSlider(Fosc->TBvol, a); }},
    {"odev_", Match::Contains, [](const QString& a) { moveSlider(Fosc->TBtpoint, a); }},
    {"ostab", Match::Exact, [](const QString&) { Fosc->NcorrClick(); }},
    {"osum", Match::Exact, [](const QString&) { Fosc->NsumClick(); }},
    {"osam", Match::Exact, [](const QString&) { Fosc->NautoClick(); }},
    {"otim", Match::Exact, [](const QString&) { Fosc->NminClick(); }},
    {"opnt", Match::Exact, [](const QString&) { Fosc->NgrpntClick(); }},
    {"oln", Match::Exact, [](const QString&) { Fosc->NgrlinClick(); }},
    {"omic", Match::Exact, [](const QString&) { Fosc->NmicClick(); }},
    {"oline", Match::Exact, [](const QString&) { Fosc->NlineClick(); }},
    {"owav", Match::Exact,
     [](const QString&) {
         if (usable(Fosc->NWave, nullptr))
             Fosc->NWaveClick();
     }},
    {"omic20", Match::Exact,
     [](const QString&) {
         if (usable(Fosc->N20db, nullptr))
             Fosc->N20dbClick();
     }},
    {"ozr", Match::Exact, [](const QString&) { Fosc->NzeroClick(); }},
    {"os+", Match::Exact, [](const QString&) { Fosc->NstmaxClick(); }},
    {"os0", Match::Exact, [](const QString&) { Fosc->Nst0Click(); }},
    {"os-", Match::Exact, [](const QString&) { Fosc->NstminClick(); }},
    {"oinv", Match::Exact, [](const QString&) { Fosc->NinvClick(); }},
    {"os_", Match::Contains,
     [](const QString& a) {
         withInt(a, [](int n) {
             if (n >= 1 && n <= 8)
                 Fosc->Ns1Click(Fosc->Ns[static_cast<std::size_t>(n)]);
         });
     }},
    {"oleft_", Match::Contains,
     [](const QString& a) { withInt(a, [](int n) { Fosc->move(n, Fosc->y()); }); }},
    {"otop_", Match::Contains,
     [](const QString& a) { withInt(a, [](int n) { Fosc->move(Fosc->x(), n); }); }},
    {"ohei_", Match::Contains,
     [](const QString& a) {
         withInt(a, [](int n) {
             Fosc->resize(Fosc->width(), windowExtent(n, oscMinimum().height()));
         });
     }},
    {"owid_", Match::Contains,
     [](const QString& a) {
         withInt(a, [](int n) {
             Fosc->resize(windowExtent(n, oscMinimum().width()), Fosc->height());
         });
     }},
    {"owgr_", Match::Contains,
     [](const QString& a) {
         withInt(a, [](int n) {
             if (n >= 1 && n <= 4)
                 Fosc->NwgClick(n);
         });
     }},
    {"owlin_", Match::Contains,
     [](const QString& a) {
         withInt(a, [](int n) {
             if (n >= 1 && n <= 4)
                 Fosc->NwlClick(n);
         });
     }},
};

// --- programmable generator ----------------------------------------------------------------

void prgLoad(int r)
{
    if (usable(Fprg->N_[static_cast<std::size_t>(r)], Fprg->Nrn))
        Fprg->NrnClick(r);
}

void prgInput(int input)
{
    if (usable(Fprg->Nclb_[static_cast<std::size_t>(input)], Fprg->Nclb))
        Fprg->NclbClick(input);
}

const Test PrgTests[] = {
    {"popcl", Match::Exact,
     [](const QString&) {
         // Closing by command asks nothing about unsaved changes.
         Fprg->SavedText = Fprg->Mprg->toPlainText();
         F1->BBprgenClick();
     }},
    {"pvis", Match::Exact, [](const QString&) { toggleShown(Fprg); }},
    {"pplst", Match::Exact, [](const QString&) { Fprg->BstartClick(); }},
    {"pprog_", Match::Contains,
     [](const QString& a) {
         if (selectByName(Fprg->CBprg, 0, a) >= 0)
             Fprg->CBprgChange();
     }},
    // The text arrives lower-cased; the checker upper-cases the memo's lines itself.
    {"pload_", Match::Contains,
     [](const QString& a) {
         Fprg->BclearClick();
         Fprg->SetMemoLines(a.split(QStringLiteral("\r\n")));
     }},
    {"pclear", Match::Exact, [](const QString&) { Fprg->BclearClick(); }},
    {"pvol_", Match::Contains, [](const QString& a) { moveSlider(Fprg->TBwav, a); }},
    {"pmix", Match::Exact, [](const QString&) { Fprg->NmixerClick(Fprg->Nmixer); }},
    {"pwav", Match::Exact, [](const QString&) { Fprg->NwaveClick(Fprg->Nwave); }},
    {"prno", Match::Exact, [](const QString&) { prgLoad(0); }},
    {"pr10k", Match::Exact, [](const QString&) { prgLoad(1); }},
    {"pr1k5", Match::Exact, [](const QString&) { prgLoad(2); }},
    {"pr600", Match::Exact, [](const QString&) { prgLoad(3); }},
    {"pr150", Match::Exact, [](const QString&) { prgLoad(4); }},
    {"pr75", Match::Exact, [](const QString&) { prgLoad(5); }},
    {"pr50", Match::Exact, [](const QString&) { prgLoad(6); }},
    {"pmic", Match::Exact, [](const QString&) { prgInput(1); }},
    {"pmic20", Match::Exact, [](const QString&) { prgInput(3); }},
    {"pline", Match::Exact, [](const QString&) { prgInput(2); }},
    {"pwavin", Match::Exact, [](const QString&) { prgInput(0); }},
};

static_assert(std::size(PanelTests) + std::size(FgTests) + std::size(OscTests) + std::size(PrgTests) == 75);

} // namespace

void Dispatch(QString text)
{
    if (text.isEmpty() || !F1)
        return;
    switch (text.at(0).unicode()) {
    case u'g':
        runGroup(text, PanelTests, nullptr);
        break;
    case u'f':
        if (Fg)
            runGroup(text, FgTests, &FgOpen);
        break;
    case u'o':
        if (Fosc)
            runGroup(text, OscTests, &OscOpen);
        break;
    case u'p':
        if (Fprg)
            runGroup(text, PrgTests, &PrgOpen);
        break;
    default:
        break;
    }
}

void ControlTick()
{
    // A handler waiting in a modal box lets the timer fire again; that tick has nothing to do.
    static bool busy = false;
    const kv::ReentryGuard guard(busy);
    if (!guard)
        return;

    const QString folder = ControlFolder();
    const QString commandPath = folder + QLatin1String(CommandFileName);
    const QString measurePath = folder + QLatin1String(MeasureFileName);
    CommandFile command;
    switch (command.Open(commandPath)) {
    case CommandFile::Opened::Missing:
        // One that appeared meanwhile is left alone; the next tick reads it.
        if (CreateEmptyFile(commandPath))
            ReplaceFile(measurePath, QByteArray());
        return;
    case CommandFile::Opened::Failed:
        return;
    case CommandFile::Opened::Ok:
        break;
    }
    // An unchanged read-out is not written again: the file creation and rename were most of an
    // idle tick's cost.
    static MeasureFile measure;
    if (!measure.Write(measurePath, MeasureBytes(OscAmplitudeText)))
        return;
    QByteArray bytes;
    if (!command.Read(&bytes))
        return;

    std::exception_ptr failure;
    if (!command.Oversized()) {
        try {
            Dispatch(CommandText(bytes));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A failing handler would fail again at every tick: its command is consumed too.
    command.Consume();
    if (failure)
        kv::reportException(failure);
}

void ControlSwitchOn()
{
    RemoveFile(ControlFolder() + QLatin1String(CommandFileName));
}

void InstallHooks()
{
    Hooks().ControlTick = ControlTick;
    Hooks().ControlSwitchOn = ControlSwitchOn;
}

void RemoveHooks()
{
    Hooks().ControlTick = nullptr;
    Hooks().ControlSwitchOn = nullptr;
}

} // namespace extctl
