#pragma once
// Helpers of the settings-file suites: permissions that hold even for root, a child process
// that reports back, and a small tmpfs to fill up.
#include <filesystem>
#include <functional>
#include <string>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kvtest::ini {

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
[[noreturn]] void skipChild(const std::string& reason);

// In the calling (child) process: a private mount namespace with a tmpfs of `kb` KB mounted on
// dir, which is created. Calls skipChild() when mounting is not permitted.
void mountSmallTmpfs(const std::filesystem::path& dir, int kb);

} // namespace kvtest::ini
