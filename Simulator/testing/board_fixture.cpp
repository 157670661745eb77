#include "api/connection.h"
#include "testing/board_fixture.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "Korvane.h"
#include "board/private_dev.h"
#include "link/connection.h"
#include "testing/test_env.h"

namespace korvane::testing {

StdoutCapture::StdoutCapture() {
    fflush(stdout);
    char path[] = "/tmp/korvane-stdout-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) return;
    // The name goes at once; the open descriptor keeps the file alive, so nothing stays in /tmp
    // even after a crash.
    unlink(path);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    // Flushed while standard output still points at the file, or buffered text would spill onto
    // the restored output.
    fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    if (file_ >= 0) close(file_);
}

std::string StdoutCapture::text() const {
    fflush(stdout);
    std::string out;
    if (file_ < 0) return out;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        // dup2 made standard output share this file's offset; pread leaves it alone, so reading
        // midway does not move where the next print lands.
        const ssize_t n = pread(file_, buffer, sizeof buffer, at);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

// On POSIX the trace goes to standard output, byte for byte.
struct TraceCapture::Sink {
    StdoutCapture capture;
};

TraceCapture::TraceCapture() : sink_(std::make_unique<Sink>()) {}

TraceCapture::~TraceCapture() = default;

std::string TraceCapture::text() const { return sink_->capture.text(); }

bool TraceCapture::shows(const std::string& what) const { return text().find(what) != std::string::npos; }

bool throughDaemon() { return std::getenv("KORVANE_TEST_DAEMON") != nullptr; }

void BoardTest::SetUp() {
    board = std::make_unique<sim::Board>();
    if (const char* daemon = std::getenv("KORVANE_TEST_DAEMON")) {
        // Set but empty: the tests through the daemon, in a build without it.
        if (*daemon == '\0') GTEST_SKIP() << "korvaned is not built";
        // A fatal assertion returns only from startDaemon itself; this wrapper ends SetUp as well,
        // before it tries to connect.
        ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
    }
    ASSERT_EQ(api::ConnectPath(linePath().c_str()), 1);
}

// The client goes first, then the daemon, and last the board whose line they use.
void BoardTest::TearDown() {
    Disconnect();
    stopDaemon();
    board.reset();
}

void BoardTest::startDaemon(const char* program) {
    char dir[] = "/tmp/korvane-daemon-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    daemonDir_ = dir;
    const std::string socket = daemonDir_ + "/board.sock", log = daemonDir_ + "/korvaned.log";
    const std::string port = board->ptyPath();
    const char* argv[] = {program, "--port", port.c_str(), "--socket", socket.c_str(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        // The daemon ends with the test process, also one that exits without
        // TearDown (a death test's child), and holds none of its descriptors.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (logFd < 0 || dup2(logFd, STDERR_FILENO) < 0) _exit(127);
        close_range(3, ~0u, 0);
        execv(program, const_cast<char**>(argv));
        _exit(127);
    }
    ASSERT_GT(pid, 0) << "cannot start " << program;
    daemon_ = pid;
    // Ready once it holds the line (its socket is there before). It says so,
    // or says why it cannot, or ends: however long a busy machine makes it
    // take, the test waits for one of those (ctest's limit ends a hang).
    for (;;) {
        std::ifstream text(log);
        const std::string said((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
        if (said.find("holding the line") != std::string::npos) return;
        if (said.find("cannot open the line") != std::string::npos) FAIL() << "korvaned:\n" << said;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            daemon_ = -1;
            FAIL() << "korvaned ended (" << (WIFEXITED(status) ? "exit " : "signal ")
                   << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)) << ") before it took the line:\n"
                   << said;
        }
        usleep(10000);
    }
}

void BoardTest::stopDaemon() {
    if (daemon_ > 0) {
        kill(daemon_, SIGTERM);
        waitpid(daemon_, nullptr, 0);
        daemon_ = -1;
    }
    if (!daemonDir_.empty()) {
        std::filesystem::remove_all(daemonDir_);
        daemonDir_.clear();
    }
}

void BoardTest::reconnectThroughTtyS5() {
    if (!privateDevAvailable()) GTEST_SKIP() << "no private /dev: " << privateDevReason();
    std::string why;
    ASSERT_TRUE(sim::privateDevLink("ttyS5", board->ptyPath(), &why)) << why;
    ASSERT_EQ(Connect(), 1);
}

}  // namespace korvane::testing
