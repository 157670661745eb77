// Round trip, throughput and idle cost of the device link against the
// simulated board over a pseudo-terminal.
//
//   korvane_link_bench [requests] [idle-seconds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Korvane.h"
#include "board/board.h"
#include "link/connection.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

    korvane::sim::Board board;
    // The trace would dominate the figures: measure with the trace going to
    // /dev/null, as it does for a host whose stdout is discarded.
    std::freopen("/dev/null", "w", stdout);
    if (korvane::link::connectPath(board.ptyPath().c_str()) != 1) {
        std::fprintf(stderr, "cannot connect to the simulated board\n");
        return 1;
    }

    std::vector<double> us;
    us.reserve(static_cast<size_t>(requests));
    int failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        int v = 0;
        const auto t0 = Clock::now();
        if (GetMCUVersion(&v) != 1) ++failures;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::fprintf(stderr, "GetMCUVersion round trip over a pty (%d requests, %d failed)\n", requests, failures);
    std::fprintf(stderr, "  median %8.1f us   (target < 300 us)\n", percentile(us, 0.5));
    std::fprintf(stderr, "  p99    %8.1f us\n", percentile(us, 0.99));
    std::fprintf(stderr, "  rate   %8.0f requests/s, one caller\n", requests / seconds);

    const double cpu0 = cpuSeconds();
    const auto idle0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double idleCpu = cpuSeconds() - cpu0;
    const double idleWall = std::chrono::duration<double>(Clock::now() - idle0).count();
    std::fprintf(stderr, "Idle connection: %.3f s CPU in %.1f s = %.2f %% of one core   (target < 1 %%)\n",
                 idleCpu, idleWall, 100.0 * idleCpu / idleWall);
    Disconnect();
    return failures == 0 ? 0 : 1;
}
