// The real program with "metrology.ini" or the simulated card's state file standing for
// something else: a link to a regular file outside the folder, a link to a device, a FIFO, a
// hard link. A regular file behind the name is read and used; anything else is not read (no
// hang at the start, no reading without end), is said once, and is still there, untouched,
// after the program has closed in order.
#include "tests/support/program_runner.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

enum class Subject { Settings, State };
enum class Kind { LinkOutside, LinkToDevice, Fifo, HardLink };

struct NamedFileCase {
    const char* name;
    Subject subject;
    Kind kind;
};

void PrintTo(const NamedFileCase& c, std::ostream* os) { *os << c.name; }

class NamedFile : public testing::TestWithParam<NamedFileCase> {};

const std::string SettingsText = "[F1Sim Loopback ;virtual;]\r\nNsize=10\r\n";
// A treble other than the card's initial 200: the program restores what it found at binding.
const std::string StateText = "D0 Speakers / - / Treble = 300\n";

bool regular(Kind k) { return k == Kind::LinkOutside || k == Kind::HardLink; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
constexpr bool Sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool Sanitized = false;
#endif

// The program under a cap on its data, so that reading a device without end fails soon
// instead of taking the machine's memory. Not under a sanitizer, whose shadow memory counts.
fs::path cappedProgram()
{
    const fs::path script = kvtest::testDir() / "capped.sh";
    kvtest::writeFile(script, std::string("#!/bin/sh\n") + (Sanitized ? "" : "ulimit -d 1500000\n")
                                  + "exec '" KOLVANE_EXE "'\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// Puts `kind` in place of work/name; a regular file behind it holds `text`. False when the
// node cannot be made here (mknod needs privileges).
bool plant(Kind kind, const fs::path& work, const char* name, const std::string& text)
{
    const fs::path outside = kvtest::testDir() / "outside";
    fs::create_directories(outside);
    const fs::path at = work / name;
    switch (kind) {
    case Kind::LinkOutside:
        kvtest::writeFile(outside / name, text);
        fs::create_symlink(outside / name, at);
        return true;
    case Kind::HardLink:
        kvtest::writeFile(outside / name, text);
        fs::create_hard_link(outside / name, at);
        return true;
    case Kind::LinkToDevice:
        if (::mknod((outside / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
            return false;
        fs::create_symlink(outside / "zero", at);
        return true;
    case Kind::Fifo:
        return ::mkfifo(at.c_str(), 0666) == 0;
    }
    return false;
}

// What stands at the name afterwards must be what was planted, except that the card's state
// file replaces a link to a regular file by its own file instead of writing through it.
std::string nodeChanged(Subject subject, Kind kind, const fs::path& at)
{
    const fs::file_status link = fs::symlink_status(at);
    const fs::file_status target = fs::status(at);
    switch (kind) {
    case Kind::LinkOutside:
        if (subject == Subject::State)
            return fs::is_regular_file(link) ? "" : "the link was written through";
        return fs::is_symlink(link) && fs::is_regular_file(target) ? "" : "the link was replaced";
    case Kind::LinkToDevice:
        return fs::is_symlink(link) && fs::is_character_file(target) ? "" : "the link or the device was replaced";
    case Kind::Fifo:
        return fs::is_fifo(link) ? "" : "the FIFO was replaced";
    case Kind::HardLink:
        return fs::is_regular_file(link) ? "" : "the file is gone";
    }
    return "";
}

TEST_P(NamedFile, IsReadWhenRegularElseSaidOnceAndLeftAlone)
{
    const NamedFileCase& c = GetParam();
    const fs::path work = kvtest::testDir() / "work";
    fs::create_directories(work);
    const bool settings = c.subject == Subject::Settings;
    const char* name = settings ? "metrology.ini" : "state.txt";
    if (!plant(c.kind, work, name, settings ? SettingsText : StateText))
        GTEST_SKIP() << "cannot make the node here: " << std::strerror(errno);

    kvtest::Program prog(QString::fromStdString(cappedProgram().string()), {}, work);
    ASSERT_TRUE(prog.started);
    // Started: the card reached its working state (in the state file, or, when that is the
    // subject and refused, the card's warning is out and the settings are read after it).
    const char* refusal = settings ? "Файл настроек \"metrology.ini\" не прочитан: это не обычный файл"
                                   : "state.txt\" not read and not written: not a regular file";
    const bool started = kvtest::waitUntil([&] {
        if (!settings && !regular(c.kind))
            return prog.errors().contains(QString::fromUtf8(refusal));
        return kvtest::readFile(work / "state.txt").find("Master Volume = 65535") != std::string::npos;
    }, 15000);
    EXPECT_TRUE(started) << "no start: " << prog.errors().toStdString();
    ASSERT_TRUE(prog.signal(SIGTERM));
    ASSERT_TRUE(prog.p.waitForFinished(15000)) << "a SIGTERM must end it: " << prog.errors().toStdString();
    EXPECT_EQ(prog.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(prog.p.exitCode(), 0);

    const QString err = prog.errors();
    EXPECT_FALSE(err.contains(QStringLiteral("Недостаточно памяти"))) << err.toStdString();
    EXPECT_EQ(err.count(QString::fromUtf8(refusal)), regular(c.kind) ? 0 : 1) << err.toStdString();
    EXPECT_EQ(nodeChanged(c.subject, c.kind, work / name), "");
    if (!settings && c.kind == Kind::LinkOutside) // the file outside the folder is untouched
        EXPECT_EQ(kvtest::readFile(kvtest::testDir() / "outside" / name), StateText);
    if (regular(c.kind)) {
        // Read at the start: the value it held comes back out of the program's own save.
        const std::string now = kvtest::readFile(work / name);
        const char* kept = settings ? "Nsize=10\r\n" : "D0 Speakers / - / Treble = 300\n";
        EXPECT_NE(now.find(kept), std::string::npos) << now;
    }
    if (!settings) // the settings still work: the panel saved its keys at the close
        EXPECT_NE(kvtest::readFile(work / "metrology.ini").find("F1SX="), std::string::npos);
    for (const fs::path& dir : {work, kvtest::testDir() / "outside"})
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

const NamedFileCase NamedFileCases[] = {
    {"SettingsLinkOutside", Subject::Settings, Kind::LinkOutside},
    {"SettingsLinkToDevice", Subject::Settings, Kind::LinkToDevice},
    {"SettingsFifo", Subject::Settings, Kind::Fifo},
    {"SettingsHardLink", Subject::Settings, Kind::HardLink},
    {"StateLinkOutside", Subject::State, Kind::LinkOutside},
    {"StateLinkToDevice", Subject::State, Kind::LinkToDevice},
    {"StateFifo", Subject::State, Kind::Fifo},
    {"StateHardLink", Subject::State, Kind::HardLink},
};
INSTANTIATE_TEST_SUITE_P(Names, NamedFile, testing::ValuesIn(NamedFileCases),
                         [](const testing::TestParamInfo<NamedFileCase>& i) { return std::string(i.param.name); });

} // namespace
