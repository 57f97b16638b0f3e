/*
 * Compares the calibration key builders with literal texts. Input keys follow from a numeric code,
 * which also gives the input's letter; output keys follow from a letter, a load number and, for
 * the grid keys, the choice between mixer and wave output. A position in the input list is turned
 * into a code first and then into a letter. The functions are called directly and the tests share
 * no state, so their order does not matter.
 */
#include "app/tun_keys.h"

#include <gtest/gtest.h>

// Every text here is a key of files that users already have: a change loses their calibrations.

TEST(TunKeys, InputsByCode)
{
    // Codes 1 and 4 share the "mic" stem and differ by the code at the end, while 0 and 2 have
    // fixed names. The oscilloscope keys end in the code for all four.
    struct Case {
        int code;
        const char* letter;
        const char* db;
        const char* pos;
        const char* oscDig;
        const char* oscDb;
    } cases[] = {
        {0, "w", "waverec", "waverecpos", "oscdig_0", "oscdb_0"},
        {1, "m", "mic_1", "micpos_1", "oscdig_1", "oscdb_1"},
        {2, "l", "line", "linepos", "oscdig_2", "oscdb_2"},
        {4, "20m", "mic_4", "micpos_4", "oscdig_4", "oscdb_4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(TunInputLetter(c.code), c.letter);
        const TunGridKeys k = TunInputGridKeys(c.code);
        EXPECT_EQ(k.db, c.db);
        EXPECT_EQ(k.pos, c.pos);
        EXPECT_EQ(TunOscDigKey(c.code), c.oscDig);
        EXPECT_EQ(TunOscDbKey(c.code), c.oscDb);
    }
    // Any other code is the line input.
    for (int code : {-1, 3, 5, 9}) {
        SCOPED_TRACE(code);
        // Code 3 lies between listed codes and still gives "l", so codes are matched exactly, not
        // by range.
        EXPECT_EQ(TunInputLetter(code), "l");
        EXPECT_EQ(TunInputGridKeys(code).db, "line");
        EXPECT_EQ(TunInputGridKeys(code).pos, "linepos");
    }
}

TEST(TunKeys, ListedInputs)
{
    const char* const letters[] = {"w", "m", "l", "20m"};
    const int codes[] = {0, 1, 2, 4};
    for (int i = 0; i < 4; ++i) {
        // Position and code part at the end of the list: position 3 is code 4, since 3 is not a
        // listed code.
        EXPECT_EQ(TunListedInputCode(i), codes[i]) << i;
        EXPECT_EQ(TunInputLetter(TunListedInputCode(i)), letters[i]) << i;
    }
}

TEST(TunKeys, OutputsByLetterAndLoad)
{
    // The mixer flag changes only the db and pos stems; the first two rows differ in it and share
    // their gendig and digmin keys. Letter and load are joined without a separator: "20m" and 5
    // give "20m5".
    struct Case {
        bool mixer;
        const char* letter;
        int load;
        const char* db;
        const char* pos;
        const char* genDig;
        const char* digMin;
    } cases[] = {
        {true, "l", 0, "mixer_l0", "mixerpos_l0", "gendig_l0", "digmin_l0"},
        {false, "l", 0, "wavepl_l0", "waveplpos_l0", "gendig_l0", "digmin_l0"},
        {true, "w", 3, "mixer_w3", "mixerpos_w3", "gendig_w3", "digmin_w3"},
        {false, "m", 6, "wavepl_m6", "waveplpos_m6", "gendig_m6", "digmin_m6"},
        {true, "20m", 5, "mixer_20m5", "mixerpos_20m5", "gendig_20m5", "digmin_20m5"},
        {false, "20m", 1, "wavepl_20m1", "waveplpos_20m1", "gendig_20m1", "digmin_20m1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        const QString letter = QString::fromLatin1(c.letter);
        const TunGridKeys k = TunOutputGridKeys(c.mixer, letter, c.load);
        EXPECT_EQ(k.db, c.db);
        EXPECT_EQ(k.pos, c.pos);
        EXPECT_EQ(TunGenDigKey(letter, c.load), c.genDig);
        EXPECT_EQ(TunDigMinKey(letter, c.load), c.digMin);
    }
}

TEST(TunKeys, Section)
{
    EXPECT_EQ(TunSection(QStringLiteral("Sim Loopback ;virtual;")), "FtunSim Loopback ;virtual;");
    // A null device name is accepted and leaves the bare prefix.
    EXPECT_EQ(TunSection(QString()), "Ftun");
}
