// Figures of the device link against the simulated board:
//
//  * against the wire: the median round trip of a get and of a relayed
//    request over a line paced at 115200 baud, divided by the time their
//    bytes (request and answer) need on that line;
//  * over a plain pseudo-terminal: requests per second for one caller and
//    for four, beside the same figure of libmodbus (RTU reads of one register
//    against a server thread), the reference; with the median and p99 of a
//    request and what one request costs: how often a thread went to sleep
//    (each a wake-up by the kernel) and the CPU time of all threads;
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
// callers of each library, between marks for counting their system calls
// under strace (syscall_window.h; tools/bench does the counting). The third
// only measures the request rate of that many callers, one round of each
// library: for looking at one figure under a profiler.
//
// Nothing here is a pass/fail check; the targets are printed beside the
// figures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/connection.h"
#include "Korvane.h"
#include "api/tests/event_threads.h"
#include "board/events.h"
#include "board/board.h"
#include "link/connection.h"
#include "paced_line.h"
#include "rate.h"
#include "syscall_window.h"
#ifdef KORVANE_BENCH_REFERENCE
#include "modbus_reference.h"
#endif

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLineBaud = 115200;
// Round trips within this many line times of their bytes.
constexpr double kGetTarget = 1.12;
constexpr double kRelayTarget = 1.08;
// Request rates against the reference's: at least this many times its rate
// with one caller and with four, and a p99 no higher than its.
constexpr double kOneCallerTarget = 1.2;
constexpr double kFourCallerTarget = 1.0;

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

// Round trips over the paced line, against the line time of their bytes.
bool measureAgainstWire(sim::Board& board, const char* name, bool (*request)(), int requests, double target) {
    bench::PacedLine line(board.ptyPath(), kLineBaud);
    if (api::ConnectPath(line.hostPath().c_str()) != 1) {
        std::fprintf(stderr, "cannot connect through the paced line\n");
        return false;
    }
    for (int i = 0; i < 5; ++i) request();  // the first requests find the line and the caches cold
    const uint64_t before = line.bytesCarried();
    const bench::RateResult r = bench::measureRate(requests, 1, request);
    const double bytes = static_cast<double>(line.bytesCarried() - before) / requests;
    const double lineUs = bytes * line.byteMicroseconds();
    const double ratio = r.medianUs / lineUs;
    std::fprintf(stderr, "  %-20s median %7.1f us   line time %7.1f us (%4.1f bytes)   ratio %.3f", name, r.medianUs,
                 lineUs, bytes, ratio);
    if (target > 0) std::fprintf(stderr, "   (target <= %.2f%s)", target, ratio <= target ? "" : ", missed");
    std::fprintf(stderr, "%s\n", r.failures ? "   FAILURES" : "");
    Disconnect();
    return r.failures == 0;
}

void printRate(const bench::RateResult& r) {
    std::fprintf(stderr, "%7.0f/s  median %6.1f us  p99 %7.1f us   a request: %.2f sleeps, CPU %5.1f us (peer %4.1f)%s",
                 r.perSecond, r.medianUs, r.p99Us, r.sleeps, r.cpuUs, r.peerCpuUs, r.failures ? "  FAILURES" : "");
}

// The --syscalls form.
int countSyscalls(int requests) {
    const std::vector<int> before = bench::threadIds();
    sim::Board board;
    const std::vector<int> boardThreads = bench::newThreads(before, bench::threadIds());
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    if (api::ConnectPath(board.ptyPath().c_str()) != 1) {
        std::fprintf(stderr, "cannot connect to the simulated board\n");
        return 1;
    }
    for (const int callers : {1, 4}) {
        for (int i = 0; i < 20; ++i) getMcuVersion();
        bench::countedWindow("Korvane/" + std::to_string(callers), boardThreads, requests, callers, getMcuVersion);
    }
    Disconnect();
#ifdef KORVANE_BENCH_REFERENCE
    for (const int callers : {1, 4}) {
        const std::vector<int> outside = bench::threadIds();
        bench::withModbusReference([&](const std::function<bool()>& request) {
            const std::vector<int> server = bench::newThreads(outside, bench::threadIds());
            for (int i = 0; i < 20; ++i) request();
            bench::countedWindow("libmodbus/" + std::to_string(callers), server, requests, callers, request);
        });
    }
#endif
    return 0;
}

// The --rate form.
int rateOnly(int callers, int requests) {
    const std::vector<int> before = bench::threadIds();
    sim::Board board;
    const std::vector<int> boardThreads = bench::newThreads(before, bench::threadIds());
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    if (api::ConnectPath(board.ptyPath().c_str()) != 1) {
        std::fprintf(stderr, "cannot connect to the simulated board\n");
        return 1;
    }
    for (int i = 0; i < 20; ++i) getMcuVersion();
    const bench::RateResult ours = bench::measureRate(requests, callers, getMcuVersion, boardThreads);
    Disconnect();
    std::fprintf(stderr, "%d callers  Korvane    ", callers);
    printRate(ours);
    std::fprintf(stderr, "\n");
#ifdef KORVANE_BENCH_REFERENCE
    bench::RateResult theirs;
    if (bench::measureModbusReference(requests, callers, &theirs)) {
        std::fprintf(stderr, "%d callers  libmodbus  ", callers);
        printRate(theirs);
        std::fprintf(stderr, "\n");
    }
#endif
    return ours.failures == 0 ? 0 : 1;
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
    if (argc > 1 && std::string(argv[1]) == "--syscalls") return countSyscalls(argc > 2 ? std::atoi(argv[2]) : 1000);
    if (argc > 2 && std::string(argv[1]) == "--rate")
        return rateOnly(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 5000);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

    const std::vector<int> before = bench::threadIds();
    sim::Board board;
    const std::vector<int> boardThreads = bench::newThreads(before, bench::threadIds());
    // The answer of the battery pack comes as soon as the relay has it: the
    // figure is about the line, not about the pack.
    board.withState([](sim::BoardState& s) { s.pack.answerDelayMs = 0; });
    // The trace would dominate the figures: measure with the trace going to
    // /dev/null, as it does for a host whose stdout is discarded.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;

    bool ok = true;
    std::fprintf(stderr, "Against the wire: the board behind a line paced at %u baud, 10 bits a byte\n", kLineBaud);
    const int paced = requests / 10 > 100 ? requests / 10 : 100;
    ok &= measureAgainstWire(board, "GetMCUVersion", getMcuVersion, paced, kGetTarget);
    ok &= measureAgainstWire(board, "ExBat_GetMCUVersion", packMcuVersion, paced, kRelayTarget);

    if (korvane::api::ConnectPath(board.ptyPath().c_str()) != 1) {
        std::fprintf(stderr, "cannot connect to the simulated board\n");
        return 1;
    }
    // The two take turns, a round each, so that a change in the machine's
    // load meets both alike; the figures are the medians of the rounds.
    constexpr int kRounds = 5;
    std::fprintf(stderr, "\nRequest rate over a plain pseudo-terminal, %d requests in %d rounds\n", requests, kRounds);
    for (const int callers : {1, 4}) {
        std::vector<bench::RateResult> mine, reference;
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < 20; ++i) getMcuVersion();
            mine.push_back(bench::measureRate(requests / kRounds, callers, getMcuVersion, boardThreads));
#ifdef KORVANE_BENCH_REFERENCE
            bench::RateResult r;
            if (bench::measureModbusReference(requests / kRounds, callers, &r)) reference.push_back(r);
#endif
        }
        const bench::RateResult ours = bench::medianOf(mine);
        ok &= ours.failures == 0;
        std::fprintf(stderr, "  %d caller%s  Korvane GetMCUVersion   ", callers, callers > 1 ? "s" : " ");
        printRate(ours);
        std::fprintf(stderr, "\n");
        if (reference.empty()) {
            std::fprintf(stderr, "             (no reference figure: libmodbus-dev missing or its line failed)\n");
            continue;
        }
        const bench::RateResult theirs = bench::medianOf(reference);
        std::fprintf(stderr, "             libmodbus RTU read       ");
        printRate(theirs);
        const double ratio = ours.perSecond / theirs.perSecond;
        const double target = callers == 1 ? kOneCallerTarget : kFourCallerTarget;
        const double p99Ratio = ours.p99Us / theirs.p99Us;
        std::fprintf(stderr, "\n             rate ratio %.2f (target >= %.2f%s)   p99 ratio %.2f (target <= 1.00%s)\n", ratio,
                     target, ratio >= target ? "" : ", missed", p99Ratio, p99Ratio <= 1.0 ? "" : ", missed");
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
