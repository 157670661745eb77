// korvane-sim run --daemon: korvaned on the simulated line, inside the
// private namespace, with its socket in a private directory of its own, so
// that several programs use the one simulated board at once as they would a
// real one.
#pragma once

#include <string>
#include <sys/types.h>

namespace korvane::sim::tool {

class LineDaemon {
public:
    LineDaemon() = default;
    ~LineDaemon();  // stops the daemon and removes its directory
    LineDaemon(const LineDaemon&) = delete;
    LineDaemon& operator=(const LineDaemon&) = delete;

    // Starts korvaned on line and waits until it serves its socket. False
    // with a one-line *error.
    bool start(const std::string& line, std::string* error);

    const std::string& socket() const { return socket_; }

private:
    pid_t pid_ = -1;
    std::string directory_;
    std::string socket_;
};

// Where korvaned is: beside this program (an installed tree), in the build
// tree's Daemon/, the system's /usr/sbin, else whatever PATH finds.
std::string findKorvaned();

}  // namespace korvane::sim::tool
