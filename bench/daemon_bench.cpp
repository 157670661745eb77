// Figures of korvaned beside the direct line, in one run:
//
//  * over a line paced at 115200 baud: the median of a get through the
//    daemon and directly, in rounds taken in turns, their ratio, and what
//    the daemon adds as a share of the get's line time;
//  * one client over a plain pseudo-terminal, through the daemon and
//    directly, in rounds taken in turns: the rates and their ratio;
//  * four client processes looping gets through the daemon, over the paced
//    line and over a plain pseudo-terminal: each one's share of the requests
//    against the mean, its p99, p99.9 and longest get; the p99 of a
//    request's wait for its turn on the line (from the daemon's log: from
//    the moment the daemon has the request to its write) in request times
//    (the median of a get alone through the daemon); and, for reading beside
//    them, how long requests were on the line;
//  * for every row, the CPU a get costs: the clients', the daemon's, and the
//    board's (the peer);
//  * the daemon's CPU while idle with no client and with 64 idle clients,
//    and its heap allocations per forwarded request (counted by a preloaded
//    allocator, alloc_count.c).
//
//   korvane_daemon_bench [seconds]
//   korvane_daemon_bench --client SOCKET SECONDS   (one of the four clients)
//
// Nothing here is a pass/fail check; the targets are printed beside the
// figures, with "met" or "missed".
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
#include "syscall_window.h"

extern char** environ;

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLineBaud = 115200;
constexpr double kPacedTarget = 1.04;        // a paced get through the daemon against directly
constexpr double kThroughTarget = 0.75;      // one client's rate through the daemon against directly
constexpr double kShareTarget = 0.10;        // each client's count against the mean
constexpr double kP99Target = 5.0;           // request times
constexpr double kIdleTarget = 0.1;          // % of one core
constexpr int kRounds = 5;
constexpr int kWarmUp = 20;                  // gets before each round, on either path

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
    return std::strncmp(line, "KORVANED 2 READY", 16) == 0 ? fd : (close(fd), -1);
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
        // All the bench's clients are one user: let that user have every place.
        const char* argv[] = {KORVANED_PROGRAM, "--port", line.c_str(), "--socket", socket_.c_str(),
                              "--max-clients-per-user", "64", nullptr};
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
    pid_t pid() const { return pid_; }
    double cpuUs() const { return bench::processCpuUs(pid_); }

private:
    pid_t pid_ = -1;
    std::string dir_, socket_;
};

double idlePercent(const Daemon& daemon, int seconds) {
    const double before = daemon.cpuUs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 100.0 * (daemon.cpuUs() - before) / 1e6 / seconds;
}

// Connects to path, now or once a daemon that held the line before has let
// it go (the board clears the line's exclusive mode when it sees the close).
bool connectTo(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
        if (api::ConnectPath(path.c_str()) == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "cannot connect to %s\n", path.c_str());
    return false;
}

// Gets on the line directly and through a daemon of its own on it, in rounds
// taken in turns (one program holds the line: the daemon is started for each
// of its rounds and stopped after). Each round begins with the same warm-up.
struct Pair {
    bench::RateResult direct, through;
    double daemonCpuUs = 0;  // per get through it
    double bytesPerGet = 0;  // over a paced line
};

Pair directAndThrough(const std::string& linePath, int requests, const std::vector<int>& peers,
                      const bench::PacedLine* paced) {
    std::vector<bench::RateResult> direct, through;
    std::vector<double> daemonCpu;
    uint64_t bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        {
            Daemon daemon(linePath);
            if (!connectTo(daemon.socket())) std::exit(1);
            for (int i = 0; i < kWarmUp; ++i) getMcuVersion();
            const double cpu0 = daemon.cpuUs();
            through.push_back(bench::measureRate(requests / kRounds, 1, getMcuVersion, peers));
            daemonCpu.push_back((daemon.cpuUs() - cpu0) / (requests / kRounds));
            Disconnect();
        }
        if (!connectTo(linePath)) std::exit(1);
        for (int i = 0; i < kWarmUp; ++i) getMcuVersion();
        const uint64_t before = paced ? paced->bytesCarried() : 0;
        direct.push_back(bench::measureRate(requests / kRounds, 1, getMcuVersion, peers));
        if (paced) bytes += paced->bytesCarried() - before;
        Disconnect();
    }
    Pair pair;
    pair.direct = bench::medianOf(direct);
    pair.through = bench::medianOf(through);
    pair.daemonCpuUs = bench::quantile(daemonCpu, 0.5);
    pair.bytesPerGet = static_cast<double>(bytes) / (requests / kRounds * kRounds);
    return pair;
}

void printPair(const Pair& pair) {
    std::fprintf(stderr, "  %-18s %s\n", "directly", bench::describe(pair.direct).c_str());
    std::fprintf(stderr, "  %-18s %s\n", "through korvaned", bench::describe(pair.through).c_str());
    std::fprintf(stderr, "  %-18s the daemon's CPU: %.1f us a get\n", "", pair.daemonCpuUs);
}

// --client: gets for `seconds`; prints "count p99 p99.9 longest failures
// cpu", the times in microseconds, cpu that of the whole loop.
int runClient(const char* socket, int seconds) {
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    FILE* out = fdopen(3, "w");
    if (out == nullptr || api::ConnectPath(socket) != 1) return 1;
    std::vector<double> us;
    us.reserve(1 << 20);
    const double cpu0 = bench::processCpuUs(getpid());
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int failures = 0;
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        failures += getMcuVersion() ? 0 : 1;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double cpu = bench::processCpuUs(getpid()) - cpu0;
    Disconnect();
    std::fprintf(out, "%zu %.1f %.1f %.1f %d %.0f\n", us.size(), bench::quantile(us, 0.99), bench::quantile(us, 0.999),
                 us.empty() ? 0.0 : *std::max_element(us.begin(), us.end()), failures, cpu);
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
    struct Figures {
        double count = 0, p99 = 0, p999 = 0, longest = 0, cpuUs = 0;
        int failures = 0;
    } figures[kClients];
    const double daemonCpu0 = daemon.cpuUs(), boardCpu0 = bench::processCpuUs(getpid());
    const auto start = Clock::now();
    int failures = 0;
    for (int i = 0; i < kClients; ++i) {
        Client& c = clients[i];
        char text[256] = {};
        ssize_t n = 0, got;
        while ((got = read(c.pipe, text + n, sizeof text - 1 - n)) > 0) n += got;
        close(c.pipe);
        waitpid(c.pid, nullptr, 0);
        Figures& f = figures[i];
        std::sscanf(text, "%lf %lf %lf %lf %d %lf", &f.count, &f.p99, &f.p999, &f.longest, &f.failures, &f.cpuUs);
        failures += f.failures;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double daemonCpu = daemon.cpuUs() - daemonCpu0, boardCpu = bench::processCpuUs(getpid()) - boardCpu0;
    double total = 0, clientsCpu = 0;
    for (const Figures& f : figures) {
        total += f.count;
        clientsCpu += f.cpuUs;
    }
    const double mean = total / kClients;
    daemon.stop();
    Turns turns;
    const bool told = turnsOf(daemon.log(), &turns);
    double worstShare = 0, worstP999 = 0, longest = 0;
    std::fprintf(stderr, "\nFour client processes looping gets through the daemon for %d s, %s (a get alone: %.1f us)\n",
                 seconds, line, requestUs);
    for (int i = 0; i < kClients; ++i) {
        const Figures& f = figures[i];
        const double share = mean > 0 ? f.count / mean - 1.0 : 0;
        worstShare = std::max(worstShare, std::fabs(share));
        worstP999 = std::max(worstP999, f.p999);
        longest = std::max(longest, f.longest);
        std::fprintf(stderr, "  client %d: %6.0f gets (%+5.1f %% of the mean)   p99 %7.1f  p99.9 %7.1f  longest %8.1f us\n",
                     i + 1, f.count, 100 * share, f.p99, f.p999, f.longest);
    }
    const double gets = total > 0 ? total : 1;
    std::fprintf(stderr, "  together %.0f/s   a get: CPU of the clients %.1f us, the daemon's %.1f us, the peer's %.1f us"
                         "%s\n",
                 total / (elapsed > seconds ? elapsed : seconds), clientsCpu / gets, daemonCpu / gets, boardCpu / gets,
                 failures ? "   FAILURES" : "");
    std::fprintf(stderr, "  largest share off the mean %.1f %% (target <= %.0f %%: %s)   largest p99.9 %.1f us, "
                         "longest %.1f us\n",
                 100 * worstShare, 100 * kShareTarget, bench::verdict(worstShare <= kShareTarget), worstP999, longest);
    if (!told) {
        std::fprintf(stderr, "  (the daemon's log has no figures of the turns)\n");
        return;
    }
    const double waitTimes = static_cast<double>(turns.waitP99Us) / requestUs;
    std::fprintf(stderr, "  the daemon: %lu requests, on the line median %llu us (p99 %llu us); their wait for the line "
                         "median %llu us, p99 %llu us: %.2f request times (target <= %.0f: %s)\n",
                 turns.requests, turns.lineMedianUs, turns.lineP99Us, turns.waitMedianUs, turns.waitP99Us, waitTimes,
                 kP99Target, bench::verdict(waitTimes <= kP99Target));
    std::fprintf(stderr, "  the daemon's own share: the line stood free while a request waited, median %llu us, p99 %llu us\n",
                 turns.freeMedianUs, turns.freeP99Us);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--client") return runClient(argv[2], std::atoi(argv[3]));
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::vector<int> outside = bench::threadIds();
    sim::Board board;
    const std::vector<int> boardThreads = bench::newThreads(outside, bench::threadIds());
    if (!std::freopen("/dev/null", "w", stdout)) return 1;  // the library's trace
    constexpr int kPacedGets = 500;
    constexpr int kGets = 10000;

    {
        const std::vector<int> beforeLine = bench::threadIds();
        bench::PacedLine line(board.ptyPath(), kLineBaud);
        // The paced line's thread carries the bytes: the peer's, like the board.
        std::vector<int> peers = boardThreads;
        for (const int id : bench::newThreads(beforeLine, bench::threadIds())) peers.push_back(id);
        std::fprintf(stderr, "A get over a line paced at %u baud, 10 bits a byte, %d gets each in %d rounds taken in turns\n",
                     kLineBaud, kPacedGets, kRounds);
        const Pair pair = directAndThrough(line.hostPath(), kPacedGets, peers, &line);
        const double lineUs = pair.bytesPerGet * line.byteMicroseconds();
        printPair(pair);
        const double ratio = pair.through.medianUs / pair.direct.medianUs;
        const double added = (pair.through.medianUs - pair.direct.medianUs) / lineUs;
        std::fprintf(stderr, "  target: a get through korvaned at most %.2f times directly: %.3f, %s   (line time %.1f us; "
                             "the daemon adds %.1f %% of it)%s\n",
                     kPacedTarget, ratio, bench::verdict(ratio <= kPacedTarget), lineUs, 100 * added,
                     pair.direct.failures + pair.through.failures ? "   FAILURES" : "");
        fourClients(line.hostPath(), seconds, pair.through.medianUs, "the paced line");
    }
    {
        // The board's own line from here on: no pacing.
        std::fprintf(stderr, "\nOne client over a plain pseudo-terminal, %d gets each in %d rounds taken in turns\n", kGets,
                     kRounds);
        const Pair pair = directAndThrough(board.ptyPath(), kGets, boardThreads, nullptr);
        printPair(pair);
        const double ratio = pair.through.perSecond / pair.direct.perSecond;
        std::fprintf(stderr, "  target: the rate through korvaned at least %.2f of directly: %.2f, %s%s\n", kThroughTarget,
                     ratio, bench::verdict(ratio >= kThroughTarget),
                     pair.direct.failures + pair.through.failures ? "   FAILURES" : "");
        const double requestUs = pair.through.medianUs;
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
        std::fprintf(stderr, "  no client: %.3f %% of one core   %ld idle clients: %.3f %%   (target < %.1f %%: %s)\n",
                     none, connected, many, kIdleTarget, bench::verdict(none < kIdleTarget && many < kIdleTarget));
    }

    // Two daemons that differ only in how many requests they forward.
    std::fprintf(stderr, "\nHeap allocations of the daemon (plain pseudo-terminal)\n");
    unsigned long allocations[2] = {};
    const int requests[2] = {200, 5200};
    for (int run = 0; run < 2; ++run) {
        Daemon daemon(board.ptyPath());
        if (!connectTo(daemon.socket())) return 1;
        for (int i = 0; i < requests[run]; ++i) getMcuVersion();
        Disconnect();
        allocations[run] = daemon.stop();
    }
    const double perRequest = (static_cast<double>(allocations[1]) - static_cast<double>(allocations[0])) /
                              (requests[1] - requests[0]);
    std::fprintf(stderr, "  %d requests: %lu allocations, %d requests: %lu   per forwarded request: %.4f   (target 0: %s)\n",
                 requests[0], allocations[0], requests[1], allocations[1], perRequest,
                 bench::verdict(allocations[1] <= allocations[0]));
    return 0;
}
