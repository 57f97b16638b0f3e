/*
 * Checks when a form's show, close-query and close handlers run. A subclass counts the calls and
 * can refuse to close or throw, and the tests drive it through the ordinary QWidget calls.
 */
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class CountingForm : public kv::Form {
public:
    int shows = 0;
    int closes = 0;
    bool allowClose = true;
    bool throwOnShow = false;
    void FormShow() override
    {
        ++shows;
        // Thrown after counting, so a failed show still counts as one.
        if (throwOnShow)
            throw std::runtime_error("show failed");
    }
    bool FormCloseQuery() override { return allowClose; }
    void FormClose() override { ++closes; }
};

TEST(Form, ShowHandlerRunsOnHiddenToVisibleOnly)
{
    CountingForm f;
    f.show();
    EXPECT_EQ(f.shows, 1);
    f.show(); // already visible
    f.raise();
    EXPECT_EQ(f.shows, 1);
    f.hide();
    f.show();
    EXPECT_EQ(f.shows, 2);
}

TEST(Form, MinimiseAndRestoreIsNoNewShow)
{
    CountingForm f;
    f.show();
    f.showMinimized();
    // Lets pending window state events arrive before the next step, since a wrong extra show could
    // come from them.
    QApplication::processEvents();
    f.showNormal();
    QApplication::processEvents();
    EXPECT_EQ(f.shows, 1);
}

TEST(Form, CloseQueryCanKeepTheWindowOpen)
{
    CountingForm f;
    f.show();
    f.allowClose = false;
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.isVisible());
    // A refused close stops at the query: the close handler does not run.
    EXPECT_EQ(f.closes, 0);
    f.allowClose = true;
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.closes, 1);
    // Closing hides, it does not destroy: a new show runs the show handler again.
    f.show();
    EXPECT_EQ(f.shows, 2);
}

TEST(Form, FailingShowHandlerIsReportedAndWindowStillShows)
{
    kv::ScopedScriptedDialogs dialogs;
    CountingForm f;
    f.throwOnShow = true;
    f.show();
    EXPECT_TRUE(f.isVisible());
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("show failed"));
}

TEST(Form, TagAndChildFormIsOwnWindow)
{
    QWidget parent;
    kv::Form child(&parent);
    // A QWidget with a parent is normally embedded in it, so the form has to ask for a window of
    // its own.
    EXPECT_TRUE(child.isWindow());
    EXPECT_EQ(child.Tag, 0);
    child.Tag = 1;
    EXPECT_EQ(child.Tag, 1);
}

} // namespace
