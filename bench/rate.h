// Request rate and latency of a request function called from one or more
// threads at once, with what the requests cost the machine.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace korvane::bench {

struct RateResult {
    double perSecond = 0;  // requests completed per second, all callers together
    double medianUs = 0;   // of one request, waiting for the line included
    double p99Us = 0;
    double p999Us = 0;
    double longestUs = 0;  // the longest request
    int failures = 0;      // requests whose result was not the expected one
    // Per request: how often a thread of the process went to sleep (each one
    // is a wake-up by the kernel on the way of some request), and the CPU
    // time of all threads, and of the peer's (the simulated board, the
    // reference's server) among them.
    double sleeps = 0;
    double cpuUs = 0;
    double peerCpuUs = 0;
    // The requests each caller completed. The callers draw from one budget,
    // so a lock that lets one caller take the line straight back shows here.
    std::vector<long> perCaller;
    // Every request's time, so that rounds can be pooled for the tail.
    std::vector<double> latenciesUs;

    // The CPU of the caller's side: everything but the peer.
    double clientCpuUs() const { return cpuUs - peerCpuUs; }
    // The largest |count / mean - 1| over the callers; 0 for one caller.
    double worstShare() const;
};

// The p-th quantile (0..1) of the samples; 0 for none.
double quantile(std::vector<double> samples, double p);

// Several rounds as one figure: the median of the rates and the costs, the
// quantiles and the longest request of all requests pooled, the callers'
// counts of the median round by how even they are, the failures added up.
RateResult medianOf(const std::vector<RateResult>& rounds);

// Runs `requests` calls of request() spread over `callers` threads started
// together, each taking the next call of the budget until none is left;
// request() returns false for a failed call. peers names the threads of the
// peer that answers.
RateResult measureRate(int requests, int callers, const std::function<bool()>& request,
                       const std::vector<int>& peers = {});

// The CPU time of every thread of another process so far, in microseconds
// (0 when it cannot be read).
double processCpuUs(pid_t pid);

// One line of a figure: rate, median, p99, p99.9, the longest, sleeps and
// CPU per request (all, the peer's, the caller's side).
std::string describe(const RateResult& r);

// Each caller's share against the mean: "-1.2 +0.8 +0.3 +0.1 %".
std::string describeShares(const RateResult& r);

// "met" or "missed", for the targets printed beside the figures.
inline const char* verdict(bool met) { return met ? "met" : "missed"; }

}  // namespace korvane::bench
