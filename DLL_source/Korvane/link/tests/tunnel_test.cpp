// The relay transaction and the relay handler: what goes out, what comes
// back into the caller's buffer, and relay answers of any shape.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Korvane.h"
#include "api/tests/callback_recorder.h"
#include "board/battery_pack.h"
#include "link/tunnel.h"
#include "testing/board_fixture.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The inner frame of the pack's version request.
const Bytes kVersionRequest = {0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2};
// The pack's answer to it: version 7.
const char* const kVersionAnswer = "F1 00 02 01 07 86 F2";

class TunnelTest : public CallbackTest {
protected:
    struct Outcome {
        int result;
        int length;     // what came back through the in/out length
        Bytes answer;   // the caller's buffer afterwards
    };

    // Runs the relay with an answer buffer of exactly `capacity` bytes on the
    // heap, so that a write beyond it does not go unnoticed.
    Outcome relay(int capacity, const Bytes& inner = kVersionRequest) {
        std::vector<uint8_t> buffer(static_cast<size_t>(capacity > 0 ? capacity : 1), 0xEE);
        int length = capacity;
        const int result = link::tunnelTransaction(inner.data(), static_cast<int>(inner.size()), buffer.data(),
                                                   &length);
        return {result, length, buffer};
    }
};

TEST_F(TunnelTest, TheRequestIsWrappedAsTheWorkedExampleAndTheInnerAnswerComesBack) {
    const Outcome o = relay(128);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(wire(), hex("F1 80 06 01 08 00 F0 01 00 02 01 AC F0 02 FC F2"));
    ASSERT_EQ(o.length, 7);
    EXPECT_EQ(Bytes(o.answer.begin(), o.answer.begin() + 7), hex(kVersionAnswer));
}

TEST_F(TunnelTest, RelayAnswersOfAnyShapeAreCheckedWithinTheBuffer) {
    Bytes huge(1000, 0x00);  // as long as a frame may be on the line
    huge[1] = 0xF1;
    huge.back() = 0xF2;
    struct Case {
        const char* name;
        Bytes data;  // the relay answer's data bytes; the first one is ignored
        int capacity;
        int result;
    };
    const Case cases[] = {
        {"well formed", hex("07 F1 00 02 01 07 86 F2"), 128, 1},
        {"its ignored length byte lies", hex("FF F1 00 02 01 07 86 F2"), 128, 1},
        {"exactly the capacity", hex("07 F1 00 02 01 07 86 F2"), 7, 1},
        {"one byte over the capacity", hex("07 F1 00 02 01 07 86 F2"), 6, -7},
        {"no capacity at all", hex("07 F1 00 02 01 07 86 F2"), 0, -7},
        {"a negative capacity", hex("07 F1 00 02 01 07 86 F2"), -5, -7},
        {"only the ignored byte", hex("07"), 128, 0},
        {"one inner byte", hex("07 F1"), 128, -7},
        {"an inner frame without data", hex("06 F1 00 02 01 AC F2"), 128, -7},
        {"no start marker", hex("07 00 00 02 01 07 86 F2"), 128, -7},
        {"no end marker", hex("07 F1 00 02 01 07 86 00"), 128, -7},
        {"bytes after the end marker", hex("07 F1 00 02 01 07 86 F2 00"), 128, -7},
        {"wrong inner CRC", hex("07 F1 00 02 01 07 87 F2"), 128, -8},
        {"two inner frames", hex("0E F1 00 02 01 07 86 F2 F1 00 02 01 07 86 F2"), 128, -8},
        {"markers only", hex("07 F1 F2 F2 F2 F2 F2 F2"), 128, -8},
        {"an alarm without its end marker", hex("07 F1 0A 04 01 01 AA 00"), 128, -7},
        {"far longer than the buffer", huge, 128, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board->scriptReply(c.data);
        const Outcome o = relay(c.capacity);
        EXPECT_EQ(o.result, c.result);
        if (c.result == 1) {
            const Bytes inner(c.data.begin() + 1, c.data.end());
            ASSERT_EQ(o.length, static_cast<int>(inner.size()));
            EXPECT_EQ(Bytes(o.answer.begin(), o.answer.begin() + o.length), inner);
        } else {
            EXPECT_EQ(o.length, c.capacity) << "the length is written only on success";
        }
    }
}

TEST_F(TunnelTest, RelayFramesThatAreNoAnswerLeaveTheRequestWaitingForItsOwn) {
    registerRecorders();
    board->withState([](sim::BoardState& s) { s.pack.present = false; });  // the test answers
    struct Case {
        const char* name;
        Bytes first;     // data bytes of the relay frame that arrives first
        size_t alarms;   // calls of the pack's battery callback it makes
    };
    const Case cases[] = {
        {"an empty relay frame", {}, 0},
        {"a pack alarm", hex("07 F1 0A 04 01 01 AA F2"), 1},
        {"a pack alarm with a wrong CRC", hex("07 F1 0A 04 01 01 AB F2"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        board->clearReceived();
        // Once the request is out, the frame under test arrives, and its own
        // answer well after it: a request that took the first frame for its
        // answer would have returned by then.
        Outcome o{};
        std::jthread request([&] { o = relay(128); });
        ASSERT_TRUE(board->waitReceived(1, 3000));
        board->sendFrame({sim::kRelayDevice, sim::kRelayCommand, 0x01, c.first});
        board->sendFrame(sim::relayFrame(hex(kVersionAnswer)), 200);
        request.join();
        EXPECT_EQ(o.result, 1);
        ASSERT_EQ(o.length, 7);
        EXPECT_EQ(Bytes(o.answer.begin(), o.answer.begin() + 7), hex(kVersionAnswer));
        if (c.alarms) {
            EXPECT_TRUE(logs().packBattery.waitFor(c.alarms));
        }
        ASSERT_TRUE(api::WaitForEventThreads(3000));
        EXPECT_EQ(logs().packBattery.values().size(), c.alarms);
    }
}

TEST_F(TunnelTest, RefusedRequestsSendNothing) {
    uint8_t buffer[128];
    int length = sizeof buffer;
    const Bytes tooLong(123, 0x00);  // the relay payload would not fit its 128 bytes
    EXPECT_EQ(link::tunnelTransaction(nullptr, 6, buffer, &length), -13);
    EXPECT_EQ(link::tunnelTransaction(kVersionRequest.data(), 6, nullptr, &length), -13);
    EXPECT_EQ(link::tunnelTransaction(kVersionRequest.data(), 6, buffer, nullptr), -13);
    EXPECT_EQ(link::tunnelTransaction(tooLong.data(), 123, buffer, &length), -6);
    EXPECT_EQ(link::tunnelTransaction(kVersionRequest.data(), -1, buffer, &length), -6);
    EXPECT_EQ(length, 128);
    // The first bytes on the line are those of the next good request.
    EXPECT_EQ(relay(128).result, 1);
    EXPECT_EQ(wire(), hex("F1 80 06 01 08 00 F0 01 00 02 01 AC F0 02 FC F2"));

    Disconnect();
    board->clearReceived();
    EXPECT_EQ(link::tunnelTransaction(nullptr, 6, nullptr, nullptr), -1);  // the connection comes first
    EXPECT_EQ(link::tunnelTransaction(kVersionRequest.data(), 6, buffer, &length), -1);
    EXPECT_TRUE(wire().empty());
}

TEST_F(TunnelTest, TheLongestInnerFrameThatFitsGoesOut) {
    // 5 header bytes + 122 + the CRC byte fill the 128-byte payload exactly.
    Bytes inner(122, 0x00);
    inner.front() = 0xF1;
    inner.back() = 0xF2;
    board->withState([](sim::BoardState& s) { s.pack.present = false; });  // nobody answers an unknown item
    board->scriptReply(hex("07 F1 00 02 01 07 86 F2"));
    const Outcome o = relay(128, inner);
    if (throughDaemon()) {
        // No item of the pack's takes it: the daemon keeps it off the line.
        EXPECT_EQ(o.result, -4);
        EXPECT_TRUE(board->received().empty());
        return;
    }
    EXPECT_EQ(o.result, 1);
    ASSERT_EQ(board->received().size(), 1u);
    const sim::Frame sent = board->received()[0];
    ASSERT_EQ(sent.data.size(), 2 + inner.size());
    EXPECT_EQ(sent.data[0] | (sent.data[1] << 8), 124);  // F1 and F2 count twice
    EXPECT_EQ(Bytes(sent.data.begin() + 2, sent.data.end()), inner);
}

}  // namespace
}  // namespace korvane::testing
