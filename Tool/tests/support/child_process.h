// Programs the tool's tests start: korvane itself and the simulated board.
// A child's standard input is a pipe the test writes to; its standard
// output and error are collected while it runs.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::tool::testing {

class Child {
public:
    // Starts argv[0] with this process's environment, without KORVANE_PORT,
    // plus env (an empty value is set as empty).
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    ~Child();  // kills the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void write(const std::string& text);
    void closeInput();
    void signal(int sig);

    std::string out() const;
    std::string err() const;
    // Waits at most timeoutMs until test(out()) holds.
    bool waitForOut(const std::function<bool(const std::string&)>& test, int timeoutMs = 10000) const;
    bool waitForErr(const std::function<bool(const std::string&)>& test, int timeoutMs = 10000) const;

    // Waits at most timeoutMs for the child to end (then kills it): its exit
    // status, 128 + N when signal N ended it, nullopt when it had to be killed.
    std::optional<int> wait(int timeoutMs = 60000);

private:
    void collect(int fd, std::string* text);

    pid_t pid_ = -1;
    int in_ = -1;
    mutable std::mutex lock_;
    mutable std::condition_variable grew_;
    std::string out_, err_;
    std::thread outReader_, errReader_;
    std::optional<int> status_;
};

struct ToolRun {
    std::optional<int> status;
    std::string out, err;
};

// Runs korvane with these arguments, KORVANE_PORT set to port (unset when
// port is empty), to its end.
ToolRun runTool(const std::vector<std::string>& args, const std::string& port,
            const std::map<std::string, std::string>& env = {});

// A simulated board served on a pseudo-terminal of its own, controlled
// through its standard input; its standard output is the frame log.
class ServedBoard {
public:
    ServedBoard();
    bool ok() const { return !pty_.empty(); }
    const std::string& pty() const { return pty_; }

    // Carries out one control command and waits for its report.
    void command(const std::string& line);
    // Writes all the commands at once, so that the board carries them out
    // back to back, and waits for their reports.
    void commands(const std::vector<std::string>& lines);
    // The frames the board received so far, as "dev 00 cmd 02 addr 15 data"
    // (without the time and the item's name).
    std::vector<std::string> received() const;
    std::string log() const { return sim_.out(); }
    Child& process() { return sim_; }

private:
    Child sim_;
    std::string pty_;
    size_t reports_ = 0;
};

// The korvane and korvane-sim programs of this build.
std::string toolPath();
std::string simPath();

}  // namespace korvane::tool::testing
