#pragma once
// The settings file with the profile semantics the windows rely on.
//
// Every call opens the file, reads or writes, and closes it again: nothing is cached, so a
// value another window wrote a moment ago is seen. The file is code page 1251, CR LF.
//  - Section and key names compare case-insensitively (Latin and Cyrillic) and are otherwise
//    kept byte for byte: blanks, ";" and anything else are part of the name.
//  - A missing file, section or key, or a value that does not parse, gives the caller's default.
//  - Values are returned whole, however long.
//  - The file is read through the shared reader (platform/file): a regular file of at most
//    SettingsFileLimit bytes. Anything else (a FIFO, a device, also behind a link, a folder, a
//    larger file) is neither read nor ever replaced: reads give the defaults, the first refused
//    write throws IniWriteError with the reason (unless takeIniNotice() has given it out), later
//    ones do nothing.
//  - A write replaces the file atomically and keeps every line it did not change, including
//    lines it cannot make sense of: it goes through the shared writer (platform/file), synced,
//    a link's target replaced. Either the file holds the whole new text, or it is left as it
//    was and IniWriteError is thrown (a full disk, a folder that is not writable, a read-only
//    file). A write that changes nothing writes nothing.
//  - Its read, change and replace run under one lock that every writer of the file shares, also
//    in another process (kv::ReplaceLock): two instances in one folder never undo each other's
//    saves. A lock held past kv::ReplaceLockWaitMs fails the write with IniWriteError.
//  - A malformed file never crashes: "[name]" lines open sections (sections of the same name
//    read as one, the first of duplicate keys wins), "key=value" lines hold values, anything
//    else is carried along. No trimming: the value is every byte after the first "=".
// Main thread only (like every window); the object itself holds nothing but the path.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

namespace kv {

// The program's settings and calibration store, in the current directory at each access.
inline constexpr const char* SettingsFileName = "metrology.ini";

// The largest settings file that is read (far above any real one: long calibration grids of
// every card make a few megabytes).
inline constexpr qint64 SettingsFileLimit = qint64(512) * 1024 * 1024;

// A write that could not reach the file; what() is "Unable to write to <file name>".
struct IniWriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What this process's settings-file writes have done so far; for tests and benchmarks.
struct IniStoreCounts {
    long long replaces = 0; // files replaced: one per write or Commit() that changed the text
    long long fsyncs = 0;   // fsync calls: the new file's and its folder's
};
IniStoreCounts iniStoreCounts();

// For tests: how long a write waits for the lock (default kv::ReplaceLockWaitMs).
void setIniLockWaitMs(int ms);

// Why settings files were not read (a FIFO, a device, too large), each said once, for the
// program to tell the user; empty when there is nothing new. Writes to such a file are then
// refused without a further word.
QString takeIniNotice();

class IniFile {
public:
    // A relative path is taken against the current directory at each access.
    explicit IniFile(QString path = QString::fromLatin1(SettingsFileName));

    const QString& FileName() const { return path_; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, "$hex", "0x"/"0X" hex (see kv::strToInt).
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // An integer; any non-zero value is true.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // Decimal comma (see kv::strToFloat).
    double ReadFloat(const QString& section, const QString& key, double def) const;

    // The writers create the file and the section when missing. A value holding line breaks
    // has them written as blanks (one value is one line). They throw IniWriteError.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);   // "1" / "0"
    void WriteFloat(const QString& section, const QString& key, double value); // kv::floatToStr

    // Removes the key from every section of that name (a duplicate must not show through).
    void DeleteKey(const QString& section, const QString& key);
    // Removes every section of exactly that name (whole name, any case) with all its lines.
    void EraseSection(const QString& section);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;

    // Key names of a section in file order, each once (duplicates of a section merged).
    QStringList ReadSection(const QString& section) const;
    // Section names in file order, each once.
    QStringList ReadSections() const;

private:
    QString path_;
};

// Several writes and deletes that belong together, made as one replace of the file: the file is
// read once when the transaction starts, every change is applied to that text, and Commit()
// replaces the file once (or not at all when nothing changed). Reads see the pending changes.
// Commit() reads the file again under the writers' lock; when another writer has changed it
// meanwhile, the same changes are applied to its text instead, so both writers' keys stay.
// The changes follow the same rules as IniFile's single writes. A transaction that is destroyed
// without Commit() changes nothing. Commit() throws IniWriteError and leaves the file as it was.
// The constructor throws IniWriteError when the file is there but cannot be read whole. After a
// Commit() that threw, the changes are still pending and a later Commit() may succeed.
class IniTransaction {
public:
    explicit IniTransaction(const IniFile& file);
    explicit IniTransaction(QString path = QString::fromLatin1(SettingsFileName));

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    double ReadFloat(const QString& section, const QString& key, double def) const;
    bool ValueExists(const QString& section, const QString& key) const;
    bool SectionExists(const QString& section) const;
    QStringList ReadSection(const QString& section) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    void WriteFloat(const QString& section, const QString& key, double value);
    void DeleteKey(const QString& section, const QString& key);
    void EraseSection(const QString& section);

    // One atomic replace of the file with every change; later changes need another Commit().
    void Commit();

private:
    void apply(std::function<QByteArray(const QByteArray&)> edit);

    QString path_;
    QByteArray before_;
    QByteArray text_;
    std::vector<std::function<QByteArray(const QByteArray&)>> changes_; // since before_
};

} // namespace kv
