#include "tests/support/file_faults.h"

#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace kvtest {
namespace {

int reportFd = -1; // the child's end of the pipe

[[noreturn]] void sendAndExit(char kind, const std::string& text)
{
    std::string msg = kind + text;
    const char* p = msg.data();
    size_t left = msg.size();
    while (left > 0) {
        const ssize_t w = ::write(reportFd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        p += w;
        left -= size_t(w);
    }
    ::_exit(0); // no atexit handlers, no test-framework teardown in the child
}

bool writeProcFile(const char* path, const std::string& text)
{
    std::ofstream f(path);
    f << text;
    f.close();
    return bool(f);
}

} // namespace

void skipChild(const std::string& reason)
{
    sendAndExit('S', reason);
}

ChildReport runInChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {false, "pipe: " + std::string(std::strerror(errno))};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {false, "fork: " + std::string(std::strerror(errno))};
    }
    if (pid == 0) {
        ::close(fds[0]);
        reportFd = fds[1];
        std::string failures;
        try {
            failures = body();
        } catch (const std::exception& e) {
            failures = std::string("exception: ") + e.what();
        } catch (...) {
            failures = "unknown exception";
        }
        sendAndExit('F', failures);
    }
    ::close(fds[1]);
    std::string msg;
    char buf[4096];
    for (;;) {
        const ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        msg.append(buf, size_t(r));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (msg.empty())
        return {false, "the child process died (status " + std::to_string(status) + ")"};
    return {msg[0] == 'S', msg.substr(1)};
}

ChildReport runInChildWithin(int seconds, const std::function<std::string()>& body)
{
    return runInChild([&] {
        ::alarm(unsigned(seconds));
        return body();
    });
}

void mountSmallTmpfs(const std::filesystem::path& dir, int kb)
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not privileged: a user namespace of our own may mount a tmpfs.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            skipChild("no mount namespace: " + std::string(std::strerror(errno)));
        writeProcFile("/proc/self/setgroups", "deny");
        if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")
            || !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            skipChild("no user id mapping in the user namespace");
    }
    // Private first, so the tmpfs never shows in the parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        skipChild("cannot make the mounts private: " + std::string(std::strerror(errno)));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string options = "size=" + std::to_string(kb) + "k,mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        skipChild("mounting a tmpfs is not permitted: " + std::string(std::strerror(errno)));
}

bool inReadOnlyFolder(const std::function<void()>& act)
{
    std::filesystem::create_directory("ro");
    std::filesystem::current_path("ro");
    std::filesystem::permissions(".", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    bool obeyed = false;
    {
        ObeyPermissions obey;
        obeyed = ::faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) != 0;
        if (obeyed)
            act();
    }
    std::filesystem::permissions(".", std::filesystem::perms::owner_all);
    return obeyed;
}

void expectOnSmallDisk(int kb, const std::function<std::string(const std::filesystem::path& disk)>& body)
{
    const std::filesystem::path disk = testDir() / "disk";
    const ChildReport report = runInChild([&] {
        mountSmallTmpfs(disk, kb);
        std::filesystem::current_path(disk);
        return body(disk);
    });
    if (report.skipped)
        GTEST_SKIP() << report.text;
    EXPECT_EQ(report.text, "");
}

HeldChild::HeldChild(const std::function<void()>& body)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        body();
        const char c = 1;
        [[maybe_unused]] const ssize_t w = ::write(ready[1], &c, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
}

void HeldChild::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool fillDisk(int freeKB)
{
    const int fd = ::open("filler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string page(4096, 'x');
    off_t size = 0;
    for (;;) {
        const ssize_t w = ::write(fd, page.data(), page.size());
        if (w <= 0)
            break;
        size += w;
    }
    size = size / 4096 * 4096 - off_t(freeKB) * 1024; // tmpfs frees whole pages
    const bool ok = errno == ENOSPC && size >= 0 && ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

int KillReport::wrong() const
{
    int n = 0;
    for (const auto& [what, count] : found)
        if (!what.empty())
            n += count;
    return n;
}

std::string KillReport::summary() const
{
    std::string s;
    for (const auto& [what, count] : found)
        s += std::to_string(count) + " of " + std::to_string(rounds) + ": "
             + (what.empty() ? std::string("fine") : what) + "\n";
    return s;
}

KillReport killDuringSaves(int rounds, const std::function<void(int)>& save,
                           const std::function<std::string()>& check)
{
    // Kill moments spread over about two saves, however fast or slow this disk is.
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= 4; ++i)
        save(i);
    const int spreadUs = int(std::clamp<qint64>(clock.nsecsElapsed() / 1000 / 2, 200, 50000));

    std::mt19937 rng(20261226);
    std::uniform_int_distribution<int> delayUs(0, spreadUs);
    KillReport report;
    for (; report.rounds < rounds; ++report.rounds) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            break;
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            break;
        }
        if (pid == 0) {
            ::close(fds[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            try {
                for (int i = 1; i < 1000000000; ++i) {
                    save(i);
                    if (i == 2) {
                        const char c = 1;
                        if (::write(fds[1], &c, 1) != 1)
                            ::_exit(3);
                        ::close(fds[1]);
                    }
                }
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        char c = 0;
        const bool ready = ::read(fds[0], &c, 1) == 1;
        ::close(fds[0]);
        if (ready)
            ::usleep(useconds_t(delayUs(rng)));
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ++report.found[ready ? check() : std::string("the child ended before it had saved twice")];
    }
    return report;
}

std::set<std::string> filesIn(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace kvtest
