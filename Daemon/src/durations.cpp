#include "durations.h"

namespace korvane::daemon {

// Values below kSteps have a range each; above, the range is the power of
// two and the next five bits below the leading one.
size_t Durations::rangeOf(uint64_t us) {
    if (us < kSteps) return static_cast<size_t>(us);
    const unsigned top = 63u - static_cast<unsigned>(__builtin_clzll(us));  // >= 5
    const uint64_t step = (us >> (top - 5)) & (kSteps - 1);
    return static_cast<size_t>((top - 4) * kSteps + step);
}

uint64_t Durations::upperEnd(size_t range) {
    if (range < kSteps) return range;
    const unsigned top = static_cast<unsigned>(range / kSteps) + 4;
    const uint64_t step = range % kSteps;
    return ((kSteps + step + 1) << (top - 5)) - 1;
}

void Durations::add(uint64_t us) {
    ++counts_[rangeOf(us)];
    ++count_;
}

uint64_t Durations::quantile(double q) const {
    if (count_ == 0) return 0;
    const double wanted = q * static_cast<double>(count_);
    unsigned long seen = 0;
    for (size_t range = 0; range < kRanges; ++range) {
        seen += counts_[range];
        if (counts_[range] != 0 && static_cast<double>(seen) >= wanted) return upperEnd(range);
    }
    return upperEnd(kRanges - 1);
}

}  // namespace korvane::daemon
