/*
 * Measures a request function called from one or more threads, and turns the samples into rates,
 * quantiles and printable lines. The costs come from counters that the kernel keeps per thread
 * under /proc: measureRate reads them before and after a run and divides the difference by the
 * number of requests. medianOf then merges the results of several rounds into one, and describe
 * and describeShares format a result as text. Times are in microseconds throughout.
 */
#include "rate.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace korvane::bench {

namespace {
using Clock = std::chrono::steady_clock;

// What one thread, or several added up, cost so far.
struct Tally {
    long sleeps = 0;    // voluntary context switches
    double cpuUs = 0;   // time on a processor
    // Already contained in cpuUs, not on top of it, so that subtracting it leaves the caller's
    // side.
    double peerCpuUs = 0;
};

Tally& operator+=(Tally& a, const Tally& b) {
    a.sleeps += b.sleeps;
    a.cpuUs += b.cpuUs;
    a.peerCpuUs += b.peerCpuUs;
    return a;
}

// From /proc: task is "self/task/<id>" or "thread-self".
Tally tallyOf(const std::string& task, bool peer) {
    // A file that cannot be opened or parsed, as when the thread has just ended, leaves its
    // figures at zero.
    Tally t;
    if (FILE* f = std::fopen(("/proc/" + task + "/status").c_str(), "r")) {
        char line[128];
        // The pattern has to match from the start of the line, so the nonvoluntary_ctxt_switches
        // line is not taken for this one.
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &t.sleeps) == 1) break;
        std::fclose(f);
    }
    if (FILE* f = std::fopen(("/proc/" + task + "/schedstat").c_str(), "r")) {
        unsigned long long ns = 0;
        // The first field of schedstat is the time spent on a processor in nanoseconds: 1500000
        // becomes 1500 us.
        if (std::fscanf(f, "%llu", &ns) == 1) t.cpuUs = static_cast<double>(ns) / 1000.0;
        std::fclose(f);
    }
    if (peer) t.peerCpuUs = t.cpuUs;
    return t;
}

// Every thread of the process that runs now.
Tally tallyOfProcess(const std::vector<int>& peers) {
    Tally total;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return total;
    while (const dirent* entry = readdir(dir)) {
        // Skips "." and ".."; the other entries are named by thread id.
        if (entry->d_name[0] == '.') continue;
        const int id = std::atoi(entry->d_name);
        total += tallyOf(std::string("self/task/") + entry->d_name,
                         std::find(peers.begin(), peers.end(), id) != peers.end());
    }
    closedir(dir);
    return total;
}
}  // namespace

double RateResult::worstShare() const {
    double total = 0;
    for (const long n : perCaller) total += static_cast<double>(n);
    // With one caller there is nothing to compare, and a total of zero would make the mean a zero
    // divisor.
    if (perCaller.size() < 2 || total <= 0) return 0;
    const double mean = total / static_cast<double>(perCaller.size());
    double worst = 0;
    // Counts of 150, 50, 100 and 100 have a mean of 100, so the worst share is 0.5; too many and
    // too few weigh the same.
    for (const long n : perCaller) worst = std::max(worst, std::fabs(static_cast<double>(n) / mean - 1.0));
    return worst;
}

// Sorts its own copy, so the caller's order stays. The index is rounded down, without
// interpolation: for 3000 samples and p = 0.999 it is 2996, the 2997th smallest. p must lie within
// 0..1, or the index leaves the vector.
double quantile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(p * static_cast<double>(samples.size() - 1))];
}

// Each median is taken on its own, so the rate and the costs of the result may stem from different
// rounds. No rounds at all give a result of zeros.
RateResult medianOf(const std::vector<RateResult>& rounds) {
    std::vector<double> perSecond, sleeps, cpu, peerCpu;
    RateResult result;
    for (const RateResult& r : rounds) {
        perSecond.push_back(r.perSecond);
        sleeps.push_back(r.sleeps);
        cpu.push_back(r.cpuUs);
        peerCpu.push_back(r.peerCpuUs);
        result.failures += r.failures;
        result.latenciesUs.insert(result.latenciesUs.end(), r.latenciesUs.begin(), r.latenciesUs.end());
    }
    // The shares of the median round by evenness: a lock that favours one
    // caller does so in most rounds, a caller descheduled by the machine's
    // other work in one.
    std::vector<const RateResult*> byShare;
    for (const RateResult& r : rounds) byShare.push_back(&r);
    std::sort(byShare.begin(), byShare.end(),
              [](const RateResult* a, const RateResult* b) { return a->worstShare() < b->worstShare(); });
    // The lower middle for an even number of rounds: index 1 of three, and also of four.
    if (!byShare.empty()) result.perCaller = byShare[(byShare.size() - 1) / 2]->perCaller;
    result.perSecond = quantile(perSecond, 0.5);
    result.sleeps = quantile(sleeps, 0.5);
    result.cpuUs = quantile(cpu, 0.5);
    result.peerCpuUs = quantile(peerCpu, 0.5);
    std::sort(result.latenciesUs.begin(), result.latenciesUs.end());
    result.medianUs = quantile(result.latenciesUs, 0.5);
    result.p99Us = quantile(result.latenciesUs, 0.99);
    result.p999Us = quantile(result.latenciesUs, 0.999);
    result.longestUs = result.latenciesUs.empty() ? 0 : result.latenciesUs.back();
    return result;
}

RateResult measureRate(int requests, int callers, const std::function<bool()>& request,
                       const std::vector<int>& peers) {
    if (callers < 1) callers = 1;
    std::vector<std::vector<double>> latencies(static_cast<size_t>(callers));
    // Each caller draws once more than it runs, and that last draw ends its loop: 1001 requests
    // with 4 callers leave this at 1005.
    std::atomic<int> taken{0};
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<Tally> callerCosts(static_cast<size_t>(callers));

    // The threads that run throughout (the library's, the peer's) are looked
    // at before and after; the callers look at themselves, as they end first.
    const Tally before = tallyOfProcess(peers);
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            std::vector<double>& mine = latencies[static_cast<size_t>(c)];
            // Room for the whole budget, since one caller may end up taking all of it; growing the
            // vector would otherwise add to the cost of the measured loop.
            mine.reserve(static_cast<size_t>(requests));
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            // Read after the wait for the start, so that the yields above are not charged to the
            // requests.
            const Tally start = tallyOf("thread-self", false);
            while (taken.fetch_add(1, std::memory_order_relaxed) < requests) {
                const auto t0 = Clock::now();
                if (!request()) failures.fetch_add(1);
                // A failed request is timed and counted like any other; failures only tells how
                // many there were.
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            const Tally end = tallyOf("thread-self", false);
            // Each caller writes only its own slot, and the slots are read after the joins, so no
            // lock is needed.
            callerCosts[static_cast<size_t>(c)] = {end.sleeps - start.sleeps, end.cpuUs - start.cpuUs, 0};
        });
    }
    while (ready.load() < callers) std::this_thread::yield();
    // The clock starts only when every caller is waiting at the gate, which keeps thread creation
    // out of the rate.
    const auto start = Clock::now();
    go = true;
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Tally after = tallyOfProcess(peers);
    Tally cost{after.sleeps - before.sleeps, after.cpuUs - before.cpuUs, after.peerCpuUs - before.peerCpuUs};
    // The callers did not exist at the first reading and have been joined by the second, so their
    // own differences are added here.
    for (const Tally& t : callerCosts) cost += t;

    RateResult result;
    for (const std::vector<double>& mine : latencies) {
        result.perCaller.push_back(static_cast<long>(mine.size()));
        result.latenciesUs.insert(result.latenciesUs.end(), mine.begin(), mine.end());
    }
    std::sort(result.latenciesUs.begin(), result.latenciesUs.end());
    const std::vector<double>& all = result.latenciesUs;
    result.perSecond = seconds > 0 ? static_cast<double>(all.size()) / seconds : 0;
    result.medianUs = quantile(all, 0.5);
    result.p99Us = quantile(all, 0.99);
    result.p999Us = quantile(all, 0.999);
    result.longestUs = all.empty() ? 0 : all.back();
    result.failures = failures.load();
    if (!all.empty()) {
        const double n = static_cast<double>(all.size());
        result.sleeps = static_cast<double>(cost.sleeps) / n;
        result.cpuUs = cost.cpuUs / n;
        result.peerCpuUs = cost.peerCpuUs / n;
    }
    return result;
}

// Sums the threads listed at this moment; the time of threads that have already ended is not in
// it.
double processCpuUs(pid_t pid) {
    double us = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        us += tallyOf(std::to_string(pid) + "/task/" + entry->d_name, false).cpuUs;
    }
    closedir(dir);
    return us;
}

std::string describe(const RateResult& r) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%7.0f/s  median %6.1f  p99 %7.1f  p99.9 %7.1f  longest %7.1f us   a request: %.2f sleeps, "
                  "CPU %5.1f us (peer %4.1f, caller's side %5.1f)%s",
                  r.perSecond, r.medianUs, r.p99Us, r.p999Us, r.longestUs, r.sleeps, r.cpuUs, r.peerCpuUs,
                  r.clientCpuUs(), r.failures ? "  FAILURES" : "");
    return text;
}

std::string describeShares(const RateResult& r) {
    double total = 0;
    for (const long n : r.perCaller) total += static_cast<double>(n);
    std::string text;
    char one[32];
    for (const long n : r.perCaller) {
        // Computed inside the loop, so an empty perCaller never divides by zero. Counts of 150,
        // 50, 100 and 100 print as "+50.0 -50.0 +0.0 +0.0 %".
        const double mean = total / static_cast<double>(r.perCaller.size());
        std::snprintf(one, sizeof one, "%+.1f ", mean > 0 ? 100.0 * (static_cast<double>(n) / mean - 1.0) : 0.0);
        text += one;
    }
    return text + "%";
}

}  // namespace korvane::bench
