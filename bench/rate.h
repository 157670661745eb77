// Request rate and latency of a request function called from one or more
// threads at once, with what the requests cost the machine.
#pragma once

#include <functional>
#include <vector>

namespace korvane::bench {

struct RateResult {
    double perSecond = 0;  // requests completed per second, all callers together
    double medianUs = 0;   // of one request, waiting for the line included
    double p99Us = 0;
    int failures = 0;      // requests whose result was not the expected one
    // Per request: how often a thread of the process went to sleep (each one
    // is a wake-up by the kernel on the way of some request), and the CPU
    // time of all threads, and of the peer's (the simulated board, the
    // reference's server) among them.
    double sleeps = 0;
    double cpuUs = 0;
    double peerCpuUs = 0;
};

// The p-th quantile (0..1) of the samples; 0 for none.
double quantile(std::vector<double> samples, double p);

// The median of each figure over several rounds (failures are added up).
RateResult medianOf(const std::vector<RateResult>& rounds);

// Runs `requests` calls of request() spread over `callers` threads started
// together; request() returns false for a failed call. peers names the
// threads of the peer that answers.
RateResult measureRate(int requests, int callers, const std::function<bool()>& request,
                       const std::vector<int>& peers = {});

}  // namespace korvane::bench
