#include "tests/support/program_runner.h"

#include "tests/support/test_support.h"

#include <QProcessEnvironment>

#include <csignal>

#include <sys/syscall.h>
#include <unistd.h>

namespace kvtest {

Program::Program(const QString& exe, const QStringList& env, const std::filesystem::path& workDir)
{
    const std::filesystem::path dir = workDir.empty() ? testDir() : workDir;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("KOLVANE_DIALOGS", "auto");
    e.insert("KOLVANE_AUDIO", "sim");
    e.insert("KOLVANE_SIM_STATE", QString::fromStdString((dir / "state.txt").string()));
    for (const QString& kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    // As a terminal's foreground job: the test may itself run as a background job with
    // SIGINT ignored, which the program would keep.
    p.setChildProcessModifier([] {
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, SIG_DFL);
    });
    p.setWorkingDirectory(QString::fromStdString(dir.string()));
    p.start(exe, {});
    started = p.waitForStarted(10000);
    // A signal through a process descriptor never reaches another process that got the
    // number after this one ended.
    if (started)
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, p.processId(), 0));
}

Program::~Program()
{
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

bool Program::signal(int sig) const
{
    return pidfd_ >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) == 0;
}

QString Program::errors()
{
    err_ += QString::fromUtf8(p.readAllStandardError());
    return err_;
}

} // namespace kvtest
