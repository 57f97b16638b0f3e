#pragma once
// The one writer of every file the program replaces whole (the settings file, program files,
// help pages, the working WAV file, "volt.txt", the simulated card's state file).
//
// Guarantee: at every moment the file holds either its old bytes or all of the new ones, never
// a part. The new bytes go to a temporary file beside it ("<name>.tmp.<pid>.<random>", created
// exclusively, so never through a link), which is renamed over the file once every byte is
// written; any failure (a full disk, a folder that cannot be written, a file made read-only)
// removes the temporary file and leaves the file as it was, and says why. Synced files are also
// synced to the disk, with their folder, so the new bytes survive a power cut; unsynced ones
// survive a crash of the program only.
//
// Only a regular file is replaced. A FIFO, a device or a socket of that name is refused; so is a
// link to one where links are followed, and a link where they are not is replaced itself.
//
// A writer holds an exclusive lock (flock) on its temporary file until it is renamed; a
// temporary file nobody holds, whose writer's process is gone, is a leftover of a killed save.
#include <QByteArray>
#include <QString>

#include <functional>

namespace kv {

enum class Durability {
    Synced,   // the file and its folder are synced after the write
    Unsynced, // rewritten often, worth nothing after a power cut
};

enum class LinkHandling {
    ReplaceTarget, // a link of that name to a regular file stays a link and its target is
                   // replaced (a settings file kept elsewhere)
    ReplaceLink,   // the link itself is replaced by the file: whatever it points to is never
                   // written (names in the program's folders, names another program may plant)
};

// The file a replace of `path` writes beside: under ReplaceTarget a link's target, when it
// leads to something; else `path` itself.
QString replacedFile(const QString& path, LinkHandling links);

struct ReplaceOptions {
    Durability durability = Durability::Synced;
    LinkHandling links = LinkHandling::ReplaceTarget;
};

// Why a file was not replaced.
struct WriteFailure {
    int error = 0;        // the system's error number of the step that failed
    bool existed = false; // there was a file of that name before
    bool kept = true;     // the old file (or none) is still in place; false when only the
                          // final folder sync failed, after the rename
    // The cause for the user, in Russian ("нет места на диске").
    QString Cause() const;
    // The cause and what became of the file: "…, файл остался прежним" or "…, файл не создан".
    QString Text() const;
};

// The error of a write refused because its name holds (or its followed link leads to) something
// other than a regular file: a FIFO, a device, a socket. Not an errno.
inline constexpr int NotRegularFile = -1;

// The cause of a failed file operation for the user, in Russian; the system's text for errors
// without one of ours.
QString fileErrorText(int error);

// A file made read-only: its mode has no write permission for anyone. Root may write it all the
// same, so the mode decides, not access().
bool readOnlyMode(unsigned mode);

// The part of the temporary file names of the file `name` (no folder) before ".tmp.": the name
// itself, or, when the name is too long for the suffix to fit within NAME_MAX, "~", 16 hex
// digits of a hash of the name and as much of its end as fits (whole characters).
QByteArray tempStem(const QByteArray& name);
// What a stem shows of its file's name: all of it, or only its end (a shortened stem).
struct StemName {
    QByteArray name;
    bool whole = true;
};
StemName stemName(const QByteArray& stem);

// One replacement in progress: Open(), then the writes, then Commit(). Destroyed without a
// Commit() that succeeded, it removes its temporary file and the file stays as it was.
class FileReplacement {
public:
    explicit FileReplacement(QString path, ReplaceOptions options = {});
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Makes the temporary file. False when it cannot be made or the file is read-only.
    bool Open();
    // The temporary file's descriptor while open (for positioned writes of a caller that
    // patches what it wrote); -1 otherwise.
    int Fd() const { return fd_; }
    // Appends at the descriptor's position; every byte or false.
    bool Write(const char* data, qsizetype size);
    bool Write(const QByteArray& bytes) { return Write(bytes.constData(), bytes.size()); }
    // Syncs (when asked), renames over the file, syncs the folder. False after any failure.
    bool Commit();

    const WriteFailure& Failure() const { return failure_; }
    // fsync calls made so far (the file's and its folder's).
    int Syncs() const { return syncs_; }
    const QString& Path() const { return path_; }

private:
    bool fail(int error);
    void discard();

    QString path_;
    ReplaceOptions options_;
    QByteArray target_;
    QByteArray temp_;
    int fd_ = -1;
    bool failed_ = false;
    int syncs_ = 0;
    WriteFailure failure_;
};

// The whole file at once. False (and *failure filled when given) when it was not replaced.
bool replaceFile(const QString& path, const QByteArray& bytes, ReplaceOptions options = {},
                 WriteFailure* failure = nullptr);

// Creates the folder (and the ones above it) when missing; 0, or the system's error number of
// the creation that failed (ENOTDIR when a file stands in its place).
int makeFolder(const QString& path);

// Removes the temporary files in the folder that writers killed during a save left behind: those
// of the files `own` takes for the program's (it is given a temporary file's stem, see
// tempStem), that nobody holds the lock of and whose process is gone (or is this one). A live
// writer's file, also another running instance's, is never touched; nor is any other name.
// Returns how many were removed.
int removeStaleTemps(const QString& folder, const std::function<bool(const QByteArray& stem)>& own);
// The same for one file: its leftovers beside it and, when it is a link whose target the
// writer replaces, beside that target.
int removeStaleTempsOf(const QString& path, LinkHandling links);

// Writes every byte to a POSIX descriptor (retrying interrupted and short writes); false when a
// write fails or makes no progress (errno ENOSPC then).
bool writeAll(int fd, const char* p, qsizetype n);

} // namespace kv
