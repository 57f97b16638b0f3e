// The control-folder dialog with the real windows on the simulated card: how each way out sets
// ControlPath and external control's timer, and that the current directory never moves.
#include "app/forms.h"
#include "main/windows.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "extcontrol/path_window.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/time/timer.h"
#include "platform/ui/dialogs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Makes several passes so that events queued while earlier ones are being handled are also
// delivered before a test looks at the windows.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Gives a path the form in which ControlPath and the dialog's edit hold it, so the two can be
// compared directly.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Fixture that builds the windows afresh for each test over a small folder tree: "sub/deeper" to
// walk into and "other" as a second choice. The members are public because the step functions in
// WaysOut reach them through a PathDialog reference, which would not give a derived test class
// access to protected ones.
class PathDialog : public testing::Test {
public:
    void SetUp() override
    {
        // These globals outlive a single test, so they are set back before CreateWindows runs; a
        // path left by the previous test would otherwise show up in the results of this one.
        MixerError = false;
        FgOpen = OscOpen = PrgOpen = false;
        ControlPath.clear();
        MixerMap.Reset();
        kv::audio::InstallSim(kv::SimOptions{});
        dir = kvtest::testDir();
        fs::create_directories(dir / "sub" / "deeper");
        fs::create_directories(dir / "other");
        CreateWindows(); // the folder list starts in the current directory
        F1->show();
        settle();
        ASSERT_FALSE(MixerError);
    }
    void TearDown() override
    {
        // A test may end, or stop at a failed assertion, with the dialog still open; it is closed
        // while the windows still exist.
        if (Fpath->isVisible())
            Fpath->close();
        DestroyWindows();
        settle();
        ControlPath.clear();
    }

    // Opens the dialog through the panel's own handler. A failed assertion in here returns from
    // this helper only, and the calling test carries on.
    void open()
    {
        F1->NpathClick();
        settle();
        ASSERT_TRUE(Fpath->isVisible());
    }
    // A double click on a folder of the list.
    void pick(const char* name)
    {
        // The parent entry ".." is looked up like any other folder name. The assertion below keeps
        // a null item from being passed to the signal.
        QListWidgetItem* item = Fpath->DirL->FolderItem(QString::fromUtf8(name));
        ASSERT_NE(item, nullptr) << name;
        emit Fpath->DirL->itemActivated(item);
    }
    void type(const QString& text) { Fpath->Epath->setText(text); }
    void save() { Fpath->Bexit->click(); }

    kv::ScopedScriptedDialogs dialogs;
    fs::path dir;
};

TEST_F(PathDialog, OpeningPausesExternalControlAndShowsTheListsFolder)
{
    // External control has to be on first, or the pause checked after opening could not be told
    // from a timer that never ran.
    F1->NcontrClick();
    ASSERT_TRUE(F1->Timcontr->Enabled());
    open();
    EXPECT_FALSE(F1->Timcontr->Enabled());
    // Only the timer pauses; the menu item keeps its check mark while the dialog is open.
    EXPECT_TRUE(F1->Ncontr->isChecked());
    EXPECT_EQ(Fpath->windowTitle(), QStringLiteral("путь к файлу управления"));
    EXPECT_EQ(Fpath->Bexit->text(), QStringLiteral("сохранить"));
    EXPECT_EQ(Fpath->Bdef->text(), QStringLiteral("путь по умолчанию"));
    EXPECT_EQ(Fpath->DCB->currentText(), QStringLiteral("/"));
    EXPECT_EQ(Fpath->Epath->text(), q(dir));
    EXPECT_EQ(Fpath->Epath->cursorPosition(), Fpath->Epath->text().size());
    EXPECT_EQ(Fpath->BexitTag, 0);
    EXPECT_EQ(Fpath->windowModality(), Qt::ApplicationModal);
}

// The list shows the folders as they are at each opening, not as they were when it was first read.
TEST_F(PathDialog, EachOpeningListsTheFoldersThatExistThen)
{
    // Made after SetUp created the windows, so only a list read again at opening can contain it.
    fs::create_directories(dir / "made after start");
    open();
    EXPECT_NE(Fpath->DirL->FolderItem(QStringLiteral("made after start")), nullptr);
    EXPECT_NE(Fpath->DirL->FolderItem(QStringLiteral("sub")), nullptr);
    Fpath->close();
    settle();

    fs::create_directories(dir / "made between");
    fs::remove(dir / "other");
    open();
    EXPECT_NE(Fpath->DirL->FolderItem(QStringLiteral("made between")), nullptr);
    EXPECT_EQ(Fpath->DirL->FolderItem(QStringLiteral("other")), nullptr) << "a removed folder is gone";
    pick("made between");
    save();
    EXPECT_EQ(ControlPath, q(dir / "made between"));
}

// Every way out, from a folder set before: what ControlPath becomes and that the timer resumes.
TEST_F(PathDialog, WaysOut)
{
    const QString before = q(dir / "other");
    const QString sub = q(dir / "sub");
    struct Case {
        const char* what;
        std::function<void(PathDialog&)> steps;
        QString expected;
    };
    // An empty expected path stands for the default folder. The lambdas copy the paths they need.
    const Case cases[] = {
        {"save at once", [](PathDialog& t) { t.save(); }, QString()},
        {"typed folder without a pick",
         [sub](PathDialog& t) {
             // Typed text counts only after a pick: without one, saving clears ControlPath,
             // although the typed folder exists and another was set before.
             t.type(sub);
             t.save();
         },
         QString()},
        {"picked folder", [](PathDialog& t) { t.pick("sub"); t.save(); }, sub},
        {"picked, then edited to another folder with blanks around",
         [before](PathDialog& t) {
             t.pick("sub");
             t.type(QStringLiteral("  ") + before + QStringLiteral(" \t"));
             t.save();
         },
         before},
        {"picked, then emptied",
         [](PathDialog& t) {
             // Blanks alone are trimmed to nothing, which saves the empty path instead of being
             // refused as a missing folder.
             t.pick("sub");
             t.type(QStringLiteral("   "));
             t.save();
         },
         QString()},
        {"picked deeper and back up",
         [](PathDialog& t) {
             // The list goes to sub, then sub/deeper, and ".." brings it back, so sub is what gets
             // saved.
             t.pick("sub");
             t.pick("deeper");
             t.pick("..");
             t.save();
         },
         sub},
        {"default folder", [](PathDialog& t) { t.pick("sub"); Fpath->Bdef->click(); }, QString()},
        {"title bar after a pick", [](PathDialog& t) { t.pick("sub"); Fpath->close(); }, before},
        {"title bar at once", [](PathDialog&) { Fpath->close(); }, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlPath = before;
        // NcontrClick toggles, and external control stays on from one case to the next; an
        // unconditional click would switch it off in every second case.
        if (!F1->Ncontr->isChecked())
            F1->NcontrClick();
        open();
        c.steps(*this);
        settle();
        EXPECT_FALSE(Fpath->isVisible());
        EXPECT_EQ(ControlPath, c.expected);
        EXPECT_TRUE(F1->Timcontr->Enabled());
        EXPECT_TRUE(F1->Ncontr->isChecked());
        // The lists are back where they were at opening, the process never moved.
        EXPECT_EQ(Fpath->DirL->Directory(), q(dir));
        EXPECT_EQ(fs::current_path(), dir);
        EXPECT_EQ(Fpath->BexitTag, 0);
    }
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(PathDialog, APickedPathThatIsNoFolderKeepsTheDialogOpen)
{
    const QString before = q(dir / "other");
    ControlPath = before;
    open();
    pick("sub");
    const QString wrong = q(dir / "missing");
    type(wrong);
    save();
    EXPECT_TRUE(Fpath->isVisible());
    // Must be fatal, because the next check indexes the first entry.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text,
              QStringLiteral("По указаному пути нет такой папки.\n\rЗадайте правильный путь"));
    EXPECT_EQ(Fpath->Epath->selectedText(), wrong);
    EXPECT_FALSE(F1->Timcontr->Enabled());
    // A file is no folder either.
    kvtest::writeFile(dir / "plain.txt", "x");
    type(q(dir / "plain.txt"));
    save();
    EXPECT_TRUE(Fpath->isVisible());
    EXPECT_EQ(dialogs->shown.size(), 2u);

    // Leaving by the title bar now keeps the folder set before the dialog opened.
    Fpath->close();
    EXPECT_EQ(ControlPath, before);

    // Correcting the path saves it.
    open();
    pick("sub");
    // The refused save does not cancel the pick: the corrected path below is saved without picking
    // a folder again.
    type(QStringLiteral("/nonexistent-kolvane-folder"));
    save();
    type(q(dir / "sub" / "deeper"));
    save();
    EXPECT_FALSE(Fpath->isVisible());
    EXPECT_EQ(ControlPath, q(dir / "sub" / "deeper"));
}

TEST_F(PathDialog, TheTimerStaysOffWhenItWasOff)
{
    // Opened with external control off, so leaving must bring back the earlier timer state, not
    // simply enable the timer. Both saving and the title bar are tried.
    open();
    pick("sub");
    save();
    EXPECT_FALSE(F1->Timcontr->Enabled());
    EXPECT_FALSE(F1->Ncontr->isChecked());
    open();
    Fpath->close();
    EXPECT_FALSE(F1->Timcontr->Enabled());
}

TEST_F(PathDialog, TheDriveBoxPicksTheRoot)
{
    open();
    // The handler is called directly, since the box already shows "/" and choosing it again would
    // change nothing. It counts as a pick, as BexitTag shows.
    Fpath->DCBChange();
    EXPECT_EQ(Fpath->BexitTag, 1);
    EXPECT_EQ(Fpath->DirL->Directory(), QStringLiteral("/"));
    EXPECT_EQ(Fpath->Epath->text(), QStringLiteral("/"));
    EXPECT_EQ(Fpath->DirL->FolderItem(QStringLiteral("..")), nullptr);
    save();
    EXPECT_EQ(ControlPath, QStringLiteral("/"));
    EXPECT_EQ(Fpath->DirL->Directory(), q(dir));
}

TEST_F(PathDialog, SettingsStayInTheFolderOfBefore)
{
    open();
    pick("sub");
    pick("deeper");
    save();
    F1->close();
    settle();
    // The panel saved its settings, with the chosen folder, where they were read.
    EXPECT_TRUE(fs::exists(dir / "metrology.ini"));
    EXPECT_FALSE(fs::exists(dir / "sub" / "deeper" / "metrology.ini"));
    // The empty default makes a missing key fail the comparison.
    EXPECT_EQ(kv::IniFile().ReadString(QStringLiteral("F1Sim Loopback ;virtual;"), QStringLiteral("Npath"), QString()),
              q(dir / "sub" / "deeper"));
}

TEST_F(PathDialog, TheProtocolUsesTheSavedFolder)
{
    F1->NcontrClick();
    open();
    pick("sub");
    save();
    // One tick run by hand creates both files in the folder ControlPath names; a "cnt.txt" in the
    // starting folder would mean that the tick still used the old path.
    F1->TimcontrTimer();
    EXPECT_TRUE(fs::exists(dir / "sub" / "cnt.txt"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "volt.txt"));
    EXPECT_FALSE(fs::exists(dir / "cnt.txt"));
}

} // namespace
