#include "platform/ini/ini_file.h"

#include "platform/file/replace_file.h"
#include "platform/ini/ini_text.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"

#include <QFile>

#include <atomic>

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

// Replaces the file at once through the shared writer (synced, a link's target replaced).
// Nothing is written when the text is unchanged.
void store(const QString& path, const QByteArray& before, const QByteArray& after)
{
    if (after == before)
        return;
    FileReplacement replacement(path);
    const bool ok = replacement.Open() && replacement.Write(after) && replacement.Commit();
    fsyncCount += replacement.Syncs();
    if (ok || !replacement.Failure().kept)
        ++replaceCount;
    if (!ok)
        writeFailed(path);
}

} // namespace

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
