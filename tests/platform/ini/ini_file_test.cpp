/*
 * Exercises kv::IniFile against a real settings file: a test puts known bytes on disk, works
 * through the class, and compares either the values read or the complete bytes left behind.
 * Comparing whole files is what shows that a write spares the lines it was not asked to change.
 * useFixture supplies the starting bytes and returns them, so that a test can derive the expected
 * file by a small replacement. The settings file name is relative, so the tests depend on the
 * current directory, and those that use no fixture expect it to hold no settings file at the
 * start.
 */
#include "platform/ini/ini_file.h"

#include "platform/text/cp1251.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The blank and the semicolons belong to the name, so a reader that took ";" as the start of a
// comment would fail to find this section.
const QString Panel = QStringLiteral("F1Sim Loopback ;virtual;");
const QString Calib = QStringLiteral("FtunSim Loopback ;virtual;");

// Copies a fixture of tests/data/ini to "metrology.ini" in the test's folder; returns its bytes.
QByteArray useFixture(const char* name)
{
    const std::string bytes = kvtest::readFile(kvtest::dataDir() / "ini" / name);
    // A function that returns a value cannot use ASSERT, so after an empty fixture the test runs
    // on and its later checks fail too; this message names the fixture behind them.
    EXPECT_FALSE(bytes.empty()) << name;
    kvtest::writeFile(kv::SettingsFileName, bytes);
    return QByteArray::fromStdString(bytes);
}

QByteArray fileBytes()
{
    return QByteArray::fromStdString(kvtest::readFile(kv::SettingsFileName));
}

// Expected bytes with Cyrillic text go through this, because the file holds one cp1251 byte for
// each letter where a plain literal would hold UTF-8.
QByteArray cp(const QString& s)
{
    return kv::toCp1251(s);
}

// The rows hold Unicode strings while the file holds cp1251 bytes, so a Cyrillic row passes when
// the text is decoded and its case is ignored beyond the ASCII letters.
TEST(IniFile, ReadsHandWrittenCp1251File)
{
    useFixture("settings.ini");
    const kv::IniFile ini;
    struct Row { const char* name; QString section, key, expected; };
    const Row rows[] = {
        {"plain", Panel, "Nsize", "10"},
        {"cyrillic value", Panel, "Caption", QStringLiteral("Панель управления")},
        {"key in other case", Panel, "NSIZE", "10"},
        {"section in other case", "f1sim loopback ;VIRTUAL;", "Left", "100"},
        {"value kept whole with its blanks", Panel, "Spaces", " a b "},
        {"cyrillic section", QStringLiteral("FgЗвуковая карта ;USB;"), "CBname", QStringLiteral("Пила")},
        {"cyrillic section in other case", QStringLiteral("FGзвуковая КАРТА ;usb;"), "cbname",
         QStringLiteral("Пила")},
        {"cyrillic key", QStringLiteral("FgЗвуковая карта ;USB;"), QStringLiteral("КЛЮЧ"),
         QStringLiteral("значение")},
        {"trailing blank in the name", QStringLiteral("Ftun;Карта; "), "x", "with blank"},
        {"same name without the blank", QStringLiteral("Ftun;Карта;"), "x", "without blank"},
        {"packed list", Calib, "gentun_w0m", "-0,5%&-1%&"},
        {"key only in a later duplicate section", Calib, "late", "duplicate section in other case"},
        {"missing key", Panel, "Nothing", "<default>"},
        {"missing section", "Fosc", "Nsize", "<default>"},
        {"name is not a prefix", "F1", "Nsize", "<default>"},
    };
    // The marker "<default>" tells a missing key apart from a key whose value is empty.
    for (const Row& r : rows)
        EXPECT_EQ(ini.ReadString(r.section, r.key, "<default>"), r.expected) << r.name;
}

TEST(IniFile, ReadsIntegersBooleansAndFloats)
{
    useFixture("settings.ini");
    const kv::IniFile ini;
    struct IntRow { const char* key; int expected; };
    // The first element names IntRow so that the type of the braced list can be deduced. The
    // default -5 differs from the readable values, so a row expecting -5 shows that text such as "
    // a b " fell back to the default.
    for (const IntRow& r : {IntRow{"Nsize", 10}, {"Colour", -16777208}, {"HexLower", 31},
                            {"Neg", -16777208}, {"Bad", -5}, {"Caption", -5}, {"Spaces", -5},
                            {"Missing", -5}})
        EXPECT_EQ(ini.ReadInteger(Panel, r.key, -5), r.expected) << r.key;

    // Flag and Off pass the opposite of the expected result as default, so neither check can pass
    // by falling back to it.
    EXPECT_TRUE(ini.ReadBool(Panel, "Flag", false));   // any non-zero
    EXPECT_FALSE(ini.ReadBool(Panel, "Off", true));
    EXPECT_TRUE(ini.ReadBool(Panel, "Missing", true));
    EXPECT_FALSE(ini.ReadBool(Panel, "Bad", false));   // unreadable: the default

    EXPECT_EQ(ini.ReadFloat(Panel, "Level", 0), 12.5);
    EXPECT_EQ(ini.ReadFloat(Panel, "Point", -1), -1);  // a point is not our separator
    EXPECT_EQ(ini.ReadFloat(Panel, "Missing", 2.5), 2.5);
}

TEST(IniFile, ListsSectionsAndKeys)
{
    useFixture("settings.ini");
    const kv::IniFile ini;
    const QStringList sections = ini.ReadSections();
    // Sections come in file order under their first spelling. Two names that differ by a trailing
    // blank count as two sections, while names that differ in case count as one.
    EXPECT_EQ(sections, (QStringList{Panel, QStringLiteral("FgЗвуковая карта ;USB;"),
                                     QStringLiteral("Ftun;Карта; "), QStringLiteral("Ftun;Карта;"),
                                     Calib, Calib + "buf", QStringLiteral("FtunhandSim Loopback ;virtual;"),
                                     "ruen"}));
    // The duplicate section in other case is merged into the first one.
    EXPECT_EQ(ini.ReadSection(Calib.toUpper()), (QStringList{"gentun_w0m", "gentunpos_w0m", "late"}));
    EXPECT_TRUE(ini.SectionExists("RUEN"));
    // "ru" is the start of "ruen" and also a key in it, yet it is no section: names must match
    // over their full length.
    EXPECT_FALSE(ini.SectionExists("ru"));
    EXPECT_TRUE(ini.ValueExists("ruen", "RU"));
    EXPECT_FALSE(ini.ValueExists("ruen", "en"));
    EXPECT_TRUE(ini.ReadSection("none").isEmpty());
}

TEST(IniFile, MissingFileReadsDefaults)
{
    const kv::IniFile ini;
    EXPECT_EQ(ini.ReadString("F1", "a", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("F1", "a", 7), 7);
    EXPECT_FALSE(ini.SectionExists("F1"));
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    // Deleting from a file that does not exist creates nothing.
    kv::IniFile(ini).EraseSection("F1");
    // Deleting has nothing to remove here, so it must return quietly without leaving an empty
    // file, which the next line checks.
    kv::IniFile(ini).DeleteKey("F1", "a");
    EXPECT_FALSE(fs::exists(kv::SettingsFileName));
}

TEST(IniFile, EraseSectionTakesWholeNamesInAnyCase)
{
    useFixture("settings.ini");
    kv::IniFile ini;
    ini.EraseSection(Calib);
    // Both spellings of the section go; "...buf" and "...hand..." stay, and so does every
    // other byte of the file.
    EXPECT_EQ(fileBytes(), QByteArray::fromStdString(
                               kvtest::readFile(kvtest::dataDir() / "ini" / "settings_erased.ini")));
    EXPECT_FALSE(ini.SectionExists(Calib));
    // This name begins with the whole erased name, so a comparison by prefix would have taken it
    // too.
    EXPECT_EQ(ini.ReadInteger(Calib + "buf", "BufGen", 0), 6);
    EXPECT_EQ(ini.ReadString("FtunhandSim Loopback ;virtual;", "PlayMixer", ""), "0 -1 0");
}

TEST(IniFile, WriteChangesOnlyItsLine)
{
    struct Row {
        const char* name;
        QString section, key, value;
        QByteArray from, to; // the expected file is the fixture with this replacement
    };
    const Row rows[] = {
        {"existing key keeps its spelling", Panel, "NSIZE", "12", "Nsize=10\r\n", "Nsize=12\r\n"},
        {"new key after the section's last line", Panel, "Top", "5",
         "Spaces= a b \r\n", "Spaces= a b \r\nTop=5\r\n"},
        {"cyrillic section and value", QStringLiteral("fgзвуковая карта ;usb;"), "CBname",
         QStringLiteral("Меандр"), cp(QStringLiteral("CBname=Пила")), cp(QStringLiteral("CBname=Меандр"))},
        {"key of a later duplicate section", Calib, "late", "1",
         "late=duplicate section in other case", "late=1"},
        {"new section at the end", "Fosc", "TBvolt", "3", "ru=1\r\n",
         "ru=1\r\n\r\n[Fosc]\r\nTBvolt=3\r\n"},
        {"line breaks inside the value", "ruen", "ru", "a\r\nb", "ru=1", "ru=a  b"},
        {"unmappable characters", "ruen", "ru", QStringLiteral("日本"), "ru=1", "ru=??"},
        {"empty value", "ruen", "ru", "", "ru=1", "ru="},
    };
    for (const Row& r : rows) {
        QByteArray expected = useFixture("settings.ini");
        // If the fixture lacked these bytes, the replacement would do nothing and the mismatch
        // below would look like an error of the write.
        ASSERT_TRUE(expected.contains(r.from)) << r.name;
        // This replaces each occurrence, so "from" must be long enough to match one place in the
        // fixture.
        expected.replace(r.from, r.to);
        kv::IniFile ini;
        ini.WriteString(r.section, r.key, r.value);
        EXPECT_EQ(fileBytes(), expected) << r.name;
    }
}

TEST(IniFile, TypedWritesReadBack)
{
    kv::IniFile ini;
    ini.WriteInteger("F1", "Colour", -16777208);
    ini.WriteBool("F1", "Ncomb", true);
    ini.WriteBool("F1", "Ncomb1", false);
    ini.WriteFloat("F1", "Level", -12.25);
    ini.WriteFloat("F1", "Small", 1.5e-7);
    // The first write creates both the file and the section, and later keys follow in the order of
    // the calls. Floats are stored with a comma, so -12.25 becomes "-12,25"; booleans become 1 and
    // 0.
    EXPECT_EQ(fileBytes(), QByteArray("[F1]\r\nColour=-16777208\r\nNcomb=1\r\nNcomb1=0\r\n"
                                      "Level=-12,25\r\nSmall=1,5E-7\r\n"));
    EXPECT_EQ(ini.ReadInteger("F1", "Colour", 0), -16777208);
    EXPECT_TRUE(ini.ReadBool("F1", "Ncomb", false));
    EXPECT_FALSE(ini.ReadBool("F1", "Ncomb1", true));
    EXPECT_EQ(ini.ReadFloat("F1", "Level", 0), -12.25);
    EXPECT_EQ(ini.ReadFloat("F1", "Small", 0), 1.5e-7);
}

TEST(IniFile, LongValuesReadBackWhole)
{
    const QByteArray file = useFixture("long_value.ini");
    const kv::IniFile ini;
    const QString grid = ini.ReadString(Calib, "gentun_w0m", "");
    EXPECT_GT(grid.size(), 4000);
    // Searching the raw bytes for the value with its line end proves that the read stopped neither
    // early nor late.
    EXPECT_TRUE(file.contains("gentun_w0m=" + cp(grid) + "\r\n"));
    EXPECT_TRUE(grid.endsWith(QStringLiteral("-184,63%&")));
    EXPECT_EQ(ini.ReadInteger(Calib, "after", 0), 1);

    kv::IniFile writer;
    const QString big(100000, u'7');
    writer.WriteString(Calib, "gentunpos_w0m", big);
    // The read goes through the older object, which must see what another object has just saved;
    // the next check shows that the long neighbour came through the rewrite intact.
    EXPECT_EQ(ini.ReadString(Calib, "gentunpos_w0m", ""), big);
    EXPECT_EQ(ini.ReadString(Calib, "gentun_w0m", ""), grid);
}

TEST(IniFile, EveryAccessSeesTheFileAsItIsNow)
{
    // Created before the file exists and used for all three reads, so a copy of the contents or an
    // absolute path kept from construction would give a wrong number below.
    const kv::IniFile ini;
    kvtest::writeFile(kv::SettingsFileName, "[Fg]\r\nTBfreq=100\r\n");
    EXPECT_EQ(ini.ReadInteger("Fg", "TBfreq", 0), 100);
    kvtest::writeFile(kv::SettingsFileName, "[Fg]\r\nTBfreq=200\r\n");
    EXPECT_EQ(ini.ReadInteger("Fg", "TBfreq", 0), 200);
    // A relative name follows the current directory of the moment.
    fs::create_directory("other");
    kvtest::writeFile(fs::path("other") / kv::SettingsFileName, "[Fg]\r\nTBfreq=300\r\n");
    const fs::path here = fs::current_path();
    fs::current_path("other");
    EXPECT_EQ(ini.ReadInteger("Fg", "TBfreq", 0), 300);
    // The checks above do not end the test when they fail, so the directory is restored in that
    // case as well.
    fs::current_path(here);
}

// Removing just the first copy would bring a later one to light: with a=1 gone, a read would find
// A=3. So a=1, A=3 and the a=5 of the second [FG] go together, while a=4 in [Fosc] stays.
TEST(IniFile, DeleteKeyRemovesEveryCopy)
{
    kvtest::writeFile(kv::SettingsFileName,
                      "[Fg]\r\na=1\r\nb=2\r\nA=3\r\n[Fosc]\r\na=4\r\n[FG]\r\na=5\r\nc=6\r\n");
    kv::IniFile ini;
    ini.DeleteKey("fg", "A");
    EXPECT_EQ(fileBytes(), QByteArray("[Fg]\r\nb=2\r\n[Fosc]\r\na=4\r\n[FG]\r\nc=6\r\n"));
    EXPECT_FALSE(ini.ValueExists("Fg", "a"));
    ini.DeleteKey("Fg", "missing");
    EXPECT_EQ(fileBytes(), QByteArray("[Fg]\r\nb=2\r\n[Fosc]\r\na=4\r\n[FG]\r\nc=6\r\n"));
}

TEST(IniFile, MalformedFileReadsAsWellAsItCan)
{
    useFixture("malformed.ini");
    const kv::IniFile ini;
    struct Row { const char* name; QString section, key, expected; };
    const Row rows[] = {
        {"first section after the byte order mark", "F1", "a", "1"},
        {"line in an unclosed bracket stays in its section", "F1", "b", "inside"},
        {"key of a duplicate section", "F1", "c", "from second"},
        {"empty key", "F1", "", "empty key"},
        {"header with blanks and text around", "Fosc", "k", "v"},
        {"last line without line end", "Fosc", "z", "last"},
        {"garbage is no key", "F1", "garbage", "<default>"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ini.ReadString(r.section, r.key, "<default>"), r.expected) << r.name;
    EXPECT_EQ(ini.ReadSections(), (QStringList{"F1", "Fosc"}));
    // Keys of both F1 sections form one list in file order, the empty name included, and a
    // repeated name is listed once.
    EXPECT_EQ(ini.ReadSection("F1"), (QStringList{"a", "", "b", "c"}));
}

TEST(IniFile, WriteToMalformedFileKeepsEveryOtherLine)
{
    struct Row {
        const char* name;
        QString section, key, value;
        QByteArray from, to;
    };
    // A last line without a line end must get one before anything is added, or "z=last" and "n=1"
    // would merge into one value. Added lines end in "\r\n" even below a line that ends in a bare
    // "\n", which keeps its own ending.
    const Row rows[] = {
        {"last line without line end", "Fosc", "z", "new", "z=last", "z=new"},
        {"new key after a last line without line end", "Fosc", "n", "1", "z=last", "z=last\r\nn=1\r\n"},
        {"new key in the first of two sections", "F1", "d", "1", "b=inside\n", "b=inside\nd=1\r\n"},
        {"first of duplicate keys", "F1", "a", "9", "a=1\r\n", "a=9\r\n"},
        {"new section", "Fg", "x", "1", "z=last", "z=last\r\n\r\n[Fg]\r\nx=1\r\n"},
    };
    for (const Row& r : rows) {
        QByteArray expected = useFixture("malformed.ini");
        expected.replace(r.from, r.to);
        kv::IniFile ini;
        ini.WriteString(r.section, r.key, r.value);
        EXPECT_EQ(fileBytes(), expected) << r.name;
        // With duplicate keys, reading and writing must pick the same copy; changing the second
        // "a" would leave the old value visible here.
        EXPECT_EQ(ini.ReadString(r.section, r.key, ""), r.value) << r.name;
    }

    QByteArray expected = useFixture("malformed.ini");
    kv::IniFile ini;
    ini.EraseSection("F1");
    // The byte order mark stands before the first header but belongs to the file, so it survives
    // when that section is erased. The unusual header and the missing last line end stay as they
    // were.
    EXPECT_EQ(fileBytes(), QByteArray("\xEF\xBB\xBF  [Fosc] trailing text\r\nk=v\r\nz=last"));
}

TEST(IniFile, WritesAreAtomicAndFailuresAreReported)
{
    kv::IniFile ini;
    ini.WriteString("F1", "a", "1");
    ini.WriteString("F1", "b", "2");
    ini.DeleteKey("F1", "a");
    // No temporary files stay behind.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::current_path()))
        ++files;
    // The one file is the settings file, after three saves; anything more would be a leftover.
    EXPECT_EQ(files, 1);

    // The folder is missing, so the save cannot succeed. The exception is caught by hand because
    // its text, which must carry the name as given, is checked too.
    kv::IniFile nowhere(QStringLiteral("no/such/folder/metrology.ini"));
    try {
        nowhere.WriteString("F1", "a", "1");
        ADD_FAILURE() << "a write into a missing folder must fail";
    } catch (const kv::IniWriteError& e) {
        EXPECT_STREQ(e.what(), "Unable to write to no/such/folder/metrology.ini");
    }
}

TEST(IniFile, WriteKeepsTheFilePermissions)
{
    kvtest::writeFile(kv::SettingsFileName, "[F1]\r\n");
    // A save that puts a new file in place of the old one would give it the default mode, possibly
    // opening private settings to other users, unless it carries the old mode over.
    fs::permissions(kv::SettingsFileName, fs::perms::owner_read | fs::perms::owner_write);
    kv::IniFile ini;
    ini.WriteString("F1", "a", "1");
    EXPECT_EQ(fs::status(kv::SettingsFileName).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

using kvtest::ObeyPermissions;

// A save has to read the old contents to carry them along. Were an unreadable file treated as an
// empty one, writing "a" would replace it and lose "keep" and "grid", so all three changing calls
// must throw instead.
TEST(IniFile, WriteToAFileItCannotReadFailsAndKeepsIt)
{
    const std::string before = "[F1]\r\nkeep=1\r\n[Ftun]\r\ngrid=1;2;3\r\n";
    kvtest::writeFile(kv::SettingsFileName, before);
    fs::permissions(kv::SettingsFileName, fs::perms::owner_write);
    kv::IniFile ini;
    {
        // The block limits the lifetime of this object to the probe and the three calls; the
        // permissions are restored after it has ended.
        ObeyPermissions obey;
        // Some processes, such as those of root, can read a file despite its mode. The failure
        // cannot be provoked there, so the test is skipped.
        if (QFile probe(kv::SettingsFileName); probe.open(QIODevice::ReadOnly)) {
            // GTEST_SKIP returns from the test at once, so the mode has to be restored here as
            // well.
            fs::permissions(kv::SettingsFileName, fs::perms::owner_read | fs::perms::owner_write);
            GTEST_SKIP() << "this process reads files whatever their permissions";
        }
        EXPECT_THROW(ini.WriteString("F1", "a", "1"), kv::IniWriteError);
        EXPECT_THROW(ini.DeleteKey("F1", "keep"), kv::IniWriteError);
        EXPECT_THROW(ini.EraseSection("F1"), kv::IniWriteError);
    }
    // The test itself needs read access again before it can compare the contents.
    fs::permissions(kv::SettingsFileName, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(kvtest::readFile(kv::SettingsFileName), before);
}

} // namespace
