// The daemon's table of durations: what its log says of the waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "durations.h"

namespace korvane::daemon {
namespace {

// Fills a fresh Durations with known values and checks its quantiles, which may come out above the
// true value by up to three percent but not below it. Small values and the largest uint64_t must
// come back exactly, and an empty table yields 0.
TEST(DurationsTest, QuantilesAreExactForSmallValuesAndWithinThreePercentAbove) {
    struct Case {
        const char* what;
        std::vector<uint64_t> values;
        double q;
        uint64_t low, high;  // the quantile lies within
    };
    const Case cases[] = {
        {"nothing added", {}, 0.99, 0, 0},
        {"one value", {17}, 0.5, 17, 17},
        {"small values exactly", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.5, 5, 5},
        {"the largest for the p99 of few", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.99, 10, 10},
        {"a line time", {1368}, 0.5, 1368, 1368 * 103 / 100},
        {"a slow one among many", std::vector<uint64_t>(98, 200), 0.99, 200, 206},
        {"a second", {1000000}, 0.99, 1000000, 1030000},
        {"the largest of all", {UINT64_MAX}, 0.5, UINT64_MAX, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Durations d;
        for (uint64_t v : c.values) d.add(v);
        EXPECT_EQ(d.count(), c.values.size());
        EXPECT_GE(d.quantile(c.q), c.low);
        EXPECT_LE(d.quantile(c.q), c.high);
    }
}

// Of the 1000 values the slow ones hold ranks 981 to 1000, so the p99 at rank 990 must find 5000,
// while the median at rank 500 still finds 100. The upper bounds are those values plus three
// percent.
TEST(DurationsTest, TheP99SeesTheSlowestPercent) {
    Durations d;
    for (int i = 0; i < 980; ++i) d.add(100);
    for (int i = 0; i < 20; ++i) d.add(5000);
    EXPECT_LE(d.quantile(0.5), 103u);
    EXPECT_GE(d.quantile(0.99), 5000u);
    EXPECT_LE(d.quantile(0.99), 5150u);
}

}  // namespace
}  // namespace korvane::daemon
