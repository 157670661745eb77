// Runs korvane-sim (or any program) to its end for the tests: standard
// input from a string, standard output and error captured, optionally as
// another user or with unshare() refused the way a locked-down system
// refuses it.
#pragma once

#include <pwd.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::sim::testing {

struct Spawn {
    std::vector<std::string> argv;
    std::string input;              // written to standard input, which is then closed
    const passwd* user = nullptr;   // run as this user (the test runs as root)
    bool denyUnshare = false;       // unshare() fails with EPERM
    int timeoutMs = 60'000;         // then the program is killed
};

struct Finished {
    int exitCode = -1;  // -1: it did not exit normally
    int signal = 0;     // the signal that ended it
    bool timedOut = false;
    bool cannotSwitchUser = false;
    std::string out, err;
};

Finished runToEnd(const Spawn& spawn);

// The lines of text that start with prefix, in order.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix);

// A file with the given text in a directory of its own, readable by
// everyone (the unprivileged runs read it too); both go with the object.
class TempFile {
public:
    explicit TempFile(const std::string& text);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

// A user with no rights of its own for the unprivileged cases, created on
// first use; nullopt (with *why) when there is none to be had.
std::optional<passwd> throwawayUser(std::string* why);

// Whether the system-call filter of denyUnshare exists for this machine.
bool canDenyUnshare();

}  // namespace korvane::sim::testing
