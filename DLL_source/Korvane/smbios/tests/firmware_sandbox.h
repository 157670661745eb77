// A /sys/firmware of the test's own: a fresh tmpfs holding a fixture as
// dmi/tables/DMI (or no such file), mounted in a private mount namespace, so
// that the real firmware and the rest of the machine are never touched. A
// fresh /sys/class beside it holds the kernel's decoded BIOS version
// (dmi/id/bios_version) when the fixture has one.
//
// Two ways in: runWithFirmware runs a piece of test code in a child process
// that makes a mount namespace of its own (needs the right to: root, or a
// user namespace that grants it; without it the test skips), and
// FirmwareMount mounts the fixture for the life of an object in the test
// program itself, which must already be in a private mount namespace of its
// own (the test main gives it one along with the private /dev).
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/private_dev.h"

namespace korvane::testing {

inline constexpr const char* kFirmwareDir = "/sys/firmware";
inline constexpr const char* kTablePath = "/sys/firmware/dmi/tables/DMI";
inline constexpr const char* kClassDir = "/sys/class";
inline constexpr const char* kBiosVersionPath = "/sys/class/dmi/id/bios_version";

// What to put at dmi/tables/DMI.
struct FirmwareFixture {
    enum Kind { Missing, File, Directory } kind = Missing;
    std::vector<uint8_t> table;  // the file's bytes (File)
    mode_t tableMode = 0444;     // the file's mode (File), as the kernel has it: 0400
    // The contents of dmi/id/bios_version, line end included; none when empty.
    std::string biosVersionFile;

    static FirmwareFixture missing() { return {}; }
    static FirmwareFixture file(std::vector<uint8_t> bytes) {
        FirmwareFixture fixture;
        fixture.kind = File;
        fixture.table = std::move(bytes);
        return fixture;
    }
    static FirmwareFixture directory() {
        FirmwareFixture fixture;
        fixture.kind = Directory;
        return fixture;
    }

    // The table readable by root alone, as Linux has it.
    FirmwareFixture rootOnly() && {
        tableMode = 0400;
        return std::move(*this);
    }
    FirmwareFixture withBiosVersionFile(std::string contents) && {
        biosVersionFile = std::move(contents);
        return std::move(*this);
    }
};

namespace sandbox_detail {

inline bool writeAll(int fd, const void* data, size_t count) {
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

inline std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

inline bool writeFile(const char* path, const void* data, size_t count, mode_t mode) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && writeAll(fd, data, count) && ::fchmod(fd, mode) == 0;
    if (fd >= 0) ::close(fd);
    return written;
}

// Mounts a tmpfs over /sys/class, with dmi/id/bios_version in it when the
// fixture has one.
inline bool mountClassFixture(const FirmwareFixture& fixture, std::string* why) {
    if (::mount("tmpfs", kClassDir, "tmpfs", 0, "mode=0755") != 0) {
        *why = failure("mounting a tmpfs over /sys/class");
        return false;
    }
    if (fixture.biosVersionFile.empty()) return true;
    if (::mkdir("/sys/class/dmi", 0755) != 0 || ::mkdir("/sys/class/dmi/id", 0755) != 0) {
        *why = failure("mkdir dmi/id");
        return false;
    }
    if (writeFile(kBiosVersionPath, fixture.biosVersionFile.data(), fixture.biosVersionFile.size(), 0444)) {
        return true;
    }
    *why = failure("writing bios_version");
    return false;
}

// Mounts the tmpfs over /sys/firmware and lays out the fixture in it.
inline bool mountFixture(const FirmwareFixture& fixture, std::string* why) {
    if (::mount("tmpfs", kFirmwareDir, "tmpfs", 0, "mode=0755") != 0) {
        *why = failure("mounting a tmpfs over /sys/firmware");
        return false;
    }
    if (fixture.kind == FirmwareFixture::Missing) return true;
    if (::mkdir("/sys/firmware/dmi", 0755) != 0 || ::mkdir("/sys/firmware/dmi/tables", 0755) != 0) {
        *why = failure("mkdir dmi/tables");
        return false;
    }
    if (fixture.kind == FirmwareFixture::Directory) {
        if (::mkdir(kTablePath, 0755) == 0) return true;
        *why = failure("mkdir DMI");
        return false;
    }
    if (!writeFile(kTablePath, fixture.table.data(), fixture.table.size(), fixture.tableMode)) {
        *why = failure("writing the fixture");
        return false;
    }
    return true;
}

// Exit codes of the child besides 0.
constexpr int kUnsupported = 77;
constexpr int kSetupFailed = 78;

[[noreturn]] inline void leave(int pipeFd, int code, const std::string& why) {
    writeAll(pipeFd, why.data(), why.size());
    ::_exit(code);
}

// The ordinary user that the code may run as.
constexpr uid_t kNobody = 65534;

[[noreturn]] inline void child(int pipeFd, const FirmwareFixture& fixture, bool asNobody,
                               const std::function<std::string()>& code) {
    if (::unshare(CLONE_NEWNS) != 0) leave(pipeFd, kUnsupported, failure("unshare(CLONE_NEWNS)"));
    // Private first, so that nothing mounted below reaches the parent.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        leave(pipeFd, kUnsupported, failure("making / private"));
    }
    std::string why;
    if (!mountFixture(fixture, &why) || !mountClassFixture(fixture, &why)) {
        leave(pipeFd, errno == EPERM ? kUnsupported : kSetupFailed, why);
    }
    if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        leave(pipeFd, kUnsupported, failure("becoming nobody"));
    }
    const std::string output = code();
    leave(pipeFd, 0, output);
}

}  // namespace sandbox_detail

struct SandboxResult {
    enum State { Ran, Unsupported, Failed } state = Failed;
    std::string output;  // what the code returned (Ran), or why not (otherwise)
};

// Runs code in a child process that sees the fixture, as root or as nobody,
// and hands back what the code returned.
enum class RunAs { Self, Nobody };
inline SandboxResult runWithFirmware(const FirmwareFixture& fixture, const std::function<std::string()>& code,
                                     RunAs runAs = RunAs::Self) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {SandboxResult::Failed, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {SandboxResult::Failed, "fork failed"};
    }
    if (pid == 0) {
        ::close(fds[0]);
        sandbox_detail::child(fds[1], fixture, runAs == RunAs::Nobody, code);
    }
    ::close(fds[1]);
    std::string output;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(chunk, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {SandboxResult::Ran, output};
    if (WIFEXITED(status) && WEXITSTATUS(status) == sandbox_detail::kUnsupported) {
        return {SandboxResult::Unsupported, output};
    }
    return {SandboxResult::Failed, "child ended with status " + std::to_string(status) + ": " + output};
}

// The fixture over /sys/firmware of this process, until destruction. Refuses
// (ok() false, why() says so) unless the process has entered its private
// /dev, which is a mount namespace of its own, so that the machine's own
// /sys/firmware is never covered.
class FirmwareMount {
public:
    explicit FirmwareMount(const FirmwareFixture& fixture) {
        if (!sim::privateDevActive()) {
            why_ = "the process has no private mount namespace";
            return;
        }
        // It is our namespace: make sure the mount cannot propagate out of it.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = sandbox_detail::failure("making / private");
            return;
        }
        firmwareMounted_ = sandbox_detail::mountFixture(fixture, &why_);
        classMounted_ = firmwareMounted_ && sandbox_detail::mountClassFixture(fixture, &why_);
    }
    ~FirmwareMount() {
        if (classMounted_) ::umount2(kClassDir, MNT_DETACH);
        if (firmwareMounted_) ::umount2(kFirmwareDir, MNT_DETACH);
    }
    FirmwareMount(const FirmwareMount&) = delete;
    FirmwareMount& operator=(const FirmwareMount&) = delete;

    bool ok() const { return classMounted_; }
    const std::string& why() const { return why_; }

private:
    bool firmwareMounted_ = false;
    bool classMounted_ = false;
    std::string why_;
};

}  // namespace korvane::testing

// Runs the code (the macro's last argument) in the sandbox and leaves its
// output in `result`. Skips the test when mount namespaces are not permitted
// here; fails it when the child could not be set up or crashed.
#define RUN_WITH_FIRMWARE(result, fixture, ...) \
    RUN_WITH_FIRMWARE_AS(result, fixture, ::korvane::testing::RunAs::Self, __VA_ARGS__)

// The same, as the test's own user or as nobody (a RunAs).
#define RUN_WITH_FIRMWARE_AS(result, fixture, runAs, ...)                         \
    const ::korvane::testing::SandboxResult result##_run =                        \
        ::korvane::testing::runWithFirmware((fixture), __VA_ARGS__, (runAs));     \
    if (result##_run.state == ::korvane::testing::SandboxResult::Unsupported) {   \
        GTEST_SKIP() << "no private mount namespace: " << result##_run.output;     \
    }                                                                             \
    ASSERT_EQ(result##_run.state, ::korvane::testing::SandboxResult::Ran)         \
        << result##_run.output;                                                   \
    const std::string& result = result##_run.output
