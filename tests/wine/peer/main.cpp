// korvane-wine-peer --board-link PATH --control-link PATH [--until-exit-of PID]
//
// Serves the simulated board on a pseudo-terminal that PATH of --board-link
// names, and reads control lines from a second pseudo-terminal that the
// --control-link PATH names; every line gets one reply line. Prints "ready"
// once both links exist, and runs until it is killed; it is killed with the
// process that started it, so a harness that dies leaves nothing behind.
// With --until-exit-of it outlives the process that started it (a test
// fixture's script) and ends with process PID instead (the test runner).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "peer.h"

namespace {

using korvane::wine::Peer;

// A pseudo-terminal whose slave is held open in raw mode, so nothing is
// echoed or translated before the far side configures the line.
struct ControlLine {
    int master = -1;
    int slaveKeep = -1;
    std::string slavePath;
};

bool openControlLine(ControlLine* line) {
    line->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line->master < 0 || grantpt(line->master) != 0 || unlockpt(line->master) != 0) return false;
    const char* name = ptsname(line->master);
    if (name == nullptr) return false;
    line->slavePath = name;
    line->slaveKeep = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (line->slaveKeep < 0 || tcgetattr(line->slaveKeep, &t) != 0) return false;
    cfmakeraw(&t);
    return tcsetattr(line->slaveKeep, TCSANOW, &t) == 0;
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

int usage() {
    std::fprintf(stderr, "usage: korvane-wine-peer --board-link PATH --control-link PATH [--until-exit-of PID]\n");
    return 2;
}

// Ends this process once process pid has ended: a thread waits on a pidfd
// of it. False when there is no such process.
bool endWith(pid_t pid) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    std::thread([fd] {
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }).detach();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string boardLink, controlLink, untilExitOf;
    if (argc % 2 != 1) return usage();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--board-link") == 0) boardLink = argv[i + 1];
        else if (std::strcmp(argv[i], "--control-link") == 0) controlLink = argv[i + 1];
        else if (std::strcmp(argv[i], "--until-exit-of") == 0) untilExitOf = argv[i + 1];
        else return usage();
    }
    if (boardLink.empty() || controlLink.empty()) return usage();

    if (untilExitOf.empty()) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    } else {
        char* end = nullptr;
        const long pid = std::strtol(untilExitOf.c_str(), &end, 10);
        if (end == untilExitOf.c_str() || *end != '\0' || pid <= 0 || !endWith(static_cast<pid_t>(pid))) {
            std::fprintf(stderr, "korvane-wine-peer: no process %s to end with\n", untilExitOf.c_str());
            return 2;
        }
    }
    ControlLine control;
    std::string why;
    if (!openControlLine(&control)) {
        std::fprintf(stderr, "korvane-wine-peer: no pseudo-terminal for the control line\n");
        return 1;
    }
    if (!korvane::wine::pointLink(controlLink, control.slavePath, &why)) {
        std::fprintf(stderr, "korvane-wine-peer: %s\n", why.c_str());
        return 1;
    }
    try {
        Peer peer(boardLink);
        std::printf("ready\n");
        std::fflush(stdout);

        constexpr size_t kLongestLine = 4096;
        std::string pending;
        bool overlong = false;
        for (;;) {
            char chunk[512];
            const ssize_t n = read(control.master, chunk, sizeof chunk);
            if (n < 0 && errno != EINTR && errno != EAGAIN) break;
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = chunk[i];
                if (c == '\r') continue;
                if (c != '\n') {
                    if (pending.size() < kLongestLine) pending += c;
                    else overlong = true;
                    continue;
                }
                const std::string reply =
                    overlong ? "error line too long" : korvane::wine::runCommand(peer, pending);
                writeAll(control.master, reply + "\n");
                pending.clear();
                overlong = false;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane-wine-peer: %s\n", e.what());
        return 1;
    }
    return 0;
}
