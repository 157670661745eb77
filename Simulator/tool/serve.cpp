// korvane-sim without a COMMAND: the board on a pseudo-terminal for any
// program to open, controlled from standard input and a script.
//
// The end of standard input ends the simulator only when it is a terminal
// (Ctrl-D). A pipe or a file that ends (a here-document of commands,
// </dev/null when started in the background) ends the commands alone: the
// board goes on serving until SIGINT, SIGTERM or SIGHUP.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "tool/console.h"
#include "tool/control_socket.h"
#include "tool/modes.h"
#include "tool/session.h"
#include "tool/signals.h"
#include "tool/simulation.h"

namespace korvane::sim::tool {

int serve(const Options& options) {
    Simulation sim;
    std::string error;
    if (!sim.prepare(options, stdout, &error) || !sim.startBoard(options, &error)) {
        std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
        return kUsageError;
    }
    // Everything that ends the simulator stops the pauses and wakes the console.
    // The pipe is closed last, once the signal watcher and the control server,
    // which write to it from threads of their own, are gone.
    struct WakePipe {
        int fds[2] = {-1, -1};
        ~WakePipe() {
            for (const int fd : fds)
                if (fd >= 0) close(fd);
        }
    } wakePipe;
    int* const wake = wakePipe.fds;
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("korvane-sim: pipe");
        return kUsageError;
    }
    Stopper stopper;
    const auto end = [&] {
        stopper.stop();
        const char c = 0;
        (void)!write(wake[1], &c, 1);
    };
    ControlServer control(sim.board(), sim.log(), stopper, sim.out(), end);
    std::string controlReport;
    if (!startControl(control, options.control, &controlReport)) {
        std::fprintf(stderr, "korvane-sim: %s\n", controlReport.c_str());
        return kUsageError;
    }

    const std::string& pty = sim.board().ptyPath();
    const std::string ready[] = {
        "board on " + pty + " (open it as the serial port, or use \"korvane-sim run\"); \"help\" lists the commands",
        // The line to paste into the shell of a host program, whose library then opens this board.
        "export KORVANE_PORT=" + pty,
        controlReport,
    };
    for (const std::string& line : ready) {
        sim.out().line(line);
        if (sim.logsToFile()) std::puts(line.c_str());
    }
    std::fflush(stdout);
    SignalWatcher signals([&](int, bool) { end(); });

    std::thread scriptThread;
    Session scriptSession{sim.board(), sim.log(), stopper, end};
    if (Script* script = sim.script()) {
        scriptThread = std::thread([&, script] {
            script->runOpening(scriptSession, sim.out());
            script->runRest(scriptSession, sim.out());
        });
    }

    Session console{sim.board(), sim.log(), stopper, end};
    if (runConsole(STDIN_FILENO, wake[0], console, sim.out()) == ConsoleEnd::EndOfInput &&
        !isatty(STDIN_FILENO)) {
        pollfd woken{wake[0], POLLIN, 0};
        while (poll(&woken, 1, -1) < 0 && errno == EINTR) {
        }
    }
    end();
    control.stop();
    if (scriptThread.joinable()) scriptThread.join();
    sim.out().line("stopped");
    return 0;
}

}  // namespace korvane::sim::tool
