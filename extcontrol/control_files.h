#pragma once
// The two files through which another program drives this one: "cnt.txt" (one command, written
// by the other program, emptied here once carried out) and "volt.txt" (the oscilloscope's
// amplitude read-out, written here). Code page 1251. Main thread only.
//
// The other program may write at any moment, so the command file is emptied only while it still
// holds what was read, a missing file is created without truncating one that appeared meanwhile,
// and no file is opened through a symbolic link or a hard link.
#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>

namespace extctl {

inline constexpr const char* CommandFileName = "cnt.txt";
inline constexpr const char* MeasureFileName = "volt.txt";
// A larger command file holds no command; it is emptied unread.
inline constexpr qint64 MaxCommandBytes = 64 * 1024;

// The folder of the two files with its trailing separator: ControlPath, or when that is empty
// the current directory (the executable's bare name has no folder of its own).
QString ControlFolder();

// The command text of the file's bytes: the lines (ending at CR LF, CR or LF) each followed by
// CR LF, blanks and control characters removed at both ends, Latin A-Z lower-cased.
QString CommandText(const QByteArray& bytes);
// Only A-Z change: names compare with list items this way, Cyrillic keeps its case.
QString LowerLatin(const QString& text);
// Characters up to the blank (blanks, control characters) and DEL removed at both ends.
QString TrimBlanks(const QString& text);
// A signed decimal integer; blanks before it are skipped. Nothing when it does not convert
// (also when it does not fit an int).
std::optional<int> ParseInt(const QString& text);

// The bytes "volt.txt" gets for a read-out: the text and CR LF, nothing for an empty text.
QByteArray MeasureBytes(const QString& readout);

// Replaces the file at once: a temporary file in the same folder, renamed over it (a link of
// that name is replaced, not followed). False when it could not be written.
bool ReplaceFile(const QString& path, const QByteArray& bytes);
// True when the path is a regular file (not a link) that holds exactly these bytes: rewriting
// it would change nothing a reader can see.
bool HoldsExactly(const QString& path, const QByteArray& bytes);
// Creates an empty file unless one of that name exists (never truncates). False when no file
// was created.
bool CreateEmptyFile(const QString& path);
// Removes the file (a link itself, not its target); failure is ignored.
void RemoveFile(const QString& path);

// "volt.txt" across ticks: written only when it does not hold the read-out already. A file seen
// to hold it, and not changed for a while before, is remembered by its stamp (inode, size,
// change times), so later ticks need only a stat of it; any change of the file shows in them.
class MeasureFile {
public:
    // settleSeconds: how long unchanged before a stamp is trusted (file times are coarse).
    explicit MeasureFile(int settleSeconds = 2) : settle_(settleSeconds) {}
    // False when the file had to be written and could not be.
    bool Write(const QString& path, const QByteArray& bytes);

private:
    int settle_;
    bool known_ = false;
    QString path_;
    QByteArray bytes_;
    struct stat stamp_ {};
};

// One tick's hold on the command file, from reading to emptying it.
class CommandFile {
public:
    enum class Opened { Ok, Missing, Failed };
    CommandFile() = default;
    ~CommandFile();
    CommandFile(const CommandFile&) = delete;
    CommandFile& operator=(const CommandFile&) = delete;

    // Opens a regular file for reading and writing without following a link; a file with more
    // than one name (a hard link) is refused as a link is.
    Opened Open(const QString& path);
    // Reads the command: at most MaxCommandBytes; Oversized() tells of a larger file.
    bool Read(QByteArray* bytes);
    bool Oversized() const { return oversized_; }
    // Empties the file if it still holds what Read saw (same file, unchanged since); a file
    // changed meanwhile holds a new command and is left for the next tick. False on an I/O
    // error.
    bool Consume();

private:
    bool readCapped(QByteArray* bytes) const;

    int fd_ = -1;
    QByteArray read_;
    bool oversized_ = false;
    struct stat seen_ {};
};

} // namespace extctl
