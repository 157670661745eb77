// Where korvaned makes its socket: only in a directory that nobody but root
// (or the daemon's own user) can change, and never through a symlink.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "daemon_fixture.h"

namespace korvane::daemon::testing {
namespace {

constexpr uid_t kNobody = 65534;

// A process of nobody's that keeps replacing path with a symlink to target.
class SymlinkSwapper {
public:
    SymlinkSwapper(const std::string& path, const std::string& target) {
        pid_ = fork();
        if (pid_ != 0) return;
        setgroups(0, nullptr);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
        const std::string temporary = path + ".swap";
        for (;;) {
            unlink(temporary.c_str());
            if (symlink(target.c_str(), temporary.c_str()) == 0) rename(temporary.c_str(), path.c_str());
        }
    }
    ~SymlinkSwapper() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    SymlinkSwapper(const SymlinkSwapper&) = delete;
    SymlinkSwapper& operator=(const SymlinkSwapper&) = delete;

private:
    pid_t pid_ = -1;
};

std::string modeOf(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return "missing";
    char text[64];
    std::snprintf(text, sizeof text, "mode %04o uid %u gid %u size %lld", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                  static_cast<long long>(st.st_size));
    return text;
}

// Each row: a socket directory another user can change. The daemon refuses
// it with one line, and a root-owned 0600 file that nobody's symlinks point
// at stays as it was through every start.
TEST_F(DaemonTest, ASocketDirectoryOthersCanChangeIsRefusedAndNoFileChangesAgainstASymlinkSwapper) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const std::string target = dir + "/secret";
    { std::ofstream(target) << "root's\n"; }
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string before = modeOf(target);

    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* said;
    } cases[] = {
        {"writable by everyone", 0777, 0, " may be written by others (uid 0, mode 0777)"},
        {"nobody's", 0755, kNobody, " belongs to another user (uid 65534, mode 0755)"},
    };
    constexpr int kStarts = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sockets = dir + "/" + std::to_string(c.mode) + "-" + std::to_string(c.owner);
        ASSERT_EQ(mkdir(sockets.c_str(), 0700), 0);
        ASSERT_EQ(chown(sockets.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(sockets.c_str(), c.mode), 0);
        const std::string socket = sockets + "/board.sock";
        SymlinkSwapper swapper(socket, target);
        for (int start = 0; start < kStarts; ++start) {
            tool::testing::Child korvaned({KORVANED_PATH, "--port", board->ptyPath(), "--socket", socket});
            ASSERT_EQ(korvaned.wait(10000), 1) << korvaned.err();
            ASSERT_EQ(korvaned.err(), "refusing the socket " + socket + ": " + sockets + c.said +
                                          "; the directories on its path must belong to root or the daemon's "
                                          "user and be writable by nobody else\n");
        }
        EXPECT_EQ(modeOf(target), before);
    }
    std::ifstream in(target);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "root's");
}

// The socket is made in a safe directory reached through a symlink, mode
// 0660 from the start, and removed at the end; what the symlink pointed at
// stays.
TEST_F(DaemonTest, TheSocketIsMadeWithItsModeThroughASymlinkedDirectory) {
    const std::string real = dir + "/real", link = dir + "/link";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    socketPath = link + "/board.sock";
    startDaemon();
    struct stat st{};
    ASSERT_EQ(lstat((real + "/board.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    RawClient client(socketPath);
    EXPECT_EQ(client.greeting(), "KORVANED 2 READY");
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_FALSE(std::filesystem::exists(real + "/board.sock"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace korvane::daemon::testing
