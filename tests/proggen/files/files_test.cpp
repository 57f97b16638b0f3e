// The programmable generator's two written files on a full disk and under a kill: a program
// saved to the library and the working file "gen_temp.wav". Either file is the old one or the
// new one, never empty or cut, and the user is told when it stayed the old one.
#include "proggen/prg_window.h"

#include "platform/ui/dialogs.h"
#include "proggen/synth.h"
#include "proggen/wavfile.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>

#include <filesystem>
#include <memory>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A program text of about `kb` KB (comment lines), as the memo holds it and as its file holds it.
struct Program {
    // Lines joined by "\n", with none after the last line.
    QString memo;
    // The same lines as bytes, each ended by CR LF, the last one too, so a saved file can be
    // compared with it whole.
    std::string file;
};
// Adds whole lines until the file text reaches `kb` * 1024 bytes, so it runs over by less than a
// line: programOf(1, 1) stops after 16 lines at 1078 bytes. With `kb` 0 both texts are empty. The
// tag stands in each line, so texts of different tags differ from the first line on.
Program programOf(int kb, int tag)
{
    Program p;
    for (int line = 0; p.file.size() < size_t(kb) * 1024; ++line) {
        const std::string l = "* " + std::to_string(tag) + " " + std::to_string(line) + std::string(60, 'x');
        p.memo += QString::fromStdString(l) + u'\n';
        p.file += l + "\r\n";
    }
    // Drops the "\n" after the last line; an empty memo stays empty.
    p.memo.chop(1);
    return p;
}

// Each test gets its own window with the program "p" selected, and works on "prog_txt" in the
// current folder. Save acts through the window, then the tests judge the bytes on the disk and the
// dialogs that were shown.
class Library : public testing::Test {
protected:
    void SetUp() override
    {
        w = std::make_unique<TFprg>();
        w->CBprg->addItem(QStringLiteral("p"));
        w->CBprg->setCurrentIndex(1);
        // Set together with the index, as TheLongestNameIsSaved does with 0. With both at 1 a save
        // goes to "p" without asking for a name.
        w->CBprgTag = 1;
    }
    // Calls the button's handler directly, so the file and the dialogs can be checked as soon as
    // this returns.
    void Save(const QString& memo)
    {
        w->Mprg->setPlainText(memo);
        w->BsaveClick();
    }
    std::string Saved() const { return kvtest::readFile("prog_txt/p_2.txt"); }

    // Declared before the window, so the scripted dialogs are destroyed after it.
    kv::ScopedScriptedDialogs dialogs;
    std::unique_ptr<TFprg> w;
};

TEST_F(Library, AFullDiskLeavesTheProgramAsItWasAndSaysSo)
{
    // Sizes either side of a 16 KB write buffer, with no room at all and with room for a part.
    struct Row {
        const char* name;
        int oldKB; // 0: no file before
        int newKB;
        int freeKB;
    };
    // In the third row 24 KB takes one full 16 KB buffer but not the whole 40 KB, so the failure
    // comes in the middle of the writing; in the first not even the 6 KB text finds room.
    const Row rows[] = {
        {"6 KB over 2 KB, disk full", 2, 6, 0},
        {"6 KB over 2 KB, 4 KB free", 2, 6, 4},
        {"40 KB over 2 KB, 24 KB free", 2, 40, 24},
        {"40 KB, no file before, 8 KB free", 0, 40, 8},
    };
    // Failures are gathered by row and returned as one text, so a bad row does not stop the ones
    // after it.
    kvtest::expectOnSmallDisk(160, [&](const fs::path& disk) {
        kvtest::RowFailures fail;
        for (const Row& r : rows) {
            // A row that ended early leaves its filler behind, so both go before the old program
            // is written: that write needs the room. The disk is filled only after it.
            fs::remove_all("prog_txt");
            fs::remove("filler");
            fs::create_directory("prog_txt");
            const Program before = programOf(r.oldKB, 1);
            if (r.oldKB)
                kvtest::writeFile("prog_txt/p_2.txt", before.file);
            const Program after = programOf(r.newKB, 2);
            // Without a full disk the row would prove nothing, so it is reported and skipped.
            if (!kvtest::fillDisk(r.freeKB)) {
                fail(r, "could not fill the disk");
                continue;
            }
            // One window and one list of dialogs serve all the rows.
            dialogs->shown.clear();
            Save(after.memo);
            const QString said = QStringLiteral("Не удалось записать файл программы\n\r") + w->ProgramFilePath("p")
                                 + (r.oldKB ? QStringLiteral("\n\rнет места на диске, файл остался прежним")
                                            : QStringLiteral("\n\rнет места на диске, файл не создан"));
            // Exactly one message is wanted, so a second dialog fails the row as much as a missing
            // one.
            if (dialogs->texts() != std::vector<QString>{said})
                fail(r, "said " + (dialogs->texts().empty() ? std::string("nothing") : dialogs->texts()[0].toStdString()));
            // With an old program its bytes must be unchanged; without one no file may appear, not
            // even an empty one.
            if (r.oldKB ? Saved() != before.file : fs::exists("prog_txt/p_2.txt"))
                fail(r, "the file changed (now " + std::to_string(Saved().size()) + " bytes)");
            // The folder itself stays in both cases; only its content differs.
            if (kvtest::filesIn("prog_txt") != (r.oldKB ? std::set<std::string>{"p_2.txt"} : std::set<std::string>{}))
                fail(r, "a temporary file stayed behind");
            // The same window saves again once there is room, which shows that the failed save
            // left nothing in the way of the next one.
            fs::remove("filler");
            Save(after.memo);
            if (Saved() != after.file)
                fail(r, "the save after freeing the disk did not go through");
        }
        return fail.text();
    });
}

TEST_F(Library, AFolderThatCannotBeMadeIsNamed)
{
    // The helper returns false where permissions do not bind the process, and then the refusal
    // cannot be provoked.
    if (!kvtest::inReadOnlyFolder([&] { Save(QStringLiteral("S1000_0_100")); }))
        GTEST_SKIP() << "this process writes folders whatever their permissions";
    EXPECT_EQ(dialogs->texts(), std::vector<QString>{QStringLiteral("Не удалось записать файл программы\n\r")
                                                      + w->ProgramFilePath("p")
                                                      + QStringLiteral("\n\rне удаётся создать папку \"prog_txt\": "
                                                                       "нет прав на запись")});
    EXPECT_FALSE(fs::exists("prog_txt"));
}

TEST_F(Library, AKilledSaveLeavesTheOldProgramOrTheNewOne)
{
    // The two texts differ in size and in tag, so a mixture of them equals neither.
    const Program small = programOf(1, 1), large = programOf(40, 2);
    // Even rounds save the large text and odd ones the small, so a save that goes through changes
    // the file both in length and in content. The second function returns an empty string for a
    // good file, otherwise the name of the damage.
    const kvtest::KillReport kills = kvtest::killDuringSaves(
        60, [&](int i) { Save(i % 2 ? small.memo : large.memo); },
        [&]() -> std::string {
            const std::string now = Saved();
            if (now == small.file || now == large.file)
                return "";
            return now.empty() ? "empty" : "cut";
        });
    // Without this a run that did no rounds would also count no wrong files.
    EXPECT_EQ(kills.rounds, 60);
    EXPECT_EQ(kills.wrong(), 0) << kills.summary();
}

// What stands at a program's name decides: a regular file is replaced, a link planted in the
// folder is replaced itself (what it points to is never written), a FIFO or a read-only file is
// refused with the cause.
TEST_F(Library, ASaveReplacesOnlyARegularFileAndNeverWritesThroughALink)
{
    // The cases are planted before the first save, so the folder has to exist already.
    fs::create_directory("prog_txt");
    kvtest::RowFailures fail;
    for (const kvtest::PlantedCase& c : kvtest::PlantedCases) {
        // `cause` is null where the save is to succeed; otherwise it is the last part of the
        // message.
        const auto [outcome, cause] = kvtest::expectedWhereLinksAreReplaced(c.kind);
        // What a link of the case before pointed to must not be taken for this case's.
        fs::remove_all("elsewhere");
        kvtest::plant(c.kind, "prog_txt/p_2.txt", "S1000_0_100\r\n", "elsewhere");
        dialogs->shown.clear();
        Save(QStringLiteral("S2000_0_200"));
        // Judged from the old text, the new text and "elsewhere", so a write that went through a
        // link is told from one that replaced it.
        const std::string now = kvtest::plantedOutcome(c.kind, "prog_txt/p_2.txt", "S1000_0_100\r\n",
                                                       "S2000_0_200\r\n", "elsewhere");
        if (now != outcome)
            fail(c, now);
        // A save that succeeds says nothing, so the expected list is then empty.
        const std::vector<QString> said =
            cause ? std::vector<QString>{QStringLiteral("Не удалось записать файл программы\n\r") + w->ProgramFilePath("p")
                                         + QStringLiteral("\n\r") + QString::fromUtf8(cause)}
                  : std::vector<QString>{};
        if (dialogs->texts() != said)
            fail(c, "said " + (dialogs->texts().empty() ? std::string("nothing") : dialogs->texts()[0].toStdString()));
        for (const std::string& f : kvtest::filesIn("prog_txt"))
            if (f != "p_2.txt")
                fail(c, "left " + f);
        // Clears the name for the next case, whatever kind of entry stands there.
        fs::remove("prog_txt/p_2.txt");
    }
    EXPECT_EQ(fail.text(), "");
}

// A name is as long as the file system lets its file be ("<name>_<input>.txt" within 255 bytes),
// in Latin or in Cyrillic letters of two bytes; one byte more is refused with the cause.
TEST_F(Library, TheLongestNameIsSaved)
{
    // 124 letters make 248 bytes. With the "c" in front the name has 249 bytes but only 125
    // characters, so a limit counted in characters would not match.
    std::string cyr;
    while (cyr.size() < 248)
        cyr += "\xd1\x8f"; // "я"
    struct Row {
        const char* name;
        std::string program;
        bool fits;
    };
    // "_2.txt" takes 6 bytes: 249 + 6 = 255 just fits, 250 + 6 = 256 does not.
    const Row rows[] = {
        {"226 bytes", std::string(226, 'a'), true},
        {"249 bytes", std::string(249, 'b'), true},
        {"249 bytes of Cyrillic", "c" + cyr, true},
        {"250 bytes", std::string(250, 'd'), false},
    };
    // With no program selected a save asks for the name, which is how each row gives its own.
    w->CBprgTag = 0;
    w->CBprg->setCurrentIndex(0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString name = QString::fromUtf8(r.program);
        // Even the name of 250 bytes passes this check; its refusal comes from the save.
        ASSERT_EQ(PrgNameFault(name), QString());
        // A save that went through leaves its program selected, so the selection is cleared for
        // the next row to be asked again.
        w->BclearClick();
        dialogs->shown.clear();
        dialogs->inputAnswers = {name};
        Save(QStringLiteral("S1000_0_100"));
        const fs::path file = fs::path("prog_txt") / (r.program + "_2.txt");
        if (r.fits) {
            // The name prompt is the one dialog allowed; an error message would be a second.
            EXPECT_TRUE(dialogs->shown.size() == 1 && dialogs->shown[0].text == "Имя программы")
                << dialogs->texts().back().toStdString();
            EXPECT_EQ(kvtest::readFile(file), "S1000_0_100\r\n");
            EXPECT_EQ(w->CBprg->currentText(), name);
        } else {
            // The prompt comes first, so the refusal is the last text.
            EXPECT_EQ(dialogs->texts().back(), QStringLiteral("Не удалось записать файл программы\n\r")
                                                   + w->ProgramFilePath(name)
                                                   + QStringLiteral("\n\rслишком длинное имя, файл не создан"));
        }
        // Files pile up over the rows, and the row's index counts those before it: 1, 2, 3, then 0
        // + 3 = 3, as the refused name adds none.
        EXPECT_EQ(kvtest::filesIn("prog_txt").size(), size_t(r.fits ? 1 : 0) + (&r - rows));
    }
}

// ---- the working file ----

QString workPath()
{
    // Built anew at each call, so it follows the current folder onto the small disk.
    return QString::fromStdString((fs::current_path() / "gen_temp.wav").string());
}

// Checks, parses and synthesises at 16 bits as the start button does.
prg::SynthResult synthesize(QStringList lines)
{
    const prg::LevelRef ref{0.0, 22100, 16};
    prg::CommandLists lists;
    bool repeat = false;
    // ParseProgram returns true on a fault, and is reached only when the check has passed.
    if (!prg::CheckProgram(lines, ref).ok() || prg::ParseProgram(lines, lists, repeat))
        return {false, QStringLiteral("not a program")};
    return prg::Synthesize(lists, ref, workPath(), 16);
}

TEST(WorkFile, AFullDiskLeavesTheOldFileAndNamesTheCause)
{
    // New files either side of the 2000-byte output buffer.
    struct Row {
        const char* name;
        const char* before; // nullptr: no file
        const char* program;
        int freeKB;
    };
    // At 44100 samples a second and two bytes each, 10 ms is 882 bytes, 50 ms is 4410 and 500 ms
    // is 44100. The first stays under 2000 bytes even with its 44-byte header.
    const Row rows[] = {
        {"882 bytes of samples over 4410, disk full", "S1000_0_50", "S1000_0_10", 0},
        {"44100 bytes over 4410, 8 KB free", "S1000_0_50", "S1000_0_500", 8},
        {"44100 bytes, no file before, 8 KB free", nullptr, "S1000_0_500", 8},
    };
    kvtest::expectOnSmallDisk(128, [&](const fs::path& disk) {
        kvtest::RowFailures fail;
        for (const Row& r : rows) {
            // Takes the filler of the row before along with its working file, so each row starts
            // with an empty disk.
            for (const auto& e : fs::directory_iterator(disk))
                fs::remove(e.path());
            // The old file is a real synthesis and needs room, so it comes before the filling.
            if (r.before && !synthesize({r.before}).Ok) {
                fail(r, "the file before could not be made");
                continue;
            }
            const std::string before = kvtest::readFile("gen_temp.wav");
            if (!kvtest::fillDisk(r.freeKB)) {
                fail(r, "could not fill the disk");
                continue;
            }
            const prg::SynthResult result = synthesize({r.program});
            // The cause comes back in the result's message, not in a dialog as with a saved
            // program.
            const QString said = QStringLiteral("Не удалось записать рабочий файл генератора \"gen_temp.wav\"\n\r")
                                 + (r.before ? QStringLiteral("нет места на диске, файл остался прежним")
                                             : QStringLiteral("нет места на диске, файл не создан"));
            if (result.Ok || result.Message != said)
                fail(r, "said " + result.Message.toStdString());
            if (r.before ? kvtest::readFile("gen_temp.wav") != before : fs::exists("gen_temp.wav"))
                fail(r, "the file changed");
            // The filler is still there at this point, so it belongs to the expected set.
            if (kvtest::filesIn(disk) != (r.before ? std::set<std::string>{"filler", "gen_temp.wav"}
                                           : std::set<std::string>{"filler"}))
                fail(r, "a temporary file stayed behind");
            fs::remove("filler");
            if (!synthesize({r.program}).Ok)
                fail(r, "the synthesis after freeing the disk failed");
        }
        return fail.text();
    });
}

// The working file as the program files: a link in its place is replaced, never written
// through, a FIFO or a read-only file refused with the cause.
TEST(WorkFile, ASynthesisReplacesOnlyARegularFileAndNeverWritesThroughALink)
{
    // Both results are taken beforehand as whole files: 10 ms and 20 ms of the same sine give 926
    // and 1808 bytes. A sine comes out the same each time, so `fresh` also serves for the
    // syntheses in the loop.
    ASSERT_TRUE(synthesize({"S1000_0_10"}).Ok);
    const std::string old = kvtest::readFile("gen_temp.wav");
    ASSERT_TRUE(synthesize({"S1000_0_20"}).Ok);
    const std::string fresh = kvtest::readFile("gen_temp.wav");
    kvtest::RowFailures fail;
    for (const kvtest::PlantedCase& c : kvtest::PlantedCases) {
        const auto [outcome, cause] = kvtest::expectedWhereLinksAreReplaced(c.kind);
        fs::remove_all("elsewhere");
        kvtest::plant(c.kind, "gen_temp.wav", old, "elsewhere");
        const prg::SynthResult result = synthesize({"S1000_0_20"});
        const std::string now = kvtest::plantedOutcome(c.kind, "gen_temp.wav", old, fresh, "elsewhere");
        if (now != outcome)
            fail(c, now);
        const QString said = cause ? QStringLiteral("Не удалось записать рабочий файл генератора \"gen_temp.wav\"\n\r")
                                         + QString::fromUtf8(cause)
                                   : QString();
        // Ok must be true exactly when no cause is expected, and the message is then empty.
        if (result.Ok != !cause || result.Message != said)
            fail(c, "said " + result.Message.toStdString());
        // The current folder may hold other files, so only names with ".tmp." count as left
        // behind.
        for (const std::string& f : kvtest::filesIn("."))
            if (f.find(".tmp.") != std::string::npos)
                fail(c, "left " + f);
        fs::remove("gen_temp.wav");
    }
    EXPECT_EQ(fail.text(), "");
}

TEST(WorkFile, AKilledSynthesisLeavesTheOldFileOrTheNewOne)
{
    // Neither program has noise, so each gives the same bytes at each run. Their sizes are 8864
    // and 44144 bytes with the header.
    const QStringList programs[] = {{"S1000_0_100"}, {"S500_0_300=T200_-5_300", "S700_-3_200"}};
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
        // The second pass leaves a whole file in place, so the first killed synthesis already has
        // an old one to keep.
        ASSERT_TRUE(synthesize(programs[k]).Ok);
        files[k] = kvtest::readFile("gen_temp.wav");
    }
    const kvtest::KillReport kills = kvtest::killDuringSaves(
        60, [&](int i) { synthesize(programs[i % 2]); },
        [&]() -> std::string {
            const std::string now = kvtest::readFile("gen_temp.wav");
            if (now == files[0] || now == files[1])
                return "";
            // A WAV header here takes 44 bytes; a shorter file has lost even that.
            return now.size() < 44 ? "no whole header" : "cut";
        });
    // Guards the next check, which would also hold if no round had run.
    EXPECT_EQ(kills.rounds, 60);
    EXPECT_EQ(kills.wrong(), 0) << kills.summary();
}

} // namespace
