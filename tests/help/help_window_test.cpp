// The help window: its pages, the help font kept in the settings file, and saving to "help_txt".
#include "help/help_window.h"

#include "app/conversions.h"
#include "app/state.h"
#include "calibration/tun_window.h"
#include "help/about_window.h"
#include "help/help_pages.h"
#include "platform/audio/audio_system.h"
#include "platform/text/cp1251.h"
#include "platform/time/timer.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextEdit>

#include <filesystem>
#include <set>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The panel's section when there is no panel (tests): "F1" + the card key of no card.
const std::string Section = "[F1" + CardKeyFromName(QString()).toStdString() + "]";

// Holds one help window per test and publishes it through the global Fhlp, as the program's other
// windows expect to find it. Tests act on the window's own buttons and tabs, with font choices and
// messages going through the scripted dialogs, and then compare the widgets with the files on
// disk. Both "metrology.ini" and "help_txt" are relative paths, so each test depends on a current
// folder free of another test's files. The HelpSave fixture further down adds what saving needs.
class HelpWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramFontSize = 8;
        hlp = std::make_unique<TFhlp>();
        Fhlp = hlp.get();
    }
    // The global is cleared before the window is destroyed so that it never dangles, and the font
    // size goes back to 8 because a test may have changed it.
    void TearDown() override
    {
        hlp->close();
        Fhlp = nullptr;
        hlp.reset();
        ProgramFontSize = 8;
    }

    // Gives the raw bytes of a saved file, so that line ends and the code page can be checked
    // exactly.
    static std::string Saved(const char* name)
    {
        return kvtest::readFile(fs::path("help_txt") / fs::path(name));
    }

    kv::ScopedScriptedDialogs dialogs;
    std::unique_ptr<TFhlp> hlp;
};

TEST_F(HelpWindow, FirstShowingUsesTheDefaultFontOnTheFirstPage)
{
    // The window was built while the size was 8, so seeing 10 below proves that the size is taken
    // when the window is shown, not when it is constructed.
    ProgramFontSize = 10;
    hlp->show();
    EXPECT_EQ(hlp->windowTitle(), "Помощь");
    EXPECT_EQ(hlp->PChelp->currentIndex(), 0);
    EXPECT_EQ(hlp->ProgFontSize, 10);
    const QFont f = hlp->REall->font();
    EXPECT_EQ(f.family(), "Courier New");
    EXPECT_EQ(f.pointSize(), 12); // program size + 2
    EXPECT_FALSE(f.bold() || f.italic() || f.underline() || f.strikeOut());
    EXPECT_EQ(hlp->REall->palette().color(QPalette::Text), kv::toQColor(kv::cl::WindowText));
    EXPECT_EQ(hlp->HelpFontColor, -16777208);
    EXPECT_TRUE(hlp->REall->isReadOnly());

    const char* captions[] = {"Общее по программе", "Стартовое окно", "Модуль калибровки",
                              "Функциональный генератор", "Программируемый генератор",
                              "Осцилограф", "Внешнее управление"};
    // Guards the loop below, which indexes the seven captions by page number.
    ASSERT_EQ(hlp->PChelp->count(), HelpPageCount);
    for (int i = 0; i < HelpPageCount; ++i)
        EXPECT_EQ(hlp->PChelp->tabText(i), QString::fromUtf8(captions[i])) << i;
    EXPECT_EQ(hlp->Bab->text(), "о программе");
    EXPECT_EQ(hlp->Bstyle->text(), "шрифт");
    EXPECT_EQ(hlp->Bsave->text(), "сохранить в файл");
    // Showing writes nothing.
    EXPECT_FALSE(fs::exists("metrology.ini"));
}

TEST_F(HelpWindow, PagesAreWholeInCodePage1251)
{
    for (int i = 0; i < HelpPageCount; ++i) {
        const QString text = hlp->Page(i)->toPlainText();
        // Rules out an empty or nearly empty page, which would pass the round trip below
        // unnoticed.
        EXPECT_GT(text.size(), 500) << i;
        // A character missing from the code page would come back as "?", so equality means that
        // saving loses nothing.
        EXPECT_EQ(kv::fromCp1251(kv::toCp1251(text)), text) << "page " << i;
        EXPECT_EQ(text, HelpPageText(i));
    }
}

TEST_F(HelpWindow, ExternalControlPageNamesTheFilesAndEveryCommand)
{
    const QString page = hlp->REadd->toPlainText();
    for (const char* s : {"\"cnt.txt\"", "\"volt.txt\"", "130 мс", "временный файл", "переименуйте"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(s))) << s;
    // A command whose action fails is consumed, not run again every tick.
    EXPECT_TRUE(page.contains(QString::fromUtf8("даже если её действие не удалось")));
    // Each command as a word of its own (an argument placeholder may follow "_").
    const char* commands[] = {
        "gclose", "gvis", "gdev_",
        "fopcl", "fvis", "fplst", "fsin", "ftre", "frec", "fn+f", "fn", "fconf_", "ffrec_",
        "fvol_", "fmix", "fwav", "frno", "fr10k", "fr1k5", "fr600", "fr150", "fr75", "fr50",
        "fmic", "fmic20", "fline", "fwavin",
        "oopcl", "ovis", "oplst", "odb_", "ovol_", "odev_", "ostab", "osum", "osam", "otim",
        "opnt", "oln", "omic", "oline", "owav", "omic20", "ozr", "os+", "os0", "os-", "oinv",
        "os_", "oleft_", "otop_", "ohei_", "owid_", "owgr_", "owlin_",
        "popcl", "pvis", "pplst", "pprog_", "pload_", "pclear", "pvol_", "pmix", "pwav", "prno",
        "pr10k", "pr1k5", "pr600", "pr150", "pr75", "pr50", "pmic", "pmic20", "pline", "pwavin"};
    EXPECT_EQ(std::size(commands), 75u);
    for (const char* c : commands) {
        const QString pattern = QStringLiteral("(^|[\\s,])") + QRegularExpression::escape(QString::fromLatin1(c))
                                + QStringLiteral("($|[a-zа-я]*[\\s,;.])");
        EXPECT_TRUE(page.contains(QRegularExpression(pattern, QRegularExpression::MultilineOption)))
            << c;
    }
}

TEST_F(HelpWindow, ChosenFontIsStoredAndReachesEachPageWhenSelected)
{
    hlp->show();
    hlp->PChelp->setCurrentIndex(3);
    const kv::FontChoice chosen{QStringLiteral("DejaVu Sans"), 14, kv::cl::Red,
                                kv::fsBold | kv::fsUnderline | kv::fsStrikeOut};
    dialogs->fontAnswers.push_back(chosen);
    hlp->Bstyle->click();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, kv::ScriptedDialogs::Kind::Font);
    // The dialog starts from the help font: the defaults of a first run.
    EXPECT_EQ(dialogs->shown[0].font, (kv::FontChoice{QStringLiteral("Courier New"), 10, kv::cl::WindowText, 0}));

    const std::string ini = kvtest::readFile("metrology.ini");
    const size_t at = ini.find(Section);
    ASSERT_NE(at, std::string::npos) << ini;
    for (const char* line : {"hlpS=14\r\n", "hlpN=DejaVu Sans\r\n", "hlpC=255\r\n", "hlpSt=13\r\n"})
        EXPECT_NE(ini.find(line, at), std::string::npos) << line << ini;

    // Page 3 at once; page 0 only when its tab is selected.
    QFont f = hlp->REfg->font();
    EXPECT_EQ(f.pointSize(), 14);
    EXPECT_TRUE(f.bold() && f.underline() && f.strikeOut() && !f.italic());
    EXPECT_EQ(hlp->REfg->palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_FALSE(hlp->REall->font().bold());
    hlp->PChelp->setCurrentIndex(0);
    EXPECT_TRUE(hlp->REall->font().bold());
    EXPECT_EQ(hlp->REall->font().pointSize(), 14);

    // A new showing reads it back; Cancel then changes nothing, not even the file.
    hlp->close();
    hlp->HelpFontSize = 0;
    hlp->HelpFontStyle = 0;
    hlp->show();
    EXPECT_EQ(hlp->PChelp->currentIndex(), 0);
    EXPECT_EQ((kv::FontChoice{hlp->HelpFontName, hlp->HelpFontSize, hlp->HelpFontColor, hlp->HelpFontStyle}),
              chosen);
    EXPECT_TRUE(hlp->REall->font().strikeOut());
    hlp->Bstyle->click(); // the answer queue is empty: cancel
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[1].font, chosen);
    EXPECT_EQ(kvtest::readFile("metrology.ini"), ini);
    EXPECT_EQ(hlp->HelpFontSize, 14);
}

// OK on the dialog as it started (the font dialog gives back what it was given) keeps the
// stored help font, its fixed-pitch name included.
TEST_F(HelpWindow, FontDialogOkWithoutAChangeKeepsTheHelpFont)
{
    kvtest::writeFile("metrology.ini", Section + "\r\nhlpS=12\r\nhlpN=Courier New\r\nhlpC=8388608\r\nhlpSt=2\r\n");
    const kv::FontChoice stored{QStringLiteral("Courier New"), 12, 8388608, kv::fsItalic};
    hlp->show();
    hlp->PChelp->setCurrentIndex(2);
    dialogs->fontAnswers.push_back(stored);
    hlp->Bstyle->click();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].font, stored);
    const std::string ini = kvtest::readFile("metrology.ini");
    for (const char* line : {"hlpS=12\r\n", "hlpN=Courier New\r\n", "hlpC=8388608\r\n", "hlpSt=2\r\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
    EXPECT_EQ(hlp->REtun->font().family(), "Courier New");
    EXPECT_TRUE(hlp->REtun->font().italic());
}

TEST_F(HelpWindow, ReopeningStartsOnTheFirstPage)
{
    hlp->show();
    hlp->PChelp->setCurrentIndex(5);
    hlp->close();
    hlp->show();
    EXPECT_EQ(hlp->PChelp->currentIndex(), 0);

    // Closed while minimised, it comes back normal.
    hlp->showMinimized();
    ASSERT_TRUE(hlp->isMinimized());
    hlp->close();
    // The minimised state is dropped by the close itself, not by the next showing.
    EXPECT_FALSE(hlp->isMinimized());
    hlp->show();
    EXPECT_FALSE(hlp->isMinimized());
}

// Out-of-range size, empty name, colour that is not a number and negative style, all at once. The
// file has to be there before the showing, which is when it is read.
TEST_F(HelpWindow, BrokenFontSettingsDoNotBreakThePages)
{
    kvtest::writeFile("metrology.ini", Section + "\r\nhlpS=99999\r\nhlpN=\r\nhlpC=x\r\nhlpSt=-1\r\n");
    hlp->show();
    EXPECT_EQ(hlp->HelpFontColor, -16777208); // not a number: the default
    // The size is held to bounds rather than to one value: 99999 must end up between 1 and 200.
    EXPECT_GT(hlp->REall->font().pointSize(), 0);
    EXPECT_LE(hlp->REall->font().pointSize(), 200);
}

// Adds the calibration window, because the eighth file is the text of its Mhelp box and not a help
// page. The simulated sound backend is chosen before that window is built, so no real card is
// needed, and the help window is already shown when a test starts. TearDown releases the
// calibration window before the base class takes down the help window.
class HelpSave : public HelpWindow {
protected:
    void SetUp() override
    {
        HelpWindow::SetUp();
        kv::audio::Use(kv::audio::BackendKind::Sim);
        tun = std::make_unique<TFtun>();
        hlp->show();
    }
    void TearDown() override
    {
        tun.reset();
        HelpWindow::TearDown();
    }
    std::unique_ptr<TFtun> tun;
};

// What a page's text must be on disk: code page 1251, every line ended by CR LF.
std::string OnDisk(const QString& text)
{
    QString t = text;
    // The missing last line end is added before the replacement, so that it becomes CR LF too:
    // "a\nb" gives "a\r\nb\r\n". Empty text stays empty.
    if (!t.isEmpty() && !t.endsWith(u'\n'))
        t += u'\n';
    t.replace(u'\n', QStringLiteral("\r\n"));
    return kv::toCp1251(t).toStdString();
}

TEST_F(HelpSave, WritesTheEightFilesAndOverwritesThemNextTime)
{
    hlp->Bsave->click();
    EXPECT_TRUE(dialogs->shown.empty()); // no message after a good save
    const std::set<std::string> expected(HelpFileNames.begin(), HelpFileNames.end());
    EXPECT_EQ(kvtest::filesIn("help_txt"), expected);
    EXPECT_EQ(std::string(HelpFileNames[5]), "осциллограф.txt");

    for (int i = 0; i < HelpPageCount; ++i) {
        const std::string bytes = Saved(HelpFileNames[size_t(i)]);
        EXPECT_TRUE(bytes == OnDisk(hlp->Page(i)->toPlainText())) << "page " << i;
        // No line feed without its carriage return, and no UTF-8 left over.
        for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
            ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << i << " at " << at;
    }
    const QString rules = tun->Mhelp->toPlainText();
    ASSERT_FALSE(rules.isEmpty());
    EXPECT_TRUE(Saved("правила калибровки.txt") == OnDisk(rules));
    EXPECT_EQ(kv::fromCp1251(QByteArray::fromStdString(Saved("правила калибровки.txt"))).left(20),
              rules.left(20));

    // Second save: the same eight names, the new text in place of the old.
    hlp->REall->setPlainText(QStringLiteral("строка 1\nстрока 2"));
    hlp->Bsave->click();
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(Saved("общее по программе.txt"), "\xF1\xF2\xF0\xEE\xEA\xE0 1\r\n\xF1\xF2\xF0\xEE\xEA\xE0 2\r\n");
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("help_txt"))
        ++count;
    EXPECT_EQ(count, 8u);
}

TEST_F(HelpSave, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    // "≤", "→" and an emoji (one character of two UTF-16 units) are not in the page; "Ё", "ё",
    // "€" and "№" are.
    hlp->REall->setPlainText(QString::fromUtf8("a≤b→c\xF0\x9F\x98\x80" "d\nЁё€№"));
    hlp->Bsave->click();
    // The emoji gives one question mark, not one for each UTF-16 unit. The second line shows that
    // the four characters the page does have become single bytes.
    EXPECT_EQ(Saved("общее по программе.txt"), "a?b?c?d\r\n\xA8\xB8\x88\xB9\r\n");
}

TEST_F(HelpSave, AnEmptyPageIsAnEmptyFile)
{
    hlp->REosc->setPlainText(QString());
    hlp->Bsave->click();
    // Checked apart from the content, so that a file never created cannot pass for an empty one.
    EXPECT_TRUE(fs::exists(fs::path("help_txt/осциллограф.txt")));
    EXPECT_EQ(Saved("осциллограф.txt"), "");
}

TEST_F(HelpSave, AFailedWriteIsReportedAndStopsTheRest)
{
    // A folder where the oscilloscope's page should go: the five files before it are written,
    // the two after it are not.
    fs::create_directories(fs::path("help_txt/осциллограф.txt"));
    hlp->Bsave->click();
    // One message only: the save stops at the first failure instead of reporting each remaining
    // file.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].messageKind, kv::MessageKind::Error);
    EXPECT_TRUE(dialogs->shown[0].text.contains(QStringLiteral("осциллограф.txt"))) << dialogs->shown[0].text.toStdString();
    // Files are written in the order of HelpFileNames, and those finished before the failure stay
    // on disk.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_FALSE(Saved(HelpFileNames[i]).empty()) << i;
    EXPECT_FALSE(fs::exists(fs::path("help_txt/внеш_управление.txt")));
    EXPECT_FALSE(fs::exists(fs::path("help_txt/правила калибровки.txt")));
}

TEST_F(HelpSave, AFileInPlaceOfTheFolderIsReported)
{
    kvtest::writeFile("help_txt", "not a folder");
    hlp->Bsave->click();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].messageKind, kv::MessageKind::Error);
    EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("Не удаётся создать папку \"help_txt\": на месте папки стоит файл"));
    EXPECT_EQ(kvtest::readFile("help_txt"), "not a folder");
}

TEST_F(HelpSave, AFolderThatCannotBeMadeIsNamed)
{
    if (!kvtest::inReadOnlyFolder([&] { hlp->Bsave->click(); }))
        GTEST_SKIP() << "this process writes folders whatever their permissions";
    EXPECT_EQ(dialogs->texts(), std::vector<QString>{QStringLiteral("Не удаётся создать папку \"help_txt\": нет прав на запись")});
}

// A page on a full disk: the file keeps its old text, the message says why and that it did.
TEST_F(HelpSave, AFullDiskLeavesThePageAsItWasAndSaysSo)
{
    // New pages either side of a 16 KB write buffer, with no room and with room for a part.
    struct Row {
        const char* name;
        int newKB;
        int freeKB;
    };
    const Row rows[] = {{"6 KB, disk full", 6, 0}, {"6 KB, 4 KB free", 6, 4}, {"40 KB, 24 KB free", 40, 24}};
    const std::string before(2478, 'o');
    kvtest::expectOnSmallDisk(160, [&](const fs::path& disk) {
        kvtest::RowFailures fail;
        for (const Row& r : rows) {
            fs::remove_all("help_txt");
            fs::remove("filler");
            fs::create_directory("help_txt");
            kvtest::writeFile("help_txt/общее по программе.txt", before);
            hlp->REall->setPlainText(QString(r.newKB * 1024, u'n'));
            if (!kvtest::fillDisk(r.freeKB)) {
                fail(r, "could not fill the disk");
                continue;
            }
            dialogs->shown.clear();
            hlp->Bsave->click();
            const QString said = QStringLiteral("Не удаётся записать файл \"help_txt/общее по программе.txt\": "
                                                "нет места на диске, файл остался прежним");
            if (dialogs->texts() != std::vector<QString>{said})
                fail(r, "said " + (dialogs->texts().empty() ? std::string("nothing") : dialogs->texts()[0].toStdString()));
            if (Saved("общее по программе.txt") != before)
                fail(r, "the page changed (now " + std::to_string(Saved("общее по программе.txt").size()) + " bytes)");
            if (kvtest::filesIn("help_txt") != std::set<std::string>{"общее по программе.txt"})
                fail(r, "a temporary file or a later page was written");
            fs::remove("filler");
            dialogs->shown.clear();
            hlp->Bsave->click();
            if (!dialogs->shown.empty() || Saved("общее по программе.txt").size() != size_t(r.newKB) * 1024 + 2)
                fail(r, "the save after freeing the disk did not go through");
        }
        return fail.text();
    });
}

// A page's name in "help_txt" holding something planted: a link is replaced itself, never
// written through; a FIFO or a read-only page is refused with the cause and stops the save.
TEST_F(HelpSave, APageIsReplacedOnlyAsARegularFileAndNeverThroughALink)
{
    hlp->REall->setPlainText(QStringLiteral("new"));
    const fs::path page = fs::path("help_txt") / fs::path("общее по программе.txt");
    kvtest::RowFailures fail;
    for (const kvtest::PlantedCase& c : kvtest::PlantedCases) {
        const auto [outcome, cause] = kvtest::expectedWhereLinksAreReplaced(c.kind);
        fs::remove_all("help_txt");
        fs::remove_all("elsewhere");
        fs::create_directory("help_txt");
        kvtest::plant(c.kind, page, "old", "elsewhere");
        dialogs->shown.clear();
        hlp->Bsave->click();
        const std::string now = kvtest::plantedOutcome(c.kind, page, "old", "new\r\n", "elsewhere");
        if (now != outcome)
            fail(c, now);
        const std::vector<QString> said =
            cause ? std::vector<QString>{QStringLiteral("Не удаётся записать файл \"help_txt/общее по программе.txt\": ")
                                         + QString::fromUtf8(cause)}
                  : std::vector<QString>{};
        if (dialogs->texts() != said)
            fail(c, "said " + (dialogs->texts().empty() ? std::string("nothing") : dialogs->texts()[0].toStdString()));
        if (kvtest::filesIn("help_txt").size() != (cause ? 1u : HelpFileNames.size()))
            fail(c, std::to_string(kvtest::filesIn("help_txt").size()) + " files in the folder");
    }
    EXPECT_EQ(fail.text(), "");
}

TEST_F(HelpSave, AKilledSaveLeavesEachPageOldOrNew)
{
    // Each page alternates between a short and a long text of its own, so a page cut, emptied
    // or holding another page's text shows, whichever of the eight files the kill lands in.
    auto text = [](int page, int variant) {
        return (QString(59, QChar(u'a' + page)) + u'\n').repeated(variant ? 500 + page : 5 + page);
    };
    const std::string rules = OnDisk(tun->Mhelp->toPlainText());
    ASSERT_FALSE(rules.empty());
    const kvtest::KillReport kills = kvtest::killDuringSaves(
        30,
        [&](int i) {
            for (int p = 0; p < HelpPageCount; ++p)
                hlp->Page(p)->setPlainText(text(p, i % 2));
            hlp->Bsave->click();
        },
        [&]() -> std::string {
            std::string found;
            for (size_t f = 0; f < HelpFileNames.size(); ++f) {
                const std::string now = Saved(HelpFileNames[f]);
                const int p = static_cast<int>(f);
                const bool whole = p < HelpPageCount ? now == OnDisk(text(p, 0)) || now == OnDisk(text(p, 1))
                                                     : now == rules;
                if (!whole)
                    found += std::string(found.empty() ? "" : ", ") + HelpFileNames[f] +
                             (now.empty() ? " empty" : " cut");
            }
            return found;
        });
    EXPECT_EQ(kills.rounds, 30);
    EXPECT_EQ(kills.wrong(), 0) << kills.summary();
}

TEST_F(HelpWindow, AboutOpensModally)
{
    TFabout about;
    hlp->show();
    hlp->Bab->click();
    // The window is visible once click() has returned, so opening it does not block the caller
    // even though it is modal.
    EXPECT_TRUE(about.isVisible());
    EXPECT_TRUE(about.isModal());
    EXPECT_TRUE(about.Timabout->Enabled());
    about.Button1->click();
    EXPECT_FALSE(about.isVisible());
}

} // namespace
