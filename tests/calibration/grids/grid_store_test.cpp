// The grid store against hand-written files: the keys and text forms the instruments read.
#include "calibration/grid_store.h"

#include "app/conversions.h"
#include "app/tun_grid_lists.h"
#include "platform/ini/ini_file.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

namespace {

// CardKeyFromName turns the square brackets of the card name into semicolons, since brackets
// delimit a section header in an ini file. TunSection then puts "Ftun" in front, which gives
// "FtunSim Loopback ;virtual;".
const QString Section = TunSection(CardKeyFromName(QStringLiteral("Sim Loopback [virtual]")));

// Gives a test its own copy of the hand-written file in the current folder. The
// default-constructed ini works on that same metrology.ini, so a test can change the file through
// ini or kvtest::writeFile and compare the bytes on disk afterwards.
class TunGridStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // copy_file is called without an overwrite option and throws if the target exists, so a
        // test has to start in a folder that holds no metrology.ini yet.
        std::filesystem::copy_file(kvtest::dataDir() / "calibration" / "metrology.ini", "metrology.ini");
        // Kept as raw bytes rather than parsed values, so that a change in key order, number form
        // or line ends also shows up in a comparison.
        original = kvtest::readFile("metrology.ini");
    }
    std::string original;
    kv::IniFile ini;
    TunGridSet set;
};

// Derives the "list has rows" flags that a save needs from the result of a load. The mixer and
// wave rows in that result belong to load 0, so a test that saves another load has to set those
// two flags itself afterwards.
TunGridListsShown ShownFrom(const TunGridLoadResult& r)
{
    TunGridListsShown s;
    for (int i = 0; i < TunGridRowCount; ++i)
        s.hasRows[i] = !r.rows[i].isEmpty();
    return s;
}

TEST_F(TunGridStore, HandWrittenFileLoadsIntoArraysAndRows)
{
    EXPECT_EQ(Section, QStringLiteral("FtunSim Loopback ;virtual;"));
    const TunGridLoadResult r = LoadTunGrids(ini, Section, tiLine, MicSlotPlain, false, set);
    EXPECT_TRUE(r.unreadable.isEmpty());

    // Levels are stored with a decimal comma and arrive as doubles. level and pos are parallel:
    // step 1 of this grid is -0.5 dB at position 60000.
    EXPECT_EQ(set.level[grWaveRec][0], (std::vector<double>{0, -0.5, -1.02}));
    EXPECT_EQ(set.pos[grWaveRec][0], (std::vector<int>{65535, 60000, 55000}));
    // The microphone grid sits in the column of its slot, 1 for the plain one and 4 for +20 dB.
    // The wave and line inputs use column 0.
    EXPECT_EQ(set.level[grMic][1], (std::vector<double>{0, -6.25}));
    EXPECT_TRUE(set.level[grMic][4].empty()) << "only the current microphone slot is read";
    EXPECT_EQ(set.pos[grLine][0], (std::vector<int>{65535, 62000, 58000}));
    // The oscilloscope values are indexed by input slot and not by grid column: 0 is wave, 1 the
    // plain microphone, 2 line, and 4 the microphone at +20 dB.
    EXPECT_EQ(set.oscDig[0], 20000);
    EXPECT_EQ(set.oscDig[1], 15000);
    EXPECT_EQ(set.oscDig[2], 21000);
    EXPECT_DOUBLE_EQ(set.oscDb[0], -3.5);
    EXPECT_DOUBLE_EQ(set.oscDb[2], 1.25);

    EXPECT_EQ(r.rows[grWaveRec], (QStringList{"0db = 65535", "-0,5db = 60000", "-1,02db = 55000"}));
    EXPECT_EQ(r.rows[grLine].value(2), QStringLiteral("-1,5db = 58000"));
    // Output rows also show the voltage, 775 mV times 10^(dB/20). For 0.5 dB that is 775 * 1.05925
    // = 820.92, and for -6 dB 775 * 0.50119 = 388.42.
    EXPECT_EQ(r.rows[grMixer],
              (QStringList{"0,5db  [820,92mv] = 65535", "-3,01db  [548,03mv] = 64000",
                           "-6db  [388,42mv] = 60000"}));
    EXPECT_EQ(r.rows[grWavePl].size(), 2);
    EXPECT_EQ(TunStepsLabel(r.rows[grMixer].size()), QStringLiteral("шагов-3"));

    // All seven loads of the letter are held; the rows are those of load 0.
    EXPECT_EQ(set.level[grMixer][3], (std::vector<double>{-1, -4.5}));
    EXPECT_EQ(set.pos[grWavePl][6], (std::vector<int>{65535}));
    // The flags follow the grids load by load: mixer grids at loads 0 and 3, wave grids at loads 0
    // and 6.
    EXPECT_EQ(r.hasMixer, (std::array<bool, 7>{true, false, false, true, false, false, false}));
    EXPECT_EQ(r.hasWave, (std::array<bool, 7>{true, false, false, false, false, false, true}));
    // Loads 0, 3 and 6, which have a mixer or a wave grid, carry numbers of their own. The other
    // four come back as 32767, which is also what a save of a fresh set writes.
    EXPECT_EQ(set.genDig, (std::array<int, 7>{31000, 32767, 32767, 30000, 32767, 32767, 29000}));
    EXPECT_EQ(set.digMin, (std::array<int, 7>{500, 0, 0, 1200, 0, 0, 0}));
}

TEST_F(TunGridStore, EachInputReadsItsOwnLetterAndSlot)
{
    // mixer0 and genDig0 are the expected values of load 0 for the letter that the input and slot
    // select: l, m, 20m or w. An empty list with 32767 means that the letter has no mixer grid at
    // load 0.
    struct Case {
        const char* name;
        int input, slot;
        std::vector<double> mixer0;
        int genDig0;
    } cases[] = {
        {"line", tiLine, MicSlotPlain, {0.5, -3.01, -6}, 31000},
        {"microphone", tiMic, MicSlotPlain, {-10, -20}, 25000},
        {"microphone +20 dB", tiMic, MicSlot20dB, {}, 32767},
        {"wave", tiWave, MicSlotPlain, {}, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set per case keeps the grids of one letter from passing for those of the next.
        TunGridSet s;
        const TunGridLoadResult r = LoadTunGrids(ini, Section, c.input, c.slot, false, s);
        EXPECT_EQ(s.level[grMixer][0], c.mixer0);
        EXPECT_EQ(s.genDig[0], c.genDig0);
        EXPECT_EQ(r.rows[grMixer].size(), qsizetype(c.mixer0.size()));
        // The +20 dB letter has no mixer grid at load 0, so its data is checked at load 2. This
        // shows that the empty result above does not come from reading the wrong letter.
        if (c.slot == MicSlot20dB) {
            EXPECT_EQ(s.level[grMic][4], (std::vector<double>{0, -3, -7.5}));
            EXPECT_EQ(s.oscDig[4], 16000);
            EXPECT_DOUBLE_EQ(s.oscDb[4], -20.5);
            EXPECT_EQ(s.level[grMixer][2], (std::vector<double>{-2}));
            EXPECT_EQ(s.digMin[2], 100);
        }
    }
}

TEST_F(TunGridStore, OutputsOnlyLeavesTheInputGrids)
{
    // These values differ from the three-step line grid in the file, so a load that touched the
    // input grids would be noticed. The fifth argument of LoadTunGrids, true here, restricts the
    // load to the output grids.
    set.level[grLine][0] = {0, -1};
    set.pos[grLine][0] = {65535, 1};
    const TunGridLoadResult r = LoadTunGrids(ini, Section, tiMic, MicSlotPlain, true, set);
    EXPECT_FALSE(r.loaded[grLine]);
    EXPECT_EQ(set.level[grLine][0], (std::vector<double>{0, -1}));
    EXPECT_EQ(set.level[grMixer][0], (std::vector<double>{-10, -20}));
}

TEST_F(TunGridStore, LoadThenSaveLeavesTheFileByteForByte)
{
    // Loads 0 and 3 hold grids and have to be written back in the same text form. Load 5 holds
    // none, so its save has nothing to delete and must still leave the file alone. The passes
    // share one file, and a change in one pass would also fail the later ones.
    for (int load : {0, 3, 5}) {
        TunGridSet s;
        const TunGridLoadResult r = LoadTunGrids(ini, Section, tiLine, MicSlotPlain, false, s);
        TunGridListsShown shown = ShownFrom(r);
        // ShownFrom described load 0. Without these two lines a save of load 3 would follow the
        // wrong lists and could delete a grid that is present in memory.
        shown.hasRows[grMixer] = !s.level[grMixer][load].empty();
        shown.hasRows[grWavePl] = !s.level[grWavePl][load].empty();
        SaveTunGrids(ini, Section, {tiLine, MicSlotPlain, load}, shown, s);
        EXPECT_EQ(kvtest::readFile("metrology.ini"), original) << "load " << load;
    }
}

TEST_F(TunGridStore, SaveThenLoadRoundTripIsByteStable)
{
    // Full-precision values, a grid of 120 steps (beyond what a 2047-character reader returns).
    std::filesystem::remove("metrology.ini");
    for (int i = 0; i < 120; ++i) {
        // The step of 0.30103 gives levels with many digits. At i = 119 the level is 0.7 -
        // 35.82257 = -35.12257 and the position 65535 - 64260 = 1275, so the positions stay
        // positive over the whole grid.
        set.level[grMixer][2].push_back(0.7 - i * 0.30103);
        set.pos[grMixer][2].push_back(65535 - i * 540);
    }
    // The third level is small enough to be written with an exponent, so the reader has to accept
    // that form as well as the decimal comma.
    set.level[grWaveRec][0] = {0, -0.51234567891234, -1e-5};
    set.pos[grWaveRec][0] = {65535, 61000, 60000};
    set.oscDig[0] = 19876;
    set.oscDb[0] = -3.0103;
    set.genDig[2] = 30001;
    set.digMin[2] = 77;
    TunGridListsShown shown;
    shown.hasRows[grWaveRec] = shown.hasRows[grMixer] = true;
    const TunGridSelection sel{tiLine, MicSlotPlain, 2};
    SaveTunGrids(ini, Section, sel, shown, set);
    const std::string first = kvtest::readFile("metrology.ini");
    // Items are each closed by "%&", the last one included. Small numbers are written with a
    // capital E and no padding of the exponent.
    EXPECT_NE(first.find("waverec=0%&-0,51234567891234%&-1E-5%&"), std::string::npos);
    EXPECT_NE(first.find("oscdb_0=-3,0103"), std::string::npos);
    EXPECT_GT(QString::fromStdString(first).section(u'\n', 0, -1).size(), 2047);

    TunGridSet back;
    const TunGridLoadResult r = LoadTunGrids(ini, Section, tiLine, MicSlotPlain, false, back);
    EXPECT_TRUE(r.unreadable.isEmpty());
    // These are ASSERTs because the loop below indexes 120 elements and would run past the end of
    // a shorter vector.
    ASSERT_EQ(back.level[grMixer][2].size(), 120u);
    ASSERT_EQ(back.pos[grMixer][2].size(), 120u);
    for (int i = 0; i < 120; ++i)
        EXPECT_NEAR(back.level[grMixer][2][i], set.level[grMixer][2][i], 1e-12) << i;
    // Positions are integers and must come back exactly, while the levels above are allowed a tiny
    // difference from their trip through decimal text.
    EXPECT_EQ(back.pos[grMixer][2], set.pos[grMixer][2]);
    EXPECT_EQ(back.genDig[2], 30001);
    EXPECT_EQ(back.digMin[2], 77);
    EXPECT_DOUBLE_EQ(back.oscDb[0], -3.0103);

    TunGridListsShown shownBack;
    shownBack.hasRows[grWaveRec] = shownBack.hasRows[grMixer] = true;
    // Saving what was read back must reproduce the first file. Even if a level differs in its last
    // bits from the one in memory, its text has to settle after one trip and not drift with
    // repeated saves.
    SaveTunGrids(ini, Section, sel, shownBack, back);
    EXPECT_EQ(kvtest::readFile("metrology.ini"), first);
}

TEST_F(TunGridStore, SingleEntryInputGrid)
{
    std::filesystem::remove("metrology.ini");
    set.level[grLine][0] = {0};
    set.pos[grLine][0] = {65535};
    TunGridListsShown shown;
    shown.hasRows[grLine] = true;
    SaveTunGrids(ini, Section, {tiLine, MicSlotPlain, 0}, shown, set);
    // A single entry still gets its closing separator, and the load has to yield one row from it,
    // not an empty second item.
    EXPECT_EQ(ini.ReadString(Section, "line", ""), QStringLiteral("0%&"));
    EXPECT_EQ(ini.ReadString(Section, "linepos", ""), QStringLiteral("65535%&"));
    TunGridSet back;
    const TunGridLoadResult r = LoadTunGrids(ini, Section, tiLine, MicSlotPlain, false, back);
    EXPECT_EQ(r.rows[grLine], QStringList{"0db = 65535"});
}

TEST_F(TunGridStore, SaveTouchesOnlyTheCurrentSlotAndLoad)
{
    // Microphone +20 dB, load 3 selected, no grid at all in memory: slot 4's and load 3's keys go.
    TunGridSet empty;
    // With nothing shown and nothing in memory, the save deletes the grids of all three inputs,
    // whichever input is selected. The microphone slot limits which microphone keys go, and the
    // letter and load limit which output keys go.
    SaveTunGrids(ini, Section, {tiLine, MicSlot20dB, 3}, TunGridListsShown{}, empty);
    for (const char* gone : {"mic_4", "micpos_4", "oscdig_4", "oscdb_4", "waverec", "line",
                             "mixer_l3", "mixerpos_l3", "gendig_l3", "digmin_l3"})
        EXPECT_FALSE(ini.ValueExists(Section, gone)) << gone;
    // What stays is the other microphone slot, the other loads of letter l and the outputs of
    // other letters.
    for (const char* kept : {"mic_1", "micpos_1", "oscdig_1", "mixer_l0", "gendig_l0",
                             "wavepl_l6", "gendig_l6", "mixer_m0", "gendig_20m2"})
        EXPECT_TRUE(ini.ValueExists(Section, kept)) << kept;
    EXPECT_EQ(ini.ReadInteger("F1Sim Loopback ;virtual;", "size", 0), 9);
}

TEST_F(TunGridStore, EmptiedListIsDeletedEvenWithDataInTheArray)
{
    TunGridLoadResult r = LoadTunGrids(ini, Section, tiLine, MicSlotPlain, false, set);
    TunGridListsShown shown = ShownFrom(r);
    // The flag and the array now disagree on purpose. The flag decides whether the grid keys stay,
    // while gendig_l0 depends on the array, so the first is deleted and the second is kept.
    shown.hasRows[grMixer] = false; // the user deleted the mixer list of load 0
    const TunGridSaveResult s = SaveTunGrids(ini, Section, {tiLine, MicSlotPlain, 0}, shown, set);
    // The save reports per output list whether its mark is to be removed. Here the mixer list is
    // empty and the wave list still has rows.
    EXPECT_TRUE(s.removeMixerMark);
    EXPECT_FALSE(s.removeWaveMark);
    EXPECT_FALSE(ini.ValueExists(Section, "mixer_l0"));
    EXPECT_TRUE(ini.ValueExists(Section, "gendig_l0")) << "the array still holds the mixer grid";
}

// An unreadable grid and an emptied one look alike in the arrays and in the shown flags. What
// separates them is the unreadable mark set by the load: the save has to leave marked keys alone,
// where it would delete those of an emptied list.
TEST_F(TunGridStore, MalformedGridIsAbsentAndItsKeysSurviveTheNextSave)
{
    // Each case replaces one key and leaves its partner as it was. For example, waveplpos_l6 gets
    // two positions against a single stored level, and line gets two levels against three
    // positions. load doubles as the array column, which also holds for the line grid because its
    // column is 0.
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        int row, load;
    } cases[] = {
        {"dB item with a point", "mixer_l3", "-1%&-4.5%&", grMixer, 3},
        {"lone minus left by a cut", "wavepl_l0", "0,2%&-%&", grWavePl, 0},
        {"position not an integer", "mixerpos_l0", "65535%&64000x%&60000%&", grMixer, 0},
        {"lists differ in length", "waveplpos_l6", "65535%&1%&", grWavePl, 6},
        {"positions without a dB list", "mixerpos_l5", "65535%&", grMixer, 5},
        {"input grid", "line", "0%&-0,75%&", grLine, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::writeFile("metrology.ini", original);
        ini.WriteString(Section, c.key, c.value);
        // Taken after the damage, since this is the state that the save at the end has to
        // preserve.
        const std::string damaged = kvtest::readFile("metrology.ini");

        TunGridSet s;
        const TunGridLoadResult r = LoadTunGrids(ini, Section, tiLine, MicSlotPlain, false, s);
        // A damaged pair is dropped as a whole, so the half that would still convert is not kept
        // either.
        EXPECT_TRUE(s.level[c.row][c.load].empty());
        EXPECT_TRUE(s.pos[c.row][c.load].empty());
        EXPECT_TRUE(s.unreadable[c.row][c.load]);
        ASSERT_EQ(r.unreadable.size(), 1) << r.unreadable.join(u' ').toStdString();
        if (c.row >= grMixer) {
            EXPECT_FALSE((c.row == grMixer ? r.hasMixer : r.hasWave)[c.load]);
            // The rows show load 0, so for damage at another load they still list the intact grid
            // of load 0 and say nothing about this case.
            if (c.load == 0) {
                EXPECT_TRUE(r.rows[c.row].isEmpty());
            }
        } else {
            EXPECT_TRUE(r.rows[c.row].isEmpty());
        }
        // The other grids loaded as usual.
        EXPECT_EQ(s.level[grWaveRec][0].size(), 3u);

        TunGridListsShown shown = ShownFrom(r);
        shown.hasRows[grMixer] = !s.level[grMixer][c.load].empty();
        shown.hasRows[grWavePl] = !s.level[grWavePl][c.load].empty();
        // The damaged load is the one selected, so the save does reach these keys and has to skip
        // them. With another load selected, the output cases would pass without testing anything.
        SaveTunGrids(ini, Section, {tiLine, MicSlotPlain, c.load}, shown, s);
        EXPECT_EQ(kvtest::readFile("metrology.ini"), damaged);
    }
}

TEST_F(TunGridStore, GridWrittenOverAnUnreadableOneCanBeDeletedAgain)
{
    // col is the array column and load the selection passed to the save. key is the dB list that
    // is damaged and later rewritten, and keyGone is its position list, which has to disappear
    // with it.
    struct Case {
        const char* name;
        const char* key;
        int row, col, load;
        const char* keyGone;
    } cases[] = {
        {"output grid", "mixer_l3", grMixer, 3, 3, "mixerpos_l3"},
        {"input grid", "line", grLine, 0, 0, "linepos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::writeFile("metrology.ini", original);
        // The decimal point makes the list unreadable, because levels are written with a comma.
        ini.WriteString(Section, c.key, "-1%&-4.5%&");
        TunGridSet s;
        const TunGridLoadResult r = LoadTunGrids(ini, Section, tiLine, MicSlotPlain, false, s);
        ASSERT_TRUE(s.unreadable[c.row][c.col]);
        // A new calibration of that cell, saved.
        s.level[c.row][c.col] = {0, -2.5};
        s.pos[c.row][c.col] = {65535, 50000};
        TunGridListsShown shown = ShownFrom(r);
        shown.hasRows[c.row] = true;
        SaveTunGrids(ini, Section, {tiLine, MicSlotPlain, c.load}, shown, s);
        // Data in a marked cell is written over the damaged text, so the mark protects the keys
        // just as long as there is nothing new to store.
        EXPECT_EQ(ini.ReadString(Section, c.key, ""), QStringLiteral("0%&-2,5%&"));
        // Then its list emptied by the user: the new grid goes from the file.
        s.level[c.row][c.col].clear();
        s.pos[c.row][c.col].clear();
        shown.hasRows[c.row] = false;
        // This deletion works only if the save before it cleared the unreadable mark. A mark left
        // standing would make the emptied grid look damaged, and its keys would stay in the file.
        SaveTunGrids(ini, Section, {tiLine, MicSlotPlain, c.load}, shown, s);
        EXPECT_FALSE(ini.ValueExists(Section, c.key));
        EXPECT_FALSE(ini.ValueExists(Section, c.keyGone));
    }
}

// Counts the times a file in the current folder is replaced (renamed into place) or written in
// place while the object lives.
class ReplaceCounter {
public:
    explicit ReplaceCounter(const char* name) : name_(name)
    {
        // Non-blocking, so that take() can read until the queue is empty and then return. With a
        // blocking descriptor its last read would wait for an event that may not come.
        fd_ = inotify_init1(IN_NONBLOCK);
        // The folder is watched and not the file. A watch on the file follows its inode, which a
        // rename into place swaps for another one, so later replaces would go unseen.
        if (fd_ >= 0)
            inotify_add_watch(fd_, ".", IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~ReplaceCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Replaces since the last call (the kernel has queued every one by the time a write returns).
    int take()
    {
        // Drains the whole queue, so a call also serves to discard what happened before the step
        // under test.
        int n = 0;
        // Events are read in place through a pointer into this buffer, so it needs the alignment
        // of inotify_event.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t got = read(fd_, buf, sizeof buf);
            // An empty queue makes read return -1 on a non-blocking descriptor, which is the
            // normal way out of the loop.
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // The name check keeps other files in the folder, such as a temporary one written
                // before the rename, out of the count. Events without a name have len 0.
                if (e->len > 0 && name_ == e->name)
                    ++n;
                // Events vary in length. len covers the name with its padding, so header plus len
                // leads to the next event.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return n;
    }

private:
    std::string name_;
    int fd_ = -1;
};

TEST_F(TunGridStore, SaveIsOneReplaceOfTheFile)
{
    ReplaceCounter replaces("metrology.ini");
    ASSERT_TRUE(replaces.ok());
    struct Case {
        const char* name;
        int input, micSlot, load;
        bool withGrids;
    } cases[] = {
        {"every grid written", tiLine, MicSlotPlain, 3, true},
        {"every grid deleted", tiLine, MicSlotPlain, 0, false},
        {"microphone +20 dB, another load", tiMic, MicSlot20dB, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::writeFile("metrology.ini", original);
        // Throws away the events of restoring the file just above, which would otherwise be
        // counted as part of the save.
        replaces.take();
        TunGridSet s;
        TunGridListsShown shown;
        if (c.withGrids) {
            for (int row = 0; row < TunGridRowCount; ++row) {
                // Output grids are stored by load and input grids by the column of their own
                // input. In the third case the mixer grid goes to column 5 and the microphone grid
                // to column 4.
                const int col = row >= grMixer ? c.load : TunInputGridCell(TunRowInput(row), c.micSlot).column;
                s.level[row][col] = {0, -1.5, -3.25};
                s.pos[row][col] = {65535, 50000, 40000};
                shown.hasRows[row] = true;
            }
        }
        SaveTunGrids(ini, Section, {c.input, c.micSlot, c.load}, shown, s);
        // A save touches many keys, but they have to reach the disk together. One replace per key
        // would leave a mixture of old and new grids if the program stopped in between.
        EXPECT_EQ(replaces.take(), 1);
        if (c.withGrids) {
            // The tail is letter plus load: "l3" for the first case and "20m5" for the third.
            const QString tail = TunInputLetter(c.input, c.micSlot) + QString::number(c.load);
            EXPECT_EQ(ini.ReadString(Section, "mixer_" + tail, ""), QStringLiteral("0%&-1,5%&-3,25%&"));
            EXPECT_EQ(ini.ReadString(Section, "mixerpos_" + tail, ""), QStringLiteral("65535%&50000%&40000%&"));
            EXPECT_EQ(ini.ReadInteger(Section, "gendig_" + tail, 0), 32767);
        } else {
            EXPECT_FALSE(ini.ValueExists(Section, "line"));
            EXPECT_FALSE(ini.ValueExists(Section, "linepos"));
            EXPECT_FALSE(ini.ValueExists(Section, "mixer_l0"));
            EXPECT_FALSE(ini.ValueExists(Section, "gendig_l0"));
        }
    }
}

TEST_F(TunGridStore, FailedSaveLeavesFileAndMarksAsTheyWere)
{
    // A damaged grid marked unreadable, then a new calibration over it that cannot be written.
    ini.WriteString(Section, "mixer_l3", "-1%&-4.5%&");
    const std::string damaged = kvtest::readFile("metrology.ini");
    TunGridSet s;
    const TunGridLoadResult r = LoadTunGrids(ini, Section, tiLine, MicSlotPlain, false, s);
    ASSERT_TRUE(s.unreadable[grMixer][3]);
    s.level[grMixer][3] = {0, -2.5};
    s.pos[grMixer][3] = {65535, 50000};
    TunGridListsShown shown = ShownFrom(r);
    shown.hasRows[grMixer] = true;

    namespace fs = std::filesystem;
    const fs::perms dirPerms = fs::status(".").permissions();
    // Without write permission on the folder, no new file can be created in it or renamed into
    // place, so the save cannot replace metrology.ini.
    fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
    {
        kvtest::ObeyPermissions obey;
        // A privileged process may ignore folder permissions, and the save would then succeed.
        // Creating a probe file finds this out first. The permissions are put back before the
        // skip, because GTEST_SKIP returns from the test at once.
        if (QFile probe(QStringLiteral("probe.tmp")); probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            fs::permissions(".", dirPerms);
            GTEST_SKIP() << "this process writes into folders whatever their permissions";
        }
        EXPECT_THROW(SaveTunGrids(ini, Section, {tiLine, MicSlotPlain, 3}, shown, s), kv::IniWriteError);
    }
    fs::permissions(".", dirPerms);
    EXPECT_EQ(kvtest::readFile("metrology.ini"), damaged);
    // The mark may be cleared only after a successful write. If a failed save cleared it, a later
    // save with an empty list would delete the damaged keys.
    EXPECT_TRUE(s.unreadable[grMixer][3]) << "the damaged lists are still in the file";
    // Nothing of it half written: the next save that can write does it whole.
    SaveTunGrids(ini, Section, {tiLine, MicSlotPlain, 3}, shown, s);
    EXPECT_EQ(ini.ReadString(Section, "mixer_l3", ""), QStringLiteral("0%&-2,5%&"));
    EXPECT_FALSE(s.unreadable[grMixer][3]);
}

TEST(TunGridRows, InputGridCell)
{
    // A cell has three parts: the grid row, the column in level and pos, and the slot in oscDig
    // and oscDb. Column and slot agree for wave and the microphone but not for the line, which has
    // column 0 and slot 2.
    struct Case {
        const char* name;
        int input, micSlot;
        TunInputCell cell;
    } cases[] = {
        {"wave", tiWave, MicSlotPlain, {grWaveRec, 0, 0}},
        {"wave ignores the microphone slot", tiWave, MicSlot20dB, {grWaveRec, 0, 0}},
        {"microphone", tiMic, MicSlotPlain, {grMic, 1, 1}},
        {"microphone +20 dB", tiMic, MicSlot20dB, {grMic, 4, 4}},
        {"microphone, a slot that is neither", tiMic, 7, {grMic, 4, 4}},
        {"line", tiLine, MicSlot20dB, {grLine, 0, 2}},
        {"unknown input is the line", 9, MicSlotPlain, {grLine, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TunInputCell got = TunInputGridCell(c.input, c.micSlot);
        EXPECT_EQ(got.row, c.cell.row);
        EXPECT_EQ(got.column, c.cell.column);
        EXPECT_EQ(got.slot, c.cell.slot);
        // The letter and the column name the same microphone grid.
        if (c.input == tiMic) {
            EXPECT_EQ(TunInputLetter(c.input, c.micSlot), got.slot == MicSlotPlain ? "m" : "20m");
        }
        // TunRowInput has to undo the row choice: going from the row back to its input and asking
        // again gives the same cell. For the unknown input 9 this leads through the line input.
        EXPECT_EQ(TunInputGridCell(TunRowInput(got.row), c.micSlot), got);
    }
}

// Takes the number after the separator of a list row, "- " before "= ". The minus of a negative
// level does not count, as no space follows it. Text that is missing or not a number gives 0, so
// the result alone cannot tell a bad row from a stored 0.
TEST(TunGridRows, ParseStepValue)
{
    struct Case {
        const char* row;
        int value;
    } cases[] = {
        {"-3,01db  [548,03mv] = 64000", 64000},
        {"0db = 65535", 65535},
        {"-0,5 db - 60000", 60000},     // a sweep row: the first "- " wins
        {"-1db = 1 - 2", 2},
        {"-6db = ", 0},
        {"-6db = abc", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseStepValue(QString::fromUtf8(c.row)), c.value) << c.row;
}

TEST(TunGridRows, LettersAndRows)
{
    // The second argument is the microphone slot, 1 for plain and 4 for +20 dB. It changes the
    // letter of the microphone alone; wave and line ignore it.
    EXPECT_EQ(TunInputLetter(tiWave, 1), "w");
    EXPECT_EQ(TunInputLetter(tiMic, 1), "m");
    EXPECT_EQ(TunInputLetter(tiMic, 4), "20m");
    EXPECT_EQ(TunInputLetter(tiLine, 4), "l");
    EXPECT_EQ(TunInputRow(-3.5, 60000), "-3,5db = 60000");
    EXPECT_EQ(TunOutputRow(0, 65535), "0db  [775mv] = 65535");
    // Ragged memory never yields a row past the shorter array.
    EXPECT_EQ(TunOutputRows({1, 2, 3}, {65535}).size(), 1);
}

// The shared reader of a stored pair under each rule for a ragged pair: the calibration window
// (Damaged), the function generator (Report), the oscilloscope (Cut), the programmable
// generator (Whole).
TEST(TunGridLists, EachRuleTakesRaggedAndDamagedPairsItsWay)
{
    using S = TunGridStatus;
    // levels and positions are the full lists before any cutting, and the loop below works out
    // what each rule returns from them. They are left empty where no rule hands out data. Note
    // that a position may be hexadecimal, as $FFFF is 65535, and that 1E400 is refused because it
    // overflows a double.
    struct Case {
        const char* name;
        const char* db;
        const char* pos;
        S damaged, report, cut, whole;
        std::vector<double> levels; // the whole dB list where it converts
        std::vector<int> positions;
    } cases[] = {
        {"no lists", "", "", S::None, S::None, S::None, S::None, {}, {}},
        {"equal", "0%&-1,5%&", "65535%&60000%&", S::Ok, S::Ok, S::Ok, S::Ok, {0, -1.5}, {65535, 60000}},
        {"single step, no last line end", "-3", "$FFFF", S::Ok, S::Ok, S::Ok, S::Ok, {-3}, {65535}},
        {"longer dB list", "0%&-1%&-2%&", "65535%&60000%&", S::Bad, S::Unequal, S::Ok, S::Unequal,
         {0, -1, -2}, {65535, 60000}},
        {"longer position list", "0%&", "65535%&1%&", S::Bad, S::Unequal, S::Ok, S::Unequal, {0}, {65535, 1}},
        {"dB list alone", "0%&-1%&", "", S::Bad, S::Unequal, S::None, S::None, {}, {}},
        {"position list alone", "", "65535%&", S::Bad, S::Unequal, S::None, S::None, {}, {}},
        {"decimal point", "0%&-1.5%&", "65535%&60000%&", S::Bad, S::Bad, S::Bad, S::Bad, {}, {}},
        {"position not an integer", "0%&-1%&", "65535%&5e4%&", S::Bad, S::Bad, S::Bad, S::Bad, {}, {}},
        {"empty item", "0%&%&-2%&", "3%&2%&1%&", S::Bad, S::Bad, S::Bad, S::Bad, {}, {}},
        {"infinite level", "0%&1E400%&", "65535%&60000%&", S::Bad, S::Bad, S::Bad, S::Bad, {}, {}},
        // Items past the shorter list are not used, but still mark the grid damaged.
        {"bad item past the shorter list", "0%&-1%&x%&", "65535%&60000%&", S::Bad, S::Unequal, S::Bad, S::Bad,
         {}, {}},
        {"ragged with a bad position", "0%&-1%&-2%&", "65535%&-%&", S::Bad, S::Unequal, S::Bad, S::Bad, {}, {}},
    };
    const std::pair<TunRaggedRule, const char*> rules[] = {{TunRaggedRule::Damaged, "Damaged"},
                                                           {TunRaggedRule::Report, "Report"},
                                                           {TunRaggedRule::Cut, "Cut"},
                                                           {TunRaggedRule::Whole, "Whole"}};
    for (const Case& c : cases) {
        // The order has to match rules above, since both are indexed by the same i.
        const S expected[] = {c.damaged, c.report, c.cut, c.whole};
        for (int i = 0; i < 4; ++i) {
            const auto [rule, ruleName] = rules[i];
            SCOPED_TRACE(std::string(c.name) + " / " + ruleName);
            const TunStoredGrid g = ParseTunGridLists(QString::fromUtf8(c.db), QString::fromUtf8(c.pos), rule);
            EXPECT_EQ(g.status, expected[i]);
            std::vector<double> db;
            std::vector<int> pos;
            // An unequal pair hands over its lists under Whole alone; under Report the caller gets
            // just the status. With "x" past the shorter list, Report still answers Unequal where
            // Cut and Whole answer Bad, so it judges the lengths before the items.
            if (g.status == S::Ok || (g.status == S::Unequal && rule == TunRaggedRule::Whole)) {
                db = c.levels;
                pos = c.positions;
            }
            if (g.status == S::Ok) { // Cut: both up to the shorter list
                // Matters for a ragged pair under Cut: levels {0, -1, -2} with two positions
                // become {0, -1}. In the other Ok cases both lists already have the same length
                // and nothing is cut.
                const size_t n = std::min(db.size(), pos.size());
                db.resize(n);
                pos.resize(n);
            }
            EXPECT_EQ(g.db, db);
            EXPECT_EQ(g.pos, pos);
        }
    }
}

// Both readers of the keys read the same pair; the transaction sees its own pending writes.
TEST(TunGridLists, FileAndTransactionReadTheKeys)
{
    const QString section = QStringLiteral("FtunX");
    kv::IniFile ini;
    ini.WriteString(section, QStringLiteral("mixer_l2"), QStringLiteral("0%&-6%&"));
    ini.WriteString(section, QStringLiteral("mixerpos_l2"), QStringLiteral("65535%&32000%&"));
    const TunStoredGrid f = ReadTunGridLists(ini, section, QStringLiteral("mixer_l2"), QStringLiteral("mixerpos_l2"),
                                             TunRaggedRule::Damaged);
    EXPECT_EQ(f.status, TunGridStatus::Ok);
    EXPECT_EQ(f.db, (std::vector<double>{0, -6}));
    EXPECT_EQ(f.pos, (std::vector<int>{65535, 32000}));

    kv::IniTransaction t(ini);
    // Shortens the position list inside the transaction alone. The pair read through t is now two
    // levels against one position, while the file still holds two of each.
    t.WriteString(section, QStringLiteral("mixerpos_l2"), QStringLiteral("65535%&"));
    EXPECT_EQ(ReadTunGridLists(t, section, QStringLiteral("mixer_l2"), QStringLiteral("mixerpos_l2"),
                               TunRaggedRule::Report)
                  .status,
              TunGridStatus::Unequal);
    // The same keys and rule as above, read past the transaction, so the differing status can come
    // only from the pending write.
    EXPECT_EQ(ReadTunGridLists(ini, section, QStringLiteral("mixer_l2"), QStringLiteral("mixerpos_l2"),
                               TunRaggedRule::Report)
                  .status,
              TunGridStatus::Ok)
        << "nothing committed";
}

} // namespace
