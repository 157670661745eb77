// PoE controller: requests and answers on the wire, the port range, signed
// temperatures, the two exports that write bytes, and the simulated
// controller's ports read back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/tests/wire_case.h"
#include "link/line_gate.h"

namespace korvane::testing {
namespace {

using PoeTest = WireTest;
using Bytes = std::vector<uint8_t>;

// Buffers start filled with this value, so a byte that still holds it after a call was not
// written.
constexpr uint8_t kFill = 0xAA;

// The table compares a list of ints, so both temperatures go into two neighbouring ints: o[0] is
// the first one and o[1] the second.
int temperatures(int* o) { return GetPSETemperature(o, o + 1); }

TEST_F(PoeTest, QueriesGoOutAndAnswersAreDecoded) {
    // Each row holds a name, the call, the request expected on the wire, the scripted answer, the
    // result and the out-values. answerWire rows spell out the whole frame, answerData rows only
    // its data. In the first temperature row the data bytes are 2D and FB: 0x2D is 45, and 0xFB is
    // 251 unsigned but -5 as a signed byte. Version bytes stay unsigned, so FE reads as 254. An
    // answer of the wrong length gives 0.
    run({
        {"GetPortPowerConsumption(3)", [](int* o) { return GetPortPowerConsumption(3, o); }, "F1 0B 02 0C 03 CE F2",
         answerWire("F1 0B 02 0C 0F 98 F2"), 1, {15}},
        {"GetPortPowerConsumption(8)", [](int* o) { return GetPortPowerConsumption(8, o); }, "F1 0B 02 0C 08 44 F2",
         answerData("FF"), 1, {255}},
        {"GetPortPowerConsumption(1)", [](int* o) { return GetPortPowerConsumption(1, o); }, "f1 0b 02 0c 01 7a f2",
         answerData("00"), 1, {0}},
        {"GetPSETemperature 45, -5", temperatures, "F1 0B 02 05 D0 F2", answerWire("F1 0B 02 05 2D FB 06 F2"), 1,
         {45, -5}},
        {"GetPSETemperature -128, 127", temperatures, "F1 0B 02 05 D0 F2", answerData("80 7F"), 1, {-128, 127}},
        // F1 arrives escaped.
        {"GetTotalConsumption 241", [](int* o) { return GetTotalConsumption(o); }, "f1 0b 02 06 3e f2",
         answerWire("F1 0B 02 06 F0 01 B0 F2"), 1, {241}},
        {"GetPSEFWVersion 1.5", [](int* o) { return GetPSEFWVersion(o, o + 1); }, "f1 0b 02 04 8a f2",
         answerData("01 05"), 1, {1, 5}},
        {"GetPSEFWVersion unsigned", [](int* o) { return GetPSEFWVersion(o, o + 1); }, "f1 0b 02 04 8a f2",
         answerData("FE 80"), 1, {254, 128}},

        {"temperature answer of one byte", temperatures, "F1 0B 02 05 D0 F2", answerData("2D"), 0},
        {"consumption answer of two bytes", [](int* o) { return GetPortPowerConsumption(3, o); },
         "F1 0B 02 0C 03 CE F2", answerData("0F 00"), 0},
        {"total answer of no bytes", [](int* o) { return GetTotalConsumption(o); }, "f1 0b 02 06 3e f2",
         answerData(""), 0},
    });
}

TEST_F(PoeTest, PortRangeAndNullPointersSendNothing) {
    // A nullptr request means that nothing may go out. A port out of range gives -6 and a null
    // pointer gives -13.
    run({
        {"port 0", [](int* o) { return GetPortPowerConsumption(0, o); }, nullptr, {}, -6},
        {"port 9", [](int* o) { return GetPortPowerConsumption(9, o); }, nullptr, {}, -6},
        {"port -1", [](int* o) { return GetPortPowerConsumption(-1, o); }, nullptr, {}, -6},
        // The port is checked before the pointer.
        {"port 9, null", [](int*) { return GetPortPowerConsumption(9, nullptr); }, nullptr, {}, -6},
        {"port 1, null", [](int*) { return GetPortPowerConsumption(1, nullptr); }, nullptr, {}, -13},
        {"version second null", [](int* o) { return GetPSEFWVersion(o, nullptr); }, nullptr, {}, -13},
        {"temperature first null", [](int* o) { return GetPSETemperature(nullptr, o + 1); }, nullptr, {}, -13},
        {"total null", [](int*) { return GetTotalConsumption(nullptr); }, nullptr, {}, -13},
        {"power state null", [](int*) { return GetPOEStatus(nullptr); }, nullptr, {}, -13},
        {"link status null", [](int*) { return GetAllPortLinkStatus(nullptr); }, nullptr, {}, -13},
    });
}

// GetPOEStatus writes one byte and GetAllPortLinkStatus eight; the byte
// after them is the caller's.
TEST_F(PoeTest, ByteExportsWriteExactlyTheirBytes) {
    // These two exports fill bytes rather than ints, so they have their own table and loop. An
    // empty written text means that the call must not touch the buffer.
    struct Case {
        const char* name;
        bool link;  // GetAllPortLinkStatus, else GetPOEStatus
        const char* request;
        Scripted answer;
        int result;
        const char* written;
    } cases[] = {
        {"ports 1 and 8 powered", false, "f1 0b 02 08 dc f2", answerData("81"), 1, "81"},
        {"power answer of two bytes", false, "f1 0b 02 08 dc f2", answerData("81 00"), 0, ""},
        {"link status", true, "f1 0b 02 10 70 f2", answerWire("F1 0B 02 10 01 02 03 04 05 06 07 08 DA F2"), 1,
         "01 02 03 04 05 06 07 08"},
        {"link status of seven bytes", true, "f1 0b 02 10 70 f2", answerData("01 02 03 04 05 06 07"), 0, ""},
        {"link status of nine bytes", true, "f1 0b 02 10 70 f2", answerData("01 02 03 04 05 06 07 08 09"), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board->clearReceived();
        // The answer has to be scripted before the call, because the call itself waits for it.
        if (c.answer.kind == Scripted::Kind::Data) board->scriptReply(hex(c.answer.hex));
        if (c.answer.kind == Scripted::Kind::Wire) board->scriptRawReply(hex(c.answer.hex));
        // The buffer is one byte longer than what the export may write: 9 for the eight link
        // bytes, 2 for the one power byte.
        Bytes buffer(c.link ? 9 : 2, kFill);
        EXPECT_EQ(c.link ? GetAllPortLinkStatus(buffer.data()) : GetPOEStatus(buffer.data()), c.result);
        EXPECT_EQ(wire(), hex(c.request));
        Bytes expected = hex(c.written);
        // Padding with the fill value turns "81" into 81 AA, so the comparison also covers the
        // byte after the answer. For a failed call the expected buffer is nothing but fill.
        expected.resize(buffer.size(), kFill);
        EXPECT_EQ(buffer, expected);
    }
}

TEST_F(PoeTest, WithoutConnectionEveryExportGivesMinusOneFirst) {
    // With a connection these null pointers and port 0 would give -13 or -6, so the connection has
    // to be checked before any argument.
    expectNotConnected({
        [] { return GetPSEFWVersion(nullptr, nullptr); },
        [] { return GetPSETemperature(nullptr, nullptr); },
        [] { return GetTotalConsumption(nullptr); },
        [] { return GetPOEStatus(nullptr); },
        [] { return GetPortPowerConsumption(0, nullptr); },
        [] { return GetAllPortLinkStatus(nullptr); },
    });
}

// One reading of all the ports; index 0 of consumption is port 1. The total starts at -1, so a
// total that was never written cannot pass for a sum.
struct Ports {
    unsigned char powered = 0;
    int consumption[8] = {};
    int total = -1;
};

// The values come from ten separate requests, so they fit together only while nobody changes the
// board in between. EXPECT is used because ASSERT cannot return from a function that has a result;
// after a failure the defaults stay in place.
Ports readPorts() {
    Ports p;
    EXPECT_EQ(GetPOEStatus(&p.powered), 1);
    for (int port = 1; port <= 8; ++port) EXPECT_EQ(GetPortPowerConsumption(port, &p.consumption[port - 1]), 1);
    EXPECT_EQ(GetTotalConsumption(&p.total), 1);
    return p;
}

TEST_F(PoeTest, TheControllerReportsItsPortsConsistently) {
    const Ports fresh = readPorts();
    // With no port powered, the sum below would be a trivial 0 and the check for a good load would
    // never run.
    EXPECT_NE(fresh.powered, 0x00);
    int sum = 0;
    for (int port = 1; port <= 8; ++port) {
        SCOPED_TRACE("port " + std::to_string(port));
        // Port n is bit n - 1: 0x81 means that ports 1 and 8 are powered.
        const bool powered = (fresh.powered >> (port - 1)) & 1;
        if (!powered) {
            EXPECT_EQ(fresh.consumption[port - 1], 0);
        }
        sum += fresh.consumption[port - 1];
    }
    EXPECT_EQ(fresh.total, sum);

    // Every link byte has a detection text (0 to 6) and a classification
    // that is not the one without text (5); bits 3 and 7 are unused.
    unsigned char link[8];
    // The array has no initial values, so the test must stop here if the call fails.
    ASSERT_EQ(GetAllPortLinkStatus(link), 1);
    for (int port = 1; port <= 8; ++port) {
        SCOPED_TRACE("port " + std::to_string(port));
        const uint8_t b = link[port - 1];
        // The low three bits are the detection and bits 4 to 6 the classification: 0x24 splits
        // into detection 4 and classification 2.
        EXPECT_LE(b & 0x07, 6);
        EXPECT_NE((b >> 4) & 0x07, 5);
        EXPECT_EQ(b & 0x88, 0);
        if ((fresh.powered >> (port - 1)) & 1) {
            EXPECT_EQ(b & 0x07, 4) << "a powered port detects a good load";
        }
    }

    int t1 = 0, t2 = 0;
    ASSERT_EQ(GetPSETemperature(&t1, &t2), 1);
    // 45 and 47 are what the simulated controller starts with; a change of its defaults has to be
    // made here too.
    EXPECT_EQ((std::vector{t1, t2}), (std::vector{45, 47}));
}

TEST_F(PoeTest, ChangesOnTheControllerAreReadBack) {
    // Switch port 1 off and port 3 on, with a device drawing 7, and cool PSE2 below zero.
    board->withState([](sim::BoardState& s) {
        // The mask clears bit 0 (port 1) and sets bit 2 (port 3), leaving the other ports alone:
        // 0x81 would become 0x84.
        s.poe.powered = static_cast<uint8_t>((s.poe.powered & ~0x01) | 0x04);
        s.poe.draw[2] = 7;
        s.poe.temperature[1] = -5;
        // Detection 4 in the low bits matches what a powered port reports.
        s.poe.link[2] = 0x24;
        s.poe.firmware[0] = 2;
        s.poe.firmware[1] = 10;
    });
    // This is a copy of the state after the change, so the comparisons below need no further
    // access to the board.
    const sim::PoeState poe = board->withState([](sim::BoardState& s) { return s.poe; });
    const Ports now = readPorts();
    EXPECT_EQ(now.powered, poe.powered);
    // Only the power bit of port 1 was cleared, not its draw, so 0 shows that the draw of an
    // unpowered port is not reported.
    EXPECT_EQ(now.consumption[0], 0);
    EXPECT_EQ(now.consumption[2], 7);
    int sum = 0;
    for (int c : now.consumption) sum += c;
    EXPECT_EQ(now.total, sum);

    int t1 = 0, t2 = 0, major = 0, minor = 0;
    ASSERT_EQ(GetPSETemperature(&t1, &t2), 1);
    EXPECT_EQ(t2, -5);
    ASSERT_EQ(GetPSEFWVersion(&major, &minor), 1);
    // A minor version of 10 shows that the byte is taken as a number and not as a decimal digit.
    EXPECT_EQ((std::vector{major, minor}), (std::vector{2, 10}));
    unsigned char link[8];
    ASSERT_EQ(GetAllPortLinkStatus(link), 1);
    EXPECT_EQ(Bytes(link, link + 8), Bytes(poe.link, poe.link + 8));
}

// The board answers 1200 ms late, after the request's time is up, and the
// consumption answer does not name its port: port 1's late answer must not
// become the value of port 2, asked for from another thread 0.5 s later.
TEST_F(PoeTest, ALateAnswerOfOnePortNeverBecomesAnotherPortsValue) {
    // The counter also holds drops from before this test, so only the difference counts.
    const uint64_t droppedBefore = link::lateAnswersDropped();
    constexpr int kEpisodes = 2;
    int wrong = 0;
    for (int episode = 0; episode < kEpisodes; ++episode) {
        board->clearReceived();
        // Both answers of the episode are delayed, one for each thread's request.
        board->injectFault({sim::FaultKind::Delay, 1200}, 2);
        int one = -1, two = -1, statusOne = 0, statusTwo = 0;
        std::thread first([&] { statusOne = GetPortPowerConsumption(1, &one); });
        ASSERT_TRUE(board->waitReceived(1, 2000));
        // Port 1 is known to be on the wire by now. Its answer is due about 700 ms after port 2 is
        // asked for, which is when it could be mistaken for port 2's.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::thread second([&] { statusTwo = GetPortPowerConsumption(2, &two); });
        first.join();
        second.join();
        // The simulated ports 1 and 2 draw 8 and 6, so a swapped answer shows. A call that fails
        // is allowed here; only a success with another value is wrong.
        if (statusOne == 1 && one != 8) ++wrong;
        if (statusTwo == 1 && two != 6) ++wrong;
        // Once the late answers are past, both ports read right again.
        EXPECT_EQ(GetPortPowerConsumption(2, &two), 1);
        EXPECT_EQ(two, 6);
        EXPECT_EQ(GetPortPowerConsumption(1, &one), 1);
        EXPECT_EQ(one, 8);
    }
    EXPECT_EQ(wrong, 0);
    // On its own line the library drops them itself; through korvaned the daemon does.
    if (!throughDaemon()) {
        // Each episode has two late answers, so two episodes must add exactly 4.
        EXPECT_EQ(link::lateAnswersDropped() - droppedBefore, 2u * kEpisodes);
    }
}

}  // namespace
}  // namespace korvane::testing
