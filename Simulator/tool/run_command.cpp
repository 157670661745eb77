// korvane-sim run: COMMAND with the board as its /dev/ttyS5.
//
// The simulator enters a private /dev first (it must still be the only
// thread for that), starts the board there and links ttyS5 to its
// pseudo-terminal, then starts COMMAND, which inherits the private /dev. The
// link exists in that mount namespace only and vanishes with it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "board/private_dev.h"
#include "tool/control_socket.h"
#include "tool/line_daemon.h"
#include "tool/modes.h"
#include "tool/session.h"
#include "tool/signals.h"
#include "tool/simulation.h"

extern char** environ;

namespace korvane::sim::tool {

namespace {

// COMMAND's process, for signals sent to it from other threads: once it has
// been reaped its id may belong to someone else, so nothing is sent then.
class Child {
public:
    void started(pid_t pid) {
        std::lock_guard lock(mutex_);
        pid_ = pid;
    }
    void reaped() {
        std::lock_guard lock(mutex_);
        pid_ = -1;
    }
    void signal(int signal) {
        std::lock_guard lock(mutex_);
        if (pid_ > 0) kill(pid_, signal);
    }

private:
    std::mutex mutex_;
    pid_t pid_ = -1;
};

// This process's environment without KORVANE_PORT: COMMAND's board is its
// /dev/ttyS5, and a port named in the caller's shell would lead its library
// elsewhere. With --daemon, KORVANE_PORT names the private daemon's socket.
std::vector<char*> environmentForCommand(const std::string& port) {
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "KORVANE_PORT=", 13) != 0) env.push_back(*entry);
    if (!port.empty()) env.push_back(const_cast<char*>(port.c_str()));
    env.push_back(nullptr);
    return env;
}

// Starts COMMAND with its own standard streams and the signal mask and
// dispositions of a freshly started program. Returns 0 or an errno value.
int spawn(const std::vector<std::string>& command, const std::string& port, pid_t* pid) {
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env = environmentForCommand(port);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int result = posix_spawnp(pid, argv[0], nullptr, &attr, argv.data(), env.data());
    posix_spawnattr_destroy(&attr);
    return result;
}

std::string describeStatus(int status) {
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

int runCommand(const Options& options) {
    Simulation sim;
    std::string error;
    if (!sim.prepare(options, stderr, &error)) {
        std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
        return kUsageError;
    }
    if (!enterPrivateDev(&error)) {
        std::fprintf(stderr, "korvane-sim: cannot give %s a private /dev: %s\n", options.command[0].c_str(),
                     error.c_str());
        return kRunnerFailed;
    }
    if (!sim.startBoard(options, &error) || !privateDevLink("ttyS5", sim.board().ptyPath(), &error)) {
        std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
        return kRunnerFailed;
    }
    sim.out().line("board on " + sim.board().ptyPath() + ", /dev/ttyS5 for " + options.command[0]);
    LineDaemon daemon;
    std::string port;  // KORVANE_PORT=... for COMMAND, with --daemon
    if (options.daemon) {
        if (!daemon.start("/dev/ttyS5", &error)) {
            std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
            return kRunnerFailed;
        }
        port = "KORVANE_PORT=" + daemon.socket();
        sim.out().line("korvaned on /dev/ttyS5, its socket " + daemon.socket() + " for " + options.command[0]);
    }

    Child child;
    Stopper stopper;
    const auto endCommand = [&] { child.signal(SIGTERM); };
    ControlServer control(sim.board(), sim.log(), stopper, sim.out(), endCommand);
    std::string controlReport;
    if (!startControl(control, options.control, &controlReport)) {
        std::fprintf(stderr, "korvane-sim: %s\n", controlReport.c_str());
        return kUsageError;
    }
    sim.out().line(controlReport);
    Session session{sim.board(), sim.log(), stopper, endCommand};
    Script* script = sim.script();
    if (script) script->runOpening(session, sim.out());

    pid_t pid = -1;
    if (const int failed = spawn(options.command, port, &pid); failed != 0) {
        std::fprintf(stderr, "korvane-sim: cannot run %s: %s\n", options.command[0].c_str(), std::strerror(failed));
        return failed == ENOENT ? kNotFound : kCannotExecute;
    }
    child.started(pid);
    // A signal from the terminal has reached COMMAND already; one sent to
    // the simulator alone (kill, a service manager) is passed on.
    SignalWatcher signals([&](int signal, bool fromTerminal) {
        if (!fromTerminal) child.signal(signal);
    });
    std::thread scriptThread;
    if (script) scriptThread = std::thread([&] { script->runRest(session, sim.out()); });

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.reaped();
    stopper.stop();
    control.stop();
    if (scriptThread.joinable()) scriptThread.join();
    sim.out().line(options.command[0] + " " + describeStatus(status));
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace korvane::sim::tool
