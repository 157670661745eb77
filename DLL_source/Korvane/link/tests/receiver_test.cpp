// The receive thread against raw bytes from the simulated board: what it
// keeps, what it drops, and that it stays in step with the line afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Korvane.h"
#include "protocol/frame_codec.h"
#include "testing/line_fixture.h"

#include <thread>

namespace korvane::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::Fault;
using sim::FaultKind;

const Bytes kVersionAnswer = hex("F1 00 02 01 05 32 F2");  // MCU version 5

class ReceiverTest : public BoardOnLineTest {
protected:
    void SetUp() override {
        capture = std::make_unique<TraceCapture>();  // before Connect
        BoardOnLineTest::SetUp();
    }
    void TearDown() override {
        BoardOnLineTest::TearDown();
        // gtest reports failures on stdout, which the capture may have swallowed.
        const std::string seen = capture->text();
        capture.reset();
        if (HasFailure()) std::fprintf(stderr, "%s\n", seen.c_str());
    }

    // Asks for the MCU version while the board stays silent and sends `raw`
    // instead, shortly after the request went out.
    int versionAfter(const Bytes& raw, int* version) {
        board->injectFault(Fault{FaultKind::NoAnswer});
        board->sendRaw(raw, 30);
        return GetMCUVersion(version);
    }

    static Bytes join(Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    std::unique_ptr<TraceCapture> capture;
};

TEST_F(ReceiverTest, AnswerIsDecodedAndTraced) {
    int v = -1;
    ASSERT_EQ(versionAfter(kVersionAnswer, &v), 1);
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(capture->shows("Read  <= f1 00 02 01 05 32 f2  CRC:32(32)\r\nDecoding=>  00 02 01 05 32\r\n"))
        << capture->text();
}

TEST_F(ReceiverTest, BytesBeforeTheStartMarkerAreTracedAndDiscarded) {
    int v = -1;
    ASSERT_EQ(versionAfter(join(hex("55 66 01"), kVersionAnswer), &v), 1);
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(capture->shows("55 66 01 Read  <= f1 ")) << capture->text();
}

TEST_F(ReceiverTest, ASecondStartMarkerRestartsTheFrame) {
    int v = -1;
    ASSERT_EQ(versionAfter(hex("F1 00 02 F1 00 02 01 05 32 F2"), &v), 1);
    EXPECT_EQ(v, 5);
}

// A valid frame of the given payload (CRC appended, stuffed).
Bytes frameOf(const char* payload) {
    const Bytes p = hex(payload);
    return sim::encode(sim::Frame{p[0], p[1], p[2], Bytes(p.begin() + 3, p.end())});
}

// Frames that must not complete the waiting request, each followed by the
// real answer: the request gets the real one, so the bad frame was dropped
// (or ignored) and the receiver is still in step with the line.
TEST_F(ReceiverTest, DroppedAndIgnoredFramesDoNotDisturbTheNextOne) {
    struct Case { const char* what; Bytes before; const char* trace; } cases[] = {
        {"wrong CRC", hex("F1 00 02 01 09 33 F2"), "(33)"},
        {"three-byte frame", hex("F1 00 02 B4 F2"), " CRC:b4(b4)"},
        {"invalid escape", hex("F1 00 02 01 F0 07 32 F2"), nullptr},
        {"device 0x06", frameOf("06 02 01 09"), nullptr},
        {"an item nobody asked for", frameOf("00 02 05 09"), nullptr},
        {"an event of unknown address", frameOf("00 04 07 09"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int v = -1;
        ASSERT_EQ(versionAfter(join(c.before, kVersionAnswer), &v), 1);
        EXPECT_EQ(v, 5);
        if (c.trace) {
            EXPECT_TRUE(capture->shows(c.trace)) << capture->text();
        }
    }
}

TEST_F(ReceiverTest, AWrongCrcLeavesTheRequestWithoutAnswer) {
    int v = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(versionAfter(hex("F1 00 02 01 05 33 F2"), &v), -4);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(capture->shows(" CRC:32(33)")) << capture->text();
}

TEST_F(ReceiverTest, AFrameLongerThanTheBufferIsDroppedAndTheNextIsReceived) {
    Bytes longFrame{0xF1};
    longFrame.insert(longFrame.end(), 1025, 0x11);
    int v = -1;
    ASSERT_EQ(versionAfter(join(longFrame, kVersionAnswer), &v), 1);
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(capture->shows("\r\n   RecvBuffer is not enough\r\n"));
}

// A request traced while the receive thread is in the middle of a frame:
// each unit stays whole, the frame's (its restart included) and the
// request's. Where the trace goes to a console (Windows), the console's
// rows do not show where a unit's "\r\n" ends, so it is checked here only.
#ifndef _WIN32
TEST_F(ReceiverTest, ARequestTracedInsideAFrameSplitsNoLine) {
    board->sendRaw(hex("F1 00 02 01"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader is inside the frame now
    int v = -1;
    ASSERT_EQ(GetHWVersion(&v), 1);  // its answer restarts the frame
    const std::string t = capture->text();
    const size_t read = t.find("Read  <= f1 00 02 01 f1 00 02 02 ");
    ASSERT_NE(read, std::string::npos) << t;
    const size_t decoding = t.find("\r\nDecoding=>  00 02 02 ", read);
    ASSERT_NE(decoding, std::string::npos) << t;
    EXPECT_EQ(t.substr(read, decoding - read).find('\n'), std::string::npos) << t;
    const size_t write = t.find("\r\nWrite => f1 00 02 02 ");
    ASSERT_NE(write, std::string::npos) << t;
    const std::string request = t.substr(write, t.find("\r\n", write + 2) + 2 - write);
    EXPECT_EQ(request.size(), std::string("\r\nWrite => f1 00 02 02 xx f2 \r\n").size()) << t;
}
#endif

// A frame whose bytes trickle in with a gap longer than the line's read
// interval is broken: it answers nothing, and the frame after it is whole.
TEST_F(ReceiverTest, AFrameWithAGapLongerThanTheReadIntervalIsDropped) {
    board->injectFault(Fault{FaultKind::NoAnswer});
    board->sendRaw(hex("F1 00 02"), 30);
    board->sendRaw(hex("01 05 32 F2"), 30 + 900);  // the rest of an MCU version answer, 900 ms later
    int v = -1;
    EXPECT_EQ(GetMCUVersion(&v), -4) << "a trickled frame was taken as the answer";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the rest has come and gone
    ASSERT_EQ(versionAfter(kVersionAnswer, &v), 1);
    EXPECT_EQ(v, 5);
    // The broken frame's trace ends where it was dropped; its rest is noise
    // before the next frame.
    EXPECT_TRUE(capture->shows("Read  <= f1 00 02 \r\n")) << capture->text();
    EXPECT_TRUE(capture->shows("01 05 32 f2 Read  <= f1 00 02 01 05 32 f2  CRC:32(32)")) << capture->text();
}

TEST_F(ReceiverTest, DisconnectDuringAFrameEndsTheThreadWithinOneReadTimeOut) {
    board->sendRaw(hex("F1 00 02"));
    ASSERT_TRUE(board->waitReceived(0, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader is inside the frame now
    const auto start = std::chrono::steady_clock::now();
    Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_TRUE(capture->shows("Thread End."));
}

}  // namespace
}  // namespace korvane::testing
