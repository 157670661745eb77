/*
 * Times a request function called from several threads and works out what each request cost in
 * sleeps and processor time, read from /proc. measureRate sums the threads that exist before and
 * after the run with tallyOfProcess, adds what each caller measured of itself, and divides by the
 * requests made. quantile turns the pooled latencies into a median and a 99th percentile, and
 * medianOf uses it again to condense several rounds into one result.
 */
#include "rate.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    // A part of cpuUs, not an addition to it: a peer thread's time is in both.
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
    Tally t;
    if (FILE* f = std::fopen(("/proc/" + task + "/status").c_str(), "r")) {
        char line[128];
        // sscanf matches from the start of the line, so the nonvoluntary_ctxt_switches line is not
        // taken for this one.
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &t.sleeps) == 1) break;
        std::fclose(f);
    }
    // The first number in schedstat is the time on a processor in nanoseconds. A file that cannot
    // be opened, as when the thread has just ended, leaves its figure at 0.
    if (FILE* f = std::fopen(("/proc/" + task + "/schedstat").c_str(), "r")) {
        unsigned long long ns = 0;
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
        if (entry->d_name[0] == '.') continue;
        const int id = std::atoi(entry->d_name);
        total += tallyOf(std::string("self/task/") + entry->d_name,
                         std::find(peers.begin(), peers.end(), id) != peers.end());
    }
    closedir(dir);
    return total;
}
}  // namespace

double quantile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // The index is cut down, not interpolated: 4 samples at p = 0.5 give 1.5, so index 1, the
    // lower of the middle two. A p above 1 could index past the end.
    return samples[static_cast<size_t>(p * static_cast<double>(samples.size() - 1))];
}

RateResult medianOf(const std::vector<RateResult>& rounds) {
    std::vector<double> perSecond, median, p99, sleeps, cpu, peerCpu;
    RateResult result;
    for (const RateResult& r : rounds) {
        perSecond.push_back(r.perSecond);
        median.push_back(r.medianUs);
        p99.push_back(r.p99Us);
        sleeps.push_back(r.sleeps);
        cpu.push_back(r.cpuUs);
        peerCpu.push_back(r.peerCpuUs);
        result.failures += r.failures;
    }
    // Each median is taken on its own, so the figures of one result may stem from different
    // rounds.
    result.perSecond = quantile(perSecond, 0.5);
    result.medianUs = quantile(median, 0.5);
    result.p99Us = quantile(p99, 0.5);
    result.sleeps = quantile(sleeps, 0.5);
    result.cpuUs = quantile(cpu, 0.5);
    result.peerCpuUs = quantile(peerCpu, 0.5);
    return result;
}

RateResult measureRate(int requests, int callers, const std::function<bool()>& request,
                       const std::vector<int>& peers) {
    if (callers < 1) callers = 1;
    // The remainder is dropped: 1000 requests over 3 callers make 333 each, 999 in all. The
    // figures below therefore divide by the samples taken, not by requests.
    const int each = requests / callers;
    // One element per caller, sized before any thread starts, so each writes its own without a
    // lock and no reference is moved.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(callers));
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
            // Reserved before the caller reports ready, so the timed loop does not reallocate.
            mine.reserve(static_cast<size_t>(each));
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            // Read after the start signal, which keeps the caller's waiting spin out of its cost.
            const Tally start = tallyOf("thread-self", false);
            for (int i = 0; i < each; ++i) {
                const auto t0 = Clock::now();
                // A failed request still leaves a latency sample and counts towards the rate.
                if (!request()) failures.fetch_add(1);
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            const Tally end = tallyOf("thread-self", false);
            callerCosts[static_cast<size_t>(c)] = {end.sleeps - start.sleeps, end.cpuUs - start.cpuUs, 0};
        });
    }
    while (ready.load() < callers) std::this_thread::yield();
    // Taken once all callers are ready, so starting the threads is not in the elapsed time.
    const auto start = Clock::now();
    go = true;
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Tally after = tallyOfProcess(peers);
    Tally cost{after.sleeps - before.sleeps, after.cpuUs - before.cpuUs, after.peerCpuUs - before.peerCpuUs};
    for (const Tally& t : callerCosts) cost += t;

    std::vector<double> all;
    for (const std::vector<double>& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    RateResult result;
    result.perSecond = seconds > 0 ? static_cast<double>(all.size()) / seconds : 0;
    result.medianUs = quantile(all, 0.5);
    result.p99Us = quantile(all, 0.99);
    result.failures = failures.load();
    // With fewer requests than callers each one makes none, and the costs stay 0 instead of being
    // divided by zero.
    if (!all.empty()) {
        const double n = static_cast<double>(all.size());
        result.sleeps = static_cast<double>(cost.sleeps) / n;
        result.cpuUs = cost.cpuUs / n;
        result.peerCpuUs = cost.peerCpuUs / n;
    }
    return result;
}

}  // namespace korvane::bench
