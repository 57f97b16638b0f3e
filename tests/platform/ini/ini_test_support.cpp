/*
 * Runs a test body in a forked child and brings its result back over a pipe, as one kind byte
 * followed by text. The child leaves through sendAndExit() whether the body returned, threw or
 * skipped, and the parent reads to end of file before it reaps the child. mountSmallTmpfs()
 * belongs inside such a body: it changes the namespaces of the calling process and ends that
 * process through skipChild() when a step is refused.
 */
#include "tests/platform/ini/ini_test_support.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

namespace kvtest::ini {
namespace {

int reportFd = -1; // the child's end of the pipe

[[noreturn]] void sendAndExit(char kind, const std::string& text)
{
    // The kind byte makes even an empty failure text a one-byte message, so the parent can tell
    // "no failures" from a child that died without a word.
    std::string msg = kind + text;
    const char* p = msg.data();
    size_t left = msg.size();
    // A pipe may accept only part of a long message, so p and left move on by what was written.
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
    // The parent's copy of the write end is closed by now; were it open, the loop below would
    // never meet end of file.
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
    // Reaping comes after reading: a child with more text than the pipe holds blocks in write
    // until someone reads.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (msg.empty())
        return {false, "the child process died (status " + std::to_string(status) + ")"};
    return {msg[0] == 'S', msg.substr(1)};
}

void mountSmallTmpfs(const std::filesystem::path& dir, int kb)
{
    // Taken before unshare(), because in a new, still unmapped user namespace these calls return
    // the overflow ids.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not privileged: a user namespace of our own may mount a tmpfs.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            skipChild("no mount namespace: " + std::string(std::strerror(errno)));
        // The kernel accepts a gid_map from an unprivileged process only after setgroups has been
        // denied.
        writeProcFile("/proc/self/setgroups", "deny");
        // One id is mapped: for uid 1000 the line is "0 1000 1", so the caller is root inside the
        // namespace and its files stay its own.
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

} // namespace kvtest::ini
