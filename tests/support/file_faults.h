#pragma once
// Faults of the file system for the suites of the files the program writes: permissions that
// hold even for root, a child process that reports back, a small tmpfs to fill up, and a save
// killed at random moments.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kvtest {

// While it lives, the calling thread obeys file permissions even as root (the effective
// capabilities that bypass them are cleared and given back afterwards).
class ObeyPermissions {
public:
    ObeyPermissions()
    {
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~ObeyPermissions()
    {
        if (active_)
            syscall(SYS_capset, &header_, saved_);
    }
    ObeyPermissions(const ObeyPermissions&) = delete;
    ObeyPermissions& operator=(const ObeyPermissions&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// act in a fresh folder "ro" without write permission, which stays the current folder, under
// ObeyPermissions; the folder is writable again afterwards. False, with act not run, when this
// process writes such a folder anyway (the test cannot show anything then).
bool inReadOnlyFolder(const std::function<void()>& act);

// What a child process sent back: Skipped when it could not set itself up (the reason in
// text), otherwise the failures it found (empty text: none).
struct ChildReport {
    bool skipped = false;
    std::string text;
};

// Runs body in a forked child and returns what it reported. body returns its failures, one a
// line; it may call skipChild() when the environment does not allow the test. A child that
// dies reports that as a failure.
ChildReport runInChild(const std::function<std::string()>& body);
// The same, but a child still running after `seconds` is ended by an alarm and reported as a
// child that died: for bodies that would block or read without end when the code regresses.
ChildReport runInChildWithin(int seconds, const std::function<std::string()>& body);
[[noreturn]] void skipChild(const std::string& reason);

// In the calling (child) process: a private mount namespace with a tmpfs of `kb` KB mounted on
// dir, which is created. Calls skipChild() when mounting is not permitted.
void mountSmallTmpfs(const std::filesystem::path& dir, int kb);

// body in a forked child whose current folder is a tmpfs of `kb` KB at testDir()/"disk" (its
// argument): the failures it returns become the test's, and a child that cannot mount one skips
// the test. Call it last in a test.
void expectOnSmallDisk(int kb, const std::function<std::string(const std::filesystem::path& disk)>& body);

// The failures of a table's rows, each line named by its row (a struct with a `name`).
class RowFailures {
public:
    template <class Row>
    void operator()(const Row& row, const std::string& what)
    {
        text_ += std::string(row.name) + ": " + what + "\n";
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The names in a folder (to see that no temporary file stayed behind).
std::set<std::string> filesIn(const std::filesystem::path& dir);

// Fills the file system of the current folder with the file "filler" and then frees `freeKB`
// of it (whole pages). False when the disk did not fill up.
bool fillDisk(int freeKB);

// The process id of a child that has ended: what a save killed in an earlier run leaves in its
// temporary file's name.
int deadPid();

// A child process that runs body and then holds whatever it opened until it is killed (by
// kill() or the destructor), as a live writer or, once killed, a dead one.
class HeldChild {
public:
    explicit HeldChild(const std::function<void()>& body);
    ~HeldChild() { kill(); }
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;
    bool ok() const { return ok_; } // body ran
    int pid() const { return pid_; }
    void kill(); // SIGKILL, and waits for the child

private:
    int pid_ = -1;
    bool ok_ = false;
};

// Kills a save at random moments. Each round forks a child that calls save(i) for i = 1, 2, ...
// until it is killed, at a random moment (spread over about two saves) once it has saved
// twice; check() then looks at what the kill left and names what it found wrong (empty: all
// well). Before the rounds, save(1) to save(4) run here to time a save. Only the forked
// children save concurrently with nothing: the caller's threads are not in them.
struct KillReport {
    int rounds = 0;
    std::map<std::string, int> found; // what check() said (or that a child died before saving
                                      // twice), how often; "" for the rounds that were fine
    int wrong() const;                // rounds with anything but ""
    std::string summary() const;      // one line per finding
};
KillReport killDuringSaves(int rounds, const std::function<void(int)>& save,
                           const std::function<std::string()>& check);

// What a test plants at a name the program writes, to see that the writer replaces only a regular
// file and never writes through a link. The things pointed to live in a folder of their own
// ("elsewhere"); the device is a node made there (with /dev/null's numbers), or a FIFO where
// nodes cannot be made, so that no test can touch a real device.
enum class Planted {
    LinkOutside,  // a symbolic link to a regular file elsewhere
    LinkToDevice, // a symbolic link to a device node elsewhere
    Fifo,         // a FIFO of that name
    HardLink,     // a second name of a file elsewhere
    ReadOnly,     // a regular file of mode 0444, written by a process that is root when the tests are
};
struct PlantedCase {
    const char* name;
    Planted kind;
};
inline constexpr PlantedCase PlantedCases[] = {
    {"link to a regular file outside", Planted::LinkOutside},
    {"link to a device node", Planted::LinkToDevice},
    {"FIFO", Planted::Fifo},
    {"hard link", Planted::HardLink},
    {"read-only", Planted::ReadOnly},
};

// Plants `kind` at `path`; a file there (or the one the link or second name leads to) holds `old`.
void plant(Planted kind, const std::filesystem::path& path, const std::string& old,
           const std::filesystem::path& elsewhere);
// What the writer makes of each at a name whose links are replaced (every file but the settings
// file): the outcome as plantedOutcome() says it, and the cause with what became of the file
// when the write is refused (nullptr: written).
struct PlantedExpectation {
    const char* outcome;
    const char* cause;
};
PlantedExpectation expectedWhereLinksAreReplaced(Planted kind);

// What a write of `fresh` did to what was planted, in the words of the table of docs/settings.md:
// "replaced" (a regular file of that name holds `fresh`; what a link or a second name led to is
// as it was), "target written" (the link stays and its regular target holds `fresh`), "kept"
// (all as planted). Anything else is named: what was written through or removed.
std::string plantedOutcome(Planted kind, const std::filesystem::path& path, const std::string& old,
                           const std::string& fresh, const std::filesystem::path& elsewhere);

} // namespace kvtest
