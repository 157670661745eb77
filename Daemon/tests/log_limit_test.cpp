/*
 * Drives a log limiter with times passed in by hand and captures stderr to see what it prints.
 * Within an interval a burst of lines goes out and later ones are counted; a flush after the
 * interval, or at the end, reports that count in one line.
 */
#include "log_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::daemon {
namespace {

size_t linesOf(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(LogLimit, ABurstGoesOutTheRestIsCountedOnceAnInterval) {
    LogLimit limit("clients connected");
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 25; ++i) limit.log(1000, "client %d connected", i);
    limit.flush(1000 + LogLimit::kIntervalMs - 1);  // the interval is not over: nothing to say yet
    const std::string burst = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesOf(burst), LogLimit::kBurst);
    // The last line out is 20 bytes long, so client 19 ends the burst and 20 to 24 are the 5 held
    // back.
    EXPECT_EQ(burst.rfind("client 19 connected\n"), burst.size() - 20);
    EXPECT_EQ(limit.flushAtMs(), 1000 + LogLimit::kIntervalMs);

    ::testing::internal::CaptureStderr();
    limit.flush(1000 + LogLimit::kIntervalMs);
    limit.log(1000 + LogLimit::kIntervalMs + 1, "client %d connected", 25);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "clients connected: 5 more like this in 10 s\nclient 25 connected\n");
    // Client 25 went straight out, so nothing is held back and no flush is due.
    EXPECT_EQ(limit.flushAtMs(), UINT64_MAX);
}

TEST(LogLimit, WhatWasHeldBackIsSaidAtTheEnd) {
    LogLimit limit("clients refused");
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 21; ++i) limit.log(0, "refused");
    limit.flush(3000, /*atEnd=*/true);
    limit.flush(3000, /*atEnd=*/true);  // said once
    const std::string text = ::testing::internal::GetCapturedStderr();
    // 20 refusals and one summary: the second flush adds nothing.
    EXPECT_EQ(linesOf(text), 21u);
    EXPECT_NE(text.find("clients refused: 1 more like this in 3 s\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvane::daemon
