// Where a host's trace goes, and what a careless host's standard output
// does to it: each case runs korvane_trace_host in a process of its own,
// since what happens before the first Connect happens once per process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "board/events.h"
#include "smbios/tests/firmware_sandbox.h"
#include "smbios/tests/table_fixture.h"
#include "testing/test_env.h"

extern char** environ;

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kOverflowMessage =
    "Return global_buffer would overflow.  Abort initialization of raw SMBIOS data.\n";

// Reads what is in fd now, without waiting.
std::string readAvailable(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The host program with its standard streams on pipes of the test's.
class Host {
public:
    enum class Output { Read, Unread, Closed };

    Host(std::vector<std::string> args, Output output) {
        int outPipe[2], in[2], errPipe[2];
        if (pipe(outPipe) != 0 || pipe(in) != 0 || pipe(errPipe) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
        for (int fd : {outPipe[0], outPipe[1], in[0], in[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        if (output == Output::Closed) close(outPipe[0]);
        args.insert(args.begin(), KORVANE_TRACE_HOST);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The host's SIGPIPE has its default action, which ends it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, KORVANE_TRACE_HOST, &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(in[0]);
        close(errPipe[1]);
        out_ = output == Output::Closed ? -1 : outPipe[0];
        in_ = in[1];
        err_ = errPipe[0];
        fcntl(err_, F_SETFL, O_NONBLOCK);
        if (out_ >= 0) fcntl(out_, F_SETFL, O_NONBLOCK);
        read_ = output == Output::Read;
    }
    ~Host() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, in_, err_})
            if (fd >= 0) close(fd);
    }
    bool started() const { return pid_ > 0; }

    // Waits for the program to end, reading its output meanwhile if the
    // test reads it. False when it did not end within the time.
    bool wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (read_) out += readAvailable(out_);
            err += readAvailable(err_);
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                if (out_ >= 0) out += readAvailable(out_);
                err += readAvailable(err_);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Waits for a text on the program's stderr.
    bool waitForError(const std::string& what, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            err += readAvailable(err_);
            if (err.find(what) != std::string::npos) return true;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Reads what its standard output holds from now on.
    void startReading() { read_ = true; }
    std::string takeOutput() { return out += readAvailable(out_), out; }
    void say(const char* line) { (void)!::write(in_, line, strlen(line)); }

    bool exitedWith(int code) const { return ended_ && WIFEXITED(status) && WEXITSTATUS(status) == code; }

    std::string out, err;
    int status = 0;

private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1, err_ = -1;
    bool read_ = false;
    bool ended_ = false;
};

std::string describe(const Host& host) {
    std::string d = "stderr: " + host.err;
    if (WIFSIGNALED(host.status)) d += " | ended by signal " + std::to_string(WTERMSIG(host.status));
    return d;
}

// Before the first Connect the trace goes to standard output; after a
// Disconnect nowhere.
TEST(TraceHost, BeforeTheFirstConnectTheTraceGoesToStandardOutput) {
    Host host({"disconnect"}, Host::Output::Read);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.wait());
    EXPECT_TRUE(host.exitedWith(0)) << describe(host);
    EXPECT_EQ(host.out, "Disconnect.\r\n");
}

TEST(TraceHost, TheTableOverflowIsTracedWithoutAConnectionUntilADisconnect) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    Bytes table = concat({biosInformation("V1.23"), endOfTable()});
    table.resize(70000, 0);
    const FirmwareMount firmware(FirmwareFixture::file(table));
    ASSERT_TRUE(firmware.ok()) << firmware.why();
    const struct {
        const char* mode;
        std::string expected;
    } cases[] = {
        {"bios", kOverflowMessage},
        {"disconnect-bios", "Disconnect.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Host host({c.mode}, Host::Output::Read);
        ASSERT_TRUE(host.started());
        ASSERT_TRUE(host.wait());
        EXPECT_TRUE(host.exitedWith(0)) << describe(host);
        EXPECT_EQ(host.out, c.expected);
    }
}

// Nobody reads the host's standard output: the trace fills the pipe, yet
// every request is answered within its limit and Disconnect returns. Once
// the pipe is read, one line says how much trace was lost.
TEST(TraceHost, AnUndrainedStandardOutputHoldsUpNoCall) {
    Host host({"requests", "1500", "wait"}, Host::Output::Unread);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitForError("stalled")) << describe(host);
    host.startReading();
    const std::string before = host.takeOutput();
    EXPECT_EQ(before.rfind("Disconnect.\r\n", 0), 0u) << before.substr(0, 200);
    host.say("go\n");
    ASSERT_TRUE(host.wait());
    EXPECT_TRUE(host.exitedWith(0)) << describe(host);
    const std::string after = host.out.substr(before.size());
    EXPECT_LE(after.find("Trace output dropped: "), 2u) << after.substr(0, 200);  // on a line of its own
    EXPECT_NE(after.find(" bytes.\r\n\r\nWrite => f1 00 02 01 ac f2 \r\n"), std::string::npos) << after.substr(0, 200);
}

// The host's standard output is a pipe whose reader is gone (`host | head
// -c 10` after head ended): the host is not killed by SIGPIPE.
TEST(TraceHost, AClosedStandardOutputRaisesNoSignal) {
    Host host({"requests", "20"}, Host::Output::Closed);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.wait());
    EXPECT_TRUE(host.exitedWith(0)) << describe(host);
}

// While one program holds the line, another is refused from the first
// instant, root as well (the exclusive mode alone does not stop root), and
// the first keeps all its answers; once it has gone the line is free again.
TEST(LineOwnership, ASecondProgramIsRefusedWhileTheFirstHoldsTheLine) {
    struct Case {
        const char* who;
        uid_t uid;
    } cases[] = {{"root", 0}, {"an ordinary user", 65534}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        if (getuid() != 0 && c.uid != getuid()) {
            std::printf("skipped for %s: the test runs as uid %u\n", c.who, static_cast<unsigned>(getuid()));
            continue;
        }
        sim::Board board;
        ASSERT_EQ(chmod(board.ptyPath().c_str(), 0666), 0);  // the user may open the line
        const std::string uid = std::to_string(c.uid);
        Host first({"line", board.ptyPath(), uid, "3"}, Host::Output::Read);
        ASSERT_TRUE(first.waitForError("held")) << describe(first);
        Host second({"line", board.ptyPath(), uid, "0"}, Host::Output::Read);
        ASSERT_TRUE(second.wait());
        EXPECT_TRUE(second.exitedWith(3)) << describe(second);
        EXPECT_NE(second.out.find("CreateFile failed with error 16.\n"), std::string::npos) << second.out;
        ASSERT_TRUE(first.wait());
        EXPECT_TRUE(first.exitedWith(0)) << describe(first);
        Host third({"line", board.ptyPath(), uid, "0"}, Host::Output::Read);
        ASSERT_TRUE(third.wait());
        EXPECT_TRUE(third.exitedWith(0)) << "the line stayed taken: " << describe(third);
    }
}

// A host whose thread limit leaves room for the receive thread and no more:
// the port change is acknowledged all the same (no thread is needed for it),
// and the callbacks that no thread can run are counted in the trace line of
// events that did not fit, instead of vanishing without a word.
TEST(ThreadLimit, ThePortChangeIsAcknowledgedAndUndeliveredEventsAreCounted) {
    if (getuid() != 0) GTEST_SKIP() << "the limit counts every process of a user: root tries it as a user of its own";
    sim::Board board;
    ASSERT_EQ(chmod(board.ptyPath().c_str(), 0666), 0);
    // A user of its own, so that no other process counts against its limit.
    const std::string user = std::to_string(60000 + getpid() % 5000);
    Host host({"threadless", board.ptyPath(), user}, Host::Output::Read);
    ASSERT_TRUE(host.waitForError("connected")) << describe(host);
    sim::raisePortChange(board, 3);
    sim::raiseSystemAlarm(board, 2);
    host.say("go\n");
    ASSERT_TRUE(host.wait());
    EXPECT_TRUE(host.exitedWith(0)) << describe(host);
    // The acknowledgement may have gone out after the request's answer (the
    // request held the line when the port change came): the board counts it
    // once it has read it.
    const auto acknowledged = [&] { return board.withState([](sim::BoardState& s) { return s.events.acknowledgements; }); };
    for (int i = 0; i < 200 && acknowledged() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(acknowledged(), 1u);
    const std::string line = "EventQueue is full: 1 callbacks and 0 PoE_EventPortChange responses dropped";
    size_t lines = 0;
    for (size_t at = host.out.find(line); at != std::string::npos; at = host.out.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << host.out;
}

}  // namespace
}  // namespace korvane::testing
