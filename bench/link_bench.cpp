// Figures of the device link against the simulated board:
//
//  * against the wire: the median round trip of a get and of a relayed
//    request over a line paced at 115200 baud, divided by the time their
//    bytes (request and answer) need on that line;
//  * over a plain pseudo-terminal, in one run and in turns: requests per
//    second of the line's limit (a C ping-pong of the same bytes), of
//    Korvane and of libmodbus (RTU reads of one register against a server
//    thread, the reference), for one caller and for four; for four callers
//    libmodbus behind a FIFO ticket lock, the fair reference, and behind a
//    std::mutex for information. Each with the median, p99, p99.9 and the
//    longest request, each caller's share, and what one request costs: how
//    often a thread went to sleep (each a wake-up by the kernel) and the CPU
//    time of all threads, of the peer's and of the caller's side;
//  * the library's heap allocations per request (the board in a child
//    process, so that only the library's are counted);
//  * the CPU an idle connection costs, and the same after a forked child of
//    the host has ended;
//  * requests while the board floods the line with PoE port changes at the
//    rate of a 115200-baud line: their round trips, and the event threads.
//
//   korvane_link_bench [requests] [idle-seconds]
//   korvane_link_bench --syscalls [requests]
//   korvane_link_bench --rate callers [requests]
//
// The second form only runs the requests of the rate figures, one and four
// callers of each, between marks for counting their system calls under
// strace (syscall_window.h; tools/bench does the counting). The third only
// measures the request rate of that many callers, one round of each: for
// looking at one figure under a profiler.
//
// Nothing here is a pass/fail check; the targets are printed beside the
// figures, with "met" or "missed".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/connection.h"
#include "Korvane.h"
#include "alloc_count.h"
#include "api/tests/event_threads.h"
#include "board/events.h"
#include "board/board.h"
#include "link/connection.h"
#include "paced_line.h"
#include "ping_pong.h"
#include "rate.h"
#include "syscall_window.h"
#include "ticket_lock.h"
#ifdef KORVANE_BENCH_REFERENCE
#include "modbus_reference.h"
#endif

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLineBaud = 115200;
// Round trips within this many line times of their bytes.
constexpr double kGetTarget = 1.10;
constexpr double kRelayTarget = 1.08;
// One caller: a rate of at least this share of the line's limit, and the
// caller's side's CPU per request at most this many times libmodbus's.
constexpr double kLimitTarget = 0.9;
constexpr double kClientCpuTarget = 1.3;
// Several callers: each one's count within this share of the mean.
constexpr double kShareTarget = 0.10;
// Before every round, each library makes this many requests of its own.
constexpr int kWarmUp = 20;
constexpr int kRounds = 5;

double cpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool getMcuVersion() {
    int v = 0;
    return GetMCUVersion(&v) == 1;
}

bool packMcuVersion() {
    int v = 0;
    return ExBat_GetMCUVersion(&v) == 1;
}

void warmUp(const std::function<bool()>& request) {
    for (int i = 0; i < kWarmUp; ++i) request();
}

std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Round trips over the paced line, against the line time of their bytes.
bool measureAgainstWire(sim::Board& board, const std::vector<int>& boardThreads, const char* name,
                        bool (*request)(), int requests, double target) {
    const std::vector<int> outside = bench::threadIds();
    bench::PacedLine line(board.ptyPath(), kLineBaud);
    // The paced line's thread carries the bytes: it is the peer's, like the board.
    const std::vector<int> peers = joined(boardThreads, bench::newThreads(outside, bench::threadIds()));
    if (api::ConnectPath(line.hostPath().c_str()) != 1) {
        std::fprintf(stderr, "cannot connect through the paced line\n");
        return false;
    }
    warmUp(request);
    const uint64_t before = line.bytesCarried();
    const bench::RateResult r = bench::measureRate(requests, 1, request, peers);
    const double bytes = static_cast<double>(line.bytesCarried() - before) / requests;
    const double lineUs = bytes * line.byteMicroseconds();
    const double ratio = r.medianUs / lineUs;
    std::fprintf(stderr,
                 "  %-20s median %7.1f us   line time %7.1f us (%4.1f bytes)   ratio %.3f (target <= %.2f: %s)   "
                 "CPU of the caller's side %.1f us a request%s\n",
                 name, r.medianUs, lineUs, bytes, ratio, target, bench::verdict(ratio <= target), r.clientCpuUs(),
                 r.failures ? "   FAILURES" : "");
    Disconnect();
    return r.failures == 0;
}

// The contenders of the request-rate figures, all set up at once in one
// process, so that they meet the same machine: the line's limit, Korvane on
// the simulated board, and libmodbus behind either lock.
class Contenders {
public:
    explicit Contenders(const std::string& boardPath, const std::vector<int>& boardThreads) {
        peers_ = boardThreads;
        std::vector<int> outside = bench::threadIds();
        pingPong_ = ping_pong_open();
        peers_ = joined(peers_, bench::newThreads(outside, bench::threadIds()));
        if (!pingPong_) std::fprintf(stderr, "the line's limit: no pseudo-terminal\n");
#ifdef KORVANE_BENCH_REFERENCE
        modbus_ = std::make_unique<bench::ModbusReference>();
        if (!modbus_->ok()) modbus_.reset();
        else peers_ = joined(peers_, modbus_->serverThreads());
#endif
        connected_ = api::ConnectPath(boardPath.c_str()) == 1;
        if (!connected_) std::fprintf(stderr, "cannot connect to the simulated board\n");
    }
    ~Contenders() {
        if (connected_) Disconnect();
        ping_pong_close(pingPong_);
    }

    bool connected() const { return connected_; }
    bool hasLimit() const { return pingPong_ != nullptr; }
    bool hasReference() const {
#ifdef KORVANE_BENCH_REFERENCE
        return modbus_ != nullptr;
#else
        return false;
#endif
    }
    // Every peer's threads: left out of the caller's side in every figure.
    const std::vector<int>& peers() const { return peers_; }

    std::function<bool()> limit() {
        return [this] { return ping_pong_round_trip(pingPong_) == 1; };
    }
    static std::function<bool()> korvane() { return getMcuVersion; }
    std::function<bool()> modbusTicket() {
        return [this] {
            std::lock_guard guard(ticket_);
            return read();
        };
    }
    std::function<bool()> modbusMutex() {
        return [this] {
            std::lock_guard guard(mutex_);
            return read();
        };
    }

private:
    bool read() {
#ifdef KORVANE_BENCH_REFERENCE
        return modbus_->read();
#else
        return false;
#endif
    }

    std::vector<int> peers_;
    ping_pong* pingPong_ = nullptr;
#ifdef KORVANE_BENCH_REFERENCE
    std::unique_ptr<bench::ModbusReference> modbus_;
#endif
    bool connected_ = false;
    bench::TicketLock ticket_;
    std::mutex mutex_;
};

struct Row {
    const char* name;
    std::function<bool()> request;
    bench::RateResult result;
};

// Rounds of every row in turns, each round started by another row, so that a
// change in the machine's load meets all alike; the figures are the medians
// of the rounds (the tail of all requests pooled).
void measureRows(std::vector<Row>& rows, int requests, int callers, const std::vector<int>& peers) {
    std::vector<std::vector<bench::RateResult>> rounds(rows.size());
    for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < rows.size(); ++i) {
            const size_t at = (i + static_cast<size_t>(round)) % rows.size();
            warmUp(rows[at].request);
            rounds[at].push_back(bench::measureRate(requests / kRounds, callers, rows[at].request, peers));
        }
    for (size_t i = 0; i < rows.size(); ++i) rows[i].result = bench::medianOf(rounds[i]);
}

void printRow(const Row& row, double limit) {
    std::fprintf(stderr, "    %-36s %s", row.name, bench::describe(row.result).c_str());
    if (limit > 0) std::fprintf(stderr, "   %.2f of the limit", row.result.perSecond / limit);
    std::fprintf(stderr, "\n");
    if (row.result.perCaller.size() > 1)
        std::fprintf(stderr, "    %-36s shares against the mean: %s (the median round)\n", "",
                     bench::describeShares(row.result).c_str());
}

// The rate figures with their targets. False when a request of Korvane failed.
bool compareRates(Contenders& c, int requests) {
    std::fprintf(stderr,
                 "\nRequest rate over a plain pseudo-terminal: %d requests a figure in %d rounds, taken in turns, "
                 "each round after %d requests of its own to warm up\n",
                 requests, kRounds, kWarmUp);
    bool ok = true;

    std::vector<Row> one;
    if (c.hasLimit()) one.push_back({"the line's limit (C ping-pong, 6+7 B)", c.limit(), {}});
    one.push_back({"Korvane GetMCUVersion", Contenders::korvane(), {}});
    if (c.hasReference()) one.push_back({"libmodbus RTU read, ticket lock", c.modbusTicket(), {}});
    measureRows(one, requests, 1, c.peers());
    const double limit = c.hasLimit() ? one.front().result.perSecond : 0;
    const bench::RateResult& ours = one[c.hasLimit() ? 1 : 0].result;
    ok &= ours.failures == 0;
    std::fprintf(stderr, "  one caller\n");
    for (const Row& row : one) printRow(row, c.hasLimit() && &row == &one.front() ? 0 : limit);
    if (limit > 0)
        std::fprintf(stderr, "    target: Korvane's rate at least %.2f of the limit: %.2f, %s\n", kLimitTarget,
                     ours.perSecond / limit, bench::verdict(ours.perSecond >= kLimitTarget * limit));
    if (c.hasReference()) {
        const bench::RateResult& theirs = one.back().result;
        const double cpu = ours.clientCpuUs() / theirs.clientCpuUs();
        std::fprintf(stderr,
                     "    target: Korvane's CPU of the caller's side at most %.1f times libmodbus's: %.1f against %.1f us, "
                     "%.2f times, %s   (rate against libmodbus's: %.2f)\n",
                     kClientCpuTarget, ours.clientCpuUs(), theirs.clientCpuUs(), cpu,
                     bench::verdict(cpu <= kClientCpuTarget), ours.perSecond / theirs.perSecond);
    }

    std::vector<Row> four;
    four.push_back({"Korvane GetMCUVersion", Contenders::korvane(), {}});
    if (c.hasReference()) {
        four.push_back({"libmodbus RTU read, ticket lock", c.modbusTicket(), {}});
        four.push_back({"libmodbus, std::mutex (information)", c.modbusMutex(), {}});
    }
    measureRows(four, requests, 4, c.peers());
    const bench::RateResult& mine = four.front().result;
    ok &= mine.failures == 0;
    std::fprintf(stderr, "  four callers\n");
    for (const Row& row : four) printRow(row, limit);
    if (c.hasReference()) {
        const bench::RateResult& fair = four[1].result;
        const bench::RateResult& mutex = four[2].result;
        std::fprintf(stderr, "    target: Korvane's rate at least the ticket lock's: %.2f times, %s\n",
                     mine.perSecond / fair.perSecond, bench::verdict(mine.perSecond >= fair.perSecond));
        std::fprintf(stderr, "    target: Korvane's p99.9 at most std::mutex's: %.1f against %.1f us, %s\n", mine.p999Us,
                     mutex.p999Us, bench::verdict(mine.p999Us <= mutex.p999Us));
        std::fprintf(stderr, "    target: Korvane's longest at most std::mutex's: %.1f against %.1f us, %s\n",
                     mine.longestUs, mutex.longestUs, bench::verdict(mine.longestUs <= mutex.longestUs));
    } else {
        std::fprintf(stderr, "    (no reference figure: libmodbus-dev missing or its line failed)\n");
    }
    std::fprintf(stderr, "    target: Korvane's shares within %.0f %% of the mean: %.1f %%, %s\n", 100 * kShareTarget,
                 100 * mine.worstShare(), bench::verdict(mine.worstShare() <= kShareTarget));
    return ok;
}

// Heap allocations per request of the library alone. It runs before any
// thread exists: the board is served from a forked child, so that every
// allocation counted here is the library's (or its caller's, which makes
// none in the loop).
void libraryAllocations(int requests) {
    int path[2], hold[2];
    if (pipe2(path, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
    const pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        close(path[0]);
        close(hold[1]);
        {
            sim::Board board;
            const std::string line = board.ptyPath() + "\n";
            (void)!write(path[1], line.data(), line.size());
            close(path[1]);
            char byte;
            while (read(hold[0], &byte, 1) > 0) {
            }
        }
        _exit(0);
    }
    close(path[1]);
    close(hold[0]);
    std::string board;
    char byte;
    while (read(path[0], &byte, 1) == 1 && byte != '\n') board += byte;
    close(path[0]);
    if (!board.empty() && api::ConnectPath(board.c_str()) == 1) {
        warmUp(getMcuVersion);
        int failures = 0;
        const unsigned long before = korvane_allocations();
        for (int i = 0; i < requests; ++i) failures += getMcuVersion() ? 0 : 1;
        const unsigned long after = korvane_allocations();
        Disconnect();
        const double each = static_cast<double>(after - before) / requests;
        std::fprintf(stderr, "Heap allocations of the library: %.4f per request over %d GetMCUVersion (target 0: %s)%s\n",
                     each, requests, bench::verdict(after == before), failures ? "   FAILURES" : "");
    } else {
        std::fprintf(stderr, "Heap allocations of the library: cannot connect to the board of the child\n");
    }
    close(hold[1]);
    waitpid(child, nullptr, 0);
}

// The --syscalls form.
int countSyscalls(int requests) {
    const std::vector<int> before = bench::threadIds();
    sim::Board board;
    Contenders c(board.ptyPath(), bench::newThreads(before, bench::threadIds()));
    if (!c.connected()) return 1;
    struct Window {
        const char* label;
        std::function<bool()> request;
        int callers;
    };
    std::vector<Window> windows;
    if (c.hasLimit()) windows.push_back({"limit/1", c.limit(), 1});
    windows.push_back({"Korvane/1", Contenders::korvane(), 1});
    windows.push_back({"Korvane/4", Contenders::korvane(), 4});
    if (c.hasReference()) {
        windows.push_back({"libmodbus-ticket/1", c.modbusTicket(), 1});
        windows.push_back({"libmodbus-ticket/4", c.modbusTicket(), 4});
        windows.push_back({"libmodbus-mutex/4", c.modbusMutex(), 4});
    }
    for (const Window& w : windows) {
        warmUp(w.request);
        bench::countedWindow(w.label, c.peers(), requests, w.callers, w.request);
    }
    return 0;
}

// The --rate form.
int rateOnly(int callers, int requests) {
    const std::vector<int> before = bench::threadIds();
    sim::Board board;
    Contenders c(board.ptyPath(), bench::newThreads(before, bench::threadIds()));
    if (!c.connected()) return 1;
    std::vector<Row> rows;
    if (callers == 1 && c.hasLimit()) rows.push_back({"the line's limit", c.limit(), {}});
    rows.push_back({"Korvane", Contenders::korvane(), {}});
    if (c.hasReference()) {
        rows.push_back({"libmodbus, ticket lock", c.modbusTicket(), {}});
        if (callers > 1) rows.push_back({"libmodbus, std::mutex", c.modbusMutex(), {}});
    }
    bool ok = true;
    for (Row& row : rows) {
        warmUp(row.request);
        row.result = bench::measureRate(requests, callers, row.request, c.peers());
        std::fprintf(stderr, "%d callers  %-24s %s\n", callers, row.name, bench::describe(row.result).c_str());
        if (std::string(row.name) == "Korvane") ok = row.result.failures == 0;
    }
    return ok ? 0 : 1;
}

// The share of one core the process uses over seconds of doing nothing.
double idleCpuPercent(int seconds) {
    const double cpu0 = cpuSeconds();
    const auto idle0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpuSeconds() - cpu0;
    return 100.0 * cpu / std::chrono::duration<double>(Clock::now() - idle0).count();
}

// GetMCUVersion round trips for `seconds` while the board sends port changes
// (7 bytes, 70 bits each) as fast as the line would carry them.
void requestsUnderEventFlood(sim::Board& board, int seconds) {
    constexpr int kPerSecond = 115200 / 70;
    const int events = kPerSecond * seconds;
    for (int i = 0; i < events; ++i)
        sim::raisePortChange(board, static_cast<uint8_t>(i), static_cast<uint32_t>(i * 1000 / kPerSecond));
    std::vector<double> us;
    int failures = 0, mostThreads = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        failures += getMcuVersion() ? 0 : 1;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        mostThreads = std::max(mostThreads, api::EventThreadsAlive());
    }
    api::WaitForEventThreads(10000);
    std::sort(us.begin(), us.end());
    const unsigned acks = board.withState([](sim::BoardState& s) { return s.events.acknowledgements; });
    std::fprintf(stderr,
                 "\nUnder a flood of %d port changes in %d s: %zu requests, median %.0f us, slowest %.0f us, "
                 "%d failed; %u acknowledged; at most %d event threads\n",
                 events, seconds, us.size(), us.empty() ? 0.0 : us[us.size() / 2], us.empty() ? 0.0 : us.back(),
                 failures, acks, mostThreads);
}

}  // namespace

int main(int argc, char** argv) {
    // The trace would dominate the figures: measure with the trace going to
    // /dev/null, as it does for a host whose stdout is discarded.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    if (argc > 1 && std::string(argv[1]) == "--syscalls") return countSyscalls(argc > 2 ? std::atoi(argv[2]) : 1000);
    if (argc > 2 && std::string(argv[1]) == "--rate")
        return rateOnly(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 5000);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

    libraryAllocations(std::max(requests / 5, 1000));

    const std::vector<int> before = bench::threadIds();
    sim::Board board;
    const std::vector<int> boardThreads = bench::newThreads(before, bench::threadIds());
    // The answer of the battery pack comes as soon as the relay has it: the
    // figure is about the line, not about the pack.
    board.withState([](sim::BoardState& s) { s.pack.answerDelayMs = 0; });

    bool ok = true;
    std::fprintf(stderr, "\nAgainst the wire: the board behind a line paced at %u baud, 10 bits a byte\n", kLineBaud);
    const int paced = requests / 10 > 100 ? requests / 10 : 100;
    ok &= measureAgainstWire(board, boardThreads, "GetMCUVersion", getMcuVersion, paced, kGetTarget);
    ok &= measureAgainstWire(board, boardThreads, "ExBat_GetMCUVersion", packMcuVersion, paced, kRelayTarget);

    {
        Contenders contenders(board.ptyPath(), boardThreads);
        if (!contenders.connected()) return 1;
        ok &= compareRates(contenders, requests);
    }

    if (korvane::api::ConnectPath(board.ptyPath().c_str()) != 1) {
        std::fprintf(stderr, "cannot connect to the simulated board\n");
        return 1;
    }
    if (idleSeconds > 0) {
        std::fprintf(stderr, "\nIdle connection: %.2f %% of one core   (target < 1 %%)\n", idleCpuPercent(idleSeconds));
        // A child that inherited the connection ends: the parent's receive
        // thread must stay as cheap as before.
        const pid_t child = fork();
        if (child == 0) {
            Disconnect();
            std::exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        std::fprintf(stderr, "Idle after a forked child ended: %.2f %% of one core   (target < 1 %%)\n",
                     idleCpuPercent(idleSeconds));
    }
    requestsUnderEventFlood(board, 5);
    Disconnect();
    return ok ? 0 : 1;
}
