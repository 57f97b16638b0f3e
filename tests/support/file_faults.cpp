/*
 * Provokes file system faults for tests and reports what a writer left behind. Tests that may
 * change mounts or die run their body in a forked child, which sends one message back over a pipe;
 * the parent turns it into a ChildReport. Two other helpers fork children to be killed, and a
 * ready byte on a pipe tells the parent when a child has got far enough. The last group plants a
 * link, FIFO or read-only file at a path and later classifies what a write made of it, so both
 * halves must be given the same path, old bytes and folder.
 */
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
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

namespace kvtest {
namespace {

// Set by runInChild() after the fork, so it stays -1 in the parent and skipChild() can report only
// from inside such a child.
int reportFd = -1; // the child's end of the pipe

// The message is one kind byte, 'S' for skipped or 'F' for finished, followed by the text. An
// empty list of failures therefore still sends one byte, which lets the parent tell success from a
// child that died.
[[noreturn]] void sendAndExit(char kind, const std::string& text)
{
    std::string msg = kind + text;
    const char* p = msg.data();
    size_t left = msg.size();
    // A write to a pipe may take only part of the text, so the rest is sent in further rounds.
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
    // The stream buffers the text, so a refusal by the kernel may show only when close() flushes
    // it; the state is tested after that.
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
    // With O_CLOEXEC a program started by body does not inherit the write end, which would keep
    // the parent waiting for the end of the data.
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
        // An exception must not leave this block: it would unwind into the child's copy of the
        // test framework and run the remaining tests twice.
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
    // Reads until the child's end is closed, and before waitpid(): a child with more text than the
    // pipe holds blocks in write() until someone reads.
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
    // Not even the kind byte arrived. The number is the raw wait status, so a child ended by
    // SIGALRM shows 14 and one that called _exit(3) shows 768.
    if (msg.empty())
        return {false, "the child process died (status " + std::to_string(status) + ")"};
    // "Sno mount" becomes {true, "no mount"}, and a lone "F" becomes {false, ""}, a pass.
    return {msg[0] == 'S', msg.substr(1)};
}

ChildReport runInChildWithin(int seconds, const std::function<std::string()>& body)
{
    // The alarm is set inside the child because fork() does not pass on pending alarms; the
    // default action of SIGALRM ends the child before it reports.
    return runInChild([&] {
        ::alarm(unsigned(seconds));
        return body();
    });
}

void mountSmallTmpfs(const std::filesystem::path& dir, int kb)
{
    // Read before unshare(): in a new user namespace without a mapping these calls return the
    // overflow ids.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not privileged: a user namespace of our own may mount a tmpfs.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            skipChild("no mount namespace: " + std::string(std::strerror(errno)));
        // The kernel refuses an unprivileged write to gid_map until setgroups is denied, so this
        // comes first.
        writeProcFile("/proc/self/setgroups", "deny");
        // For uid 1000 the line is "0 1000 1": id 0 inside stands for 1000 outside, for a range of
        // one id.
        if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")
            || !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            skipChild("no user id mapping in the user namespace");
    }
    // Private first, so the tmpfs never shows in the parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        skipChild("cannot make the mounts private: " + std::string(std::strerror(errno)));
    // An error here is not thrown; the mount below then fails and the test is skipped.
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
    // The execute bit stays so that names inside the folder can still be looked up.
    std::filesystem::permissions(".", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    bool obeyed = false;
    {
        ObeyPermissions obey;
        // AT_EACCESS asks for the effective ids, which real file operations use, rather than the
        // real ones.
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
        // Must follow the mount: a current folder entered earlier would remain the directory
        // underneath the tmpfs.
        std::filesystem::current_path(disk);
        return body(disk);
    });
    // GTEST_SKIP() returns from this function only, so statements after the call in the test would
    // still run.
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
    // Blocks until body has returned in the child. If the child dies first, the pipe closes,
    // read() returns 0 and ok_ stays false.
    ok_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
}

void HeldChild::kill()
{
    // Makes a second call harmless, and keeps -1 away from ::kill(), where it would address every
    // process it may signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    // Once the child is reaped, its open files and locks have been released.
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
    // With 10000 bytes written and freeKB 4, the size is rounded down to 8192 and then cut to
    // 4096.
    size = size / 4096 * 4096 - off_t(freeKB) * 1024; // tmpfs frees whole pages
    // A negative size means that less was written than should be freed. errno is tested first,
    // before ftruncate() can change it.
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
    // Half the time of four saves is two saves: 8 ms in total gives a spread of 4000 microseconds,
    // kept within 200 to 50000.
    const int spreadUs = int(std::clamp<qint64>(clock.nsecsElapsed() / 1000 / 2, 200, 50000));

    // The fixed seed repeats the same random sequence in each run, though the delays still scale
    // with the measured spread.
    std::mt19937 rng(20261226);
    std::uniform_int_distribution<int> delayUs(0, spreadUs);
    KillReport report;
    // rounds counts completed rounds, so a failed pipe or fork leaves it below the number asked
    // for.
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
                    // The byte goes out after the second save, so each timed kill meets a file
                    // that has already been replaced once.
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
        // check() must not run until the child is gone, or it could see files still changing.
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

namespace {

namespace fs = std::filesystem;

// Both plant() and plantedOutcome() derive the name here: "a.ini" gives "a.ini.outside" in the
// other folder.
fs::path outsideFile(const fs::path& path, const fs::path& elsewhere)
{
    return elsewhere / (path.filename().string() + ".outside");
}

fs::path deviceOf(const fs::path& path, const fs::path& elsewhere)
{
    return elsewhere / (path.filename().string() + ".device");
}

bool isSpecial(const fs::path& p)
{
    // Does not follow links, so a link put in the node's place does not count as special.
    const fs::file_status s = fs::symlink_status(p);
    return fs::is_character_file(s) || fs::is_fifo(s);
}

} // namespace

int deadPid()
{
    // Waiting for the child matters: an unreaped one would still hold its process id.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    return gone;
}

void plant(Planted kind, const fs::path& path, const std::string& old, const fs::path& elsewhere)
{
    fs::create_directories(elsewhere);
    // Removes a link itself, not what it points to.
    fs::remove(path);
    switch (kind) {
    case Planted::LinkOutside:
        writeFile(outsideFile(path, elsewhere), old);
        // The target is made absolute because a relative one would be resolved from the link's own
        // folder.
        fs::create_symlink(fs::absolute(outsideFile(path, elsewhere)), path);
        break;
    case Planted::LinkToDevice: {
        const fs::path node = deviceOf(path, elsewhere);
        fs::remove(node);
        if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            ::mkfifo(node.c_str(), 0666);
        fs::create_symlink(fs::absolute(node), path);
        break;
    }
    case Planted::Fifo:
        ::mkfifo(path.c_str(), 0666);
        break;
    case Planted::HardLink:
        writeFile(outsideFile(path, elsewhere), old);
        fs::create_hard_link(outsideFile(path, elsewhere), path);
        break;
    case Planted::ReadOnly:
        writeFile(path, old);
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
    }
}

PlantedExpectation expectedWhereLinksAreReplaced(Planted kind)
{
    // The outcome strings must match those plantedOutcome() returns, letter for letter.
    switch (kind) {
    case Planted::Fifo: return {"kept", "не является обычным файлом, файл остался прежним"};
    case Planted::ReadOnly: return {"kept", "нет прав на запись, файл остался прежним"};
    default: return {"replaced", nullptr};
    }
}

std::string plantedOutcome(Planted kind, const fs::path& path, const std::string& old, const std::string& fresh,
                           const fs::path& elsewhere)
{
    const fs::file_status at = fs::symlink_status(path);
    const bool regular = fs::is_regular_file(at);
    // Read only when regular: opening a FIFO without a writer would block.
    const std::string here = regular ? readFile(path) : std::string();
    std::string faults;
    const auto add = [&](const std::string& what) { faults += (faults.empty() ? "" : "; ") + what; };
    bool kept = false;
    switch (kind) {
    case Planted::LinkOutside:
    case Planted::HardLink: {
        const std::string outside = readFile(outsideFile(path, elsewhere));
        // Tested before the comparison with old, which would otherwise report the written target
        // as a fault.
        if (kind == Planted::LinkOutside && fs::is_symlink(at) && outside == fresh)
            return "target written";
        if (outside != old)
            add("the file elsewhere was written");
        // A hard link counts as kept while both names still lead to the same file, whatever the
        // content check above found.
        kept = kind == Planted::LinkOutside ? fs::is_symlink(at)
                                            : regular && fs::equivalent(path, outsideFile(path, elsewhere));
        break;
    }
    case Planted::LinkToDevice:
        if (!isSpecial(deviceOf(path, elsewhere)))
            add("the device node was replaced");
        kept = fs::is_symlink(at);
        break;
    case Planted::Fifo:
        kept = fs::is_fifo(at);
        break;
    case Planted::ReadOnly:
        kept = regular && here == old;
        if (regular && (fs::status(path).permissions() & fs::perms::all)
                           != (fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read))
            add("the mode changed");
        break;
    }
    // Faults outrank "kept", and "kept" outranks "replaced". For a read-only file, old and fresh
    // must differ, or a replacement with the same mode would read as "kept".
    if (!faults.empty())
        return faults;
    if (kept)
        return "kept";
    if (regular && here == fresh)
        return "replaced";
    return regular ? "a regular file of other bytes stands there" : "something else stands there";
}

} // namespace kvtest
