/*
 * Builds the calibration window and ties it to the rig, the mixer and the stored grids. A host
 * adapter gives the calibration procedure its whole view of the window, so the procedure reads
 * levels and moves controls through the same widgets and handlers as the user. Choosing an input
 * loads its grids, reads the card's control and sends the procedure back to its restart state. The
 * trace comes back the other way: the rig calls the window on the main thread, which stores the
 * frame and repaints. Closing stops the run and waits for its threads before the grids are
 * cleared, and the wait processes events, so closing and failure handling are guarded against
 * re-entry.
 */
#include "calibration/tun_window.h"

#include "app/conversions.h"
#include "app/forms.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"
#include "platform/thread/wait.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/guard.h"

#include <QCheckBox>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

TFtun* Ftun = nullptr;

TunPaintBox::TunPaintBox(QWidget* parent, int w, int h) : QWidget(parent)
{
    setFixedSize(w, h);
    // With this attribute off Qt paints the widget background before paintEvent, so pixels that
    // neither Frame nor OnPaint covers show the background and not leftovers of the last picture.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

TunPageScroll::TunPageScroll(QWidget* page)
{
    // The scroll area takes ownership of the page, which the window creates without a parent.
    // Because the widget is resizable, the page stretches with the tab and scroll bars appear only
    // when the room falls below the page's minimum.
    setWidget(page);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

QSize TunPageScroll::sizeHint() const
{
    // The whole page, not the bounded hint of a scroll area: the window opens showing all of it
    // wherever the screen has room.
    const QWidget* page = widget();
    // The larger of the two hints is taken for width and height separately, so the preferred size
    // cannot fall below what the page's own layout needs.
    return page ? page->sizeHint().expandedTo(page->minimumSizeHint()) : QScrollArea::sizeHint();
}

QSize TunPageScroll::minimumSizeHint() const
{
    const QWidget* page = widget();
    // The page's minimum counts only up to the room allowed by setMostRoom. A page needing 900 x
    // 600 with 800 x 700 allowed reports 800 x 600: the width scrolls while the height is still
    // kept whole.
    return page ? page->minimumSizeHint().boundedTo(mostRoom_) : QScrollArea::minimumSizeHint();
}

QSize TunLevelEdit::minimumSizeHint() const
{
    // QLineEdit scrolls its text once the text, its cursor and the font's overhangs need more
    // than the contents rect less its text margins and 2 px each side.
    const QSize base = QLineEdit::minimumSizeHint();
    const QFontMetrics fm(font());
    const QMargins m = textMargins();
    // One pixel is for the cursor. A negative bearing means that glyphs reach outside their
    // advance, so -2 adds 2 pixels, while a positive bearing adds nothing.
    const int text = fm.horizontalAdvance(WidestLevel) + 1 + std::max(0, -fm.minLeftBearing())
                     + std::max(0, -fm.minRightBearing());
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    // The style adds its own frame and padding around the text width, so the result holds under
    // any style. Only the width is used below; the height stays that of a plain line edit.
    const QSize whole = style()->sizeFromContents(QStyle::CT_LineEdit, &opt,
                                                  QSize(text + 2 * 2 + m.left() + m.right(), base.height()), this);
    return QSize(std::max(base.width(), whole.width()), base.height());
}

QSize TunLevelEdit::sizeHint() const { return QLineEdit::sizeHint().expandedTo(minimumSizeHint()); }

void TunPageScroll::setMostRoom(QSize room)
{
    // Negative room counts as zero. An unchanged value returns before updateGeometry, so calling
    // this again from a resize or fitting pass does not start another layout round.
    room = room.expandedTo(QSize(0, 0));
    if (room == mostRoom_)
        return;
    mostRoom_ = room;
    updateGeometry();
}

void TunPaintBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The frame goes down first and OnPaint draws over it. The trace box uses only Frame and the
    // cable drawing only OnPaint.
    if (!Frame.isNull())
        p.drawImage(0, 0, Frame);
    if (OnPaint)
        OnPaint(p);
}

namespace {

// The position in this list is the load index used everywhere: it picks the name in PCdevChange,
// the stored amplitude in genDig and the switch position in the drawing, where index 0 lies at x =
// 250 and index 6 at x = 40. Reordering the texts means reordering all of these.
const QString LoadTexts[TunLoadCount] = {
    QStringLiteral("без нагрузки"), QStringLiteral("10000 ом"), QStringLiteral("1500ом"),
    QStringLiteral("600 ом"),       QStringLiteral("150 ом"),   QStringLiteral("75 ом"),
    QStringLiteral("50 ом")};

// Both marks open with a space and a "[". StripMarks cuts at the first "[", the cable drawing
// takes any "[" as the sign of a calibrated load, and SaveGrids removes the exact text, so a
// load's own name must not contain that bracket.
const QString MixerMark = QStringLiteral(" [mixer]");
const QString WaveMark = QStringLiteral(" [wave]");

// The steps name buttons and pages by their captions, such as "пуск", "калибровать" and
// "осциллограф", so a changed caption has to be changed here as well. The text is decoded with
// fromUtf8.
const char* const HelpText =
    "Порядок  проведения калибровки.\n"
    "1. При необходимости настройте управление звуковой картой (страница \"настройка упр.\") "
    "и размеры буферов (страница \"доп. настройки\").\n"
    "2. Подключите калибровочный кабель к линейному выходу и линейному входу карты. "
    "Переключателем S1 на схеме ниже выберите нагрузку. Для точной нагрузки рассчитайте "
    "резистор с учётом входных сопротивлений карты и милливольтметра.\n"
    "3. На странице \"осциллограф\" включите \"лин. вход\".\n"
    "4. Выберите в списке подключённую нагрузку.\n"
    "5. Нажмите \"пуск\" и дождитесь, когда станет доступна кнопка \"калибровать\". "
    "Если в строке состояния \"мал уровень для калибровки\" - проверьте кабель и гнездо "
    "линейного входа. Если АРУ зависла - нажмите \"стоп/пуск\" или сдвиньте и отпустите "
    "движок на странице \"осциллограф\".\n"
    "6. Движками \"грубо\" и \"точно\" уменьшайте уровень, пока синусоида на осциллограмме "
    "не станет без искажений.\n"
    "7. Измерьте милливольтметром выходной уровень и введите его в единицах переключателя "
    "mV/dB (щупы - ближе к гнезду калибровочного входа). После первой калибровки входа "
    "становится доступен \"автозамер\": он подставляет значение по калибровке входа.\n"
    "8. Нажмите \"калибровать\".\n"
    "9. Проверьте результат: при выключенном \"автозамере\" выбирайте выходные уровни на "
    "странице \"выход\" и сравнивайте с показанием осциллографа (расхождение не более 3 %), "
    "затем двигайте движок входа при неизменном выходном уровне (показание меняется не более "
    "чем на 3 %), следите за нагрузкой и ограничением сигнала.\n"
    "10. Нажмите \"стоп\".\n"
    "11. Повторите пункты 4 - 10 для других нагрузок.\n"
    "12. При необходимости скорректируйте показание осциллографа и выходной уровень на "
    "странице \"коррекция\".\n"
    "13. Переключите кабель в гнездо микрофона, включите \"микрофон\" и повторите пункты 4 - 12.\n"
    "\n"
    "Если у карты есть усилитель микрофона +20 dB, откалибруйте и его, проверив сначала, что "
    "\"микр. +20dB\" резко поднимает уровень.\n"
    "При \"wave\" выход карты соединён с её входом внутри карты: такая калибровка - "
    "демонстрация, она выполняется только \"без нагрузки\", регулятор \"mixer\" при этом не "
    "калибруется.";

QGroupBox* group(const QString& title, QWidget* parent)
{
    auto* g = new QGroupBox(title, parent);
    return g;
}

// Strips the load marks from a CBR item: from the first "[" on, trimmed.
QString StripMarks(const QString& item)
{
    // "600 ом [mixer] [wave]" becomes "600 ом"; an item without a bracket comes back unchanged.
    const qsizetype at = item.indexOf(u'[');
    return at < 0 ? item : item.left(at).trimmed();
}

} // namespace

// The procedure's view of the window, the mixer and the rig.
class TunWindowHost final : public TunProcedureHost {
public:
    // The host is made in the window's own initialiser list, when no widget exists yet. It may
    // keep the reference there, but its methods can run only after the constructor has created the
    // controls they reach for.
    explicit TunWindowHost(TFtun& w) : w_(w) {}

    // The floor of 1 holds whatever the global contains, before the first frame too, so the
    // procedure gets no zero or negative amplitude from here.
    int MeasuredAmp() const override { return std::max(TunMeasuredAmp, 1); }
    int MeasuredSteadyAmp() const override { return std::max(TunSteadyAmp, 1); }
    double Amplitude() const override { return TunAmplitude.load(); }
    void SetAmplitude(double a) override
    {
        // The new amplitude is stored before the change is marked. In the other order the mark
        // could be earlier than the change itself, and a frame still recorded at the old level
        // could pass as measured after it.
        TunAmplitude = a;
        TunNoteLevelChange(true);
    }
    bool MeasuredAfterChange(int controlLagMs) const override { return TunMeasuredAfterChange(controlLagMs); }
    std::int64_t MeasuredFrame() const override { return TunFramesDrawn(); }
    // An 8-bit sample u reads as (128 - u) x 256, so neighbouring bytes lie 256 apart: 100 gives
    // 7168 and 101 gives 6912. Differences smaller than this step cannot be seen in an 8-bit
    // capture.
    int MeasureStep() const override { return TunOscBits.load() == 8 ? 256 : 1; }
    bool ToneRunning() const override { return TunGenRunning.load(); }
    bool CaptureRunning() const override { return TunOscRunning.load(); }
    void RigStart() override
    {
        // The settings are gathered afresh for every start, so buffer sizes or bit depths changed
        // during a run count from the next one.
        TunRigSettings s;
        s.bufTunGen = BufTunGen;
        s.bufTunOsc = BufTunOsc;
        s.gen16 = w_.RBgen16->isChecked();
        s.osc16 = w_.RBosc16->isChecked();
        w_.Rig.Start(s);
    }
    void RigStop() override { w_.Rig.Stop(); }
    void StartOutputs() override
    {
        if (!F1)
            return;
        if (F1->Tmreset)
            F1->Tmreset->setEnabled(true);
        F1->SelectMixer(MixerMap.PlayMixerId());
        F1->SetLineVolume(MixerMap.At(mrPlayDest), MixerMap.At(mrPlayWaveConn), 0xFFFF, 0);
        // Connection -1 addresses the destination itself, as for a wave input without a connection
        // of its own. Both the wave line and the output it feeds are set, because either one could
        // hold the tone down.
        F1->SetLineVolume(MixerMap.At(mrPlayDest), -1, 0xFFFF, 0);
    }
    int TimeFactor() const override { return TunTimeFactor; }

    void SetInputControl(int input, int sliderValue) override
    {
        // The change is marked after the control is set, and also when SetInputControl returns
        // without reaching the card. The mark then only makes the procedure wait for a newer
        // frame. It is a control change, not a change of the tone.
        w_.SetInputControl(input, sliderValue);
        TunNoteLevelChange(false);
    }
    void SetOutputControl(int which, int value) override
    {
        w_.SetOutputControl(which, value);
        TunNoteLevelChange(false);
    }

    int OscPosition() const override { return w_.TBosc->value(); }
    int OscMin() const override { return w_.TBosc->minimum(); }
    int OscMax() const override { return w_.TBosc->maximum(); }
    void SetOscPosition(int pos, bool handler) override
    {
        // With handler set, a real move runs TBoscChange as if the user had dragged the slider.
        // Without it the signals are blocked and only the position changes. Qt sends no change
        // signal for a value the slider already has.
        if (handler) {
            w_.TBosc->setValue(pos);
            return;
        }
        const QSignalBlocker b(w_.TBosc);
        w_.TBosc->setValue(pos);
    }
    int CoarsePosition() const override { return w_.TBgnrid->value(); }
    int FinePosition() const override { return w_.TBgnpun->value(); }
    void SetAmplitudeSliders(int coarse, int fine, bool handler) override
    {
        {
            // Both sliders move silently as a pair. With the signals on, going from 32000 + 767 to
            // 16000 + 0 would play 16767 for a moment, between the two setValue calls. TBgnChange
            // then sets the sum once; without handler the tone's amplitude is left as it is.
            const QSignalBlocker b1(w_.TBgnrid);
            const QSignalBlocker b2(w_.TBgnpun);
            w_.TBgnrid->setValue(coarse);
            w_.TBgnpun->setValue(fine);
        }
        if (handler) {
            w_.TBgnChange(); // the amplitude is the sum of the two
            TunNoteLevelChange(true);
        }
    }
    // The tag is the working input, and the radio buttons follow it: during the minimum-amplitude
    // search ApplyInput refuses a new choice and checks the old button again.
    int CurrentInput() const override { return w_.RBwaveTag; }
    int MicSlot() const override { return w_.CB20dbTag; }
    int Load() const override { return w_.CBR->currentIndex(); }
    bool AgcChecked() const override { return w_.CBary->isChecked(); }
    void SetAgcChecked(bool on) override
    {
        const QSignalBlocker b(w_.CBary);
        w_.CBary->setChecked(on);
    }
    bool AutoVolt() const override { return w_.CBautovolt->isChecked(); }
    bool ApplyPending() const override { return w_.BapllyTag == 1; }
    double EnteredLevel() const override { return ::EnteredLevel; }
    bool LevelInMv() const override { return w_.RBmv->isChecked(); }
    bool SaveEnabled() const override { return w_.SBsave->isEnabled(); }
    void SetSaveEnabled(bool on) override { w_.SBsave->setEnabled(on); }
    void SetStartCaption(const QString& t) override { w_.SBstart->setText(t); }
    void SetWindowLocked(bool on) override { w_.LockForCalibration(on); }

    QString StatusText() const override { return w_.Linf1->text(); }
    void SetStatusText(const QString& t) override
    {
        // One status line appears on two pages, input and output. StatusText reads back only
        // Linf1, so the two labels have to be written together.
        w_.Linf1->setText(t);
        w_.Linf2->setText(t);
    }
    QString CardName() const override
    {
        return F1 && F1->CBname && F1->CBname->count() > 0 ? F1->CBname->itemText(0) : QString();
    }
    void SetAryPoint(const QString& t) override { w_.Larypoint->setText(t); }
    void SetAgcArrows(const QString& t) override { AgcArrows = t; }
    void SetLevelText(const QString& t) override { TunLevelText = t; }
    QString InputLevelText(int input) override { return w_.InputLevelText(input); }
    void SetIndicators(bool lit) override
    {
        const QString style = lit ? QStringLiteral("background-color: #00ff00; border: 1px solid black;")
                                  : QStringLiteral("background-color: palette(button); border: 1px solid palette(button);");
        for (QFrame* f : {w_.Shdb, w_.Shdb1, w_.Shdb2, w_.Shdb3})
            f->setStyleSheet(style);
    }
    void UpdateAmplitudeCaption() override { w_.TrkfTimer(); }
    void RepaintTrace() override { w_.PBosc->update(); }
    void ShowDevPage(int p) override { w_.PCdev->setCurrentIndex(p); }
    void ShowTunPage(int p) override { w_.PCtun->setCurrentIndex(p); }
    int CurrentTunPage() const override { return w_.PCtun->currentIndex(); }
    void PCdevChange() override { w_.PCdevChange(); }
    void PCtunChange() override { w_.PCtunChange(); }
    void SelectFirstOutputStep() override { w_.ApplyFirstOutputStep(); }
    void MessageBox(const QString& text) override { kv::dialogs().message(text, kv::MessageKind::Warning); }
    bool Confirm(const QString& text) override { return kv::dialogs().yesNo(text, false); }
    std::optional<double> MeasuredInputDb() override
    {
        // An infinite or undefined level, such as the logarithm of zero gives, is passed on as no
        // measurement.
        const std::optional<double> db = w_.InputLevelDb(w_.RBwaveTag);
        return db && std::isfinite(*db) ? db : std::nullopt;
    }
    int CaptureBits() const override { return TunOscBits.load(); }

    int ListCount(int l) const override { return w_.GridList(l)->count(); }
    QString ListItem(int l, int row) const override
    {
        QListWidgetItem* it = w_.GridList(l)->item(row);
        return it ? it->text() : QString();
    }
    void ListAdd(int l, const QString& t) override { w_.GridList(l)->addItem(t); }
    void ListSetItem(int l, int row, const QString& t) override
    {
        if (QListWidgetItem* it = w_.GridList(l)->item(row))
            it->setText(t);
    }
    // takeItem removes the row and hands the item to the caller, so it has to be deleted here. For
    // a row that does not exist it returns null, and deleting null does nothing.
    void ListDelete(int l, int row) override { delete w_.GridList(l)->takeItem(row); }
    int ListIndex(int l) const override { return w_.GridList(l)->ItemIndex(); }
    void ListSelect(int l, int row) override { w_.GridList(l)->setItemIndex(row); }
    void ListClear(int l) override { w_.GridList(l)->clear(); }
    // A reference is returned because the procedure both reads and sets the list's state through
    // it.
    TunListState& ListTag(int l) override { return w_.GridListTag(l); }
    void SetListLabel(int l, const QString& t) override { w_.GridLabel(l)->setText(t); }
    void SetListsEnabled(bool on) override
    {
        for (int l = 0; l < TunGridRowCount; ++l)
            w_.GridList(l)->setEnabled(on);
    }
    QString LoadItemText(int l) const override { return w_.CBR->itemText(l); }
    void SetLoadItemText(int l, const QString& t) override
    {
        // Rewriting a text must not count as choosing a load, so CBRChange is kept from running
        // and the selection is put back as it was.
        const QSignalBlocker b(w_.CBR);
        const int selected = w_.CBR->currentIndex();
        w_.CBR->setItemText(l, t);
        w_.CBR->setCurrentIndex(selected);
    }
    void SaveGrids() override { w_.SaveGrids(); }

private:
    TFtun& w_;
};

// Proc is given *host_ while the members are still being initialised. C++ follows the order of
// declaration, not the order of this list, so host_ has to be declared ahead of Proc in the class.
TFtun::TFtun(QWidget* parent)
    : kv::Form(parent), host_(std::make_unique<TunWindowHost>(*this)),
      Proc(*host_, TunProcedureTimers{&taryT_, &trkfT_, &tdbT_, &timmindigT_, &timarydigT_}, TunGrids)
{
    setObjectName(QStringLiteral("Ftun"));
    setWindowTitle(QStringLiteral("Настройка"));
    // The flags name the minimise and close buttons but no maximise button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);

    auto* outer = new QHBoxLayout(this);

    // --- left panel ---
    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto* left = new QVBoxLayout(Panel1);
    outer->addWidget(Panel1, 0, Qt::AlignTop);

    GBosc = group(QStringLiteral("осциллограмма сигнала"), Panel1);
    auto* oscL = new QVBoxLayout(GBosc);
    PBosc = new TunPaintBox(GBosc, 256, 107);
    PBosc->setObjectName("PBosc");
    {
        // A white frame stands in until the rig presents its first trace, so the box does not show
        // the panel's background meanwhile.
        QImage blank(256, 107, QImage::Format_RGB32);
        blank.fill(Qt::white);
        PBosc->Frame = blank;
    }
    oscL->addWidget(PBosc);
    auto* aryRow = new QHBoxLayout;
    CBary = new QCheckBox(QStringLiteral("вкл. АРУ"), GBosc);
    CBary->setChecked(true);
    Larypoint = new QLabel(GBosc);
    aryRow->addWidget(CBary);
    aryRow->addWidget(Larypoint, 1);
    oscL->addLayout(aryRow);
    left->addWidget(GBosc);

    PCdev = new QTabWidget(Panel1);
    TSgen = new QWidget;
    TSosc = new QWidget;
    TScor = new QWidget;
    // The order of these three tabs is used by number: FormShow opens index 1, the oscilloscope,
    // and PCdevChange ignores any index above 2.
    PCdev->addTab(TSgen, QStringLiteral("генер."));
    PCdev->addTab(TSosc, QStringLiteral("осциллограф"));
    PCdev->addTab(TScor, QStringLiteral("коррекция"));
    left->addWidget(PCdev);

    {
        auto* l = new QVBoxLayout(TSgen);
        GBgen = group(QStringLiteral("цифровая амплитуда генер."), TSgen);
        auto* gl = new QVBoxLayout(GBgen);
        GBgnrid = group(QStringLiteral("грубо [32767]"), GBgen);
        auto* rl = new QHBoxLayout(GBgnrid);
        TBgnrid = new QSlider(GBgnrid);
        kv::setupTrackBar(TBgnrid, Qt::Horizontal);
        // Coarse 0..32000 and fine 0..767 add up to 32767 at most, the top of a 16-bit sample. The
        // handlers are connected further down, so these first positions do not yet set the tone's
        // amplitude.
        TBgnrid->setRange(0, 32000);
        TBgnrid->setValue(32000);
        Shdb3 = new QFrame(GBgnrid);
        rl->addWidget(TBgnrid, 1);
        rl->addWidget(Shdb3);
        auto* fine = group(QStringLiteral("точно"), GBgen);
        auto* fl = new QHBoxLayout(fine);
        TBgnpun = new QSlider(fine);
        kv::setupTrackBar(TBgnpun, Qt::Horizontal);
        TBgnpun->setRange(0, 767);
        TBgnpun->setValue(767);
        Shdb2 = new QFrame(fine);
        fl->addWidget(TBgnpun, 1);
        fl->addWidget(Shdb2);
        for (QFrame* f : {Shdb2, Shdb3}) {
            f->setFixedSize(12, 12);
            f->setFrameShape(QFrame::Box);
        }
        gl->addWidget(GBgnrid);
        gl->addWidget(fine);
        l->addWidget(GBgen);
        l->addStretch();
    }
    {
        auto* l = new QHBoxLayout(TSosc);
        GBO = group(QStringLiteral("вход для калибровки"), TSosc);
        auto* gl = new QVBoxLayout(GBO);
        RBmic = new QRadioButton(QStringLiteral("микрофон"), GBO);
        CB20db = new QCheckBox(QStringLiteral("микр. +20dB"), GBO);
        RBline = new QRadioButton(QStringLiteral("лин. вход"), GBO);
        RBwave = new QRadioButton(QStringLiteral("wave вход"), GBO);
        RBline->setChecked(true);
        for (QWidget* w : {static_cast<QWidget*>(RBmic), static_cast<QWidget*>(CB20db),
                           static_cast<QWidget*>(RBline), static_cast<QWidget*>(RBwave)})
            gl->addWidget(w);
        gl->addStretch();
        TBosc = new QSlider(TSosc);
        kv::setupTrackBar(TBosc, Qt::Vertical);
        TBosc->setRange(-65535, 0);
        TBosc->setValue(-65535);
        l->addWidget(GBO, 1);
        l->addWidget(TBosc);
    }
    {
        auto* l = new QGridLayout(TScor);
        SEosc = new QSpinBox(TScor);
        SEosc->setRange(-1000, 1000);
        SEgen = new QSpinBox(TScor);
        SEgen->setRange(-200, 200);
        // Arrow buttons only: a typed value would jump past the amplitude limits.
        for (QSpinBox* se : {SEosc, SEgen})
            if (auto* e = se->findChild<QLineEdit*>())
                e->setReadOnly(true);
        Losc = new QLabel(QStringLiteral("- осциллограф"), TScor);
        Lgen = new QLabel(QStringLiteral("- генератор"), TScor);
        Lnamin = new QLabel(TScor);
        Lnamout = new QLabel(TScor);
        Bcorsave = new QPushButton(QStringLiteral("сохранить"), TScor);
        Bcorzero = new QPushButton(QStringLiteral("сброс в 0"), TScor);
        l->addWidget(Lnamin, 0, 0, 1, 2);
        l->addWidget(SEosc, 1, 0);
        l->addWidget(Losc, 1, 1);
        l->addWidget(Lnamout, 2, 0, 1, 2);
        l->addWidget(SEgen, 3, 0);
        l->addWidget(Lgen, 3, 1);
        l->addWidget(Bcorsave, 4, 0);
        l->addWidget(Bcorzero, 4, 1);
        // The correction page starts disabled. PCdevChange opens its two halves separately, once
        // SBsave is enabled and the matching lists have rows.
        for (QWidget* w : {static_cast<QWidget*>(SEosc), static_cast<QWidget*>(SEgen),
                           static_cast<QWidget*>(Losc), static_cast<QWidget*>(Lgen),
                           static_cast<QWidget*>(Lnamin), static_cast<QWidget*>(Lnamout),
                           static_cast<QWidget*>(Bcorsave), static_cast<QWidget*>(Bcorzero)})
            w->setEnabled(false);
    }

    GBR = group(QStringLiteral("R нагрузки"), Panel1);
    {
        auto* l = new QHBoxLayout(GBR);
        CBR = new QComboBox(GBR);
        for (const QString& t : LoadTexts)
            CBR->addItem(t);
        CBR->setCurrentIndex(0);
        Shdb1 = new QFrame(GBR);
        Shdb1->setFixedSize(12, 12);
        Shdb1->setFrameShape(QFrame::Box);
        l->addWidget(CBR, 1);
        l->addWidget(Shdb1);
    }
    left->addWidget(GBR);

    GBlevel = group(QStringLiteral("уровень выходного сигнала"), Panel1);
    {
        // The entry wide enough for a level, with its unit beside it; "автозамер" below, so
        // that the row is no wider than the column at the largest font.
        auto* rows = new QVBoxLayout(GBlevel);
        auto* l = new QHBoxLayout;
        // The starting text is the same 775 mV that ElevelChange assumes for an empty entry, and
        // goes with the mV button checked below. Changing one of them means changing the others.
        Elevel = new TunLevelEdit(QStringLiteral("775"), GBlevel);
        RBdb = new QRadioButton(QStringLiteral("dB"), GBlevel);
        RBmv = new QRadioButton(QStringLiteral(" mV"), GBlevel);
        RBmv->setChecked(true);
        CBautovolt = new QCheckBox(QStringLiteral("автозамер"), GBlevel);
        CBautovolt->setEnabled(false);
        Shdb = new QFrame(GBlevel);
        Shdb->setFixedSize(12, 12);
        Shdb->setFrameShape(QFrame::Box);
        l->addWidget(Elevel, 1);
        l->addWidget(RBdb);
        l->addWidget(RBmv);
        l->addWidget(Shdb);
        rows->addLayout(l);
        rows->addWidget(CBautovolt);
    }
    left->addWidget(GBlevel);

    {
        auto* l = new QHBoxLayout;
        SBstart = new QPushButton(QStringLiteral("пуск"), Panel1);
        SBsave = new QPushButton(QStringLiteral("калибровать"), Panel1);
        SBsave->setEnabled(false);
        l->addWidget(SBstart);
        l->addWidget(SBsave);
        left->addLayout(l);
    }
    left->addStretch();

    // --- right page control ---
    PCtun = new QTabWidget(this);
    outer->addWidget(PCtun, 1);
    TScalib = new QWidget;
    TSin = new QWidget;
    TSout = new QWidget;
    TSset = new QWidget;
    TSextra = new QWidget;
    // A page that a large program font makes wider than the screen scrolls instead of pushing
    // the window off it; at the usual sizes it shows whole.
    PCtun->addTab(new TunPageScroll(TScalib), QStringLiteral("помощь"));
    // The order of these addTab calls is the numbering of TunPage, by which FormShow and FormClose
    // choose and recognise pages. A page added in between shifts the numbers.
    PCtun->addTab(new TunPageScroll(TSin), QStringLiteral("вход"));
    PCtun->addTab(new TunPageScroll(TSout), QStringLiteral("выход"));
    PCtun->addTab(new TunPageScroll(TSset), QStringLiteral("настройка упр."));
    PCtun->addTab(new TunPageScroll(TSextra), QStringLiteral("доп. настройки"));
    {
        auto* l = new QVBoxLayout(TScalib);
        Mhelp = new QPlainTextEdit(TScalib);
        Mhelp->setObjectName(QStringLiteral("Mhelp"));
        Mhelp->setReadOnly(true);
        Mhelp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        Mhelp->setPlainText(QString::fromUtf8(HelpText));
        PntB = new TunPaintBox(TScalib, 537, 259);
        PntB->OnPaint = [this](QPainter& p) { PntBPaint(p); };
        l->addWidget(Mhelp, 1);
        l->addWidget(PntB, 0, Qt::AlignHCenter);
    }
    // The pointers are taken by reference because the call itself creates the caption, the list
    // and the steps label and stores them in the window's members. GridList and GridLabel return
    // these same objects, so each column must be made before anything loads a grid.
    auto listColumn = [](QWidget* page, QGridLayout* g, int col, QLabel*& caption, const QString& text,
                         kv::ListBox*& list, QLabel*& steps) {
        caption = new QLabel(text, page);
        list = new kv::ListBox(page);
        steps = new QLabel(page);
        g->addWidget(caption, 0, col);
        g->addWidget(list, 1, col);
        g->addWidget(steps, 2, col);
    };
    {
        auto* l = new QVBoxLayout(TSin);
        GBin = group(QStringLiteral("ослабление входных регуляторов"), TSin);
        auto* g = new QGridLayout(GBin);
        listColumn(GBin, g, 0, Lawav, QStringLiteral("wave вх."), LBwaverec, Lwaverec);
        listColumn(GBin, g, 1, Labmic, QStringLiteral("микр. вх."), LBmic, Lmic);
        listColumn(GBin, g, 2, Laline, QStringLiteral("лин. вх."), LBline, Lline);
        Linf1 = new QLabel(TSin);
        l->addWidget(GBin, 1);
        l->addWidget(Linf1);
    }
    {
        auto* l = new QVBoxLayout(TSout);
        GBout = group(QStringLiteral("уровень выходного сигнала"), TSout);
        auto* g = new QGridLayout(GBout);
        listColumn(GBout, g, 0, Lm0, QStringLiteral("mixer"), LBmixer, Lmixer);
        listColumn(GBout, g, 1, Lw1, QStringLiteral("wave"), LBwavepl, Lwavepl);
        Linf2 = new QLabel(TSout);
        l->addWidget(GBout, 1);
        l->addWidget(Linf2);
    }
    CreateExtraSettingsTab();
    resize(990, 810);

    // --- handlers ---
    kv::onClick(RBwave, [this] { RBwaveClick(); });
    // The handlers are connected only after the controls have their starting values, so building
    // the window does not choose an input, touch the mixer or load grids.
    kv::onClick(RBmic, [this] { RBmicClick(); });
    kv::onClick(RBline, [this] { RBlineClick(); });
    kv::onClick(CB20db, [this] { CB20dbClick(); });
    kv::onClick(RBmv, [this] { RBmvClick(); });
    kv::onClick(RBdb, [this] { RBdbClick(); });
    kv::onChange(Elevel, [this] { ElevelChange(); });
    QObject::connect(PCdev, &QTabWidget::currentChanged, this, [this] { kv::guarded([this] { PCdevChange(); }); });
    kv::onChange(SEgen, [this] { SEgenChange(); });
    kv::onClick(Bcorsave, [this] { BcorsaveClick(); });
    kv::onClick(Bcorzero, [this] { BcorzeroClick(); });
    kv::onClick(SBstart, [this] { SBstartClick(); });
    kv::onChange(CBR, [this] { CBRChange(); });
    kv::onChange(TBgnrid, [this] { TBgnChange(); });
    kv::onChange(TBgnpun, [this] { TBgnChange(); });
    CreateGridListControls();
    CreateControlTab();
    QObject::connect(PCtun, &QTabWidget::currentChanged, this, [this] {
        kv::guarded([this] {
            PCtunChange();
            FitOnScreen();
        });
    });
    FitLargeFonts();
    // A chosen output row restarts the controllers' direction counting.
    OnStepChosen = [this] { Proc.ResetDirection(); };
    kv::onClick(SBsave, [this] { SBsaveClick(); });
    kv::onClick(CBary, [this] { CBaryClick(); });
    kv::onChange(TBosc, [this] { TBoscChange(); });
    Elevel->installEventFilter(this); // a click into the entry: the level is meant
    for (QFrame* f : {Shdb, Shdb1, Shdb2, Shdb3})
        f->setStyleSheet(QStringLiteral("background-color: palette(button); border: 1px solid palette(button);"));

    // The rig draws through the main thread into PBosc.
    QPointer<TFtun> self(this);
    // A call queued by a rig thread can arrive after the window is gone. The QPointer then reads
    // null, and the callbacks answer with fixed values (256 x 107, no AGC, size 8) or do nothing.
    Rig.Target.size = [self] { return self ? self->PBosc->size() : QSize(256, 107); };
    Rig.Target.agcOn = [self] { return self && self->CBary->isChecked(); };
    Rig.Target.fontSize = [self] { return self ? self->TraceFontSize : 8; };
    Rig.Target.present = [self](const QImage& frame) {
        if (self) {
            // Assigning a QImage shares its pixels, and Qt copies them when either side is next
            // drawn into. The stored frame therefore stays as it was presented while the trace
            // thread's bitmap is used for the next one.
            self->PBosc->Frame = frame;
            self->PBosc->update();
        }
    };
    Rig.OnOpenFailed = [self] {
        if (self)
            kv::guarded([&] { self->RigOpenFailed(); });
    };

    // The panel hands every new program font size on; the trace texts take it at the next frame.
    Hooks().TunTraceFontSize = [self](int size) {
        if (self)
            self->TraceFontSize = size;
    };

    RegisterForm(FormKind::Ftun, this);
}

TFtun::~TFtun()
{
    UnregisterForm(FormKind::Ftun, this);
    // The hook belongs to the program and outlives the window, so it must not keep this window's
    // lambda. Rig.Stop only asks the threads to end; the joining comes with the destruction of
    // Rig.
    Hooks().TunTraceFontSize = nullptr;
    Rig.Stop();
    // The thread pointers join as they go; the trace thread may still synchronise meanwhile.
}

// --- opening and closing ------------------------------------------------------------------

// "микр. +20dB" from the card's switch (exclusive-or the inversion flag), or off and disabled
// when the card has none; its click handler does not run.
void TFtun::ShowMic20dbFromCard()
{
    const QSignalBlocker b(CB20db);
    // In the mixer map -2 means that the card has no such control. The tag is set to the plain
    // slot as well, so the grids of the unboosted microphone are the ones used.
    if (MixerMap.At(mrRecMic20dB) == -2) {
        CB20db->setChecked(false);
        CB20db->setEnabled(false);
        CB20dbTag = MicSlotPlain;
        return;
    }
    CB20db->setEnabled(true);
    int v = 0;
    if (F1) {
        F1->SelectMixer(MixerMap.RecMixerId());
        v = F1->GetMixerControlValue(MixerMap.At(mrRecDest), MixerMap.At(mrRecMicConn),
                                     MixerMap.At(mrRecMic20dB));
    }
    // The switch value is flipped when the inversion entry is 1: a card value of 0 then shows as
    // on and 1 as off. Any value other than 1, the -2 of a failed read included, enters as 0.
    const bool on = ((v == 1 ? 1 : 0) ^ ::InvertMic20dB[0]) != 0;
    CB20db->setChecked(on);
    CB20dbTag = on ? MicSlot20dB : MicSlotPlain;
}

void TFtun::FormShow()
{
    adjustSize();
    if (F1)
        F1->FormCreate_1(this);
    FitOnScreen();
    CentreOnScreen();
    TraceFontSize = ProgramFontSize;
    PCtun->setCurrentIndex(int(TunPage::Help));
    PCdev->setCurrentIndex(1);

    // Tag says that the input was already chosen in this opening. FormClose sets it back to 0, so
    // showing the window again without closing it keeps the input the user picked.
    if (Tag == 0) {
        // Every opening works on the line input; the radio button follows so that the checked
        // input and the working input agree.
        {
            const QSignalBlocker b(RBline);
            RBline->setChecked(true);
        }
        ApplyInput(tiLine);
        Tag = 1;
    }

    // The switch has to be read before the grids are loaded, because CB20dbTag decides which
    // microphone grid LoadTunGrids looks up.
    ShowMic20dbFromCard();
    Labmic->setText(CB20db->isChecked() ? QStringLiteral("микр.+20dB") : QStringLiteral("микр. вх."));

    LoadGrids(false);
    // Enabling ends by running the click handler of the checked input, so the mixer is read again
    // here. The next line must come after it: this call enables every input button, and a card
    // without a recording wave control (-2) has to lose RBwave again.
    EnableCalibrationControls(true);
    RBwave->setEnabled(MixerMap.At(mrRecWaveVolume) != -2);

    const QString card = F1 && F1->CBname && F1->CBname->count() > 0 ? F1->CBname->itemText(0) : QString();
    setWindowTitle(QStringLiteral("Настройка  [активная зв. карта  ") + card + u']');
    ShowStatus(-2);
    LoadExtraSettings();
    ShowBitDepths();
}

bool TFtun::WaitRigEnded()
{
    // Under an open failure box of the run its thread is held: no wait and no time-out
    // message; the box's own report waits once it has closed.
    if (Rig.ReportShowing())
        return false;
    // WaitEnded processes events, so a click, a second close or a queued failure report can run
    // inside this call. The guards in FormClose and RigOpenFailed turn such nested calls away.
    if (Rig.WaitEnded())
        return true;
    kv::dialogs().message(QStringLiteral("Звуковые потоки калибровки не завершились за %1 с. "
                                         "Закройте программу и проверьте звуковую карту.")
                              .arg(kv::SoundThreadsWaitMs / 1000),
                          kv::MessageKind::Error);
    return false;
}

void TFtun::FormClose()
{
    // Stopping the run and waiting for it process events, and a second close arriving meanwhile
    // returns here instead of repeating the steps below.
    kv::ReentryGuard guard(closing_);
    if (!guard)
        return;
    if (PCtun->currentIndex() == int(TunPage::Controls)) {
        // The tag is cleared first, so the work of leaving the page is not done again by the block
        // for the extra page. With a mixer error or no main panel there is no mixer state to
        // confirm or restore.
        PCtunTag = TunSpecialPage::None;
        if (!MixerError && F1) {
            ConfirmHandConfigChanges(1);
            F1->RestoreMixerState();
            F1->BindMixer();
            F1->ApplyWorkingMixerState();
        }
    }
    if (PCtunTag == TunSpecialPage::Extra) {
        if (!MixerError)
            ConfirmExtraSettings();
        PCtunTag = TunSpecialPage::None;
    }
    // With Tag at 0 the next FormShow starts on the line input again.
    Tag = 0;
    // SBstartClick is a toggle, so it is called only while a run is on; on a stopped window it
    // would start one.
    if (SBstartTag == TunRunTag::Running)
        SBstartClick();
    Rig.Stop(); // also the threads of a run whose start failed half way
    WaitRigEnded(); // not under an open failure box: its own report cleans up after it
    TunGrids.ClearCells();
    // Damaged entries are reported once per opening. Forgetting the names here lets the next
    // opening report them again.
    reportedUnreadable_.clear();
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
}

// --- the rig: start and stop --------------------------------------------------------------

void TFtun::SBstartClick()
{
    // The tag alone does not tell enough: Stop only requests the end, so it can read Stopped while
    // threads are still alive. A click that stops a run is not held back by this test.
    if (SBstartTag == TunRunTag::Stopped && !TunRig::Idle())
        return; // the threads of the last run are still ending
    Proc.SBstartClick();
}

void TFtun::RigOpenFailed()
{
    // One device of the run could not be opened: the whole run stops, so that the window can
    // be started again and closed.
    kv::ReentryGuard guard(stopping_);
    // The tone and the capture device can both fail and each queue a report. If the second one
    // arrives while the first is waiting for the threads, it returns here.
    if (!guard)
        return;
    Proc.StopFailedRun();
    Rig.Stop(); // also a run whose other thread is still alive
    WaitRigEnded(); // skipped while another failure box of the run is open
}

void TFtun::TrkfTimer()
{
    // The caption shows the amplitude actually in use, which the controllers may have set to a
    // value between the slider steps. TBgnChange writes the plain slider sum in the same place.
    GBgnrid->setTitle(QStringLiteral("грубо [") + kv::floatToStr(TunAmplitude.load()) + u']');
}

bool TFtun::eventFilter(QObject* watched, QEvent* event)
{
    // A line edit has no click signal, so the left press is caught here. The event is still passed
    // on below, and the entry takes focus and places its cursor as usual.
    if (watched == Elevel && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        ElevelClick();
    return kv::Form::eventFilter(watched, event);
}

// SBstart lies outside the groups disabled here, so a running calibration can still be stopped.
// Every lock needs a matching call with false, which also gives the lists their handlers and menu
// back.
void TFtun::LockForCalibration(bool on)
{
    // GBO, GBgen, TSset, GBR, GBlevel and GBosc; the grid lists keep their rows but do not
    // answer clicks, nor open their menu, while the run measures them.
    for (QWidget* w : {static_cast<QWidget*>(GBO), static_cast<QWidget*>(GBgen), TSset,
                       static_cast<QWidget*>(GBR), static_cast<QWidget*>(GBlevel), static_cast<QWidget*>(GBosc)})
        w->setEnabled(!on);
    AttachGridListHandlers(!on);
    PMtunAutoPopup = !on;
}

void TFtun::EnableCalibrationControls(bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(SBstart), static_cast<QWidget*>(Elevel), static_cast<QWidget*>(RBdb),
                       static_cast<QWidget*>(RBmv), static_cast<QWidget*>(CBR), static_cast<QWidget*>(TBosc),
                       static_cast<QWidget*>(RBmic), static_cast<QWidget*>(RBline), static_cast<QWidget*>(RBwave),
                       static_cast<QWidget*>(CB20db), static_cast<QWidget*>(TBgnrid), static_cast<QWidget*>(TBgnpun),
                       static_cast<QWidget*>(CBary)})
        w->setEnabled(on);
    if (!on)
        return;
    // The handler of the checked input runs ApplyInput, which reloads grids, resets the load to
    // the first item and puts the procedure in its restart state. Enabling the controls is
    // therefore more than a visual change.
    if (RBmic->isChecked())
        RBmicClick();
    if (RBline->isChecked())
        RBlineClick();
    if (RBwave->isChecked())
        RBwaveClick();
}

void TFtun::SetInputControl(int input, int sliderValue)
{
    const int value = GridStepToControl(input, sliderValue);
    if (!F1)
        return;
    int conn = -2, ctl = -2;
    switch (input) {
    // isEnabledTo(GBO) leaves the group's own state out of account. During a run
    // LockForCalibration disables GBO, and a plain isEnabled() would then read false and keep the
    // sweep from moving the wave control.
    case tiWave:
        // Only a card with a recording wave control offers the wave input; the lock of a run
        // disables the button's group, not the input.
        if (!RBwave->isEnabledTo(GBO))
            return;
        // A wave volume without a connection of its own (-2) belongs to the recording destination,
        // which the mixer calls address as connection -1.
        conn = MixerMap.At(mrRecWaveConn) == -2 ? -1 : MixerMap.At(mrRecWaveConn);
        ctl = MixerMap.At(mrRecWaveVolume);
        break;
    case tiMic:
        conn = MixerMap.At(mrRecMicConn);
        ctl = MixerMap.At(mrRecMicVolume);
        break;
    case tiLine:
        conn = MixerMap.At(mrRecLineInConn);
        ctl = MixerMap.At(mrRecLineInVolume);
        break;
    default:
        return;
    }
    F1->SelectMixer(MixerMap.RecMixerId());
    F1->SetMixerControlValue(MixerMap.At(mrRecDest), conn, ctl, value);
}

void TFtun::SetOutputControl(int which, int value)
{
    if (!F1 || (which != 0 && which != 1))
        return;
    F1->SelectMixer(MixerMap.PlayMixerId());
    // 0 selects the mixer volume and 1 the wave volume of the playback destination; any other
    // number was turned away above.
    if (which == 0)
        F1->SetMixerControlValue(MixerMap.At(mrPlayDest), MixerMap.At(mrPlayMixerConn),
                                 MixerMap.At(mrPlayMixerVolume), value);
    else
        F1->SetMixerControlValue(MixerMap.At(mrPlayDest), MixerMap.At(mrPlayWaveConn),
                                 MixerMap.At(mrPlayWaveVolume), value);
}

// --- input choice -------------------------------------------------------------------------

void TFtun::RBwaveClick() { ApplyInput(tiWave); }
void TFtun::RBmicClick() { ApplyInput(tiMic); }
void TFtun::RBlineClick() { ApplyInput(tiLine); }

void TFtun::ApplyInput(int input)
{
    if (TunInMinAmpSearch(TaryTag)) {
        // The minimum-amplitude search keeps its input.
        QRadioButton* current = RBwaveTag == tiWave ? RBwave : RBwaveTag == tiMic ? RBmic : RBline;
        // RBwaveTag still holds the input in use, so checking its button undoes the click. The
        // radio buttons exclude each other, which unchecks the one just clicked.
        const QSignalBlocker b(current);
        current->setChecked(true);
        return;
    }
    if (input == tiMic)
        CB20dbTag = CB20db->isChecked() ? MicSlot20dB : MicSlotPlain;
    // The tag has to be set before LoadGrids, which looks up the grids by it. For the wave and
    // line inputs only the outputs are asked for; the microphone loads everything, because its
    // input grid depends on the +20 dB slot.
    RBwaveTag = input;
    LoadGrids(input != tiMic);

    int connRow = mrRecLineInConn, ctlRow = mrRecLineInVolume;
    if (input == tiWave) {
        connRow = mrRecWaveConn;
        ctlRow = mrRecWaveVolume;
    } else if (input == tiMic) {
        connRow = mrRecMicConn;
        ctlRow = mrRecMicVolume;
    }
    int conn = MixerMap.At(connRow);
    int readConn = conn;
    const int ctl = MixerMap.At(ctlRow);
    if (input == tiWave && conn == -2) {
        // A wave input that is a control of the recording destination itself.
        conn = ctl;
        // For such an input the mute call gets the volume control's number in place of a
        // connection, while the value is read through the destination itself.
        readConn = -1;
    }
    // -2 is both the starting value and the sign of a failed read, so a missing main panel ends in
    // the same message as a mixer that does not answer.
    int v = -2;
    if (F1) {
        F1->SelectMixer(MixerMap.RecMixerId());
        F1->SetLineMute(MixerMap.At(mrRecDest), conn, true);
        v = F1->GetMixerControlValue(MixerMap.At(mrRecDest), readConn, ctl);
    }
    if (v == -2) {
        kv::dialogs().message(QStringLiteral("Ошибка доступа к управлению звуковой карты.\r\n"
                                             "Настройте управление самостоятельно или перезапустите программу "),
                              kv::MessageKind::Error);
    } else {
        ShowControlOnOscSlider(v);
    }
    // The next procedure step starts from the reset state, because the controllers' earlier steps
    // were made with another input's signal.
    TaryTag = TunState::tsRestart;
    TdbTag = true;
    MarkCalibratedLoads();
    // The wave input is calibrated only without a load. LoadGrids has already put the list on item
    // 0, so closing the choice here holds it there.
    CBR->setEnabled(input != tiWave);
    HighlightInputLabel();
}

void TFtun::CB20dbClick()
{
    if (TunInMinAmpSearch(TaryTag)) {
        const QSignalBlocker b(CB20db);
        // The tag keeps the state in force, so the box is set back to it and neither the card nor
        // the grids change.
        CB20db->setChecked(CB20dbTag == MicSlot20dB);
        return;
    }
    const bool on = CB20db->isChecked();
    CB20dbTag = on ? MicSlot20dB : MicSlotPlain;
    if (F1) {
        F1->SelectMixer(MixerMap.RecMixerId());
        F1->SetMixerControlValue(MixerMap.At(mrRecDest), MixerMap.At(mrRecMicConn),
                                 MixerMap.At(mrRecMic20dB), Mic20dBSwitchValue(on ? 1 : 0));
    }
    // The two microphone slots have separate grids, so all grids are loaded again, now for the
    // slot set above. The tag must therefore change before this call.
    LoadGrids(false);
    TaryTag = TunState::tsRestart;
    Labmic->setText(on ? QStringLiteral("микр.+20dB") : QStringLiteral("микр. вх."));
    MarkCalibratedLoads();
    CBR->setEnabled(true);
}

// --- level entry --------------------------------------------------------------------------

void TFtun::RBmvClick()
{
    // A click on the unit already checked runs this too; a level in mV is not converted again.
    if (!levelInDb_)
        return;
    // The letter names the unit the level is in now: "d" when leaving dB here, "m" when leaving mV
    // in RBdbClick. levelInDb_, not the radio buttons, tells which one that is, since the button
    // has already changed when the handler runs.
    const QString text = ConvertLevel(EnteredLevel, QStringLiteral("d"), RefLevel);
    levelInDb_ = false;
    const QSignalBlocker b(Elevel);
    Elevel->setText(text);
}

void TFtun::RBdbClick()
{
    if (levelInDb_)
        return;
    const QString text = ConvertLevel(EnteredLevel, QStringLiteral("m"), RefLevel);
    levelInDb_ = true;
    const QSignalBlocker b(Elevel);
    Elevel->setText(text);
}

void TFtun::ElevelChange()
{
    const bool db = RBdb->isChecked();
    levelInDb_ = db; // the entry holds the level in the checked unit from here on
    const QString filtered = FilterNumberText(Elevel->text(), db);
    if (filtered != Elevel->text()) {
        const QSignalBlocker b(Elevel);
        // setText moves the cursor to the end, so its place is remembered and put back, cut to the
        // new length because the filter may have shortened the text.
        const int cursor = Elevel->cursorPosition();
        Elevel->setText(filtered);
        Elevel->setCursorPosition(std::min<int>(cursor, filtered.size()));
    }
    // An empty entry or a lone sign counts as 0 dB or 775 mV, according to the checked unit, so a
    // level is available while the user is still typing.
    if (filtered.isEmpty() || filtered == u"-" || filtered == u"+") {
        EnteredLevel = db ? 0.0 : 775.0;
        return;
    }
    bool ok = false;
    const double v = kv::strToFloat(filtered, &ok);
    if (ok)
        EnteredLevel = v; // a text that is no number yet ("-,") keeps the last level
}

// --- grids --------------------------------------------------------------------------------

QLabel* TFtun::GridLabel(int row) const
{
    switch (row) {
    case grWaveRec: return Lwaverec;
    case grMic: return Lmic;
    case grLine: return Lline;
    case grMixer: return Lmixer;
    default: return Lwavepl;
    }
}

kv::ListBox* TFtun::GridList(int row) const
{
    // GridLabel, GridList and GridListTag map the rows the same way and have to change together. A
    // row that is not named falls to the wave output, so the result is a real list for any number.
    switch (row) {
    case grWaveRec: return LBwaverec;
    case grMic: return LBmic;
    case grLine: return LBline;
    case grMixer: return LBmixer;
    default: return LBwavepl;
    }
}

TunListState& TFtun::GridListTag(int row)
{
    switch (row) {
    case grWaveRec: return LBwaverecTag;
    case grMic: return LBmicTag;
    case grLine: return LBlineTag;
    case grMixer: return LBmixerTag;
    default: return LBwaveplTag;
    }
}



// Splits an amplitude over the two sliders, filling the coarse one first: 20000 gives 20000 + 0,
// 32500 gives 32000 + 500 and 32767 gives 32000 + 767. Values outside 0..32767 are cut to the
// nearest limit.
void TFtun::SetAmplitudeSliders(int amplitude)
{
    amplitude = std::clamp(amplitude, 0, 32767);
    {
        const QSignalBlocker b(TBgnrid);
        TBgnrid->setValue(std::min(amplitude, TBgnrid->maximum()));
    }
    TBgnpun->setValue(amplitude - TBgnrid->value()); // its handler sets the amplitude
    // The direct call is needed because the fine slider may not move: from 20000 to 15000 it stays
    // at 0 and sends no signal, while the coarse slider moved with its signals blocked.
    TBgnChange();
}

void TFtun::TBgnChange()
{
    // The slider sum replaces whatever amplitude the controllers had set, fractions included.
    const int a = TBgnrid->value() + TBgnpun->value();
    TunAmplitude = double(a);
    GBgnrid->setTitle(QStringLiteral("грубо [") + QString::number(a) + u']');
}

void TFtun::LoadGrids(bool OutputsOnly)
{
    kv::IniFile ini;
    const QString section = TunSection(F1 ? F1->CardKey() : QString());
    // Only rows marked as loaded in the result replace their lists below; with OutputsOnly the
    // lists that were not loaded keep what they show.
    const TunGridLoadResult r = LoadTunGrids(ini, section, RBwaveTag, CB20dbTag, OutputsOnly, TunGrids);

    for (int row = 0; row < TunGridRowCount; ++row) {
        if (!r.loaded[row])
            continue;
        kv::ListBox* list = GridList(row);
        list->clear();
        list->addItems(r.rows[row]);
        const bool has = !r.rows[row].isEmpty();
        GridListTag(row) = has ? TunListState::Complete : TunListState::Empty;
        GridLabel(row)->setText(has ? TunStepsLabel(int(r.rows[row].size())) : QString());
        if (has)
            list->setItemIndex(0);
    }
    {
        // Rewriting the item texts and moving to item 0 must not run CBRChange in the middle of a
        // load.
        const QSignalBlocker b(CBR);
        for (int i = 0; i < CBR->count(); ++i) {
            // Old marks are removed before new ones are added. Without this every load would
            // append another " [mixer]" to the same item.
            QString t = StripMarks(CBR->itemText(i));
            if (i < TunLoadCount) {
                if (r.hasMixer[i])
                    t += MixerMark;
                if (r.hasWave[i])
                    t += WaveMark;
            }
            CBR->setItemText(i, t);
        }
        CBR->setCurrentIndex(0);
    }
    // The list was just put on item 0, so the amplitude of load 0 goes with it.
    SetAmplitudeSliders(TunGrids.genDig[0]);
    // Named once per opening: the opening loads twice (line input, then all grids).
    QStringList fresh;
    for (const QString& n : r.unreadable)
        if (!reportedUnreadable_.contains(n))
            fresh.append(n);
    reportedUnreadable_ += fresh;
    if (!fresh.isEmpty())
        kv::dialogs().message(QStringLiteral("Калибровка не прочитана (запись в \"metrology.ini\" повреждена, "
                                             "она сохранена без изменений): ")
                                  + fresh.join(QStringLiteral(", ")),
                              kv::MessageKind::Warning);
    UpdateOscSliderMode(RBwaveTag);
    LoadLevelFromGrid();
    PntB->update();
}

void TFtun::SaveGrids()
{
    // The instruments read the grids when they open; close them so they read the new ones.
    if (F1)
        F1->CloseInstruments();
    kv::IniFile ini;
    const QString section = TunSection(F1 ? F1->CardKey() : QString());
    TunGridListsShown shown;
    for (int row = 0; row < TunGridRowCount; ++row)
        shown.hasRows[row] = GridList(row)->count() > 0;
    const int load = CBR->currentIndex();
    // The lists tell the save which grids have rows on screen; the input, the microphone slot and
    // the load say which cells are meant. Both must still be those of the run being saved.
    const TunGridSaveResult r = SaveTunGrids(ini, section, {RBwaveTag, CB20dbTag, load}, shown, TunGrids);
    if (load >= 0) {
        const QSignalBlocker b(CBR);
        QString t = CBR->itemText(load);
        // Only the mark whose grid is gone is removed: "600 ом [mixer] [wave]" becomes "600 ом
        // [wave]". Without a selected load the index is -1 and no text is touched.
        if (r.removeMixerMark)
            t.remove(MixerMark);
        if (r.removeWaveMark)
            t.remove(WaveMark);
        CBR->setItemText(load, t);
    }
    UpdateOscSliderMode(RBwaveTag);
    PntB->update();
}

// --- labels and the correction page -------------------------------------------------------

void TFtun::HighlightInputLabel()
{
    // The index is compared with RBwaveTag, so the order of the labels must follow the numbers of
    // the wave, microphone and line inputs.
    QLabel* labels[3] = {Lawav, Labmic, Laline};
    for (int i = 0; i < 3; ++i) {
        QFont f = labels[i]->font();
        const bool current = i == RBwaveTag;
        // The size is worked out from the program's font size and not from the label's present
        // one, so repeated calls do not make the label grow.
        f.setPointSize(ProgramFontSize + (current ? 2 : 0));
        f.setBold(current);
        labels[i]->setFont(f);
        if (!current)
            labels[i]->setPalette(palette());
    }
    PCdevChange();
}

void TFtun::PCdevChange()
{
    if (PCdev->currentIndex() > 2)
        return;
    QWidget* all[] = {SEosc, SEgen, Bcorsave, Bcorzero, Losc, Lgen, CBautovolt, Lnamin, Lnamout};
    // The whole correction page depends on SBsave. While calibrating is not on offer, everything
    // here is disabled, so a correction cannot be set or saved.
    if (!SBsave->isEnabled()) {
        for (QWidget* w : all)
            w->setEnabled(false);
        Lnamin->setText(QStringLiteral("отключено"));
        Lnamout->setText(QStringLiteral("отключено"));
        return;
    }
    switch (RBwaveTag) {
    case tiWave:
        Lnamin->setText(QStringLiteral("коррекция для  \"wave вх.\""));
        break;
    case tiMic:
        Lnamin->setText(CB20db->isChecked() ? QStringLiteral("коррекция для  \"микр.+20dB вх.\"")
                                            : QStringLiteral("коррекция для  \"микр. вх.\""));
        break;
    default:
        Lnamin->setText(QStringLiteral("коррекция для  \"лин. вх.\""));
    }
    static const char* const outNames[TunLoadCount] = {"без нагрузки", "R = 10k", "R = 1k5", "R = 600",
                                                       "R = 150 ", "R = 75", "R = 50"};
    // currentIndex is -1 when nothing is selected; the clamp then names load 0 and keeps the index
    // inside the array.
    const int load = std::clamp(CBR->currentIndex(), 0, TunLoadCount - 1);
    Lnamout->setText(QStringLiteral("коррекция сетка \"") + QString::fromUtf8(outNames[load]) + u'"');

    // The input half needs rows in the grid of this very input and microphone slot, while the
    // output half opens when either output list has rows. The two halves can therefore differ.
    const bool inRows = GridList(TunInputGridCell(RBwaveTag, CB20dbTag).row)->count() > 0;
    SEosc->setEnabled(inRows);
    Losc->setEnabled(inRows);
    Lnamin->setEnabled(inRows);
    if (!inRows)
        Lnamin->setText(QStringLiteral("не откалибровано"));
    const bool outRows = LBmixer->count() > 0 || LBwavepl->count() > 0;
    SEgen->setEnabled(outRows);
    Lgen->setEnabled(outRows);
    Lnamout->setEnabled(outRows);
    if (!outRows)
        Lnamout->setText(QStringLiteral("не откалибровано"));
    const bool any = inRows || outRows;
    Bcorsave->setEnabled(any);
    Bcorzero->setEnabled(any);
    CBautovolt->setEnabled(any);
    if (!any) {
        Lnamin->setEnabled(false);
        Lnamout->setEnabled(false);
    }
}

void TFtun::SEgenChange()
{
    // At an amplitude of 32700 a correction of 200 is cut to 67, since 32700 + 67 is 32767. The
    // corrected value is written back silently, so this handler does not call itself.
    const int v = TunClampCorrection(TunAmplitude.load(), SEgen->value());
    if (v != SEgen->value()) {
        const QSignalBlocker b(SEgen);
        SEgen->setValue(v);
    }
    TunGenCorrection = SEgen->value();
}

void TFtun::BcorsaveClick()
{
    if (SEosc->isEnabled()) {
        // The correction is subtracted: a stored 100 with 5 in the box becomes 95. The cell
        // belongs to the current input and microphone slot.
        TunGrids.oscDig[TunInputGridCell(RBwaveTag, CB20dbTag).slot] -= SEosc->value();
    }
    if (SEgen->isEnabled()) {
        const int r = std::clamp(CBR->currentIndex(), 0, TunLoadCount - 1);
        // The sliders may have moved since the correction was set: the stored amplitude stays
        // a DigitalAmplitude (0..32767), as the tone itself does.
        TunAmplitude = TunTone::ClampAmplitude(TunAmplitude.load() + TunGenCorrection.load());
        // The stored amplitude is a whole number, rounded half to even, so 20000.5 is stored as
        // 20000. The sliders are then set from this number, and TBgnChange makes the tone follow
        // it.
        TunGrids.genDig[r] = int(kv::roundHalfEven(TunAmplitude.load()));
        {
            const QSignalBlocker b(TBgnrid);
            TBgnrid->setValue(std::min(TunGrids.genDig[r], TBgnrid->maximum()));
        }
        TBgnpun->setValue(TunGrids.genDig[r] - TBgnrid->value());
        TBgnChange();
    }
    SaveGrids();
    // The corrections are now part of the stored values. Left in the boxes, the generator's would
    // be added to the tone a second time and the next save would apply both again.
    BcorzeroClick();
}

void TFtun::BcorzeroClick()
{
    SEosc->setValue(0);
    // A change to 0 runs SEgenChange, which also clears TunGenCorrection, the value added to each
    // sample.
    SEgen->setValue(0);
}

// --- the cable drawing --------------------------------------------------------------------

namespace {

void DrawResistor(QPainter& p, int x, int y, const QString& label)
{
    p.drawRect(x, y, 10, 30);
    // drawText places the baseline, so the font's ascent is added to put the top of the label 35
    // below the top of the body at any font size.
    p.drawText(x + 9, y + 35 + p.fontMetrics().ascent(), label);
}

void DrawArrow(QPainter& p, int x, int y)
{
    p.drawLine(x, y, x + 4, y - 17);
    p.drawLine(x, y, x - 4, y - 17);
}

void DrawGround(QPainter& p, int x, int y)
{
    p.drawLine(x, y, x, y + 10);
    p.drawLine(x - 7, y + 10, x + 7, y + 10);
    p.drawLine(x - 4, y + 13, x + 5, y + 13);
    p.drawLine(x - 2, y + 16, x + 3, y + 16);
}

void Dot(QPainter& p, int x1, int y1, int x2, int y2)
{
    p.setBrush(p.pen().color());
    // A QRect made from two points includes both corners, so 107 to 114 gives a dot 8 pixels high.
    // The brush is taken away again afterwards, because the open circles drawn later would
    // otherwise be filled.
    p.drawEllipse(QRect(QPoint(x1, y1), QPoint(x2, y2)));
    p.setBrush(Qt::NoBrush);
}

void Text(QPainter& p, int x, int y, const QString& t)
{
    p.drawText(x, y + p.fontMetrics().ascent(), t); // placed by its top-left corner
}

} // namespace

void TFtun::PntBPaint(QPainter& p)
{
    p.fillRect(PntB->rect(), palette().color(QPalette::Button));
    p.setPen(QPen(Qt::black, 1));
    DrawCableSchematic(p);
    // Marks of the loads that have an output grid of the current input (CBR item 7 - i).
    p.setPen(QPen(QColor(0x00, 0x80, 0x00), 9));
    // The loads run from right to left, opposite to the list. Item 3, 600 ohms, gives i = 4 and a
    // mark at x = 145, on the resistor labelled 600. Item 0 gives i = 7, which has no resistor, so
    // its mark ends at 60 and not at 75.
    for (int i = 1; i <= 7; ++i) {
        const int item = 7 - i;
        if (item < CBR->count() && CBR->itemText(item).contains(u'[')) {
            const int x = 35 * i + 5;
            p.drawLine(x, 55, x, i == 7 ? 60 : 75);
        }
    }
    p.setPen(QPen(Qt::black, 1));
}

void TFtun::DrawCableSchematic(QPainter& p)
{
    static const char* const labels[6] = {"50", "75", "150", "600", "1,5k", "10k"};
    for (int i = 1; i <= 6; ++i)
        DrawResistor(p, 35 * i, 50, QString::fromLatin1(labels[i - 1]));
    // The meter.
    p.drawEllipse(QRect(QPoint(270, 30), QPoint(310, 70)));
    Text(p, 280, 50, QStringLiteral("mV"));
    p.drawLine(288, 50, 283, 40);
    p.drawLine(283, 40, 283, 48);
    p.drawLine(283, 40, 289, 45);
    Text(p, 45, 10, QStringLiteral("S1"));
    for (int i = 1; i <= 6; ++i) {
        const int x = 35 * i + 5;
        // Each resistor is 10 wide and starts at 35 * i, so its lead runs at its middle, 35 * i +
        // 5. The first lead goes on to 140 and joins the row at 110 to the plug; the others stop
        // at that row.
        p.drawLine(x, i == 1 ? 140 : 110, x, 80);
    }
    p.drawLine(290, 140, 290, 67);
    p.drawLine(290, 110, 40, 110);
    for (int i = 1; i <= 6; ++i)
        Dot(p, 35 * i + 2, 107, 35 * i + 9, 114);
    Dot(p, 287, 107, 294, 114);
    for (int i = 1; i <= 7; ++i) {
        const int x = 35 * i + 5;
        // There are seven contacts for six resistors. The seventh ends at 42 without touching
        // anything and is the position for no load.
        p.drawLine(x, i == 7 ? 42 : 50, x, 35);
    }
    p.drawLine(290, 30, 290, 5);
    p.drawLine(290, 5, 15, 5);
    p.drawLine(15, 5, 15, 140);
    p.drawLine(293, 5, 320, 5);
    Dot(p, 287, 3, 294, 10);
    p.drawLine(320, 5, 320, 140);
    for (int x : {320, 290, 40, 15})
        DrawArrow(p, x, 150);
    DrawLoadSwitch(p);
    p.drawLine(320, 87, 258, 87);
    p.drawLine(258, 87, 258, 140);
    Dot(p, 317, 84, 324, 91);
    DrawArrow(p, 258, 150);
    Text(p, 14, 153, QStringLiteral("L"));
    Text(p, 258, 153, QStringLiteral("L"));
    Text(p, 65, 153, QStringLiteral("R"));
    Text(p, 319, 153, QStringLiteral("R"));
    DrawGround(p, 40, 153);
    DrawGround(p, 290, 153);
    Text(p, 12, 175, QStringLiteral("выход (out)"));
    Text(p, 265, 175, QStringLiteral("вход (in)"));
    Text(p, 90, 155, QStringLiteral("----ЗВУКОВАЯ КАРТА----"));
}

void TFtun::DrawLoadSwitch(QPainter& p)
{
    const QPen old = p.pen();
    p.setPen(QPen(palette().color(QPalette::Button), 1));
    // The gap above each contact is painted over in the background colour, so only the selected
    // position below gets a line across it.
    for (int i = 1; i <= 7; ++i)
        p.drawLine(35 * i + 5, 20, 35 * i + 5, 33);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1));
    p.drawLine(263, 5, 263, 25);
    p.drawLine(263, 25, 35, 25);
    p.drawEllipse(QRect(QPoint(260, 3), QPoint(267, 10)));
    const int r = std::clamp(CBR->currentIndex(), 0, TunLoadCount - 1);
    // Contact x for load r, the mirror of the marks' formula: r = 0 gives 250, the open contact,
    // and r = 6 gives 40, the 50 ohm resistor. The clamp above keeps an empty selection on load 0.
    const int x = 250 - 35 * r;
    p.drawLine(x, 20, x, 33);
    // The caller goes on drawing after this, so the pen it had set is restored.
    p.setPen(old);
}

void TFtun::MarkCalibratedLoads()
{
    // The marks are painted with the cable (a repaint keeps them); ask for one.
    if (PntB)
        PntB->update();
}
