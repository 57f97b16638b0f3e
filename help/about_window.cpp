/*
 * Draws a small animated figure beside the product details and opens a mail link on request.
 * FormShow prepares the off-screen picture and the figure's constants and starts the timer; each
 * tick then redraws the picture from SampleNo onwards and asks the paint box to copy it to the
 * screen. The ticks and the paint box share TraceBitmap, and a null picture means there is nothing
 * to animate. The constructor registers the window by kind, which is how the help window finds it.
 */
#include "help/about_window.h"

#include "app/font_size.h"
#include "app/forms.h"
#include "app/state.h"
#include "help/help_window.h"
#include "platform/time/timer.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/guard.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

TFabout* Fabout = nullptr;

const char* const AboutEmail = "kolvane.author@example.org";

namespace {

constexpr int BoxSize = 149;
constexpr int SamplesPerFrame = 200;
constexpr int RedSegments = 191; // the rest of a frame is fuchsia: the figure's moving head
constexpr double SampleRate = 44100.0;

// The paint box: shows the owner's off-screen picture as it was last copied.
class AboutPaintBox : public QWidget {
public:
    AboutPaintBox(TFabout* owner, QWidget* parent) : QWidget(parent), owner_(owner)
    {
        // The fixed size also sets the picture's size, since FormShow reads width and height back
        // from this widget.
        setFixedSize(BoxSize, BoxSize);
        // Qt no longer erases the background first, so both branches of paintEvent have to cover
        // the whole box.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFontKind(this, FontKind::PaintBox);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (owner_->TraceBitmap.isNull())
            p.fillRect(rect(), kv::toQColor(kv::cl::BtnFace));
        else
            p.drawImage(0, 0, owner_->TraceBitmap);
    }

private:
    TFabout* owner_;
};

class LinkLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A plain callback instead of a signal, as the class has no Q_OBJECT. It may stay empty: the
    // press handler tests it before the call.
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && OnClick)
            kv::guarded(OnClick);
    }
};

// Changes the size on a copy of the widget's own font, so other attributes survive, such as the
// bold of Label1. Qt wants a size above zero.
void setPointSize(QWidget* w, int size)
{
    QFont f = w->font();
    f.setPointSize(size);
    w->setFont(f);
}

} // namespace

// The blank in the subject is already percent-encoded, while the Cyrillic letters and the quotes
// are left raw; LemailClick parses the result in tolerant mode.
QString TFabout::MailLink()
{
    return QStringLiteral("mailto:") + QString::fromLatin1(AboutEmail) + QStringLiteral("?subject=")
           + QStringLiteral("Автору") + QStringLiteral("%20") + QStringLiteral("\"Kolvane\"");
}

TFabout::TFabout(QWidget* parent) : kv::Form(parent)
{
    setObjectName(QStringLiteral("Fabout"));
    setWindowTitle(QStringLiteral("  O программе"));
    // A tool window with a title and no title-bar buttons.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* outer = new QVBoxLayout(this);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(panel);
    auto* g = new QGridLayout(panel);

    PBabout = new AboutPaintBox(this, panel);
    PBabout->setObjectName(QStringLiteral("PBabout"));
    g->addWidget(PBabout, 0, 0, 7, 1, Qt::AlignLeft | Qt::AlignTop);

    // Takes the member pointer by reference, so one call creates the label, stores it and puts it
    // in column 1 of the given row, beside the figure that spans rows 0 to 6.
    auto label = [&](QLabel*& l, const char* name, const QString& text, int row) {
        l = new QLabel(text, panel);
        l->setObjectName(QString::fromLatin1(name));
        g->addWidget(l, row, 1, Qt::AlignLeft);
    };
    label(Label1, "Label1", QStringLiteral("Kolvane"), 0);
    label(Label2, "Label2", QStringLiteral("версия 1.0"), 1);
    label(Label3, "Label3", QStringLiteral("Freeware"), 2);
    label(Label4, "Label4", QStringLiteral("декабрь 2026"), 3);
    label(Label5, "Label5", QStringLiteral("Олег"), 4);
    label(Label6, "Label6", QStringLiteral("Колвин"), 5);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);

    auto* email = new LinkLabel(QString::fromLatin1(AboutEmail), panel);
    email->setObjectName(QStringLiteral("Lemail"));
    email->setCursor(Qt::PointingHandCursor);
    QPalette pal = email->palette();
    pal.setColor(QPalette::WindowText, kv::toQColor(kv::cl::Blue));
    email->setPalette(pal);
    // Set through the LinkLabel pointer, because the member Lemail is a plain QLabel without
    // OnClick.
    email->OnClick = [this] { LemailClick(); };
    Lemail = email;
    g->addWidget(Lemail, 6, 1, Qt::AlignLeft);

    auto* bevel = new QFrame(panel);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    g->addWidget(bevel, 7, 0, 1, 2);

    Button1 = new QPushButton(QStringLiteral("закрыть"), panel);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    g->addWidget(Button1, 8, 0, 1, 2, Qt::AlignHCenter);
    kv::onClick(Button1, [this] { Button1Click(); });

    Timabout = new kv::Timer(this);
    Timabout->setInterval(50);
    Timabout->OnTimer = [this] { TimaboutTimer(); };

    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    RegisterForm(FormKind::Fabout, this);
}

TFabout::~TFabout()
{
    UnregisterForm(FormKind::Fabout, this);
}

void TFabout::FormShow()
{
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    const int w = PBabout->width();
    const int h = PBabout->height();
    // The ratio is close to 3:2 but 1 Hz off, so the figure does not stand still: x slips one full
    // turn against an exact 3:2 curve in 44100 samples, about 220 frames or 11 seconds at 50 ms
    // each.
    OmegaY = 2 * std::numbers::pi * 1000;
    OmegaX = 2 * std::numbers::pi * 1501;
    // Whole-number division: a width of 149 gives amplitude 49 and centre 74, so the curve stays
    // within 25..123, clear of the axes.
    Amplitude = w / 3;
    CentreX = w / 2;
    CentreY = h / 2;
    LastX = CentreX;
    LastY = CentreY;
    Timabout->setEnabled(true);

    const int s = Fhlp ? Fhlp->ProgFontSize : ProgramFontSize;
    // Finds the e-mail label too. The product name is recognised by its text, so changing that
    // text in the constructor loses the larger size.
    for (QLabel* l : findChildren<QLabel*>())
        setPointSize(l, l->text() == u"Kolvane" ? s + 7 : s);
    setPointSize(PBabout, s);
    setPointSize(Button1, s);

    TraceBitmap = QImage(w, h, QImage::Format_RGB32);
    TraceBitmap.fill(kv::toQColor(kv::cl::BtnFace));
    Button1->setFocus();
}

void TFabout::FormClose()
{
    Timabout->setEnabled(false);
}

void TFabout::TimaboutTimer()
{
    if (TraceBitmap.isNull())
        return; // released by "закрыть"; nothing to draw on
    const int w = TraceBitmap.width();
    const int h = TraceBitmap.height();
    QPainter p(&TraceBitmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The picture is wiped on each tick, so only the axes and the current 200 segments are ever
    // visible.
    p.fillRect(0, 0, w, h, kv::toQColor(kv::cl::BtnFace));

    QPen pen(kv::toQColor(kv::cl::Blue), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLine(6, 0, 6, h - 6);
    p.drawLine(6, h - 6, w, h - 6);
    p.drawLine(6, 0, 2, 8);
    p.drawLine(6, 0, 9, 8);
    p.drawLine(w, h - 6, w - 9, h - 10);
    p.drawLine(w, h - 6, w - 9, h - 3);

    QFont f = PBabout->font();
    // A painter on an image does not take over the widget's font. The size is read again on each
    // tick, so a changed ProgFontSize shows up in the next frame.
    f.setPointSize(Fhlp ? Fhlp->ProgFontSize : ProgramFontSize);
    p.setFont(f);
    p.drawText(QRect(12, 1, w, h), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("y"));
    p.drawText(QRect(w - 16, h - 24, w, h), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("x"));

    LastFrame.clear();
    // clear() keeps the capacity, so the memory is allocated on the first frame only.
    LastFrame.reserve(SamplesPerFrame);
    QPoint at(LastX, LastY);
    int color = kv::cl::Red;
    pen.setColor(kv::toQColor(color));
    p.setPen(pen);
    for (int i = 0; i < SamplesPerFrame; ++i) {
        // Segments 0..190 are red and the last nine, 191..199, fuchsia. The painter holds its own
        // copy of the pen, hence setPen after every colour change.
        if (i == RedSegments) {
            color = kv::cl::Fuchsia;
            pen.setColor(kv::toQColor(color));
            p.setPen(pen);
        }
        // Time comes from the sample count and is not summed up, so rounding errors do not pile
        // up. One frame covers 200 / 44100 s, about 4.5 ms of signal.
        const double t = double(SampleNo) / SampleRate;
        const QPoint to(CentreX + int(std::nearbyint(Amplitude * std::sin(OmegaX * t))),
                        CentreY + int(std::nearbyint(Amplitude * std::sin(OmegaY * t))));
        p.drawLine(at, to);
        LastFrame.push_back({at, to, color});
        at = to;
        ++SampleNo;
    }
    p.end();
    // The next frame starts where this one ended, which keeps the curve unbroken between ticks.
    LastX = at.x();
    LastY = at.y();
    PBabout->update();
}

void TFabout::Button1Click()
{
    // Dropped before close(), so a tick or repaint from here on meets a null picture and takes its
    // early branch.
    TraceBitmap = QImage();
    close();
}

void TFabout::LemailClick()
{
    // An empty OpenUrl counts as a refusal, like a false result; the user then gets the address to
    // write to by hand.
    if (OpenUrl && OpenUrl(QUrl(MailLink(), QUrl::TolerantMode)))
        return;
    kv::dialogs().message(QStringLiteral("Не найдена программа для отправки почты.\n\rНапишите "
                                         "автору по адресу ")
                              + QString::fromLatin1(AboutEmail),
                          kv::MessageKind::Warning);
}
