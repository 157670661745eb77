#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "scoped_env.h"

namespace korvane::platform {
namespace {

using korvane::testing::ScopedEnv;

size_t write(const std::string& text) { return traceWrite(text.data(), text.size()); }

// An unlinked temporary file and what it holds.
class TempFile {
public:
    TempFile() {
        char path[] = "/tmp/korvane-trace-XXXXXX";
        fd_ = mkstemp(path);
        unlink(path);
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_; }
    std::string text() const {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        return text;
    }

private:
    int fd_ = -1;
};

// Points file descriptor 1 somewhere else for the fixture's lifetime.
class TraceStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        ASSERT_GE(saved_, 0);
    }
    void TearDown() override {
        traceClose();
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        if (savedError_ >= 0) {
            dup2(savedError_, STDERR_FILENO);
            close(savedError_);
        }
    }
    void toFile() { ASSERT_EQ(dup2(file_.fd(), STDOUT_FILENO), STDOUT_FILENO); }
    void errorToFile() {
        savedError_ = dup(STDERR_FILENO);
        ASSERT_EQ(dup2(errorFile_.fd(), STDERR_FILENO), STDERR_FILENO);
    }
    std::string captured() const { return file_.text(); }
    std::string capturedError() const { return errorFile_.text(); }

    ScopedEnv noTarget_{"KORVANE_TRACE", std::nullopt};  // whatever the test run's environment says
    TempFile file_;
    TempFile errorFile_;
    int saved_ = -1;
    int savedError_ = -1;
};

TEST_F(TraceStreamTest, CloseLeavesTheHostsStandardOutputOpenAndTheTraceGoesNowhere) {
    toFile();
    traceOpen();
    EXPECT_EQ(write("Write => f1 \r\n"), 14u);
    EXPECT_EQ(captured(), "Write => f1 \r\n");  // written at once, not held back
    EXPECT_EQ(traceClose(), 0);
    EXPECT_EQ(traceClose(), -1);  // nothing open any more

    EXPECT_EQ(write("lost\n"), 5u);  // goes nowhere while closed, by design: nothing dropped
    std::fputs("host\n", stdout);
    ASSERT_EQ(std::fflush(stdout), 0);
    ASSERT_EQ(::write(STDOUT_FILENO, "fd\n", 3), 3);
    EXPECT_EQ(captured(), "Write => f1 \r\nhost\nfd\n");
}

// The library formats no trace text while it would go nowhere.
TEST_F(TraceStreamTest, TraceIsWantedOnlyWhileItsTextGoesSomewhere) {
    struct Case { std::optional<std::string> value; bool wanted; } cases[] = {
        {std::nullopt, true}, {"stdout", true}, {"stderr", true}, {"off", false},
        {"fd:987654", false},  // no such descriptor: reported once, then nowhere
        {"/nonexistent-dir/trace.log", false},
    };
    errorToFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv target("KORVANE_TRACE", c.value);
        traceOpen();
        EXPECT_EQ(traceWanted(), c.wanted);
        traceClose();
        EXPECT_FALSE(traceWanted());  // closed: nowhere
    }
}

TEST_F(TraceStreamTest, OpenReplacesTheEarlierSink) {
    toFile();
    traceOpen();
    write("first ");
    traceOpen();
    write("second\n");
    EXPECT_EQ(traceClose(), 0);
    EXPECT_EQ(traceClose(), -1);
    EXPECT_EQ(captured(), "first second\n");
}

// Threads write whole lines while another opens and closes the sink: no
// line may be torn, and nothing may crash (the sanitizer builds watch the
// rest).
TEST_F(TraceStreamTest, ConcurrentWritesAndReopensKeepLinesWhole) {
    toFile();
    traceOpen();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            char line[80];
            for (int i = 0; i < 2000; ++i) {
                const int n = std::snprintf(line, sizeof line, "thread %d line %04d with some padding to make it longer\n",
                                            t, i);
                traceWrite(line, static_cast<size_t>(n));
            }
        });
    }
    std::thread reopener([] {
        for (int i = 0; i < 200; ++i) {
            if (i % 2 == 0) traceClose();
            else traceOpen();
        }
        traceOpen();
    });
    for (std::thread& w : writers) w.join();
    reopener.join();
    traceClose();

    const std::string text = captured();
    size_t lines = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unterminated tail";
        const std::string line = text.substr(start, end - start);
        int t = -1;
        int i = -1;
        char rest[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %63[^\n]", &t, &i, rest), 3) << line;
        EXPECT_STREQ(rest, "with some padding to make it longer");
        ++lines;
        start = end + 1;
    }
    EXPECT_GT(lines, 0u);
}

// A pipe nobody reads: writes give up instead of blocking, take nothing
// once it is full, and the host's own descriptor stays blocking.
TEST_F(TraceStreamTest, AFullPipeTakesNothingAndLeavesTheHostsDescriptorAsItWas) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(dup2(pipeEnds[1], STDOUT_FILENO), STDOUT_FILENO);
    close(pipeEnds[1]);
    traceOpen();

    const std::string line(100, 'x');
    size_t taken = 0;
    int refused = 0;
    for (int i = 0; i < 5000 && refused < 20; ++i) {  // 500 KB: far more than a pipe holds
        const size_t n = write(line);
        EXPECT_TRUE(n == 0 || n == line.size()) << n;  // a write this small is whole or nothing
        taken += n;
        refused += n == 0;
    }
    EXPECT_EQ(refused, 20);
    EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK, 0);

    // Once it is read, the pipe takes text again.
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(got.size(), taken);
    EXPECT_EQ(write("again\n"), 6u);
    EXPECT_EQ(read(pipeEnds[0], buffer, sizeof buffer), 6);
    close(pipeEnds[0]);
}

// KORVANE_TRACE, read at each open, chooses the sink; each sink is the
// library's own, so the host may close or move its descriptors meanwhile.
TEST_F(TraceStreamTest, TheVariableChoosesTheSinkAtEachOpen) {
    toFile();
    errorToFile();
    TempFile other;
    char path[] = "/tmp/korvane-trace-path-XXXXXX";
    const int pathFd = mkstemp(path);
    ASSERT_GE(pathFd, 0);
    ASSERT_EQ(::write(pathFd, "earlier\n", 8), 8);
    close(pathFd);

    struct Case {
        std::optional<std::string> value;
        std::string out, error, other, file;
    };
    const Case cases[] = {
        {std::nullopt, "1\n", "", "", "earlier\n"},
        {"stdout", "2\n", "", "", "earlier\n"},
        {"stderr", "", "3\n", "", "earlier\n"},
        {"off", "", "", "", "earlier\n"},
        {"fd:" + std::to_string(other.fd()), "", "", "5\n", "earlier\n"},
        {std::string(path), "", "", "", "earlier\n6\n"},  // appended, not overwritten
        {std::string(path), "", "", "", "earlier\n6\n7\n"},
    };
    std::string out, error, toOther;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv env("KORVANE_TRACE", c.value);
        traceOpen();
        const std::string text = std::to_string(++n) + "\n";
        EXPECT_EQ(write(text), text.size());
        EXPECT_EQ(traceClose(), 0);
        out += c.out;
        error += c.error;
        toOther += c.other;
        EXPECT_EQ(captured(), out);
        EXPECT_EQ(capturedError(), error);
        EXPECT_EQ(other.text(), toOther);
        const int fd = open(path, O_RDONLY);
        char buffer[64] = {};
        EXPECT_EQ(read(fd, buffer, sizeof buffer - 1), static_cast<ssize_t>(c.file.size()));
        close(fd);
        EXPECT_EQ(std::string(buffer), c.file);
    }

    // fd:N names the host's descriptor only at the open: the library writes
    // to a descriptor of its own, which outlives the host's.
    const int host = dup(other.fd());
    {
        ScopedEnv env("KORVANE_TRACE", "fd:" + std::to_string(host));
        traceOpen();
    }
    close(host);
    EXPECT_EQ(write("after the host closed its descriptor\n"), 37u);
    EXPECT_EQ(traceClose(), 0);
    EXPECT_EQ(other.text(), "5\nafter the host closed its descriptor\n");
    unlink(path);
}

// A value the library cannot use: one line on standard error names it and
// what is allowed, the trace goes nowhere (the host's standard output
// gets none of it) and the open never waits (a FIFO nobody reads).
TEST_F(TraceStreamTest, AnUnusableValueIsReportedOnceAndTheTraceGoesNowhere) {
    toFile();
    errorToFile();
    char fifo[] = "/tmp/korvane-trace-fifo-XXXXXX";
    const int placeholder = mkstemp(fifo);
    ASSERT_GE(placeholder, 0);
    close(placeholder);
    unlink(fifo);
    ASSERT_EQ(mkfifo(fifo, 0600), 0);
    const int closed = dup(STDOUT_FILENO);
    close(closed);

    const std::string form = "not stdout, stderr, off, fd:N or a file path (with a / in it); ";
    struct Case {
        std::string value, why;
    };
    const Case cases[] = {
        {"", form},
        {"STDOUT", form},  // a word, not a file named STDOUT
        {"stdrr", form},
        {"fd:", form},
        {"fd:x", form},
        {"fd:-1", form},
        {"fd:1x", form},
        {"fd:99999999999", form},
        {"fd:" + std::to_string(closed), "Bad file descriptor; "},
        {"/nonexistent-korvane-dir/trace.log", "No such file or directory; "},
        {fifo, "No such device or address; "},  // no reader: opening it must not wait for one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ftruncate(errorFile_.fd(), 0);
        lseek(errorFile_.fd(), 0, SEEK_SET);
        ScopedEnv env("KORVANE_TRACE", c.value);
        traceOpen();
        EXPECT_EQ(write("lost\n"), 5u);
        EXPECT_EQ(traceClose(), -1);
        EXPECT_EQ(capturedError(), "KORVANE_TRACE=\"" + c.value + "\": " + c.why + "the trace goes nowhere.\n");
    }
    EXPECT_EQ(captured(), "");
    unlink(fifo);
}

bool sigpipePending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// A pipe whose reader is gone: the write takes nothing and the process,
// with SIGPIPE's default action (ending it), lives on; the thread's mask is
// as it was, and a SIGPIPE the host holds pending itself stays pending.
TEST_F(TraceStreamTest, APipeWithoutReaderRaisesNoSignal) {
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(dup2(pipeEnds[1], STDOUT_FILENO), STDOUT_FILENO);
    close(pipeEnds[1]);
    close(pipeEnds[0]);

    traceOpen();
    EXPECT_EQ(write("nobody reads this\n"), 0u);
    EXPECT_FALSE(sigpipePending());
    EXPECT_FALSE(sigpipeBlocked());

    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    pthread_kill(pthread_self(), SIGPIPE);  // the host's own, held by its mask
    EXPECT_EQ(write("nobody reads this\n"), 0u);
    EXPECT_TRUE(sigpipePending());
    EXPECT_TRUE(sigpipeBlocked());
    const timespec now{};
    EXPECT_EQ(sigtimedwait(&pipeOnly, nullptr, &now), SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
}

}  // namespace
}  // namespace korvane::platform
