// Every window's size and place as a user meets them, under a private Xvfb of the screen size
// in question: the offscreen platform neither measures the fonts as a real X server does nor
// reports a window's native size back while a message box's event loop runs. The fit at every
// program font size runs in a child run of this test program on each screen; the message boxes
// at start are watched from outside the real program.
#include "app/forms.h"
#include "main/windows.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "calibration/tun_window.h"
#include "funcgen/fg_window.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include <dlfcn.h>

namespace {

const char* const ChildVariable = "KOLVANE_GEOMETRY_CHILD";

bool isChild(const char* kind)
{
    const char* v = std::getenv(ChildVariable);
    return v && std::string(v) == kind;
}

void settle(int ms = 50)
{
    kv::runNestedLoop(ms);
}

// --- the child runs -------------------------------------------------------------------------

class Windows : public testing::Test {
protected:
    void SetUp() override
    {
        MixerError = false;
        FgOpen = OscOpen = PrgOpen = false;
        MixerMap.Reset();
        kv::audio::InstallSim({});
    }
    void create() { CreateWindows(); }
    void destroy()
    {
        if (F1)
            F1->close();
        settle();
        DestroyWindows();
        settle();
        FgOpen = OscOpen = PrgOpen = false;
    }
    void TearDown() override
    {
        if (F1)
            destroy();
    }
    kv::ScopedScriptedDialogs dialogs;
};

const FormKind Instruments[] = {FormKind::Fg, FormKind::Fprg, FormKind::Fosc, FormKind::Ftun,
                                FormKind::Fhlp, FormKind::Fpath, FormKind::Fabout};

const char* nameOf(FormKind k)
{
    switch (k) {
    case FormKind::F1: return "F1";
    case FormKind::Fg: return "Fg";
    case FormKind::Fprg: return "Fprg";
    case FormKind::Fosc: return "Fosc";
    case FormKind::Ftun: return "Ftun";
    case FormKind::Fhlp: return "Fhlp";
    case FormKind::Fpath: return "Fpath";
    case FormKind::Fabout: return "Fabout";
    }
    return "?";
}

TEST_F(Windows, fitAtEveryFontSize)
{
    if (!isChild("fit"))
        GTEST_SKIP() << "runs as a child on each screen size";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    auto fits = [&](QWidget* w, int size, const char* what) {
        const QRect frame = w->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << what << " at font " << size << ": " << frame.x() << ","
                                            << frame.y() << " " << frame.width() << "x" << frame.height()
                                            << " on " << screen.width() << "x" << screen.height();
    };
    for (int size = 7; size <= 12; ++size) {
        // As a user meets it: the size stored, each window opened for the first time with it.
        kvtest::writeFile("metrology.ini", "[F1Sim Loopback ;virtual;]\r\nNsize=" + std::to_string(size) + "\r\n");
        create();
        F1->show();
        settle();
        EXPECT_EQ(ProgramFontSize, size);
        fits(F1, size, "F1");
        for (FormKind k : Instruments) {
            kv::Form* f = FindForm(k);
            f->show();
            settle();
            fits(f, size, nameOf(k));
            if (k == FormKind::Ftun) {
                // Each page may need more room than the one before; then too the window stays whole.
                for (int page = 0; page < Ftun->PCtun->count(); ++page) {
                    Ftun->PCtun->setCurrentIndex(page);
                    settle();
                    fits(f, size, qPrintable("Ftun page " + Ftun->PCtun->tabText(page)));
                    // Only the control page, two lists side by side, may need more width than
                    // a small screen has at a large font.
                    if (page == int(TunPage::Extra)) {
                        const auto* scroll = qobject_cast<QScrollArea*>(Ftun->PCtun->widget(page));
                        ASSERT_NE(scroll, nullptr);
                        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0)
                            << "\"доп. настройки\" scrolls sideways at font " << size << " on " << screen.width()
                            << "x" << screen.height();
                    }
                }
                Ftun->PCtun->setCurrentIndex(0);
                settle();
            }
            f->close();
            settle();
        }
        destroy();
    }
}

// Resizes the window at the X server, past Qt, as a window manager does for a user's drag: Qt
// then hears of it as of any size the window system reports. libxcb is in the process already
// (Qt's xcb platform), so its calls are looked up rather than linked.
bool resizeByWindowSystem(QWidget* w, QSize size)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    struct Cookie {
        unsigned int sequence;
    };
    using Configure = Cookie (*)(void*, std::uint32_t, std::uint16_t, const void*);
    using Flush = int (*)(void*);
    auto configure = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "xcb_configure_window"));
    auto flush = reinterpret_cast<Flush>(dlsym(RTLD_DEFAULT, "xcb_flush"));
    if (!configure || !flush)
        return false;
    const std::uint16_t widthAndHeight = 4 | 8; // XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT
    const std::uint32_t values[] = {std::uint32_t(size.width()), std::uint32_t(size.height())};
    configure(x11->connection(), std::uint32_t(w->winId()), widthAndHeight, values);
    flush(x11->connection());
    return true;
}

// The font changed while the windows are open: each stays on its screen at the larger font and
// comes back to the size it opened with at the smaller one.
TEST_F(Windows, fontChangeWhileOpen)
{
    if (!isChild("font"))
        GTEST_SKIP() << "runs as a child on each screen size";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    create();
    F1->show();
    settle();
    ASSERT_EQ(ProgramFontSize, 8);
    const FormKind open[] = {FormKind::F1, FormKind::Fg, FormKind::Fprg, FormKind::Fosc, FormKind::Ftun, FormKind::Fhlp};
    auto visitPages = [] {
        for (int page = Ftun->PCtun->count() - 1; page >= 0; --page) {
            Ftun->PCtun->setCurrentIndex(page);
            settle();
        }
    };
    std::map<FormKind, QSize> opened;
    for (FormKind k : open) {
        kv::Form* f = FindForm(k);
        f->show();
        settle();
        // Each page once: the control page's lists, once filled, may widen the window for good.
        if (k == FormKind::Ftun)
            visitPages();
        opened[k] = f->size();
    }
    for (int round = 0; round < 2; ++round) {
        for (int size : {12, 10, 12}) {
            F1->NsizeClick(size);
            settle();
            for (FormKind k : open) {
                const QRect frame = FindForm(k)->frameGeometry();
                EXPECT_TRUE(screen.contains(frame)) << nameOf(k) << " at font " << size << ": " << frame.x() << ","
                                                    << frame.y() << " " << frame.width() << "x" << frame.height()
                                                    << " on " << screen.width() << "x" << screen.height();
            }
        }
        // A page that needs more room at the large font is part of the fit too.
        visitPages();
        F1->NsizeClick(8);
        settle();
        for (FormKind k : open)
            EXPECT_EQ(FindForm(k)->size(), opened[k]) << nameOf(k) << " back at font 8, round " << round;
    }
    // A size the user gives a grown window (through the window system, as a drag of its frame
    // does) is the one it keeps when the font gets smaller.
    F1->NsizeClick(12);
    settle();
    const QSize chosen = Fg->size() + QSize(30, 20);
    ASSERT_TRUE(resizeByWindowSystem(Fg, chosen));
    settle(200);
    ASSERT_EQ(Fg->size(), chosen);
    F1->NsizeClick(8);
    settle();
    EXPECT_EQ(Fg->size(), chosen);
}

// --- the parent runs ------------------------------------------------------------------------

// A private X server of the given screen size, on a free display it chooses itself.
class Xserver {
public:
    explicit Xserver(QSize screen)
    {
        x_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"),
                                          QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!x_.waitForStarted(10000))
            return;
        kvtest::waitUntil([&] {
            x_.waitForReadyRead(100);
            display_ += QString::fromLatin1(x_.readAllStandardOutput());
            return display_.contains(u'\n') || x_.state() == QProcess::NotRunning;
        }, 20000);
        display_ = display_.trimmed();
    }
    ~Xserver()
    {
        x_.terminate();
        x_.waitForFinished(5000);
    }
    // ":N", or empty when the server did not come up.
    QString display() const { return display_.isEmpty() ? QString() : u':' + display_; }

private:
    QProcess x_;
    QString display_;
};

// This program again, under its own X server, running the one child test of the kind.
void runChild(const char* kind, QSize screen)
{
    Xserver x(screen);
    ASSERT_FALSE(x.display().isEmpty()) << "no Xvfb (package xvfb) came up";
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QString::fromLatin1(ChildVariable), QString::fromLatin1(kind));
    e.insert(QStringLiteral("DISPLAY"), x.display());
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=Windows.") + kind + u'*'});
    ASSERT_TRUE(p.waitForFinished(100000));
    const QString out = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

class Screens : public testing::TestWithParam<QSize> {};

TEST_P(Screens, FitAtEveryFontSize)
{
    if (std::getenv(ChildVariable))
        GTEST_SKIP();
    runChild("fit", GetParam());
}

TEST_P(Screens, FontChangeWhileOpen)
{
    if (std::getenv(ChildVariable))
        GTEST_SKIP();
    runChild("font", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sizes, Screens, testing::Values(QSize(1024, 768), QSize(1400, 1000)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

// The top-level windows the X server has, by caption: their sizes and places.
std::map<QString, QRect> xWindows(const QString& display)
{
    QProcess q;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DISPLAY"), display);
    q.setProcessEnvironment(e);
    q.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    std::map<QString, QRect> out;
    if (!q.waitForFinished(10000))
        return out;
    // 0x200009 " Генератор [лин. вход]": ("kolvane" "kolvane")  326x246+20+20  +20+20
    static const QRegularExpression line(QString::fromUtf8(R"re(0x[0-9a-f]+ "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re"));
    for (const QString& l : QString::fromUtf8(q.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            out[m.captured(1)] = QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(),
                                       m.captured(3).toInt());
    }
    return out;
}

// The real program under X with message boxes held open as a user would leave them for a while
// (KOLVANE_DIALOGS=modal): the instruments shown at start, the generator reporting a grid that
// has gone since its configurations were saved, in the middle of the panel's start-up.
std::map<QString, QRect> startUnderX(const QString& display, bool withBox)
{
    kvtest::writeFile("metrology.ini", std::string("[F1Sim Loopback ;virtual;]\r\nNosc=1\r\nNFg=1\r\nNFprg=1\r\n") +
                                           (withBox ? "[FgSim Loopback ;virtual;]\r\nmixch20=1\r\n" : ""));
    kvtest::Program prog(QStringLiteral(KOLVANE_EXE),
                         {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + display,
                          QStringLiteral("KOLVANE_DIALOGS=modal")});
    EXPECT_TRUE(prog.started);
    std::map<QString, QRect> shown;
    // All four windows mapped and, with the box, the box answered; then the window system has
    // had its say.
    EXPECT_TRUE(kvtest::waitUntil([&] {
        shown = xWindows(display);
        const bool boxDone = !withBox || prog.errors().contains(QStringLiteral("kolvane dialog"));
        return shown.size() >= 4 && boxDone;
    }, 20000));
    kv::runNestedLoop(1000);
    shown = xWindows(display);
    prog.signal(SIGTERM);
    EXPECT_TRUE(prog.p.waitForFinished(20000));
    return shown;
}

TEST(ModalBoxes, ABoxAtStartLeavesTheWindowsAtTheirSizes)
{
    if (std::getenv(ChildVariable))
        GTEST_SKIP();
    Xserver x(QSize(1400, 1000));
    ASSERT_FALSE(x.display().isEmpty()) << "no Xvfb (package xvfb) came up";
    const std::map<QString, QRect> plain = startUnderX(x.display(), false);
    const std::map<QString, QRect> boxed = startUnderX(x.display(), true);
    for (const auto& [caption, rect] : plain) {
        if (rect.width() <= 1)
            continue; // the application's own hidden helper window
        ASSERT_TRUE(boxed.count(caption)) << caption.toStdString();
        const QRect b = boxed.at(caption);
        EXPECT_EQ(b, rect) << caption.toStdString() << ": " << b.width() << "x" << b.height() << "+" << b.x() << "+"
                           << b.y() << " instead of " << rect.width() << "x" << rect.height() << "+" << rect.x() << "+"
                           << rect.y();
    }
    EXPECT_GE(plain.size(), 4u);
}

} // namespace
