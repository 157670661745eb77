// Taking a line and giving it back: the lock, the exclusive mode and what is
// refused, as both the library's port and korvaned rely on them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/posix/tty.h"
#include "platform/tests/pty_pair.h"

namespace korvane::platform::posix {
namespace {

using korvane::testing::PtyPair;

// The line's exclusive mode, seen through a descriptor of the test's own.
int exclusiveMode(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int mode = -1;
    if (fd >= 0 && ioctl(fd, TIOCGEXCL, &mode) != 0) mode = -1;
    if (fd >= 0) ::close(fd);
    return mode;
}

TEST(Tty, TakesTheLineAndGivesBackOnlyWhatItSet) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may look at an exclusive line";
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Tty tty;
    ASSERT_EQ(tty.open(pty.slave().c_str()), 0);
    EXPECT_EQ(exclusiveMode(pty.slave()), 1);
    Tty second;
    EXPECT_EQ(second.open(pty.slave().c_str()), -EBUSY);  // the lock holds, root's open included
    tty.close();
    EXPECT_EQ(exclusiveMode(pty.slave()), 0);

    // Set by another program before: that program clears it, not we.
    const int other = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    ASSERT_EQ(tty.open(pty.slave().c_str()), 0);
    tty.close();
    EXPECT_EQ(exclusiveMode(pty.slave()), 1);
    ::close(other);
}

// A forked child that lets go of its copy leaves the parent's line as it is.
TEST(Tty, AbandonInAChildLeavesTheParentsLineTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may look at an exclusive line";
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Tty tty;
    ASSERT_EQ(tty.open(pty.slave().c_str()), 0);
    const pid_t child = fork();
    if (child == 0) {
        tty.abandon();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(exclusiveMode(pty.slave()), 1);
    const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST(Tty, RefusesWhatIsNoLine) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // A plain file this user may open for writing (a system file may be
    // read-only to the build's user, which would be another refusal).
    char plain[] = "/tmp/korvane-tty-test-XXXXXX";
    const int plainFd = mkstemp(plain);
    ASSERT_GE(plainFd, 0);
    close(plainFd);
    const struct {
        const char* path;
        int error;
    } rows[] = {
        {"/dev/null", -ENOTTY},
        {"/dev/ptmx", -ENOTTY},  // a pseudo-terminal's master side: a terminal, but no line
        {plain, -ENOTTY},
        {"/nonexistent/ttyUSB0", -ENOENT},
        {"/dev", -EISDIR},
        {nullptr, -EINVAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path != nullptr ? row.path : "null");
        Tty tty;
        EXPECT_EQ(tty.open(row.path), row.error);
        EXPECT_FALSE(tty.isOpen());
    }
    unlink(plain);
}

// A pseudo-terminal keeps 8 data bits and no parity whatever it is told, so
// only the speed and the stop bits show here; the framing is the serial
// port's test.
TEST(Tty, SettingsReadBackAsSetAndUnknownOnesAreRefused) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Tty tty;
    ASSERT_EQ(tty.open(pty.slave().c_str()), 0);
    const TtySettings rows[] = {
        {115200, 8, false, false, false, false},
        {9600, 8, false, true, false, false},
        {2000000, 8, false, true, true, true},
    };
    for (const TtySettings& row : rows) {
        SCOPED_TRACE(row.baudRate);
        ASSERT_EQ(ttySetRaw(tty.fd(), row), 0);
        TtySettings back{0, 0, false, false, true, true};
        ASSERT_EQ(ttyGetSettings(tty.fd(), &back), 0);
        EXPECT_EQ(back.baudRate, row.baudRate);
        EXPECT_EQ(back.twoStopBits, row.twoStopBits);
        EXPECT_FALSE(back.dtr);  // a pseudo-terminal has no modem lines to drive
    }
    EXPECT_EQ(ttySetRaw(tty.fd(), TtySettings{12345, 8}), -EINVAL);
    EXPECT_EQ(ttySetRaw(tty.fd(), TtySettings{115200, 9}), -EINVAL);
    // A refused setting changes nothing.
    TtySettings back;
    ASSERT_EQ(ttyGetSettings(tty.fd(), &back), 0);
    EXPECT_EQ(back.baudRate, 2000000u);
}

}  // namespace
}  // namespace korvane::platform::posix
