// The calibration window's grid lists: a chosen row sets the card's control to that grid step,
// the load choice shows that load's output grids, the pop-up menu deletes grids, "автозамер"
// fills the level entry from the input calibration, and the input slider works on raw control
// values or on grid steps. Main thread only.
#include "calibration/tun_window.h"

#include "app/conversions.h"
#include "app/font_size.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"
#include "platform/time/timer.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/guard.h"

#include <QAction>
#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

const QString MixerMarkText = QStringLiteral("[mixer]");
const QString WaveMarkText = QStringLiteral("[wave]");
const QString AutoVoltNotice = QStringLiteral("вкл. \"автозамер\"");

void SetBold(QLabel* l, bool bold)
{
    QFont f = l->font();
    f.setBold(bold);
    l->setFont(f);
}

// A load item without one of its marks ("600 ом [mixer] [wave]" less "[mixer]").
QString WithoutMark(QString item, const QString& mark)
{
    const qsizetype at = item.indexOf(mark);
    if (at < 0)
        return item;
    item.remove(at, mark.size());
    // The blank in front of the mark goes with it; what stays is the text and the other mark.
    if (at > 0 && item.at(at - 1) == u' ')
        item.remove(at - 1, 1);
    return item.trimmed();
}

} // namespace

QPoint TunCentredPos(QSize frame, QRect available)
{
    const int x = available.x() + (available.width() - frame.width()) / 2;
    const int y = available.y() + (available.height() - frame.height()) / 2;
    // A window larger than the screen keeps its title bar on it.
    return {std::max(x, available.x()), std::max(y, available.y())};
}

void TFtun::CentreOnScreen()
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    if (layout())
        layout()->activate(); // the size the program font gives, before it is measured
    // Before the first mapping the frame is not known yet: the client area stands for it.
    move(TunCentredPos(frameGeometry().size(), s->availableGeometry()));
}

QRect TunKeptOnScreen(QRect frame, QRect available)
{
    return kv::keptOnScreen(frame, available);
}

void TFtun::FitOnScreen()
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QWidget* current = PCtun->currentWidget();
    if (!s || !current)
        return;
    // Nested layouts pass a change on to their parents by posted requests, a level at a time:
    // handled here, the window takes the size its pages now need before it is measured.
    auto settle = [this] { kv::settleLayouts(this); };
    settle();
    const QRect available = s->availableGeometry();
    // The window frame, once the window system has put one on (before that the client area
    // stands for the frame).
    const QSize room = available.size() - (frameGeometry().size() - size());
    // The pages grow the window as far as the screen has room; beyond that they scroll.
    const QSize aroundPages = size() - current->size();
    for (TunPageScroll* p : PCtun->findChildren<TunPageScroll*>())
        p->setMostRoom(room - aroundPages);
    settle();
    setMaximumSize(room.expandedTo(minimumSizeHint()));
    const QRect kept = TunKeptOnScreen(frameGeometry(), available);
    if (kept.topLeft() != frameGeometry().topLeft())
        move(kept.topLeft());
}

// --- construction -------------------------------------------------------------------------

void TFtun::FitLargeFonts()
{
    // Scroll buttons would hide tabs; without them the page control asks for its full width.
    for (QTabWidget* tabs : {PCtun, PCdev})
        tabs->setUsesScrollButtons(false);
    setFontKind(PntB, FontKind::Keep);
    QFont f = PntB->font();
    f.setPixelSize(11);
    PntB->setFont(f);
}

void TFtun::CreateGridListControls()
{
    AttachGridListHandlers(true);

    PMtun = new QMenu(this);
    PMtun->setObjectName(QStringLiteral("PMtun"));
    auto item = [this](QAction*& a, const char* name, const QString& text, void (TFtun::*h)()) {
        a = PMtun->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        QObject::connect(a, &QAction::triggered, this, [this, h] { kv::guarded([this, h] { (this->*h)(); }); });
    };
    item(Nwaverec, "Nwaverec", QStringLiteral("удалить калибровку WAVE входа"), &TFtun::NwaverecClick);
    item(Nmic, "Nmic", QStringLiteral("удалить калибровку МИКРОФОННОГО входа"), &TFtun::NmicClick);
    item(Nline, "Nline", QStringLiteral("удалить калибровку ЛИНЕЙНОГО входа"), &TFtun::NlineClick);
    PMtun->addSeparator();
    item(Nmixer, "Nmixer", QStringLiteral("удалить MIXER"), &TFtun::NmixerClick);
    item(Nwavepl, "Nwavepl", QStringLiteral("удалить WAVE"), &TFtun::NwaveplClick);
    PMtun->addSeparator();
    item(Nall, "Nall", QStringLiteral("удалить все данные по калибровкам"), &TFtun::NallClick);
    for (QGroupBox* box : {GBin, GBout}) {
        if (!box)
            continue;
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(box, &QWidget::customContextMenuRequested, this, [this, box](const QPoint& at) {
            if (!PMtunAutoPopup)
                return;
            kv::guarded([this] { PMtunPopup(); });
            PMtun->popup(box->mapToGlobal(at));
        });
    }

    Timautovolt = new kv::Timer(this);
    Timautovolt->setInterval(2000);
    Timautovolt->OnTimer = [this] { TimautovoltTimer(); };
    kv::onClick(CBautovolt, [this] { CBautovoltClick(); });
}

void TFtun::AttachGridListHandlers(bool attach)
{
    LBwaverec->OnClick = attach ? kv::Handler([this] { LBwaverecClick(); }) : kv::Handler();
    LBmic->OnClick = attach ? kv::Handler([this] { LBmicClick(); }) : kv::Handler();
    LBline->OnClick = attach ? kv::Handler([this] { LBlineClick(); }) : kv::Handler();
    LBmixer->OnClick = attach ? kv::Handler([this] { LBmixerClick(); }) : kv::Handler();
    LBwavepl->OnClick = attach ? kv::Handler([this] { LBwaveplClick(); }) : kv::Handler();
}

// --- the input slider ---------------------------------------------------------------------

void TFtun::UpdateOscSliderMode(int input)
{
    const TunInputCell cell = TunInputGridCell(input, CB20dbTag);
    const size_t n = std::min(TunLevelGrid[cell.row][cell.column].size(), TunPosGrid[cell.row][cell.column].size());
    {
        const QSignalBlocker b(TBosc);
        if (n >= 1)
            TBosc->setRange(0, int(n) - 1);
        else
            TBosc->setRange(-65535, 0);
    }
    // A moved slider writes the control through its change handler: step 0 or 65535.
    TBosc->setValue(TBosc->minimum());
}

void TFtun::ShowControlOnOscSlider(int value)
{
    if (TBosc->minimum() < 0) {
        const QSignalBlocker b(TBosc);
        TBosc->setValue(-value);
        return;
    }
    const TunInputCell cell = TunInputGridCell(RBwaveTag, CB20dbTag);
    const std::vector<int>& pos = TunPosGrid[cell.row][cell.column];
    const int n = int(std::min(pos.size(), TunLevelGrid[cell.row][cell.column].size()));
    // From the last step back, the first one above the value: the slider goes one step past it.
    for (int i = n - 1; i >= 0; --i)
        if (pos[size_t(i)] > value) {
            TBosc->setValue(std::min(i + 1, n - 1));
            return;
        }
    // Not below the first step (65535): the slider stays.
}

int TFtun::GridStepToControl(int input, int value)
{
    const int magnitude = int(std::min<long long>(std::llabs(value), 65535));
    if (TBosc->minimum() < 0)
        return magnitude; // raw mode
    const TunInputCell cell = TunInputGridCell(input, CB20dbTag);
    const std::vector<int>& pos = TunPosGrid[cell.row][cell.column];
    const size_t n = std::min(pos.size(), TunLevelGrid[cell.row][cell.column].size());
    if (n == 0)
        return 65535; // no step to take: the control stays at its maximum, as at step 0
    const int k = std::min<int>(magnitude, int(n) - 1);
    kv::ListBox* list = GridList(cell.row);
    if (k < list->count())
        list->setItemIndex(k); // runs no handler
    return pos[size_t(k)];
}

std::optional<double> TFtun::InputLevelDb(int input) const
{
    const TunInputCell cell = TunInputGridCell(input, CB20dbTag);
    const std::vector<double>& levels = TunLevelGrid[cell.row][cell.column];
    const size_t n = std::min(levels.size(), TunPosGrid[cell.row][cell.column].size());
    if (TBosc->minimum() < 0 || n == 0)
        return std::nullopt; // raw mode: no grid to read the level by
    const int k = std::clamp(TBosc->value(), 0, int(n) - 1);
    int a = TunOscDig[cell.slot] - SEosc->value();
    if (a <= 0)
        a = 1;
    if (TunMeasuredAmp > kv::roundHalfEven(a * 1.14))
        return std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(double(std::max(TunMeasuredAmp, 1)) / a) + TunOscDb[cell.slot] - levels[size_t(k)];
}

QString TFtun::InputLevelText(int input)
{
    const std::optional<double> level = InputLevelDb(input);
    if (!level)
        return QString();
    QString dbText, mvText, result;
    if (std::isinf(*level)) {
        result = QStringLiteral("перегрузка");
    } else {
        dbText = FormatNumber2(*level);
        double mv = *level;
        mvText = ConvertLevel(mv, QStringLiteral("d"), RefLevel);
        result = dbText + QStringLiteral("db = ") + mvText + QStringLiteral("mv");
    }
    if (CBautovolt->isChecked())
        Elevel->setText(RBmv->isChecked() ? mvText : dbText); // its change handler takes it
    return result;
}

// --- the level entry from an output grid --------------------------------------------------

void TFtun::LoadLevelFromGrid()
{
    const int r = std::clamp(CBR->currentIndex(), 0, TunLoadCount - 1);
    const QSignalBlocker be(Elevel);
    const QSignalBlocker bd(RBdb);
    const QSignalBlocker bm(RBmv);
    QString row;
    for (int g : {grMixer, grWavePl}) {
        kv::ListBox* list = GridList(g);
        if (list->count() == 0)
            continue;
        row = list->item(0)->text();
        const std::vector<double>& levels = TunLevelGrid[g][r];
        if (!levels.empty()) {
            EnteredLevel = levels[0];
        } else {
            bool ok = false;
            const double v = kv::strToFloat(row.left(row.indexOf(u'd')), &ok);
            if (ok)
                EnteredLevel = v;
        }
        break;
    }
    if (!row.isEmpty()) {
        Elevel->setText(row.left(row.indexOf(u'd')));
        RBdb->setChecked(true);
        levelInDb_ = true;
    } else {
        Elevel->setText(QStringLiteral("775"));
        RBmv->setChecked(true);
        EnteredLevel = RefLevel;
        levelInDb_ = false;
    }
}

// --- rows chosen --------------------------------------------------------------------------

void TFtun::LBwaverecClick() { InputRowClick(grWaveRec); }
void TFtun::LBmicClick() { InputRowClick(grMic); }
void TFtun::LBlineClick() { InputRowClick(grLine); }
void TFtun::LBmixerClick() { OutputRowClick(grMixer); }
void TFtun::LBwaveplClick() { OutputRowClick(grWavePl); }

void TFtun::InputRowClick(int row)
{
    kv::ListBox* list = GridList(row);
    if (list->count() == 0)
        return;
    if (TunInMinAmpSearch(TaryTag)) {
        // The minimum-amplitude search keeps its input step.
        list->setItemIndex(0);
        TBosc->setValue(TBosc->minimum());
        return;
    }
    const int input = TunRowInput(row);
    QRadioButton* button = input == tiWave ? RBwave : input == tiMic ? RBmic : RBline;
    if (!button->isChecked())
        button->setChecked(true); // its handler makes the input current (the microphone reloads)
    if (list->count() == 0)
        return;
    int k = list->ItemIndex();
    if (k < 0) {
        k = 0;
        list->setItemIndex(0);
    }
    // In grid mode the slider's change handler writes that step's position to the control.
    if (TBosc->minimum() == 0)
        TBosc->setValue(k);
}

void TFtun::ShowAutoVoltNotice(int row)
{
    QLabel* caption = row == grMixer ? Lm0 : Lw1;
    QLabel* steps = row == grMixer ? Lmixer : Lwavepl;
    SetBold(caption, true);
    caption->setText(QStringLiteral("блокировано"));
    // The captions to give back are those not already covered by a notice.
    if (Lmixer->text() != AutoVoltNotice)
        SavedMixerText = Lmixer->text();
    if (Lwavepl->text() != AutoVoltNotice)
        SavedWaveText = Lwavepl->text();
    SetBold(steps, true);
    steps->setText(AutoVoltNotice);
    Timautovolt->setEnabled(true); // a running notice is not lengthened
}

void TFtun::OutputRowClick(int row)
{
    kv::ListBox* list = GridList(row);
    const int which = row == grMixer ? 0 : 1;
    kv::ListBox* other = GridList(row == grMixer ? grWavePl : grMixer);
    if (list->count() == 0) {
        // No grid: the wave line and the destination at their maximum, unmuted.
        if (F1) {
            F1->SelectMixer(MixerMap.PlayMixerId());
            F1->SetLineVolume(MixerMap.At(mrPlayDest), MixerMap.At(mrPlayWaveConn), 65535, 0);
            F1->SetLineVolume(MixerMap.At(mrPlayDest), -1, 65535, 0);
        }
    } else {
        if (CBautovolt->isChecked() && CBautovolt->isEnabled()) {
            // "автозамер" reads the level at the base step only.
            ShowAutoVoltNotice(row);
            list->setItemIndex(0);
            SetOutputControl(which, 65535);
        } else {
            int k = list->ItemIndex();
            if (k < 0) {
                k = 0;
                list->setItemIndex(0);
            }
            SetOutputControl(which, ParseStepValue(list->item(k)->text()));
            if (OnStepChosen)
                OnStepChosen();
        }
        SetOutputControl(1 - which, 65535);
        if (other->count() > 0)
            other->setItemIndex(0);
    }
    // The tone back at the amplitude this load's grids were measured at.
    SetAmplitudeSliders(TunGenDig[std::clamp(CBR->currentIndex(), 0, TunLoadCount - 1)]);
}

// --- the load -----------------------------------------------------------------------------

void TFtun::CBRChange()
{
    const int r = CBR->currentIndex();
    if (r < 0 || r >= TunLoadCount)
        return;
    Linf1->setText(QStringLiteral("-"));
    ShowStatus(-2);
    for (int row : {grMixer, grWavePl}) {
        kv::ListBox* list = GridList(row);
        list->clear();
        GridListTag(row) = TunListState::Empty;
        GridLabel(row)->clear();
        const QStringList rows = TunOutputRows(TunLevelGrid[row][r], TunPosGrid[row][r]);
        list->addItems(rows);
        if (!rows.isEmpty()) {
            GridListTag(row) = TunListState::Complete;
            GridLabel(row)->setText(TunStepsLabel(int(rows.size())));
            list->setItemIndex(0);
        } else if (!CBR->itemText(r).contains(u'[')) {
            TunDigMin[r] = 0;
        }
        OutputRowClick(row);
    }
    UpdateOscSliderMode(RBwaveTag);
    LoadLevelFromGrid();
    TaryTag = TunState::tsRestart;
    TdbTag = true;
    PntB->update(); // the load switch of the drawing
    PCdevChange();
}

// --- the pop-up menu and the deletions ----------------------------------------------------

void TFtun::PMtunPopup()
{
    QString inputText;
    switch (RBwaveTag) {
    case tiWave:
        inputText = QStringLiteral(",  калибровка WAVE входа");
        break;
    case tiMic:
        inputText = CB20dbTag == MicSlotPlain ? QStringLiteral(",  калибровка МИКР. входа")
                                              : QStringLiteral(",  калибровка МИКР. входа +20dB");
        break;
    default:
        inputText = QStringLiteral(",  калибровка ЛИН. входа");
    }
    // LBmic shows the grid of the current microphone slot whichever input is current.
    Nmic->setText(CB20dbTag == MicSlotPlain ? QStringLiteral("удалить калибровку МИКРОФОННОГО входа")
                                            : QStringLiteral("удалить калибровку МИКРОФОННОГО входа +20dB"));
    const QString load = CBR->currentIndex() >= 0 ? CBR->currentText() : QString();
    Nmixer->setText(QStringLiteral("очистить MIXER выход,  R=") + load + inputText);
    Nwavepl->setText(QStringLiteral("очистить WAVE выход,  R=") + load + inputText);
    Nwaverec->setEnabled(LBwaverec->count() > 0);
    Nmic->setEnabled(LBmic->count() > 0);
    Nline->setEnabled(LBline->count() > 0);
    Nmixer->setEnabled(LBmixer->count() > 0);
    Nwavepl->setEnabled(LBwavepl->count() > 0);
    bool anyOutput = false;
    for (int i = 0; i < CBR->count(); ++i)
        anyOutput = anyOutput || CBR->itemText(i).contains(u'[');
    Nall->setEnabled(anyOutput);
}

void TFtun::NwaverecClick() { DeleteInputGrid(grWaveRec); }
void TFtun::NmicClick() { DeleteInputGrid(grMic); }
void TFtun::NlineClick() { DeleteInputGrid(grLine); }
void TFtun::NmixerClick() { DeleteOutputGrid(grMixer); }
void TFtun::NwaveplClick() { DeleteOutputGrid(grWavePl); }

void TFtun::DeleteInputGrid(int row)
{
    const int input = TunRowInput(row);
    const TunInputCell cell = TunInputGridCell(input, CB20dbTag);
    GridList(row)->clear();
    GridListTag(row) = TunListState::Empty;
    GridLabel(row)->clear();
    TunLevelGrid[cell.row][cell.column].clear();
    TunPosGrid[cell.row][cell.column].clear();
    SaveGrids(); // deletes the keys of the emptied grid; TunOscDig/TunOscDb stay in memory
    if (input == RBwaveTag)
        TaryTag = TunState::tsRestart;
    PCdevChange();
}

void TFtun::DeleteOutputGrid(int row)
{
    const int r = CBR->currentIndex();
    if (r < 0 || r >= TunLoadCount)
        return;
    GridList(row)->clear();
    GridListTag(row) = TunListState::Empty;
    GridLabel(row)->clear();
    TunLevelGrid[row][r].clear();
    TunPosGrid[row][r].clear();
    TunDigMin[r] = 0;
    {
        const QSignalBlocker b(CBR);
        CBR->setItemText(r, WithoutMark(CBR->itemText(r), row == grMixer ? MixerMarkText : WaveMarkText));
        CBR->setCurrentIndex(r);
    }
    if (LBmixerTag != TunListState::Complete && LBwaveplTag != TunListState::Complete) {
        TunGenDig[r] = 32767; // no grid of this load left: the full-scale tone again
        SetAmplitudeSliders(TunGenDig[r]);
    }
    SetOutputControl(row == grMixer ? 0 : 1, 65535);
    SaveGrids();
    LoadLevelFromGrid();
    PCdevChange();
}

void TFtun::NallClick()
{
    // The whole section goes, every input and every load, also those not shown.
    if (!kv::dialogs().yesNo(QStringLiteral("Удалить все данные по калибровкам этой звуковой карты "
                                            "(все входы и все нагрузки)?"),
                             false))
        return;
    // The file first: when it cannot be written the window keeps showing what it still holds.
    kv::IniFile().EraseSection(TunSection(F1 ? F1->CardKey() : QString()));

    for (int row = 0; row < TunGridRowCount; ++row) {
        GridList(row)->clear();
        GridListTag(row) = TunListState::Empty;
        GridLabel(row)->clear();
    }
    TunGrids.ClearCells();
    TunGrids.unreadable = {}; // the damaged entries went with the section
    {
        const QSignalBlocker b(CBR);
        for (int r = 0; r < TunLoadCount && r < CBR->count(); ++r) {
            TunGenDig[r] = 32767;
            TunDigMin[r] = 0;
            QString t = CBR->itemText(r);
            const qsizetype at = t.indexOf(u'[');
            if (at >= 0)
                t = t.left(at).trimmed();
            CBR->setItemText(r, t);
        }
        CBR->setCurrentIndex(0);
    }
    SetAmplitudeSliders(TunGenDig[0]);
    UpdateOscSliderMode(RBwaveTag);
    LoadLevelFromGrid();
    TaryTag = TunState::tsRestart;
    PntB->update();
    PCdevChange();
}

// --- "автозамер" --------------------------------------------------------------------------

void TFtun::CBautovoltClick()
{
    if (CBautovolt->isChecked())
        ApplyFirstOutputStep();
}

void TFtun::ApplyFirstOutputStep()
{
    if (LBmixer->count() > 0) {
        LBmixer->setItemIndex(0);
        LBmixerClick();
    } else if (LBwavepl->count() > 0) {
        LBwavepl->setItemIndex(0);
        LBwaveplClick();
    }
}

void TFtun::TimautovoltTimer()
{
    for (QLabel* l : {Lm0, Lw1, Lmixer, Lwavepl})
        SetBold(l, false);
    Lm0->setText(QStringLiteral("mixer"));
    Lw1->setText(QStringLiteral("wave"));
    // A caption rewritten meanwhile (another load chosen) stays as it is now.
    if (Lmixer->text() == AutoVoltNotice)
        Lmixer->setText(SavedMixerText);
    if (Lwavepl->text() == AutoVoltNotice)
        Lwavepl->setText(SavedWaveText);
    Timautovolt->setEnabled(false);
}
