/*
 * Starts a child process with its three standard streams on pipes, feeds and drains them in one
 * poll loop until both outputs close or the deadline passes, then reaps the child and turns its
 * status into a Finished. Between fork and exec the child may switch user first and then install a
 * system-call filter. The remaining helpers prepare for such runs or read their results: a
 * temporary file other users can open, an unprivileged account, and a line picker for captured
 * text.
 */
#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>

extern char** environ;

namespace korvane::sim::testing {

namespace {

// Exit status by which the child reports a failed user switch. runToEnd knows it only by this
// number, so a program under test should not use 120 itself.
constexpr int kCannotSwitchUser = 120;
constexpr const char* kThrowawayUser = "korvane-test";

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// The monotonic clock keeps a change of the system time from moving the deadline in runToEnd.
long long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1'000'000;
}

}  // namespace

bool canDenyUnshare() { return kAuditArch != 0; }

Finished runToEnd(const Spawn& spawn) {
    Finished result;
    // Everything the child needs is made before fork: after it, the child of
    // a threaded process may only make plain system calls.
    std::vector<char*> argv;
    for (const std::string& arg : spawn.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The architecture is checked first because call numbers differ between architectures: a match
    // skips one rule to load the number, anything else is allowed. Then unshare falls through to
    // the EPERM rule, while other calls skip it and are allowed.
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof rules / sizeof rules[0]), rules};

    int in[2], out[2], err[2];
    // Close-on-exec drops the original pipe ends in the new program, while the dup2 copies stay
    // open. Otherwise the child would hold a write end of its own input and never see it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        const passwd* user = spawn.user;
        // The user id goes last: once root is given up, the process may no longer change its
        // groups.
        if (user != nullptr &&
            (setgroups(0, nullptr) != 0 || setresgid(user->pw_gid, user->pw_gid, user->pw_gid) != 0 ||
             setresuid(user->pw_uid, user->pw_uid, user->pw_uid) != 0))
            _exit(kCannotSwitchUser);
        // By now the process may be unprivileged, and without no_new_privs the kernel would refuse
        // it the filter.
        if (spawn.denyUnshare &&
            (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0))
            _exit(122);
        // There is no PATH search, so argv[0] must be a path. The next line is reached only when
        // execve fails.
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    // While the parent held these write ends, reading the output would never reach its end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (child < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return result;
    }

    size_t written = 0;
    int inFd = in[1];
    if (spawn.input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // A blocking write could hang on a full pipe while the child itself waits for its output
        // to be read.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int outFds[2] = {out[0], err[0]};
    std::string* texts[2] = {&result.out, &result.err};
    const long long deadline = nowMs() + spawn.timeoutMs;
    while (outFds[0] >= 0 || outFds[1] >= 0) {
        const long long left = deadline - nowMs();
        if (left <= 0) {
            result.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        // poll skips negative descriptors and leaves their revents at 0, so finished streams can
        // keep their slots.
        pollfd fds[3] = {{outFds[0], POLLIN, 0}, {outFds[1], POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(outFds[i], buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(outFds[i]);
                outFds[i] = -1;
            }
        }
        if (inFd >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(inFd, spawn.input.data() + written, spawn.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A write may take only part: if 65536 of 100000 bytes go through, the next round
            // offers the remaining 34464.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == spawn.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    // After a timeout or a failed poll some ends are still open, and the input may outlast both
    // outputs. Closing it before waitpid lets a child that still reads reach the end.
    for (int fd : {outFds[0], outFds[1], inFd})
        if (fd >= 0) close(fd);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.cannotSwitchUser = result.exitCode == kCannotSwitchUser;
    return result;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// mkdtemp makes a directory for its owner alone, hence the chmod. If it fails, both paths stay
// empty and the destructor does nothing.
TempFile::TempFile(const std::string& text) {
    char pattern[] = "/tmp/korvane-sim-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    path_ = dir_ + "/file";
    std::ofstream(path_) << text;
    chmod(path_.c_str(), 0644);
}

TempFile::~TempFile() {
    if (dir_.empty()) return;
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

std::optional<passwd> throwawayUser(std::string* why) {
    if (getpwnam(kThrowawayUser) == nullptr) {
        const std::string command = std::string("useradd --system --no-create-home --home-dir /nonexistent ") +
                                    "--shell /usr/sbin/nologin " + kThrowawayUser + " >/dev/null 2>&1";
        // A concurrent run may have created it meanwhile; the lookup decides.
        [[maybe_unused]] const int ignored = std::system(command.c_str());
    }
    const passwd* user = getpwnam(kThrowawayUser);
    if (user == nullptr) {
        *why = std::string("cannot create the user ") + kThrowawayUser;
        return std::nullopt;
    }
    // Copies the struct, but its strings still point into storage that a later getpwnam may
    // overwrite; the numeric ids stay good.
    return *user;
}

}  // namespace korvane::sim::testing
