/*
 * Checks a private /dev from both sides: a link made in it must lead to its pseudo-terminal, while
 * the host's /dev keeps its own entries and stays reachable. The fixture cases run in this process
 * and compare its /dev with the parent process's, reached through /proc. The unprivileged cases
 * copy the program, then fork and exec the copy with only the same test selected. An environment
 * variable sends that test into its child branch, and the parent judges it by its exit status and
 * the line it printed.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <cstddef>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "board/private_dev.h"
#include "platform/platform.h"
#include "platform/tests/pty_pair.h"
#include "testing/test_env.h"

namespace korvane::sim {
namespace {

using korvane::testing::PtyPair;

// The test program, started again as an ordinary user, runs the
// unprivileged case when it finds this variable (its value: the uid).
constexpr const char* kChildVariable = "KORVANE_TEST_UNPRIVILEGED_CHILD";
constexpr const char* kThrowawayUser = "korvane-test";
// Kept apart from the later failures 122 to 124, so that a parent seeing it can skip the case
// instead of failing it.
constexpr int kCannotSwitchUser = 120;

// The /dev of the process that started this one (ctest, a shell): the host's.
std::string hostDev(const std::string& name) {
    // A path through /proc/PID/root is resolved in that process's mount namespace, so it reaches
    // the parent's /dev even while this process has another one mounted. An empty name gives the
    // directory itself.
    return "/proc/" + std::to_string(getppid()) + "/root/dev/" + name;
}

// Whether this process may look at the host's /dev (not from inside a user
// namespace, for one).
bool hostDevVisible() { return access(hostDev("").c_str(), F_OK) == 0; }

std::string readLink(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    // readlink adds no terminating zero, so the length must come from its result. A missing path
    // and one that is no link both give an empty string.
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

std::vector<std::string> mountPointsBelowDev(const std::string& mountinfo) {
    std::vector<std::string> points;
    std::ifstream info(mountinfo);
    std::string id, parent, device, root, point, rest;
    // The mount point is the fifth field of a mountinfo line. getline then takes the remaining
    // fields, whose number varies, so that the next round starts on a new line.
    while (info >> id >> parent >> device >> root >> point && std::getline(info, rest)) {
        // "/dev/pts" is kept as "pts", while "/dev" itself lacks the second slash and is left out.
        if (point.rfind("/dev/", 0) == 0) points.push_back(point.substr(5));
    }
    return points;
}

class PrivateDevTest : public ::testing::Test {
protected:
    // The cases share one /dev within the process, so a link left by one would be seen by the
    // next.
    void TearDown() override { privateDevRemove("ttyS5"); }
};

TEST_F(PrivateDevTest, IsActiveAndEnteringAgainChangesNothing) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    EXPECT_TRUE(privateDevActive());
    // The link text names the namespace by its inode number, so different texts mean different
    // mount namespaces.
    EXPECT_NE(readLink("/proc/self/ns/mnt"), readLink("/proc/" + std::to_string(getppid()) + "/ns/mnt"));
    const auto before = mountPointsBelowDev("/proc/self/mountinfo");
    std::string why;
    EXPECT_TRUE(enterPrivateDev(&why)) << why;
    // A second round of mounting would show up here as added or reordered mount points.
    EXPECT_EQ(mountPointsBelowDev("/proc/self/mountinfo"), before);
}

TEST_F(PrivateDevTest, LinkIsSeenHereOnlyAndLeadsToThePty) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    const bool seesHost = hostDevVisible();
    struct stat hostBefore {};
    // Taken before the link is made, because a host may or may not have a ttyS5 of its own. lstat
    // looks at the entry itself, so a link would not be followed.
    const bool hostHad = lstat(hostDev("ttyS5").c_str(), &hostBefore) == 0;

    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string why;
    ASSERT_TRUE(privateDevLink("ttyS5", pty.slave(), &why)) << why;
    EXPECT_EQ(readLink("/dev/ttyS5"), pty.slave());
    const int fd = open("/dev/ttyS5", O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(write(fd, "k", 1), 1);
    close(fd);
    // The byte arriving at the other end shows that the link opens this very pair, not merely a
    // path with the right text.
    EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{'k'});

    if (!seesHost) return;
    struct stat hostAfter {};
    const bool hostHas = lstat(hostDev("ttyS5").c_str(), &hostAfter) == 0;
    EXPECT_EQ(hostHas, hostHad);
    if (hostHad && hostHas) {
        // The same inode rules out an entry that was deleted and made again under the same name.
        EXPECT_EQ(hostAfter.st_ino, hostBefore.st_ino);
    }
}

TEST_F(PrivateDevTest, HostSubmountsAndDevicesStayReachable) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    const auto hostPoints = mountPointsBelowDev("/proc/" + std::to_string(getppid()) + "/mountinfo");
    // Built from bind mounts, the private /dev has a pty instance of its own.
    const bool ownPts = readLink("/dev/ptmx") == "pts/ptmx";
    for (const std::string& point : hostPoints) {
        SCOPED_TRACE("/dev/" + point);
        // A pty instance of its own has its own device number, so the comparison below could not
        // hold for it.
        if (point == "pts" && ownPts) continue;
        struct stat host {};
        struct stat ours {};
        if (stat(hostDev(point).c_str(), &host) != 0) continue;  // hidden from us
        ASSERT_EQ(stat(("/dev/" + point).c_str(), &ours), 0) << std::strerror(errno);
        EXPECT_EQ(ours.st_dev, host.st_dev);  // the same file system, not the empty directory below it
    }
    // stat succeeds even on a mount that forbids device nodes; only opening one shows that it
    // works.
    const int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0) << std::strerror(errno);
    EXPECT_EQ(write(null, "x", 1), 1);
    close(null);
}

TEST_F(PrivateDevTest, LinkReplacesAndRemoveIsIdempotent) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    std::string why;
    ASSERT_TRUE(privateDevLink("ttyS5", "/dev/pts/first", &why)) << why;
    ASSERT_TRUE(privateDevLink("ttyS5", "/dev/pts/second", &why)) << why;
    EXPECT_EQ(readLink("/dev/ttyS5"), "/dev/pts/second");
    EXPECT_TRUE(privateDevRemove("ttyS5"));
    struct stat st {};
    // The link's target need not exist, and stat would fail on a dangling link too. lstat fails
    // only once the link itself is gone.
    EXPECT_NE(lstat("/dev/ttyS5", &st), 0);
    EXPECT_TRUE(privateDevRemove("ttyS5"));

    // An entry the host has is replaced and removed here; the host keeps it.
    if (!hostDevVisible()) return;
    struct stat host {};
    ASSERT_EQ(lstat(hostDev("full").c_str(), &host), 0);
    ASSERT_TRUE(S_ISCHR(host.st_mode));
    ASSERT_TRUE(privateDevLink("full", "/dev/zero", &why)) << why;
    EXPECT_EQ(readLink("/dev/full"), "/dev/zero");
    EXPECT_TRUE(privateDevRemove("full"));
    // Removing the replacement does not bring the device back: the name is then absent from this
    // /dev.
    EXPECT_NE(lstat("/dev/full", &st), 0);
    struct stat hostAfter {};
    ASSERT_EQ(lstat(hostDev("full").c_str(), &hostAfter), 0);
    EXPECT_TRUE(S_ISCHR(hostAfter.st_mode));
    EXPECT_EQ(hostAfter.st_rdev, host.st_rdev);
}

TEST_F(PrivateDevTest, NamesThatLeaveDevAreRefused) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    for (const std::string name : {"", ".", "..", "pts/9", "../tmp/x", "/etc/passwd"}) {
        SCOPED_TRACE('"' + name + '"');
        std::string why;
        EXPECT_FALSE(privateDevLink(name, "/dev/null", &why));
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(privateDevRemove(name));
    }
}

// The body of the unprivileged case, run by an ordinary user's process
// (which entered its private /dev, if the kernel let it, in main()).
void checkAsOrdinaryUser() {
    if (!korvane::testing::privateDevAvailable()) {
        const std::string& why = korvane::testing::privateDevReason();
        EXPECT_FALSE(why.empty());
        // refusalLine() cuts at the first newline, so a longer reason would reach the parent
        // truncated.
        EXPECT_EQ(why.find('\n'), std::string::npos);
        std::printf("REFUSED: %s\n", why.c_str());
        return;
    }
    const char* expectedUid = std::getenv(kChildVariable);
    // The variable is unset when an ordinary user runs the tests directly, and then there is no
    // uid to compare.
    if (expectedUid != nullptr) {
        EXPECT_EQ(std::to_string(geteuid()), expectedUid);  // mapped to itself
    }
    const int null = open("/dev/null", O_WRONLY);
    EXPECT_GE(null, 0) << "device nodes must still open: " << std::strerror(errno);
    if (null >= 0) close(null);

    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << std::strerror(errno);
    std::string why;
    ASSERT_TRUE(privateDevLink("ttyS5", pty.slave(), &why)) << why;
    // COM numbers start at 1 and ttyS numbers at 0, so COM6 is the /dev/ttyS5 linked above.
    platform::SerialPort* port = platform::serialOpen("COM6");
    ASSERT_NE(port, nullptr) << std::strerror(platform::lastError());
    const uint8_t byte = 0x6B;
    uint32_t written = 0;
    EXPECT_TRUE(platform::serialWrite(port, &byte, 1, &written));
    EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{0x6B});
    platform::serialClose(port);
    // A failed ASSERT returns before this line but a failed EXPECT does not, so the parent checks
    // the exit status as well.
    std::printf("CHILD-OK\n");
}

std::optional<passwd> throwawayUser(std::string* why) {
    if (getpwnam(kThrowawayUser) == nullptr) {
        const std::string command = std::string("useradd --system --no-create-home --home-dir /nonexistent ") +
                                    "--shell /usr/sbin/nologin " + kThrowawayUser + " >/dev/null 2>&1";
        // A concurrent run may have created it meanwhile; the lookup decides.
        [[maybe_unused]] const int ignored = std::system(command.c_str());
    }
    const passwd* user = getpwnam(kThrowawayUser);
    if (user == nullptr) {
        *why = std::string("cannot create the user ") + kThrowawayUser;
        return std::nullopt;
    }
    // This copies the numeric ids, but the strings still point into getpwnam's storage, which a
    // later lookup may overwrite. runChild() uses only the ids.
    return *user;
}

// Copies this program where the ordinary user may run it.
std::string copyOfThisProgram(std::string* dir) {
    char tmpl[] = "/tmp/korvane-unprivileged-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return {};
    *dir = tmpl;
    // mkdtemp makes the directory with mode 0700, which would keep the other user from reaching
    // the copy.
    chmod(tmpl, 0755);
    const std::string path = *dir + "/tests";
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf();
    // Closing first flushes the data, so the check below also sees late write errors. A file still
    // open for writing could not be executed either.
    out.close();
    if (!out || chmod(path.c_str(), 0755) != 0) return {};
    return path;
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;  // no filter for this architecture
#endif

// The exit code also stays -1, with no output, when the copy or the pipe fails and no child is
// started.
struct ChildRun {
    int exitCode = -1;  // -1: did not exit normally
    std::string output;
};

// Runs one test of this program again in a child, as user (when given) and,
// with denyUnshare, with a system-call filter that refuses unshare() the way
// a locked-down kernel or container does.
ChildRun runChild(const std::string& test, const passwd* user, bool denyUnshare) {
    ChildRun run;
    std::string dir;
    const std::string program = copyOfThisProgram(&dir);
    if (program.empty()) return run;

    // Everything the child needs is prepared before fork: after it, only
    // calls that are safe in a child of a threaded process.
    const std::string filter = "--gtest_filter=" + test;
    const std::string variable =
        std::string(kChildVariable) + "=" + std::to_string(user != nullptr ? user->pw_uid : geteuid());
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp{const_cast<char*>(variable.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                            nullptr};
    // System-call numbers depend on the architecture, so that is tested first, and a foreign one
    // is allowed through. Counting rules from 0, unshare() takes 0, 1, 3, 4, 5 and gets EPERM;
    // another call takes 0, 1, 3, 4, 6 and is allowed. Adding or removing a rule means recounting
    // the jump offsets.
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program_filter{static_cast<unsigned short>(sizeof rules / sizeof rules[0]), rules};
    int out[2];
    if (pipe(out) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        // Groups go first and the uid last: once the uid is dropped, the process may no longer
        // change its groups.
        if (user != nullptr &&
            (setgroups(0, nullptr) != 0 || setresgid(user->pw_gid, user->pw_gid, user->pw_gid) != 0 ||
             setresuid(user->pw_uid, user->pw_uid, user->pw_uid) != 0))
            _exit(kCannotSwitchUser);
        // Without no_new_privs, installing a filter takes a privilege that the switched user
        // lacks. The filter stays in force across execve.
        if (denyUnshare && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program_filter) != 0))
            _exit(122);
        if (chdir("/") != 0) _exit(123);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        _exit(124);
    }
    // While the parent holds this end open, the read loop below would never see the end of the
    // output.
    close(out[1]);
    char buffer[4096];
    // Reading to the end comes before waitpid, since a child blocked on a full pipe would never
    // exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    unlink(program.c_str());
    rmdir(dir.c_str());
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

// The "REFUSED: ..." line a child printed, or "".
std::string refusalLine(const std::string& output) {
    const size_t at = output.find("REFUSED: ");
    return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
}

TEST(PrivateDevUnprivileged, OrdinaryUserGetsOneOrIsToldWhyInOneLine) {
    if (std::getenv(kChildVariable) != nullptr || geteuid() != 0) {
        checkAsOrdinaryUser();
        return;
    }
    std::string why;
    const auto user = throwawayUser(&why);
    if (!user) GTEST_SKIP() << why;
    // The filter must repeat this test's own suite and name, or the child would not run this body.
    const ChildRun run = runChild("PrivateDevUnprivileged.OrdinaryUserGetsOneOrIsToldWhyInOneLine", &*user, false);
    if (run.exitCode == kCannotSwitchUser) GTEST_SKIP() << "cannot become " << kThrowawayUser << " here";
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // What the child linked stayed in its own /dev.
    struct stat st {};
    EXPECT_NE(lstat("/dev/ttyS5", &st), 0);
    if (hostDevVisible()) {
        // The host may have a real ttyS5 device, so only a symbolic link there counts as a leak.
        EXPECT_FALSE(lstat(hostDev("ttyS5").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    }
    const std::string refused = refusalLine(run.output);
    // Skipping comes after the exit status check, so a refusal must still have passed the child's
    // own checks.
    if (!refused.empty()) GTEST_SKIP() << refused;
    EXPECT_NE(run.output.find("CHILD-OK"), std::string::npos) << run.output;
}

TEST(PrivateDevUnprivileged, KernelRefusalIsToldInOneLine) {
    // The uid is not asked here, unlike in the test above: any user can install the filter, so the
    // parent branch needs no root.
    if (std::getenv(kChildVariable) != nullptr) {
        checkAsOrdinaryUser();
        return;
    }
    if (kAuditArch == 0) GTEST_SKIP() << "no system-call filter for this architecture";
    const ChildRun run = runChild("PrivateDevUnprivileged.KernelRefusalIsToldInOneLine", nullptr, true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string refused = refusalLine(run.output);
    // Here a refusal is required, not a reason to skip, because the filter makes unshare() fail.
    ASSERT_FALSE(refused.empty()) << run.output;
    EXPECT_NE(refused.find("refuses"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Operation not permitted"), std::string::npos) << refused;
}

}  // namespace
}  // namespace korvane::sim
