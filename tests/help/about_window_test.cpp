// The About window: the figure frame by frame, its continuation across showings, the font sizes
// and the e-mail link.
#include "help/about_window.h"

#include "app/state.h"
#include "help/help_window.h"
#include "platform/time/timer.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <memory>

namespace {

// Drives one window per test without a real desktop: the tests press its widgets or call its timer
// handler directly, then read back the state it leaves, such as SampleNo, LastFrame and
// TraceBitmap. Links go to the opened list and messages to the scripted dialogs, so nothing leaves
// the process. SampleNo is the thread through the figure tests: a frame adds 200 to it, and it
// outlives a close, while the last drawn point does not.
class AboutWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A global that the window reads for its font sizes, so it is set before each test rather
        // than inherited from an earlier one.
        ProgramFontSize = 8;
        about = std::make_unique<TFabout>();
        // Stands in for the desktop's link handler. It reads urlHandled at the moment of the call,
        // so a test can change the answer halfway through.
        about->OpenUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return urlHandled;
        };
    }
    void TearDown() override
    {
        about->close();
        about.reset();
    }

    kv::ScopedScriptedDialogs dialogs;
    std::unique_ptr<TFabout> about;
    std::vector<QUrl> opened;
    // The answer given to the window: true means the link was taken, false that nothing on the
    // desktop handles it.
    bool urlHandled = true;
};

// A segment index in the frame and the pixel where that segment must end.
struct Point {
    int segment, x, y;
};

// Points of the figure at sample numbers 1, 2, 3, 10, 199 (worked out by hand from
// 74 + Round(49 sin(2 pi 1501 n / 44100)) and 74 + Round(49 sin(2 pi 1000 n / 44100))).
const Point FirstFramePoints[] = {
    {0, 74, 74}, {1, 84, 81}, {2, 94, 88}, {3, 103, 94}, {10, 115, 122}, {199, 26, 70}};

TEST_F(AboutWindow, FirstFrameStartsAtTheCentre)
{
    EXPECT_EQ(about->SampleNo, 0);
    about->show();
    EXPECT_EQ(about->windowTitle(), "  O программе");
    EXPECT_EQ(about->PBabout->size(), QSize(149, 149));
    EXPECT_EQ(about->CentreX, 74);
    EXPECT_EQ(about->CentreY, 74);
    EXPECT_EQ(about->Amplitude, 49);
    EXPECT_TRUE(about->Timabout->Enabled());
    EXPECT_EQ(about->Timabout->Interval(), 50);
    EXPECT_TRUE(about->Button1->hasFocus() || QApplication::focusWidget() == nullptr);

    // Calling the handler directly draws exactly one frame, with no waiting and no doubt about how
    // many ticks have passed.
    about->TimaboutTimer();
    const auto& f = about->LastFrame;
    // Has to stop the test on failure, because the checks below index up to segment 199.
    ASSERT_EQ(f.size(), 200u);
    EXPECT_EQ(f[0].from, QPoint(74, 74)); // the first segment runs from the centre to the centre
    for (const Point& p : FirstFramePoints)
        EXPECT_EQ(f[size_t(p.segment)].to, QPoint(p.x, p.y)) << p.segment;
    // The figure is one unbroken line: each segment begins where the one before it ended.
    for (size_t i = 1; i < f.size(); ++i)
        ASSERT_EQ(f[i].from, f[i - 1].to) << i;
    for (size_t i = 0; i < f.size(); ++i)
        ASSERT_EQ(f[i].color, i < 191 ? kv::cl::Red : kv::cl::Fuchsia) << i; // the last 9 fuchsia
    // Samples 0 to 199 are drawn, so the counter already names the next one, while LastX and LastY
    // hold sample 199.
    EXPECT_EQ(about->SampleNo, 200);
    EXPECT_EQ(QPoint(about->LastX, about->LastY), QPoint(26, 70));

    // On the picture: the blue y axis, the red figure, the fuchsia head.
    const QImage& img = about->TraceBitmap;
    EXPECT_EQ(img.pixelColor(6, 60), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(50, 143), QColor(0, 0, 255)); // x axis at H - 6
    // Only pixels of exactly these colours count. The limits are loose lower bounds, since
    // segments that cross or touch share pixels.
    int red = 0, fuchsia = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            red += c == QColor(255, 0, 0);
            fuchsia += c == QColor(255, 0, 255);
        }
    EXPECT_GT(red, 300);
    EXPECT_GT(fuchsia, 10);

    // The next frame goes on from the last point.
    about->TimaboutTimer();
    EXPECT_EQ(about->LastFrame.front().from, QPoint(26, 70));
    EXPECT_EQ(about->LastFrame.front().to, QPoint(28, 63)); // sample 200
    EXPECT_EQ(about->SampleNo, 400);
}

// Two frames bring the counter to 400. Closing keeps it but forgets the last point, so the first
// segment of the next showing runs from the centre (74, 74) to sample 400 at (42, 95).
TEST_F(AboutWindow, ShowingAgainContinuesTheFigureFromTheCentre)
{
    about->show();
    about->TimaboutTimer();
    about->TimaboutTimer();
    about->Button1->click();
    EXPECT_FALSE(about->isVisible());
    EXPECT_FALSE(about->Timabout->Enabled());
    EXPECT_TRUE(about->TraceBitmap.isNull());
    about->TimaboutTimer(); // a tick left over after "закрыть" draws nothing
    EXPECT_EQ(about->SampleNo, 400);

    about->show();
    EXPECT_EQ(about->SampleNo, 400);
    EXPECT_TRUE(about->Timabout->Enabled());
    about->TimaboutTimer();
    EXPECT_EQ(about->LastFrame.front().from, QPoint(74, 74));
    EXPECT_EQ(about->LastFrame.front().to, QPoint(42, 95)); // sample 400
    EXPECT_EQ(about->SampleNo, 600);
}

TEST_F(AboutWindow, TheTimerDrivesTheFigureWhileShown)
{
    about->show();
    // At least two frames must come from the timer itself. The test is for "not less than", as
    // more ticks may arrive before the condition is looked at.
    EXPECT_TRUE(kvtest::waitUntil([&] { return about->SampleNo >= 400; }));
    about->Button1->click();
    const auto reached = about->SampleNo;
    // Gives a tick still waiting in the queue its chance to run; the counter must not move.
    QCoreApplication::processEvents();
    EXPECT_EQ(about->SampleNo, reached);
}

TEST_F(AboutWindow, FontSizesFollowTheHelpWindowsCopy)
{
    struct Case {
        bool withHelp;
        int size, name, others;
    };
    // The name label is 7 points larger than the rest: 8 gives 15 and 11 gives 18. ProgramFontSize
    // stays 8 in both cases, so the 11 can only come from the help window.
    for (const Case c : {Case{false, 8, 15, 8}, Case{true, 11, 18, 11}}) {
        std::unique_ptr<TFhlp> hlp;
        if (c.withHelp) {
            hlp = std::make_unique<TFhlp>();
            Fhlp = hlp.get();
            hlp->ProgFontSize = c.size;
        }
        about->show();
        EXPECT_EQ(about->Label1->font().pointSize(), c.name);
        EXPECT_TRUE(about->Label1->font().bold());
        for (QLabel* l : {about->Label2, about->Label3, about->Label4, about->Label5, about->Label6,
                          about->Lemail})
            EXPECT_EQ(l->font().pointSize(), c.others) << l->objectName().toStdString();
        EXPECT_EQ(about->Button1->font().pointSize(), c.others);
        EXPECT_EQ(about->PBabout->font().pointSize(), c.others);
        about->close();
        // hlp is destroyed at the end of this pass, so the global pointer must be cleared first.
        Fhlp = nullptr;
    }
}

// Sends only the press, which is what the link reacts to. sendEvent delivers it synchronously, so
// the handler has finished on return.
void ClickLabel(QLabel* l)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), l->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(l, &press);
}

TEST_F(AboutWindow, EmailLinkGoesToTheDesktopsHandler)
{
    about->show();
    EXPECT_EQ(about->Lemail->text(), QString::fromLatin1(AboutEmail));
    EXPECT_EQ(about->Lemail->cursor().shape(), Qt::PointingHandCursor);
    // One arg() call replaces only the lowest-numbered marker, %1, so the %20 stays in the text as
    // an encoded space.
    EXPECT_EQ(TFabout::MailLink(),
              QStringLiteral("mailto:%1?subject=Автору%20\"Kolvane\"").arg(QString::fromLatin1(AboutEmail)));
    ClickLabel(about->Lemail);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), "mailto");
    EXPECT_EQ(opened[0].path(), QString::fromLatin1(AboutEmail));
    EXPECT_EQ(opened[0].query(QUrl::FullyDecoded), QStringLiteral("subject=Автору \"Kolvane\""));
    EXPECT_TRUE(dialogs->shown.empty());

    // Nothing takes the link: the user is told where to write instead.
    urlHandled = false;
    ClickLabel(about->Lemail);
    // The link is still offered to the handler first; the message follows its refusal.
    EXPECT_EQ(opened.size(), 2u);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_TRUE(dialogs->shown[0].text.contains(QString::fromLatin1(AboutEmail)));
}

} // namespace
