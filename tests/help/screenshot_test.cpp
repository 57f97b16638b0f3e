// Pictures of the two windows for the documentation, written only when KOLVANE_SCREENSHOT_DIR
// names a folder: KOLVANE_SCREENSHOT_DIR=docs build/tests/help/test_help --gtest_filter='Screenshot*'
#include "help/about_window.h"
#include "help/help_window.h"

#include "app/state.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>

#include <cstdlib>

namespace {

// Skips itself unless the environment names a folder; otherwise it shows each window, lets Qt
// process the pending events and saves a grab as PNG.
QString ShotDir()
{
    const char* d = std::getenv("KOLVANE_SCREENSHOT_DIR");
    return d ? QString::fromLocal8Bit(d) : QString();
}

TEST(Screenshot, HelpAndAboutWindows)
{
    const QString dir = ShotDir();
    if (dir.isEmpty())
        GTEST_SKIP() << "KOLVANE_SCREENSHOT_DIR not set";
    ProgramFontSize = 8;
    TFhlp hlp;
    Fhlp = &hlp;
    TFabout about;
    // The stub reports success without opening a browser.
    about.OpenUrl = [](const QUrl&) { return true; };
    hlp.show();
    hlp.resize(760, 520);
    QApplication::processEvents();
    EXPECT_TRUE(hlp.grab().save(QDir(dir).filePath(QStringLiteral("help.png"))));

    about.show();
    // Twelve timer steps are called directly instead of waited for, so the grab shows the window
    // after them.
    for (int i = 0; i < 12; ++i)
        about.TimaboutTimer();
    QApplication::processEvents();
    EXPECT_TRUE(about.grab().save(QDir(dir).filePath(QStringLiteral("about.png"))));
    about.close();
    hlp.close();
    // hlp lives on the stack, so the global pointer must not outlast it.
    Fhlp = nullptr;
}

} // namespace
