#include "platform/ini/ini_file.h"

#include "platform/ini/ini_text.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

[[noreturn]] void writeFailed(const QString& path)
{
    throw IniWriteError("Unable to write to " + path.toStdString());
}

// The whole file as it is now; a missing or unreadable file reads as empty.
QByteArray load(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The file as a write starts from. A file that is there but cannot be read whole must not be
// replaced by the one changed line: that would lose every other setting and calibration.
QByteArray loadForWrite(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (!f.exists())
            return {};
        writeFailed(path);
    }
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        writeFailed(path);
    return bytes;
}

std::atomic<long long> replaceCount{0};
std::atomic<long long> fsyncCount{0};

bool syncFd(int fd)
{
    ++fsyncCount;
    int r;
    do
        r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r == 0;
}


// Replaces the file at once: the whole text into a temporary file in the same folder, synced,
// renamed over the file, and the folder synced so that the rename survives a power cut. On any
// failure the temporary file is removed and the file stays as it was. Nothing is written when
// the text is unchanged.
void store(const QString& path, const QByteArray& before, const QByteArray& after)
{
    if (after == before)
        return;
    // A link stays a link: its target is the file replaced.
    QString target = path;
    if (const QFileInfo info(path); info.isSymLink() && !info.canonicalFilePath().isEmpty())
        target = info.canonicalFilePath();
    const QByteArray name = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());

    struct stat old {};
    const bool existed = ::stat(name.constData(), &old) == 0;
    // A file made read-only is not replaced behind its owner's back.
    if (existed && ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
        writeFailed(path);

    QByteArray temp;
    const int fd = createTemp(name, &temp);
    if (fd < 0)
        writeFailed(path);
    bool ok = (!existed || ::fchmod(fd, old.st_mode & 0777) == 0)
              && writeAll(fd, after.constData(), after.size()) && syncFd(fd);
    // After a successful fsync an interrupted close has still released the descriptor.
    ok = (::close(fd) == 0 || (ok && errno == EINTR)) && ok;
    if (!ok || ::rename(temp.constData(), name.constData()) != 0) {
        ::unlink(temp.constData());
        writeFailed(path);
    }
    ++replaceCount;

    // The new text is in place; a folder that cannot be opened for reading (write and search
    // permission only) or whose file system cannot sync folders is left as it is, but an I/O
    // error is reported.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    const bool synced = syncFd(dir) || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
    ::close(dir);
    if (!synced)
        writeFailed(path);
}

} // namespace

int createTemp(const QByteArray& target, QByteArray* name)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        *name = target + ".tmp." + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool replaceFileUnsynced(const QByteArray& target, const QByteArray& bytes)
{
    QByteArray temp;
    const int fd = createTemp(target, &temp);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes.constData(), bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

// Every byte or false; a write that makes no progress counts as a full disk.
bool writeAll(int fd, const char* p, qsizetype n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, size_t(std::min<qsizetype>(n, qsizetype(1) << 30)));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}

IniStoreCounts iniStoreCounts()
{
    return {replaceCount.load(), fsyncCount.load()};
}

IniFile::IniFile(QString path) : path_(std::move(path)) {}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const auto v = ini::findValue(load(path_), toCp1251(section), toCp1251(key));
    return v ? fromCp1251(*v) : def;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const auto v = ini::findValue(load(path_), toCp1251(section), toCp1251(key));
    if (!v)
        return def;
    bool ok = false;
    const int r = strToInt(fromCp1251(*v), &ok);
    return ok ? r : def;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    const auto v = ini::findValue(load(path_), toCp1251(section), toCp1251(key));
    if (!v)
        return def;
    bool ok = false;
    const double r = strToFloat(fromCp1251(*v), &ok);
    return ok ? r : def;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const QByteArray before = loadForWrite(path_);
    store(path_, before, ini::withValue(before, toCp1251(section), toCp1251(key), toCp1251(value)));
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::WriteFloat(const QString& section, const QString& key, double value)
{
    WriteString(section, key, floatToStr(value));
}

void IniFile::DeleteKey(const QString& section, const QString& key)
{
    const QByteArray before = loadForWrite(path_);
    const QByteArray after = ini::withoutKey(before, toCp1251(section), toCp1251(key));
    if (after != before)
        store(path_, before, after);
}

void IniFile::EraseSection(const QString& section)
{
    const QByteArray before = loadForWrite(path_);
    const QByteArray after = ini::withoutSection(before, toCp1251(section));
    if (after != before)
        store(path_, before, after);
}

bool IniFile::SectionExists(const QString& section) const
{
    return ini::hasSection(load(path_), toCp1251(section));
}

bool IniFile::ValueExists(const QString& section, const QString& key) const
{
    return ini::findValue(load(path_), toCp1251(section), toCp1251(key)).has_value();
}

QStringList IniFile::ReadSection(const QString& section) const
{
    QStringList r;
    for (const QByteArray& k : ini::keyNames(load(path_), toCp1251(section)))
        r.append(fromCp1251(k));
    return r;
}

QStringList IniFile::ReadSections() const
{
    QStringList r;
    for (const QByteArray& s : ini::sectionNames(load(path_)))
        r.append(fromCp1251(s));
    return r;
}

IniTransaction::IniTransaction(const IniFile& file) : IniTransaction(file.FileName()) {}

IniTransaction::IniTransaction(QString path)
    : path_(std::move(path)), before_(loadForWrite(path_)), text_(before_)
{
}

QString IniTransaction::ReadString(const QString& section, const QString& key,
                                   const QString& def) const
{
    const auto v = ini::findValue(text_, toCp1251(section), toCp1251(key));
    return v ? fromCp1251(*v) : def;
}

int IniTransaction::ReadInteger(const QString& section, const QString& key, int def) const
{
    const auto v = ini::findValue(text_, toCp1251(section), toCp1251(key));
    if (!v)
        return def;
    bool ok = false;
    const int r = strToInt(fromCp1251(*v), &ok);
    return ok ? r : def;
}

bool IniTransaction::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double IniTransaction::ReadFloat(const QString& section, const QString& key, double def) const
{
    const auto v = ini::findValue(text_, toCp1251(section), toCp1251(key));
    if (!v)
        return def;
    bool ok = false;
    const double r = strToFloat(fromCp1251(*v), &ok);
    return ok ? r : def;
}

bool IniTransaction::ValueExists(const QString& section, const QString& key) const
{
    return ini::findValue(text_, toCp1251(section), toCp1251(key)).has_value();
}

bool IniTransaction::SectionExists(const QString& section) const
{
    return ini::hasSection(text_, toCp1251(section));
}

QStringList IniTransaction::ReadSection(const QString& section) const
{
    QStringList r;
    for (const QByteArray& k : ini::keyNames(text_, toCp1251(section)))
        r.append(fromCp1251(k));
    return r;
}

void IniTransaction::WriteString(const QString& section, const QString& key, const QString& value)
{
    text_ = ini::withValue(text_, toCp1251(section), toCp1251(key), toCp1251(value));
}

void IniTransaction::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniTransaction::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniTransaction::WriteFloat(const QString& section, const QString& key, double value)
{
    WriteString(section, key, floatToStr(value));
}

void IniTransaction::DeleteKey(const QString& section, const QString& key)
{
    text_ = ini::withoutKey(text_, toCp1251(section), toCp1251(key));
}

void IniTransaction::EraseSection(const QString& section)
{
    text_ = ini::withoutSection(text_, toCp1251(section));
}

void IniTransaction::Commit()
{
    store(path_, before_, text_);
    before_ = text_;
}

} // namespace kv
