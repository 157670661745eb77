// Durations in microseconds, counted into a fixed table of ranges, from
// which the log reads their median and p99. Each range is a thirty-second
// of a power of two (a value is off by at most 3 %); adding one allocates
// nothing and costs a few instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::daemon {

class Durations {
public:
    void add(uint64_t us);
    unsigned long count() const { return count_; }
    // The smallest duration that q of all (0 < q <= 1) do not exceed, as the
    // upper end of its range; 0 when none was added.
    uint64_t quantile(double q) const;

private:
    static constexpr unsigned kSteps = 32;  // ranges per power of two
    static constexpr size_t kRanges = 64 * kSteps;
    static size_t rangeOf(uint64_t us);
    static uint64_t upperEnd(size_t range);

    unsigned long counts_[kRanges] = {};
    unsigned long count_ = 0;
};

}  // namespace korvane::daemon
