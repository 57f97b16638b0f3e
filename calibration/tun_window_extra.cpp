// The extra-settings tab: buffer lengths of the five audio threads, calibration time and the
// calibration's bit depths; shown, applied to running instruments, saved and reset here.
#include "calibration/tun_window.h"

#include "app/buffer_rule.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/ini/ini_file.h"
#include "platform/thread/wait.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Turns a sample count into the milliseconds shown beside the sliders; no buffer length is
// computed from it here.
constexpr int SampleRate = 44100;
constexpr int TunBufferMax = 21; // the calibration sliders' top

// The defaults, in the order of PreApplyBuffers: BufGen, BufOsc, BufTunGen, BufTunOsc, BufPrg.
constexpr std::array<int, 5> DefaultBuffers{6, 2, 3, 2, 6};

// The ini section is built from the card's key, so the settings are kept per sound card; without a
// panel the key is empty and the name is plain "Ftunbuf". Load, save and reset must all use this
// name, or one would miss what another wrote.
QString BufSection()
{
    return QStringLiteral("Ftun") + (F1 ? F1->CardKey() : QString()) + QStringLiteral("buf");
}

// Gives the text of the list's first item, not of its current one, and an empty string when there
// is no panel, no list or no item.
QString CardName()
{
    return F1 && F1->CBname && F1->CBname->count() > 0 ? F1->CBname->itemText(0) : QString();
}

// A pause that keeps the program alive (timers, thread calls) and holds user input back.
void Pause(int ms)
{
    // The condition is never true, so the wait runs its full scaled time while events are still
    // handled. Code that calls this can therefore be entered again from an event.
    kv::waitWhileProcessingEvents([] { return false; }, kv::scaledMs(ms));
}

// Stops a running instrument through its start button and starts it again, so that its thread
// takes the new buffer length. An instrument that does not stop within the bound is left
// alone: clicking again would only stop it late.
void Restart(const std::function<void()>& click, const std::function<bool()>& running, const QString& name)
{
    // The start button works as a toggle, so the caller must have checked that the instrument is
    // running; on a stopped one this click would start it.
    click();
    Pause(20);
    if (!kv::waitForSoundThreads([&] { return !running(); })) {
        kv::dialogs().message(name + QStringLiteral(" не остановился за %1 с: новый размер буфера будет "
                                                    "принят при следующем пуске.")
                                         .arg(kv::SoundThreadsWaitMs / 1000),
                              kv::MessageKind::Warning);
        return;
    }
    // Reached only once running() has turned false, which is what makes the second click a start
    // and not another stop.
    Pause(100);
    click();
}

} // namespace

std::pair<QString, QString> TFtun::FormatBufferSize(int n)
{
    // The slider value is a setting number, not a length; BufferSamples turns it into samples. A
    // result of 1024 samples would read 1024 / 44100 * 1000 = 23.2, rounded to "23 ms".
    const int samples = kv::BufferSamples(n);
    const long latency = std::lround(double(samples) / SampleRate * 1000.0);
    return {QString::number(samples) + QStringLiteral(" x 2 кб"), QString::number(latency) + QStringLiteral(" ms")};
}

// Must run before LoadExtraSettings, which takes its limits from the slider ranges set here. The
// button handlers are connected at the very end, so the initial checks made while building run
// none of them.
void TFtun::CreateExtraSettingsTab()
{
    auto* l = new QVBoxLayout(TSextra);
    Linfbf = new QLabel(TSextra);
    {
        QFont f = Linfbf->font();
        f.setBold(true);
        Linfbf->setFont(f);
    }
    l->addWidget(Linfbf);

    // The widget fields are references to the window's own pointers: assigning r.slider in the
    // loop fills TBbfgf and its fellows, even though the rows are const.
    struct BufferRow {
        QSlider*& slider;
        QLabel*& size;
        QLabel*& latency;
        const char* caption;
        int min, max;
    };
    // The order decides the place on the page: rows 0 to 2 go to the left column, rows 3 and 4 to
    // the right one at grid rows 0 and 1. The programmable generator's slider starts at 1, the
    // others at 0.
    const BufferRow rows[] = {
        {TBbfgf, Lbfgf1, Lbfgf2, "Буфер данных ФУНКЦ. генер.", 0, kv::MaxBufferSetting},
        {Tbfosc, Lbfosc1, Lbfosc2, "Буфер данных осциллографа", 0, kv::MaxBufferSetting},
        {TBbfprg, Lbfprg1, Lbfprg2, "Буфер данных ПРОГР. генер.", 1, kv::MaxBufferSetting},
        {TBbftunG, Lbftung1, Lbftung2, "Буфер генератора калибровки", 0, TunBufferMax},
        {TBbftunos, Lbftunos1, Lbftunos2, "Буфер осцил. калибровки", 0, TunBufferMax},
    };
    auto* buffers = new QGridLayout;
    int at = 0;
    for (const BufferRow& r : rows) {
        auto* g = new QGroupBox(QString::fromUtf8(r.caption), TSextra);
        auto* gl = new QVBoxLayout(g);
        r.slider = new QSlider(g);
        kv::setupTrackBar(r.slider, Qt::Horizontal);
        r.slider->setRange(r.min, r.max);
        r.slider->setPageStep(1);
        r.size = new QLabel(g);
        r.latency = new QLabel(g);
        auto* texts = new QHBoxLayout;
        texts->addWidget(r.size);
        texts->addStretch();
        texts->addWidget(r.latency);
        gl->addWidget(r.slider);
        gl->addLayout(texts);
        // The instruments' buffers on the left, the calibration's two on the right.
        buffers->addWidget(g, at < 3 ? at : at - 3, at < 3 ? 0 : 1);
        // The handler outlives this function while the rows array does not, so it captures copies
        // of the pointers and not r.
        QSlider* slider = r.slider;
        QLabel* size = r.size;
        QLabel* latency = r.latency;
        auto show = [slider, size, latency] {
            const auto [s, t] = FormatBufferSize(slider->value());
            size->setText(s);
            latency->setText(t);
        };
        kv::onChange(slider, show);
        ++at;
    }
    // Set after the ranges, since QSlider clamps a value to its current range, and after the
    // change handlers, so that a moved slider updates its labels.
    TBbfgf->setValue(BufGen);
    Tbfosc->setValue(BufOsc);
    TBbfprg->setValue(BufPrg);
    TBbftunG->setValue(BufTunGen);
    TBbftunos->setValue(BufTunOsc);
    // The labels show their slider's text also where setValue changed nothing.
    for (const BufferRow& r : rows) {
        const auto [s, t] = FormatBufferSize(r.slider->value());
        r.size->setText(s);
        r.latency->setText(t);
    }
    l->addLayout(buffers);

    auto* middle = new QHBoxLayout;
    RGtime = new QGroupBox(QStringLiteral("Время калибровки"), TSextra);
    {
        auto* gl = new QVBoxLayout(RGtime);
        const char* const items[3] = {"минимальное", "среднее", "максимальное"};
        for (int i = 0; i < 3; ++i) {
            RGtimeItems[i] = new QRadioButton(QString::fromUtf8(items[i]), RGtime);
            gl->addWidget(RGtimeItems[i]);
        }
        // One button has to be checked from the start; radio buttons in one parent then keep
        // exactly one checked, which RGtimeIndex relies on.
        RGtimeItems[0]->setChecked(true);
    }
    middle->addWidget(RGtime);

    auto* mode = new QGroupBox(QStringLiteral("Режим калибровки"), TSextra);
    {
        auto* ml = new QHBoxLayout(mode);
        auto* gen = new QGroupBox(QStringLiteral("генератор"), mode);
        auto* osc = new QGroupBox(QStringLiteral("осциллограф"), mode);
        auto* genL = new QVBoxLayout(gen);
        auto* oscL = new QVBoxLayout(osc);
        // Each pair has its own group box as parent. Qt makes radio buttons exclusive among
        // siblings, so with a common parent, choosing the generator's depth would clear the
        // oscilloscope's.
        RBgen8 = new QRadioButton(QStringLiteral("8 бит"), gen);
        RBgen16 = new QRadioButton(QStringLiteral("16 бит"), gen);
        RBosc8 = new QRadioButton(QStringLiteral("8 бит"), osc);
        RBosc16 = new QRadioButton(QStringLiteral("16 бит"), osc);
        RBgen16->setChecked(true);
        RBosc16->setChecked(true);
        genL->addWidget(RBgen8);
        genL->addWidget(RBgen16);
        oscL->addWidget(RBosc8);
        oscL->addWidget(RBosc16);
        ml->addWidget(gen);
        ml->addWidget(osc);
    }
    middle->addWidget(mode);

    RGrus = new QGroupBox(QStringLiteral("Язык"), TSextra);
    {
        auto* gl = new QVBoxLayout(RGrus);
        RGrusItems[0] = new QRadioButton(QStringLiteral("RUS"), RGrus);
        RGrusItems[1] = new QRadioButton(QStringLiteral("ENG"), RGrus);
        RGrusItems[0]->setChecked(true);
        gl->addWidget(RGrusItems[0]);
        gl->addWidget(RGrusItems[1]);
        gl->addStretch();
    }
    RGrus->setEnabled(false);
    middle->addWidget(RGrus);
    middle->addStretch();
    l->addLayout(middle);
    // 8 bits resolve the tone only 48 dB below full scale: the weak steps come out wrong, or
    // the sweep runs over them and the check drops them (figures in docs/calibration.md).
    // Under the groups across the page, wrapped: beside "8 бит" it made the row wider than a
    // small screen at a large font.
    Losc8 = new QLabel(TunOsc8BitNote, TSextra);
    Losc8->setWordWrap(true);
    l->addWidget(Losc8);

    auto* buttons = new QHBoxLayout;
    Baplly = new QPushButton(QStringLiteral("применить настройки"), TSextra);
    Bbfsav = new QPushButton(QStringLiteral("сохранить настройки"), TSextra);
    Bbfreset = new QPushButton(QStringLiteral("по умолчанию"), TSextra);
    buttons->addWidget(Baplly);
    buttons->addWidget(Bbfsav);
    buttons->addWidget(Bbfreset);
    buttons->addStretch();
    l->addLayout(buttons);
    l->addStretch();

    // Both buttons of a pair are connected, as either may be the one clicked; ShowBitDepths reads
    // the resulting state instead of being told which it was.
    for (QRadioButton* rb : {RBgen16, RBgen8, RBosc16, RBosc8})
        kv::onClick(rb, [this] { ShowBitDepths(); });
    for (QRadioButton* rb : RGrusItems)
        kv::onClick(rb, [this] { RGrusClick(); });
    kv::onClick(Baplly, [this] { BapllyClick(); });
    kv::onClick(Bbfsav, [this] { BbfsavClick(); });
    kv::onClick(Bbfreset, [this] { BbfresetClick(); });
}

// Returns 0 to 2, one less than the matching TunTimeFactor; with nothing checked it falls back to
// 0, the shortest time.
int TFtun::RGtimeIndex() const
{
    for (int i = 0; i < 3; ++i)
        if (RGtimeItems[i]->isChecked())
            return i;
    return 0;
}

void TFtun::SetRGtimeIndex(int i)
{
    // An index out of range goes to the nearest end (-1 to 0, 7 to 2). Checking one button clears
    // the other two through their exclusivity.
    RGtimeItems[std::clamp(i, 0, 2)]->setChecked(true);
}

// Brings the ini values, the settings in memory and the controls into agreement, so that right
// after it ConfirmExtraSettings finds nothing to ask about.
void TFtun::LoadExtraSettings()
{
    const kv::IniFile ini;
    const QString section = BufSection();
    // The Stored flags keep what the file holds, apart from the radio buttons; saving and
    // confirming compare the buttons with them to detect a change.
    StoredGen16 = ini.ReadBool(section, QStringLiteral("RBgen16"), true);
    (StoredGen16 ? RBgen16 : RBgen8)->setChecked(true);
    StoredOsc16 = ini.ReadBool(section, QStringLiteral("RBosc16"), true);
    (StoredOsc16 ? RBosc16 : RBosc8)->setChecked(true);

    // A hand-edited value beyond a slider's range is taken at the nearest end, so that the
    // slider and the setting it stands for agree.
    auto read = [&](const char* key, int def, QSlider* slider) {
        // For example, a stored bftung of 40 is read as 21, and a bfprg of 0 as 1, the low end of
        // that slider.
        return std::clamp(ini.ReadInteger(section, QString::fromLatin1(key), def), slider->minimum(), slider->maximum());
    };
    // The fallbacks repeat DefaultBuffers and must change together with it: a reset erases the
    // section, so the next load takes these numbers.
    BufGen = read("bfgen", 6, TBbfgf);
    BufPrg = read("bfprg", 6, TBbfprg);
    BufOsc = read("bfosc", 2, Tbfosc);
    BufTunGen = read("bftung", 3, TBbftunG);
    BufTunOsc = read("bftunos", 2, TBbftunos);
    TBbfgf->setValue(BufGen);
    TBbfprg->setValue(BufPrg);
    Tbfosc->setValue(BufOsc);
    TBbftunG->setValue(BufTunGen);
    TBbftunos->setValue(BufTunOsc);

    // The factor is the radio index plus one: a stored 3 checks the third button, while 0 is taken
    // as 1 and 9 as 3.
    TunTimeFactor = std::clamp(ini.ReadInteger(section, QStringLiteral("timetun"), 1), 1, 3);
    SetRGtimeIndex(TunTimeFactor - 1);
    // The settings now are the stored ones: an apply of an earlier opening is gone.
    BapllyTag = 0;
    Linfbf->setText(QStringLiteral("Настройка  -  ") + CardName());
}

void TFtun::ShowBitDepths()
{
    // Read from the buttons, not from the Stored flags, so the titles follow a choice that has not
    // been saved yet.
    GBosc->setTitle(RBosc16->isChecked() ? QStringLiteral("осциллограма сигнала  [16 бит]")
                                         : QStringLiteral("осциллограма сигнала  [8 бит]"));
    GBlevel->setTitle(RBgen16->isChecked() ? QStringLiteral("уровень выход. сигнала  [16 бит]")
                                           : QStringLiteral("уровень выход. сигнала  [8 бит]"));
}

// Takes the slider values into the settings and restarts what is running so that it uses them. It
// writes nothing to the file; BapllyTag records that the settings may now differ from it.
void TFtun::BapllyClick()
{
    // The pauses below keep handling events, so this method can be called again before it ends.
    // The nested call then returns at once instead of stopping and starting the instruments a
    // second time.
    static bool busy = false;
    kv::ReentryGuard guard(busy);
    if (!guard)
        return;
    BapllyTag = 1;
    // Has to be taken before the assignments below overwrite the settings. Save and confirm read
    // it by position, so its order must match the indexes used there.
    PreApplyBuffers = {BufGen, BufOsc, BufTunGen, BufTunOsc, BufPrg};
    BufGen = TBbfgf->value();
    BufOsc = Tbfosc->value();
    BufTunGen = TBbftunG->value();
    BufTunOsc = TBbftunos->value();
    BufPrg = TBbfprg->value();

    // Remembered before the click, which is meant to end the run, because the branch further down
    // still needs to know that there was one.
    const bool calibrating = SBstartTag == TunRunTag::Running;
    if (calibrating)
        SBstartClick();
    if (!F1)
        return;
    // The calibration stopped above is started again only in the else branch, that is when none of
    // the three instrument flags is set.
    if (FgOpen || OscOpen || PrgOpen) {
        // Combined start and stop would start the partner again behind our back.
        for (QAction* item : {F1->Ncomb, F1->Ncomb1})
            if (item && item->isChecked())
                item->setChecked(false);
        // The running check matters: Restart begins with a click, which would switch on a
        // generator that is standing still.
        if (FgOpen && F1->IsFgPlaying())
            Restart([] { F1->ClickFgStart(); }, [] { return F1->IsFgPlaying(); },
                    QStringLiteral("Функциональный генератор"));
        if (OscOpen && F1->IsOscRunning())
            Restart([] { F1->ClickOscStart(); }, [] { return F1->IsOscRunning(); }, QStringLiteral("Осциллограф"));
    } else if (calibrating) {
        // Only the run this apply stopped is started again; WaitRigEnded reports a time-out.
        if (WaitRigEnded()) {
            Pause(100);
            SBstartClick();
        }
    }
    // Stands outside the branches above and comes last. When PrgOpen is set the first branch has
    // run too, so combined start is already switched off here.
    if (PrgOpen && F1->IsPrgPlaying())
        Restart([] { F1->ClickPrgStart(); }, [] { return F1->IsPrgPlaying(); },
                QStringLiteral("Программируемый генератор"));
}

// Writes the changed values, takes them into memory once the commit has gone through, then applies
// them to the running instruments.
void TFtun::BbfsavClick()
{
    struct Item {
        QSlider* slider;
        // A reference, so that the loop after the commit changes the setting itself; preApply is a
        // plain copy, used for comparison.
        int& setting;
        const char* key;
        int preApply;
    };
    const Item items[] = {
        {TBbfgf, BufGen, "bfgen", PreApplyBuffers[0]},        {Tbfosc, BufOsc, "bfosc", PreApplyBuffers[1]},
        {TBbftunG, BufTunGen, "bftung", PreApplyBuffers[2]},  {TBbftunos, BufTunOsc, "bftunos", PreApplyBuffers[3]},
        {TBbfprg, BufPrg, "bfprg", PreApplyBuffers[4]},
    };
    const QString section = BufSection();
    kv::IniTransaction ini;
    bool changed[5] = {};
    for (int i = 0; i < 5; ++i) {
        const Item& it = items[i];
        // The first test finds a slider moved but not applied, the second a value applied but not
        // saved. With BufOsc at 2, the slider moved to 5 and applied, slider and setting are both
        // 5, and only 5 against the earlier 2 shows that the file needs the key.
        changed[i] = it.slider->value() != it.setting || (BapllyTag == 1 && it.setting != it.preApply);
        if (changed[i])
            ini.WriteInteger(section, QString::fromLatin1(it.key), it.slider->value());
    }
    const int factor = RGtimeIndex() + 1;
    if (factor != TunTimeFactor)
        ini.WriteInteger(section, QStringLiteral("timetun"), factor);
    const bool gen16 = RBgen16->isChecked();
    const bool osc16 = RBosc16->isChecked();
    if (gen16 != StoredGen16)
        ini.WriteBool(section, QStringLiteral("RBgen16"), gen16);
    if (osc16 != StoredOsc16)
        ini.WriteBool(section, QStringLiteral("RBosc16"), osc16);
    // A file that cannot be written ends the save here, the settings as they were.
    ini.Commit();

    // Kept apart from the writing loop so that no setting changes before the commit. It also has
    // to precede BapllyClick, whose snapshot then already holds the saved values.
    for (int i = 0; i < 5; ++i)
        if (changed[i])
            items[i].setting = items[i].slider->value();
    TunTimeFactor = factor;
    StoredGen16 = gen16;
    StoredOsc16 = osc16;
    // Called even when nothing changed, so saving restarts running instruments as well. It sets
    // BapllyTag to 1, hence the reset to 0 after it: memory and file agree now.
    BapllyClick();
    BapllyTag = 0;
}

// Puts the defaults into the settings and the controls without asking, and does not restart
// running instruments itself.
void TFtun::BbfresetClick()
{
    BufGen = DefaultBuffers[0];
    BufOsc = DefaultBuffers[1];
    BufTunGen = DefaultBuffers[2];
    BufTunOsc = DefaultBuffers[3];
    BufPrg = DefaultBuffers[4];
    TBbfgf->setValue(BufGen);
    TBbfprg->setValue(BufPrg);
    Tbfosc->setValue(BufOsc);
    TBbftunG->setValue(BufTunGen);
    TBbftunos->setValue(BufTunOsc);
    SetRGtimeIndex(0);
    TunTimeFactor = 1;
    RBgen16->setChecked(true);
    RBosc16->setChecked(true);
    // Erasing is enough, no defaults need writing: LoadExtraSettings falls back to the same values
    // for missing keys. The sections of other cards stay.
    kv::IniFile().EraseSection(BufSection());
}

// Lists what differs from the saved state and asks once for all of it. Yes goes through
// BbfsavClick; no puts the settings and controls back; with no difference, no question appears.
void TFtun::ConfirmExtraSettings()
{
    const bool pending = BapllyTag == 1;
    // The same rule as for changed in BbfsavClick. The two must stay alike, or the question would
    // name other buffers than the save writes.
    auto differs = [&](int setting, QSlider* slider, int preApply) {
        return setting != slider->value() || (pending && setting != preApply);
    };
    const QString end = QStringLiteral("\n\r");
    QString list;
    const struct {
        int setting;
        QSlider* slider;
        int preApply;
        const char* text;
    } buffers[] = {
        {BufGen, TBbfgf, PreApplyBuffers[0], "Размера буфера функционального генератора"},
        {BufOsc, Tbfosc, PreApplyBuffers[1], "Размера буфера осцилографа"},
        {BufTunGen, TBbftunG, PreApplyBuffers[2], "Размера буфера генератора калибровки"},
        {BufTunOsc, TBbftunos, PreApplyBuffers[3], "Размера буфера осцилографа калибровки"},
        {BufPrg, TBbfprg, PreApplyBuffers[4], "Размера буфера программируемого генератора"},
    };
    for (const auto& b : buffers)
        if (differs(b.setting, b.slider, b.preApply))
            list += QString::fromUtf8(b.text) + end;
    // The time and the bit depths need no comparison with a value from before the apply, because
    // BapllyClick changes neither TunTimeFactor nor the Stored flags.
    if (RGtimeIndex() + 1 != TunTimeFactor)
        list += QStringLiteral("Времени калибровки") + end;
    if (RBgen16->isChecked() != StoredGen16)
        list += (RBgen16->isChecked() ? QStringLiteral("Разрядность сигнала генератора калибровки - 16 бит")
                                      : QStringLiteral("Разрядность сигнала генератора калибровки - 8 бит"))
                + end;
    if (RBosc16->isChecked() != StoredOsc16)
        list += (RBosc16->isChecked() ? QStringLiteral("Разрядность осциллографа калибровки - 16 бит")
                                      : QStringLiteral("Разрядность осциллографа калибровки - 8 бит"))
                + end;
    if (list.isEmpty())
        return;
    const QString text = QStringLiteral("Сохранить изменения:") + end + CardName() + end + list;
    if (kv::dialogs().yesNo(text, true)) {
        BbfsavClick();
        return;
    }
    // An apply has already overwritten the settings, so they are put back first; the sliders below
    // are then set from them. Without a pending apply the settings are untouched and only the
    // sliders return.
    if (pending) {
        BufGen = PreApplyBuffers[0];
        BufOsc = PreApplyBuffers[1];
        BufTunGen = PreApplyBuffers[2];
        BufTunOsc = PreApplyBuffers[3];
        BufPrg = PreApplyBuffers[4];
        BapllyTag = 0;
    }
    TBbfgf->setValue(BufGen);
    Tbfosc->setValue(BufOsc);
    TBbftunG->setValue(BufTunGen);
    TBbftunos->setValue(BufTunOsc);
    TBbfprg->setValue(BufPrg);
    SetRGtimeIndex(TunTimeFactor - 1);
    (StoredGen16 ? RBgen16 : RBgen8)->setChecked(true);
    (StoredOsc16 ? RBosc16 : RBosc8)->setChecked(true);
}

// Stores 1 for ENG and 0 for RUS, in a section of its own that does not depend on the card.
void TFtun::RGrusClick()
{
    // The group is shown disabled; nothing reads the key.
    kv::IniFile().WriteInteger(QStringLiteral("ruen"), QStringLiteral("rus"), RGrusItems[1]->isChecked() ? 1 : 0);
}
