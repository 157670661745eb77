// Figures of korvaned beside the direct line, in one run:
//
//  * over a line paced at 115200 baud: the median of a get through the
//    daemon and directly, and what the daemon adds, as a share of the get's
//    line time;
//  * four client processes looping gets through the daemon, over the paced
//    line and over a plain pseudo-terminal: each one's share of the requests
//    against the mean; the p99 of a request's wait for its turn on the line
//    (from the daemon's log: from the moment the daemon has the request to
//    its write) in request times (the median of a get alone through the
//    daemon); and, for reading beside them, how long requests were on the
//    line and each client's p99 of a whole get;
//  * the daemon's CPU while idle with no client and with 64 idle clients,
//    and its heap allocations per forwarded request (counted by a preloaded
//    allocator, alloc_count.c).
//
//   korvane_daemon_bench [seconds]
//   korvane_daemon_bench --client SOCKET SECONDS   (one of the four clients)
//
// Nothing here is a pass/fail check; the targets are printed beside the
// figures.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Korvane.h"
#include "api/connection.h"
#include "board/board.h"
#include "paced_line.h"
#include "rate.h"

extern char** environ;

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLineBaud = 115200;
constexpr double kAddedShareTarget = 0.08;   // of the get's line time
constexpr double kShareTarget = 0.10;        // each client's count against the mean
constexpr double kP99Target = 5.0;           // request times
constexpr double kIdleTarget = 0.1;          // % of one core

bool getMcuVersion() {
    int v = 0;
    return GetMCUVersion(&v) == 1;
}

int connectRaw(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    char line[32] = {};
    size_t n = 0;
    while (n + 1 < sizeof line && read(fd, line + n, 1) == 1 && line[n] != '\n') ++n;
    return std::strncmp(line, "KORVANED 1 READY", 16) == 0 ? fd : (close(fd), -1);
}

// korvaned on a line, its socket in a directory of its own, its heap
// allocations counted.
class Daemon {
public:
    explicit Daemon(const std::string& line) {
        char dir[] = "/tmp/korvane-daemon-bench-XXXXXX";
        dir_ = mkdtemp(dir);
        socket_ = dir_ + "/board.sock";
        const std::string preload = "LD_PRELOAD=" KORVANE_ALLOC_COUNT_LIBRARY;
        const std::string countFile = "KORVANE_ALLOC_COUNT=" + dir_ + "/allocations";
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(const_cast<char*>(preload.c_str()));
        env.push_back(const_cast<char*>(countFile.c_str()));
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ + "/log").c_str(), O_WRONLY | O_CREAT, 0600);
        const char* argv[] = {KORVANED_PROGRAM, "--port", line.c_str(), "--socket", socket_.c_str(), nullptr};
        posix_spawn(&pid_, KORVANED_PROGRAM, &actions, nullptr, const_cast<char**>(argv), env.data());
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500; ++i) {
            const int fd = connectRaw(socket_);
            if (fd >= 0) {
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "korvaned did not come up\n");
        std::exit(1);
    }
    // Stops it; the allocations it made in its life.
    unsigned long stop() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        unsigned long count = 0;
        std::ifstream(dir_ + "/allocations") >> count;
        return count;
    }
    ~Daemon() {
        if (pid_ > 0) stop();
        std::filesystem::remove_all(dir_);
    }
    const std::string& socket() const { return socket_; }
    std::string log() const {
        std::ifstream in(dir_ + "/log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        unsigned long utime = 0, stime = 0;
        std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = -1;
    std::string dir_, socket_;
};

double idlePercent(const Daemon& daemon, int seconds) {
    const double before = daemon.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 100.0 * (daemon.cpuSeconds() - before) / seconds;
}

// The median get over the paced line, and the line time of its bytes.
bench::RateResult pacedGets(const std::string& path, bench::PacedLine& line, int requests, double* lineUs) {
    if (api::ConnectPath(path.c_str()) != 1) {
        std::fprintf(stderr, "cannot connect to %s\n", path.c_str());
        std::exit(1);
    }
    for (int i = 0; i < 5; ++i) getMcuVersion();
    const uint64_t before = line.bytesCarried();
    const bench::RateResult r = bench::measureRate(requests, 1, getMcuVersion);
    *lineUs = static_cast<double>(line.bytesCarried() - before) / requests * line.byteMicroseconds();
    Disconnect();
    return r;
}

// --client: gets for `seconds`; prints "count p99-us".
int runClient(const char* socket, int seconds) {
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    FILE* out = fdopen(3, "w");
    if (out == nullptr || api::ConnectPath(socket) != 1) return 1;
    std::vector<double> us;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int failures = 0;
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        failures += getMcuVersion() ? 0 : 1;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Disconnect();
    std::fprintf(out, "%zu %.1f %d\n", us.size(), bench::quantile(us, 0.99), failures);
    std::fclose(out);
    return 0;
}

// What the daemon's log says at its end of the requests' turns.
struct Turns {
    unsigned long requests = 0, answered = 0;
    unsigned long long waitMedianUs = 0, waitP99Us = 0, lineMedianUs = 0, lineP99Us = 0;
    unsigned long long freeMedianUs = 0, freeP99Us = 0;
};

bool turnsOf(const std::string& log, Turns* t) {
    const size_t at = log.find(" requests went on the line");
    if (at == std::string::npos) return false;
    const size_t start = log.rfind('\n', at) + 1;  // npos + 1 == 0
    const size_t free = log.find("the line stood free while a request waited: ", at);
    return std::sscanf(log.c_str() + start,
                       "%lu requests went on the line; their wait for it: median %llu us, p99 %llu us; %lu answered, "
                       "their time on it: median %llu us, p99 %llu us",
                       &t->requests, &t->waitMedianUs, &t->waitP99Us, &t->answered, &t->lineMedianUs,
                       &t->lineP99Us) == 6 &&
           free != std::string::npos &&
           std::sscanf(log.c_str() + free, "the line stood free while a request waited: median %llu us, p99 %llu us",
                       &t->freeMedianUs, &t->freeP99Us) == 2;
}

// Four clients through a daemon of their own on the line: their shares and
// the daemon's figures of their turns. requestUs: a get alone, for reading
// the clients' own p99 against.
void fourClients(const std::string& linePath, int seconds, double requestUs, const char* line) {
    constexpr int kClients = 4;
    Daemon daemon(linePath);
    const std::string& socket = daemon.socket();
    struct Client {
        pid_t pid;
        int pipe;
    } clients[kClients];
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string time = std::to_string(seconds);
    for (Client& c : clients) {
        int fds[2];
        if (pipe(fds) != 0) std::exit(1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        const char* argv[] = {self.c_str(), "--client", socket.c_str(), time.c_str(), nullptr};
        posix_spawn(&c.pid, self.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        c.pipe = fds[0];
    }
    std::vector<double> counts, p99s;
    int failures = 0;
    for (Client& c : clients) {
        char text[128] = {};
        ssize_t n = 0, got;
        while ((got = read(c.pipe, text + n, sizeof text - 1 - n)) > 0) n += got;
        close(c.pipe);
        waitpid(c.pid, nullptr, 0);
        double count = 0, p99 = 0;
        int failed = 0;
        std::sscanf(text, "%lf %lf %d", &count, &p99, &failed);
        counts.push_back(count);
        p99s.push_back(p99);
        failures += failed;
    }
    double mean = 0;
    for (double c : counts) mean += c / kClients;
    daemon.stop();
    Turns turns;
    const bool told = turnsOf(daemon.log(), &turns);
    double worstShare = 0, worstP99 = 0;
    std::fprintf(stderr, "\nFour client processes looping gets through the daemon for %d s, %s (a get alone: %.1f us)\n",
                 seconds, line, requestUs);
    for (int i = 0; i < kClients; ++i) {
        const double share = mean > 0 ? counts[i] / mean - 1.0 : 0;
        worstShare = std::max(worstShare, std::fabs(share));
        worstP99 = std::max(worstP99, p99s[i]);
        std::fprintf(stderr, "  client %d: %6.0f gets (%+5.1f %% of the mean)   p99 %7.1f us\n", i + 1, counts[i],
                     100 * share, p99s[i]);
    }
    std::fprintf(stderr, "  largest share off the mean %.1f %% (target <= %.0f %%%s)   clients' p99 %.2f times a get alone%s\n",
                 100 * worstShare, 100 * kShareTarget, worstShare <= kShareTarget ? "" : ", missed", worstP99 / requestUs,
                 failures ? "   FAILURES" : "");
    if (!told) {
        std::fprintf(stderr, "  (the daemon's log has no figures of the turns)\n");
        return;
    }
    const double waitTimes = static_cast<double>(turns.waitP99Us) / requestUs;
    std::fprintf(stderr, "  the daemon: %lu requests, on the line median %llu us (p99 %llu us); their wait for the line "
                         "median %llu us, p99 %llu us: %.2f request times (target <= %.0f%s)\n",
                 turns.requests, turns.lineMedianUs, turns.lineP99Us, turns.waitMedianUs, turns.waitP99Us, waitTimes,
                 kP99Target, waitTimes <= kP99Target ? "" : ", missed");
    std::fprintf(stderr, "  the daemon's own share: the line stood free while a request waited, median %llu us, p99 %llu us\n",
                 turns.freeMedianUs, turns.freeP99Us);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--client") return runClient(argv[2], std::atoi(argv[3]));
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    sim::Board board;
    if (!std::freopen("/dev/null", "w", stdout)) return 1;  // the library's trace
    constexpr int kPacedGets = 500;

    {
        bench::PacedLine line(board.ptyPath(), kLineBaud);
        std::fprintf(stderr, "A get over a line paced at %u baud, 10 bits a byte, %d gets each\n", kLineBaud,
                     kPacedGets);
        double lineUs = 0;
        const bench::RateResult direct = pacedGets(line.hostPath(), line, kPacedGets, &lineUs);
        double daemonLineUs = 0;
        bench::RateResult through;
        {
            Daemon daemon(line.hostPath());
            through = pacedGets(daemon.socket(), line, kPacedGets, &daemonLineUs);
        }
        const double added = (through.medianUs - direct.medianUs) / lineUs;
        std::fprintf(stderr, "  direct %7.1f us   through korvaned %7.1f us   line time %7.1f us   added %.1f %% of it "
                             "(target <= %.0f %%%s)%s\n",
                     direct.medianUs, through.medianUs, lineUs, 100 * added, 100 * kAddedShareTarget,
                     added <= kAddedShareTarget ? "" : ", missed", direct.failures + through.failures ? "   FAILURES" : "");
        fourClients(line.hostPath(), seconds, through.medianUs, "the paced line");
    }
    {
        // The board's own line from here on: no pacing.
        double requestUs = 0;
        {
            Daemon daemon(board.ptyPath());
            if (api::ConnectPath(daemon.socket().c_str()) != 1) return 1;
            for (int i = 0; i < 20; ++i) getMcuVersion();
            requestUs = bench::measureRate(2000, 1, getMcuVersion).medianUs;
            Disconnect();
        }
        fourClients(board.ptyPath(), seconds, requestUs, "a plain pseudo-terminal");
        Daemon daemon(board.ptyPath());

        std::fprintf(stderr, "\nThe daemon idle for %d s\n", seconds);
        const double none = idlePercent(daemon, seconds);
        std::vector<int> idle;
        for (int i = 0; i < 64; ++i) idle.push_back(connectRaw(daemon.socket()));
        const long connected = std::count_if(idle.begin(), idle.end(), [](int fd) { return fd >= 0; });
        const double many = idlePercent(daemon, seconds);
        for (int fd : idle)
            if (fd >= 0) close(fd);
        std::fprintf(stderr, "  no client: %.3f %% of one core   %ld idle clients: %.3f %%   (target < %.1f %%)\n", none,
                     connected, many, kIdleTarget);
    }

    // Two daemons that differ only in how many requests they forward.
    std::fprintf(stderr, "\nHeap allocations of the daemon (plain pseudo-terminal)\n");
    unsigned long allocations[2] = {};
    const int requests[2] = {200, 5200};
    for (int run = 0; run < 2; ++run) {
        Daemon daemon(board.ptyPath());
        if (api::ConnectPath(daemon.socket().c_str()) != 1) return 1;
        for (int i = 0; i < requests[run]; ++i) getMcuVersion();
        Disconnect();
        allocations[run] = daemon.stop();
    }
    std::fprintf(stderr, "  %d requests: %lu allocations, %d requests: %lu   per forwarded request: %.4f   (target 0)\n",
                 requests[0], allocations[0], requests[1], allocations[1],
                 static_cast<double>(allocations[1] - allocations[0]) / (requests[1] - requests[0]));
    return 0;
}
