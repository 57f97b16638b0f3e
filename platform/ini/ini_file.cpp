#include "platform/ini/ini_file.h"

#include "platform/file/file_lock.h"
#include "platform/file/regular_file.h"
#include "platform/file/replace_file.h"
#include "platform/ini/ini_text.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"

#include <QFileInfo>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace kv {
namespace {

[[noreturn]] void writeFailed(const QString& path)
{
    throw IniWriteError("Unable to write to " + path.toStdString());
}

std::atomic<int> lockWaitMs{ReplaceLockWaitMs};

// A file that is not read at all (a FIFO, a device, a folder, or more than the limit): the
// program runs on the defaults and never replaces it, since that would put a regular file
// where the user has something else, or lose what it could not read. The user is told once
// per file: by the program when it takes the notice, or by the first write that is refused.
// Later writes are refused without a word.
struct Refusal {
    QString text;
    bool told = false;
};
std::mutex refusalsM;
std::map<QString, Refusal> refusals; // by absolute path

QString refusalText(const QString& path, FileRefusal why)
{
    const QString what = why == FileRefusal::TooLarge
                             ? QStringLiteral("он больше %1 МБ").arg(SettingsFileLimit / (1024 * 1024))
                             : QStringLiteral("это не обычный файл (канал, устройство или папка)");
    return QStringLiteral("Файл настроек \"%1\" не прочитан: %2.\n\rПрограмма работает с настройками по "
                          "умолчанию и не записывает их в этот файл.")
        .arg(path, what);
}

bool refusedRead(FileRefusal why)
{
    return why == FileRefusal::NotRegular || why == FileRefusal::TooLarge;
}

void noteRefusal(const QString& path, FileRefusal why)
{
    const std::lock_guard lock(refusalsM);
    refusals.try_emplace(QFileInfo(path).absoluteFilePath(), Refusal{refusalText(path, why)});
}

// A write to a refused file: the first one says why, later ones do nothing.
void refuseWrite(const QString& path, FileRefusal why)
{
    QString text;
    {
        const std::lock_guard lock(refusalsM);
        Refusal& r = refusals.try_emplace(QFileInfo(path).absoluteFilePath(), Refusal{refusalText(path, why)})
                         .first->second;
        if (r.told)
            return;
        r.told = true;
        text = r.text;
    }
    throw IniWriteError(text.toStdString());
}

// The whole file as it is now; a missing or unreadable file reads as empty.
QByteArray load(const QString& path)
{
    RegularFileBytes f = readRegularFile(path, SettingsFileLimit);
    if (refusedRead(f.refusal))
        noteRefusal(path, f.refusal);
    return std::move(f.bytes);
}

// The file as a write starts from. A file that is there but cannot be read whole must not be
// replaced by the one changed line: that would lose every other setting and calibration.
struct Base {
    QByteArray bytes;
    FileRefusal refused = FileRefusal::None; // NotRegular or TooLarge: never replaced
};
Base loadForWrite(const QString& path)
{
    RegularFileBytes f = readRegularFile(path, SettingsFileLimit);
    if (refusedRead(f.refusal)) {
        noteRefusal(path, f.refusal);
        return {{}, f.refusal};
    }
    if (f.refusal == FileRefusal::Failed)
        writeFailed(path);
    return {std::move(f.bytes)};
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

// One read, change and replace, under the lock that the file's other writers share, so that
// two instances saving at once never undo each other. A refused file is left alone.
void change(const QString& path, const std::function<QByteArray(const Base&)>& edit)
{
    const ReplaceLock lock(path, lockWaitMs.load());
    if (!lock.acquired())
        throw IniWriteError("Unable to write to " + path.toStdString() + ": файл занят другой программой");
    const Base base = loadForWrite(path);
    if (base.refused != FileRefusal::None) {
        refuseWrite(path, base.refused);
        return;
    }
    store(path, base.bytes, edit(base));
}

} // namespace

IniStoreCounts iniStoreCounts()
{
    return {replaceCount.load(), fsyncCount.load()};
}

void setIniLockWaitMs(int ms)
{
    lockWaitMs = ms;
}

QString takeIniNotice()
{
    const std::lock_guard lock(refusalsM);
    QString text;
    for (auto& [path, r] : refusals) {
        if (r.told)
            continue;
        r.told = true;
        text += (text.isEmpty() ? QString() : QStringLiteral("\n\r")) + r.text;
    }
    return text;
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
    change(path_, [s = toCp1251(section), k = toCp1251(key), v = toCp1251(value)](const Base& b) {
        return ini::withValue(b.bytes, s, k, v);
    });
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
    change(path_, [s = toCp1251(section), k = toCp1251(key)](const Base& b) { return ini::withoutKey(b.bytes, s, k); });
}

void IniFile::EraseSection(const QString& section)
{
    change(path_, [s = toCp1251(section)](const Base& b) { return ini::withoutSection(b.bytes, s); });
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
    : path_(std::move(path)), before_(loadForWrite(path_).bytes), text_(before_)
{
}

void IniTransaction::apply(std::function<QByteArray(const QByteArray&)> edit)
{
    text_ = edit(text_);
    changes_.push_back(std::move(edit));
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
    apply([s = toCp1251(section), k = toCp1251(key), v = toCp1251(value)](const QByteArray& t) {
        return ini::withValue(t, s, k, v);
    });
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
    apply([s = toCp1251(section), k = toCp1251(key)](const QByteArray& t) { return ini::withoutKey(t, s, k); });
}

void IniTransaction::EraseSection(const QString& section)
{
    apply([s = toCp1251(section)](const QByteArray& t) { return ini::withoutSection(t, s); });
}

void IniTransaction::Commit()
{
    if (changes_.empty())
        return;
    // Another writer may have replaced the file since it was read: the changes then go onto
    // its text, so that neither undoes the other.
    QByteArray written = text_;
    change(path_, [this, &written](const Base& now) {
        if (now.bytes != before_) {
            written = now.bytes;
            for (const auto& edit : changes_)
                written = edit(written);
        }
        return written;
    });
    // Done (or refused for good): later changes start from what the file now holds.
    text_ = before_ = written;
    changes_.clear();
}

} // namespace kv
