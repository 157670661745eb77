#include "rate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace korvane::bench {

namespace {
using Clock = std::chrono::steady_clock;
}

double quantile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(p * static_cast<double>(samples.size() - 1))];
}

RateResult medianOf(const std::vector<RateResult>& rounds) {
    std::vector<double> perSecond, median, p99;
    RateResult result;
    for (const RateResult& r : rounds) {
        perSecond.push_back(r.perSecond);
        median.push_back(r.medianUs);
        p99.push_back(r.p99Us);
        result.failures += r.failures;
    }
    result.perSecond = quantile(perSecond, 0.5);
    result.medianUs = quantile(median, 0.5);
    result.p99Us = quantile(p99, 0.5);
    return result;
}

RateResult measureRate(int requests, int callers, const std::function<bool()>& request) {
    if (callers < 1) callers = 1;
    const int each = requests / callers;
    std::vector<std::vector<double>> latencies(static_cast<size_t>(callers));
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};

    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            std::vector<double>& mine = latencies[static_cast<size_t>(c)];
            mine.reserve(static_cast<size_t>(each));
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < each; ++i) {
                const auto t0 = Clock::now();
                if (!request()) failures.fetch_add(1);
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    while (ready.load() < callers) std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    for (const std::vector<double>& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    RateResult result;
    result.perSecond = seconds > 0 ? static_cast<double>(all.size()) / seconds : 0;
    result.medianUs = quantile(all, 0.5);
    result.p99Us = quantile(all, 0.99);
    result.failures = failures.load();
    return result;
}

}  // namespace korvane::bench
