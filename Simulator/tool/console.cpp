/*
 * Waits on the input and the wake descriptor together, collects what it reads in a buffer and
 * hands each complete line to execute, so commands may arrive in any pieces. A wake-up is looked
 * at before the input and wins when both are ready. The stopper is checked after each command, so
 * lines already buffered are not run once the simulator stops.
 */
#include "tool/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvane::sim::tool {

ConsoleEnd runConsole(int fd, int wakeFd, Session& session, Output& out, int idleMs) {
    std::string pending;
    bool overlong = false;  // skipping the rest of a line that was too long
    char buffer[1024];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, idleMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ConsoleEnd::EndOfInput;
        }
        if (ready == 0) return ConsoleEnd::Idle;
        if (fds[1].revents != 0) return ConsoleEnd::Woken;
        if (fds[0].revents == 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        const bool ended = n <= 0;
        if (!ended) pending.append(buffer, static_cast<size_t>(n));
        // A last line without its line end still counts.
        if (ended && !pending.empty()) pending += '\n';
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // This line end closes the line being skipped; the next one runs normally.
            if (overlong) {
                overlong = false;
                continue;
            }
            execute(session, out, line);
            if (session.stopper.stopped()) return ConsoleEnd::Woken;
        }
        if (pending.size() > kMaxLine && !overlong) {
            out.line("error: line too long (at most " + std::to_string(kMaxLine) + " characters): ignored");
            overlong = true;
        }
        // Emptied each round, so a skipped line cannot pile up in memory.
        if (overlong) pending.clear();
        if (ended) return ConsoleEnd::EndOfInput;
    }
}

}  // namespace korvane::sim::tool
