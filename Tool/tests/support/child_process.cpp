/*
 * Starts programs with their three standard streams on pipes and lets a test drive them. One
 * reader thread per output stream appends to a string under a shared lock and wakes the waiters,
 * so a test can block until some text has come. Waiting for the end of a child also joins both
 * readers, which makes the collected output complete. On top of this, one helper runs the tool to
 * its end, and the board class keeps the simulator running and matches its commands to reports by
 * counting them.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

extern char** environ;

namespace korvane::tool::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The search resumes one character after each hit, so overlapping hits count too.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The pseudo-terminal of the simulator's "board on /dev/pts/N ..." line, or
// "" while the line has not come.
std::string boardPty(const std::string& out) {
    const std::string lead = "board on ", directory = "/dev/pts/";
    const size_t at = out.find(lead + directory);
    if (at == std::string::npos) return "";
    const size_t path = at + lead.size(), number = path + directory.size();
    // Without a character after the digits the search gives npos, which min turns into the end of
    // the text.
    const size_t end = std::min(out.find_first_not_of("0123456789", number), out.size());
    return end == number ? "" : out.substr(path, end - path);
}

// The frame of a frame log line "   12.345 recv F1 00 02 .. | Item", or ""
// for any other line.
std::string receivedFrame(const std::string& line) {
    const size_t time = line.find_first_not_of(" \t");
    if (time == std::string::npos) return "";
    // In the example above the time starts at 3 and ends at 9, " recv " takes six characters, and
    // the frame starts at 15 and runs up to " |".
    const size_t afterTime = line.find_first_not_of("0123456789.", time);
    const std::string recv = " recv ";
    if (afterTime == time || afterTime == std::string::npos || line.compare(afterTime, recv.size(), recv) != 0)
        return "";
    const size_t frame = afterTime + recv.size();
    const size_t end = line.find(" |", frame);
    return end == std::string::npos ? "" : line.substr(frame, end - frame);
}

}  // namespace

std::string toolPath() { return KORVANE_TOOL_PATH; }
std::string simPath() { return KORVANE_SIM_PATH; }

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    // Everything the child needs is made before fork.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // A name that env sets is left out here, so it can't appear twice in the child's
        // environment.
        if (name != "KORVANE_PORT" && env.count(name) == 0) environment.push_back(entry);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    // These arrays point into argv and environment, so neither may change before execve. Building
    // them after fork could hang, because another thread may have held the heap's lock at that
    // moment.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipe ends out of this child and later ones; a stray copy of a write
    // end would hold back end of file. The copies made by dup2 don't inherit the flag, so streams
    // 0 to 2 survive execve.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The test's own signal mask and dispositions are not the child's.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(args[0], args.data(), envp.data());
        // A program that can't be executed therefore shows up as exit status 127, with started()
        // still true. _exit skips the exit handlers and stdio buffers copied from the test
        // process.
        _exit(127);
    }
    // While the parent held these write ends, its readers would never see end of file and joining
    // them would hang.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    outReader_ = std::thread([this, fd = out[0]] { collect(fd, &out_); });
    errReader_ = std::thread([this, fd = err[0]] { collect(fd, &err_); });
}

Child::~Child() {
    // Once status_ is set the child has been reaped and its pid may belong to another process, so
    // it is not signalled.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        wait(10000);
    }
    closeInput();
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

void Child::collect(int fd, std::string* text) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The lock is taken only to append, not during the blocking read, so out() and the waiters
        // can get in between.
        std::lock_guard guard(lock_);
        text->append(buffer, static_cast<size_t>(n));
        grew_.notify_all();
    }
    close(fd);
}

void Child::write(const std::string& text) {
    size_t done = 0;
    // A pipe may take only part of the text, so the rest is offered again. After closeInput
    // nothing is written.
    while (in_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void Child::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void Child::signal(int sig) {
    if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::string Child::out() const {
    std::lock_guard guard(lock_);
    return out_;
}

std::string Child::err() const {
    std::lock_guard guard(lock_);
    return err_;
}

bool Child::waitForOut(const std::function<bool(const std::string&)>& test, int timeoutMs) const {
    std::unique_lock guard(lock_);
    // The test runs with lock_ held, so it must look only at its argument; calling out() or err()
    // from it would deadlock.
    return grew_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return test(out_); });
}

bool Child::waitForErr(const std::function<bool(const std::string&)>& test, int timeoutMs) const {
    std::unique_lock guard(lock_);
    return grew_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return test(err_); });
}

std::optional<int> Child::wait(int timeoutMs) {
    if (pid_ <= 0) return std::nullopt;
    if (status_) return status_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int raw = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) break;
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
            // Any value here marks the child as reaped, which stops later signals to its pid.
            status_ = -1;
            if (outReader_.joinable()) outReader_.join();
            if (errReader_.joinable()) errReader_.join();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An exit with 3 gives 3, and an end by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    return status_;
}

ToolRun runTool(const std::vector<std::string>& args, const std::string& port,
            const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> environment = env;
    // A port given here replaces a KORVANE_PORT in env.
    if (!port.empty()) environment["KORVANE_PORT"] = port;
    Child tool(argv, environment);
    // A tool that reads its standard input sees end of file at once instead of waiting.
    tool.closeInput();
    ToolRun run;
    // This must come before out() and err(), since it joins the readers.
    run.status = tool.wait();
    run.out = tool.out();
    run.err = tool.err();
    return run;
}

ServedBoard::ServedBoard() : sim_({simPath()}) {
    sim_.waitForOut([](const std::string& out) { return !boardPty(out).empty(); });
    // If the line didn't come in time, this stays empty and ok() is false.
    pty_ = boardPty(sim_.out());
}

// The console answers every command with one "ok: " or "error: " report.
void ServedBoard::command(const std::string& line) {
    sim_.write(line + "\n");
    ++reports_;
    // The total since the start is compared, so the third command waits for three reports. The
    // leading line break counts only reports that begin a line.
    sim_.waitForOut([&](const std::string& out) { return count(out, "\nok: ") + count(out, "\nerror: ") >= reports_; });
}

void ServedBoard::commands(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    sim_.write(text);
    // Each entry must be exactly one command, or the count no longer matches the reports.
    reports_ += lines.size();
    sim_.waitForOut([&](const std::string& out) { return count(out, "\nok: ") + count(out, "\nerror: ") >= reports_; });
}

std::vector<std::string> ServedBoard::received() const {
    std::vector<std::string> frames;
    std::istringstream lines(sim_.out());
    for (std::string line; std::getline(lines, line);) {
        std::string frame = receivedFrame(line);
        if (!frame.empty()) frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace korvane::tool::testing
