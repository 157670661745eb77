// Trace units: what collects in one is written in one piece, and what a
// sink could not take is reported once it takes text again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "link/trace.h"
#include "platform/platform.h"

namespace korvane::link {
namespace {

// File descriptor 1 on a pipe that the test reads, with the library's sink
// bound to it.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        reader_ = ends[0];
        fcntl(reader_, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
        close(ends[1]);
        platform::traceOpen();
        trace("start\n");  // takes any report of an earlier test's drops
        drain();
    }
    void TearDown() override {
        platform::traceClose();
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(reader_);
    }
    // Everything in the pipe so far.
    std::string drain() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(reader_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    int saved_ = -1;
    int reader_ = -1;
};

TEST_F(TraceTest, AUnitIsWrittenWhenFlushedOrEndedAndOutsideOneEachCallIsItsOwn) {
    trace("Disconnect.\r\n");
    EXPECT_EQ(drain(), "Disconnect.\r\n");
    {
        TraceBuffer<64> unit;
        trace("Read  <= ");
        const uint8_t bytes[] = {0xF1, 0x00, 0xAC};
        traceBytes(bytes, sizeof bytes);
        EXPECT_EQ(drain(), "");
        traceFlush();
        EXPECT_EQ(drain(), "Read  <= f1 00 ac ");
        trace(" CRC:%02x", 0x32);
        {
            TraceBuffer<64> inner;  // takes over while it lives
            trace("inner\n");
        }
        EXPECT_EQ(drain(), "inner\n");
        trace("(%02x)\r\n", 0x33);
    }
    EXPECT_EQ(drain(), " CRC:32(33)\r\n");

    // A unit that outgrows its buffer is written in pieces, nothing lost.
    {
        TraceBuffer<16> unit;
        for (int i = 0; i < 10; ++i) trace("%d23456789\n", i);
    }
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += std::to_string(i) + "23456789\n";
    EXPECT_EQ(drain(), expected);
}

// Reports of drops in text: their counts added up, and the text without them.
uint64_t takeReports(std::string& text) {
    static const std::string kReport = "Trace output dropped: ";
    uint64_t total = 0;
    for (size_t at; (at = text.find(kReport)) != std::string::npos;) {
        const size_t end = text.find(" bytes.\r\n", at);
        if (end == std::string::npos) break;
        total += std::stoull(text.substr(at + kReport.size(), end - at - kReport.size()));
        text.erase(at, end + 9 - at);
    }
    return total;
}

TEST_F(TraceTest, WhatTheSinkDidNotTakeIsCountedAndReportedOnceItTakesTextAgain) {
    const std::string line = std::string(90, 'x') + "\r\n";
    size_t offered = 0;
    while (traceDropped() < 10 * line.size()) {  // the pipe is full, and ten lines went nowhere
        trace("%s", line.c_str());
        offered += line.size();
        ASSERT_LT(offered, 10u << 20) << "the pipe never filled";
    }
    const uint64_t pending = traceDropped();
    // A short report may have found room in the full pipe already.
    std::string text = drain();
    const uint64_t reported = takeReports(text);
    EXPECT_EQ(text.find_first_not_of(line), std::string::npos);
    EXPECT_EQ(text.size() % line.size(), 0u);
    EXPECT_EQ(text.size() + reported + pending, offered);

    trace("Disconnect.\r\n");
    EXPECT_EQ(drain(), "Trace output dropped: " + std::to_string(pending) + " bytes.\r\nDisconnect.\r\n");
    EXPECT_EQ(traceDropped(), 0u);
    trace("Thread End.");
    trace("Thread Start.");
    EXPECT_EQ(drain(), "Thread End.Thread Start.");  // reported once only
}

}  // namespace
}  // namespace korvane::link
