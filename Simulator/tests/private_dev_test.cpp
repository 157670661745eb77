#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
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

// The /dev of the process that started this one (ctest, a shell): the host's.
std::string hostDev(const std::string& name) {
    return "/proc/" + std::to_string(getppid()) + "/root/dev/" + name;
}

std::string readLink(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

std::vector<std::string> mountPointsBelowDev(const std::string& mountinfo) {
    std::vector<std::string> points;
    std::ifstream info(mountinfo);
    std::string id, parent, device, root, point, rest;
    while (info >> id >> parent >> device >> root >> point && std::getline(info, rest)) {
        if (point.rfind("/dev/", 0) == 0) points.push_back(point.substr(5));
    }
    return points;
}

class PrivateDevTest : public ::testing::Test {
protected:
    void TearDown() override { privateDevRemove("ttyS5"); }
};

TEST_F(PrivateDevTest, IsActiveAndEnteringAgainChangesNothing) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    EXPECT_TRUE(privateDevActive());
    EXPECT_NE(readLink("/proc/self/ns/mnt"), readLink("/proc/" + std::to_string(getppid()) + "/ns/mnt"));
    const auto before = mountPointsBelowDev("/proc/self/mountinfo");
    std::string why;
    EXPECT_TRUE(enterPrivateDev(&why)) << why;
    EXPECT_EQ(mountPointsBelowDev("/proc/self/mountinfo"), before);
}

TEST_F(PrivateDevTest, LinkIsSeenHereOnlyAndLeadsToThePty) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    struct stat hostBefore {};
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
    EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{'k'});

    struct stat hostAfter {};
    const bool hostHas = lstat(hostDev("ttyS5").c_str(), &hostAfter) == 0;
    EXPECT_EQ(hostHas, hostHad);
    if (hostHad && hostHas) {
        EXPECT_EQ(hostAfter.st_ino, hostBefore.st_ino);
    }
}

TEST_F(PrivateDevTest, HostSubmountsAndDevicesStayReachable) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    const auto hostPoints = mountPointsBelowDev("/proc/" + std::to_string(getppid()) + "/mountinfo");
    for (const std::string& point : hostPoints) {
        SCOPED_TRACE("/dev/" + point);
        struct stat host {};
        struct stat ours {};
        if (stat(hostDev(point).c_str(), &host) != 0) continue;  // hidden from us
        ASSERT_EQ(stat(("/dev/" + point).c_str(), &ours), 0) << std::strerror(errno);
        EXPECT_EQ(ours.st_dev, host.st_dev);  // the same file system, not the empty directory below it
    }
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
    EXPECT_NE(lstat("/dev/ttyS5", &st), 0);
    EXPECT_TRUE(privateDevRemove("ttyS5"));

    // An entry the host has is replaced and removed here; the host keeps it.
    struct stat host {};
    ASSERT_EQ(lstat(hostDev("full").c_str(), &host), 0);
    ASSERT_TRUE(S_ISCHR(host.st_mode));
    ASSERT_TRUE(privateDevLink("full", "/dev/zero", &why)) << why;
    EXPECT_EQ(readLink("/dev/full"), "/dev/zero");
    EXPECT_TRUE(privateDevRemove("full"));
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
        EXPECT_EQ(why.find('\n'), std::string::npos);
        std::printf("REFUSED: %s\n", why.c_str());
        return;
    }
    const char* expectedUid = std::getenv(kChildVariable);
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
    platform::SerialPort* port = platform::serialOpen("COM6");
    ASSERT_NE(port, nullptr) << std::strerror(platform::lastError());
    const uint8_t byte = 0x6B;
    uint32_t written = 0;
    EXPECT_TRUE(platform::serialWrite(port, &byte, 1, &written));
    EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{0x6B});
    platform::serialClose(port);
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
    return *user;
}

// Copies this program where the ordinary user may run it.
std::string copyOfThisProgram(std::string* dir) {
    char tmpl[] = "/tmp/korvane-unprivileged-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return {};
    *dir = tmpl;
    chmod(tmpl, 0755);
    const std::string path = *dir + "/tests";
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf();
    out.close();
    if (!out || chmod(path.c_str(), 0755) != 0) return {};
    return path;
}

TEST(PrivateDevUnprivileged, OrdinaryUserGetsOneOrIsToldWhyInOneLine) {
    if (std::getenv(kChildVariable) != nullptr || geteuid() != 0) {
        checkAsOrdinaryUser();
        return;
    }
    std::string why;
    const auto user = throwawayUser(&why);
    if (!user) GTEST_SKIP() << why;
    std::string dir;
    const std::string program = copyOfThisProgram(&dir);
    ASSERT_FALSE(program.empty());

    // Everything the child needs is prepared before fork: after it, only
    // calls that are safe in a child of a threaded process.
    const std::string filter = "--gtest_filter=PrivateDevUnprivileged.*";
    const std::string variable = std::string(kChildVariable) + "=" + std::to_string(user->pw_uid);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp{const_cast<char*>(variable.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                            nullptr};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        if (setgroups(0, nullptr) != 0 || setresgid(user->pw_gid, user->pw_gid, user->pw_gid) != 0 ||
            setresuid(user->pw_uid, user->pw_uid, user->pw_uid) != 0 || chdir("/") != 0)
            _exit(120);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(121);
    }
    close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    unlink(program.c_str());
    rmdir(dir.c_str());

    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    // What the child linked stayed in its own /dev.
    struct stat st {};
    EXPECT_NE(lstat("/dev/ttyS5", &st), 0);
    EXPECT_NE(lstat(hostDev("ttyS5").c_str(), &st) == 0 && S_ISLNK(st.st_mode), true);

    const size_t refused = output.find("REFUSED: ");
    if (refused != std::string::npos) {
        GTEST_SKIP() << output.substr(refused, output.find('\n', refused) - refused);
    }
    EXPECT_NE(output.find("CHILD-OK"), std::string::npos) << output;
}

}  // namespace
}  // namespace korvane::sim
