#pragma once
// A fuzz target's own temporary folder. Every file a run writes goes there and the run empties
// it again at its end, so that a fuzzing session of millions of runs leaves nothing behind; the
// folder itself goes when the process ends.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace kvfuzz {

class Folder {
public:
    explicit Folder(const char* name)
        : dir_(QDir::tempPath() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("_XXXXXX"))
    {
        if (!dir_.isValid()) {
            std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(dir_.errorString()));
            std::abort();
        }
    }
    QString Path() const { return dir_.path(); }
    QString File(const QString& name) const { return dir_.filePath(name); }
    // Removes everything in the folder (also what the code under test wrote on its own).
    void Clear() const
    {
        const QFileInfoList entries = QDir(dir_.path()).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& e : entries) {
            if (e.isDir() && !e.isSymLink())
                QDir(e.filePath()).removeRecursively();
            else
                QFile::remove(e.filePath());
        }
    }

private:
    QTemporaryDir dir_;
};

// Empties the folder when one run ends, however it returns.
class RunScope {
public:
    explicit RunScope(const Folder& folder) : folder_(folder) {}
    ~RunScope() { folder_.Clear(); }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    const Folder& folder_;
};

} // namespace kvfuzz
