#pragma once
// The settings file with the profile semantics the windows rely on.
//
// Every call opens the file, reads or writes, and closes it again: nothing is cached, so a
// value another window wrote a moment ago is seen. The file is code page 1251, CR LF.
//  - Section and key names compare case-insensitively (Latin and Cyrillic) and are otherwise
//    kept byte for byte: blanks, ";" and anything else are part of the name.
//  - A missing file, section or key, or a value that does not parse, gives the caller's default.
//  - Values are returned whole, however long.
//  - A write replaces the file atomically and keeps every line it did not change, including
//    lines it cannot make sense of: the new text goes to a temporary file in the same folder,
//    is synced to the disk and renamed over the file, and the folder is synced. Either the
//    file holds the whole new text, or it is left as it was and IniWriteError is thrown (a
//    full disk, a folder that is not writable). A write that changes nothing writes nothing.
//  - A malformed file never crashes: "[name]" lines open sections (sections of the same name
//    read as one, the first of duplicate keys wins), "key=value" lines hold values, anything
//    else is carried along. No trimming: the value is every byte after the first "=".
// Main thread only (like every window); the object itself holds nothing but the path.
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kv {

// The program's settings and calibration store, in the current directory at each access.
inline constexpr const char* SettingsFileName = "metrology.ini";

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
    QString path_;
    QByteArray before_;
    QByteArray text_;
};

// Writes every byte to a POSIX descriptor (retrying interrupted and short writes); false when a
// write fails or makes no progress (a full disk). Shared by every file the program replaces.
bool writeAll(int fd, const char* p, qsizetype n);

// A new file beside `target` (a native path) for writing, its name unique, created exclusively
// (so never through a link); the descriptor, or -1 when none can be made.
int createTemp(const QByteArray& target, QByteArray* name);

// Replaces the file `target` (a native path) at once, without a sync: the bytes go to a file
// made by createTemp and are renamed over it (a link of that name is replaced, not followed).
// For read-outs rewritten many times a second, which a crash may lose. False when it could not
// be written; the file is then as it was and no temporary file is left.
bool replaceFileUnsynced(const QByteArray& target, const QByteArray& bytes);

} // namespace kv
