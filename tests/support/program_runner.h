#pragma once
// The real kolvane executable as a child process, offscreen, on the simulated card, with
// unattended dialogs, in the current test's folder (or a folder given).
#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace kvtest {

class Program {
public:
    // env: extra "NAME=value" items, applied last. The simulated card's state file is
    // "state.txt" in the working folder unless env names another.
    Program(const QString& exe, const QStringList& env, const std::filesystem::path& workDir = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // False when the process has already ended.
    bool signal(int sig) const;
    bool running() const { return p.state() != QProcess::NotRunning; }
    qint64 pid() const { return p.processId(); }
    // Standard error so far (kept across calls).
    QString errors();

    QProcess p;
    bool started = false;

private:
    int pidfd_ = -1;
    QString err_;
};

} // namespace kvtest
