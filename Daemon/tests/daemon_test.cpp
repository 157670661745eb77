// korvaned with raw clients on its socket and the simulated board on its line.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <map>
#include <filesystem>
#include <thread>

#include "board/events.h"
#include "daemon_fixture.h"
#include "protocol/frame_codec.h"

namespace korvane::daemon::testing {
namespace {

using sim::Frame;

// The relay request the library sends for an inner payload (device,
// command, address, data): its stuffed length, then F1, payload, CRC, F2.
Frame relayOf(std::vector<uint8_t> inner) {
    inner.push_back(protocol::crc8(inner.data(), inner.size()));
    inner.insert(inner.begin(), protocol::kStartMarker);
    inner.push_back(protocol::kEndMarker);
    const uint16_t stated = protocol::escapedLength(inner.data(), inner.size());
    inner.insert(inner.begin(), {static_cast<uint8_t>(stated & 0xFF), static_cast<uint8_t>(stated >> 8)});
    return {0x80, 0x06, 0x01, inner};
}

unsigned acknowledgementsOnLine(const std::vector<Frame>& frames) {
    unsigned n = 0;
    for (const Frame& f : frames)
        if (f == Frame{0x0B, 0x04, 0x01, {0x01}}) ++n;
    return n;
}

TEST_F(DaemonTest, TwoClientsLoopingOverDifferentPortsGetOnlyTheirOwnValues) {
    setDraw(1, 11);
    setDraw(2, 22);
    startDaemon();
    std::atomic<int> wrong{0}, missing{0};
    auto loop = [&](uint8_t port, uint8_t expected) {
        RawClient client(socketPath);
        ASSERT_EQ(client.greeting(), "KORVANED 2 READY");
        for (int i = 0; i < 200; ++i) {
            client.send(portRequest(port));
            const std::optional<Frame> answer = client.next();
            if (!answer)
                ++missing;
            else if (*answer != Frame{0x0B, 0x02, 0x0C, {expected}})
                ++wrong;
        }
    };
    std::thread one(loop, 1, 11), two(loop, 2, 22);
    one.join();
    two.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(missing.load(), 0);
}

// Two programs of the kit at once, each with its own library connected
// through the daemon: each reads only its own port's value.
TEST_F(DaemonTest, TwoKorvaneLoopsReadingDifferentPortsGetNoWrongValue) {
    if (tool::testing::toolPath().empty()) GTEST_SKIP() << "korvane is not built";
    setDraw(1, 11);
    setDraw(2, 22);
    startDaemon();
    std::atomic<int> wrong{0};
    auto loop = [&](int port, const std::string& expected) {
        const std::string name = "poe.port" + std::to_string(port) + ".consumption";
        for (int i = 0; i < 25; ++i) {
            tool::testing::Child korvane({tool::testing::toolPath(), "get", name}, {{"KORVANE_PORT", socketPath}});
            const std::optional<int> status = korvane.wait(20000);
            if (status != 0 || korvane.out() != name + "  " + expected + "\n") {
                ++wrong;
                ADD_FAILURE() << "exit " << status.value_or(-1) << ": " << korvane.out() << korvane.err();
            }
        }
    };
    std::thread one(loop, 1, "11"), two(loop, 2, "22");
    one.join();
    two.join();
    EXPECT_EQ(wrong.load(), 0);
}

// korvane watch and a Python program at once through the daemon: each sees
// every event, and the MCU gets one acknowledgement of the port change.
TEST_F(DaemonTest, KorvaneWatchAndPythonSeeEveryEventAndThePortChangeIsAcknowledgedOnce) {
    if (tool::testing::toolPath().empty()) GTEST_SKIP() << "korvane is not built";
#ifdef KORVANE_SANITIZED
    GTEST_SKIP() << "Python cannot load a library built with sanitizers";
#endif
    startDaemon();
    const std::map<std::string, std::string> env = {
        {"KORVANE_PORT", socketPath}, {"PYTHONPATH", KORVANE_PYTHON_DIR}, {"KORVANE_LIBRARY", KORVANE_LIBRARY_FILE}};
    tool::testing::Child watch({tool::testing::toolPath(), "watch"}, env);
    const char* program =
        "import korvane, sys, threading\n"
        "said = threading.Lock()\n"  // the handlers of two kinds run at once: one line at a time
        "def say(text):\n"
        "    with said:\n"
        "        print(text, flush=True)\n"
        "with korvane.connect() as board:\n"
        "    board.on_alarm(lambda bits: say(f'alarm {int(bits)}'))\n"
        "    board.on_port_change(lambda value: say(f'port {value}'))\n"
        "    say('ready')\n"
        "    sys.stdin.read()\n";  // until the test has seen both events
    // Python stays connected until the test closes its input: not for a
    // time, which a loaded machine may take just to deliver the events.
    tool::testing::Child python({"/usr/bin/python3", "-c", program}, env);
    ASSERT_TRUE(python.waitForOut([](const std::string& o) { return o.find("ready") != std::string::npos; }))
        << python.err();
    ASSERT_TRUE(watch.waitForErr([](const std::string& e) { return e.find("watching") != std::string::npos; }))
        << watch.err();
    sim::raiseSystemAlarm(*board, 0x05);
    sim::raisePortChange(*board, 0x01);
    EXPECT_TRUE(watch.waitForOut([](const std::string& o) {
        return o.find("system alarm 0x05") != std::string::npos && o.find("PoE port change 0x01") != std::string::npos;
    })) << watch.out();
    EXPECT_TRUE(python.waitForOut([](const std::string& o) {
        return o.find("alarm 5\n") != std::string::npos && o.find("port 1\n") != std::string::npos;
    })) << python.out() << python.err();
    python.closeInput();
    EXPECT_EQ(python.wait(10000), 0) << python.err();
    watch.signal(SIGTERM);
    watch.wait(10000);
    board->withState([](sim::BoardState& s) {
        EXPECT_EQ(s.events.acknowledgements, 1u);
        EXPECT_EQ(s.events.unexpectedAcknowledgements, 0u);
    });
}

TEST_F(DaemonTest, EventsReachEveryClientAndEachPortChangeIsAcknowledgedOnceByTheDaemon) {
    startDaemon();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(socketPath));
        ASSERT_EQ(clients.back()->greeting(), "KORVANED 2 READY");
    }
    sim::raiseKey(*board, 0x01);
    sim::raiseSystemAlarm(*board, 0x02);
    sim::raisePortChange(*board, 0x03);
    board->sendFrame({0x0B, 0x04, 0x01, {0x01, 0x02}});  // no port change the library takes: not acknowledged
    const std::vector<Frame> expected = {{0x00, 0x04, 0x01, {0x01}},
                                         {0x00, 0x04, 0x03, {0x02}},
                                         {0x0B, 0x04, 0x01, {0x03}},
                                         {0x0B, 0x04, 0x01, {0x01, 0x02}}};
    for (auto& client : clients) {
        for (const Frame& frame : expected) EXPECT_EQ(client->next(), frame);
        client->send({0x0B, 0x04, 0x01, {0x01}});  // each library acknowledges as it would on the line
    }
    ASSERT_TRUE(board->waitReceived(1, 2000));
    EXPECT_FALSE(board->waitReceived(2, 300)) << "a client's acknowledgement reached the line";
    EXPECT_EQ(acknowledgementsOnLine(board->received()), 1u);
    board->withState([](sim::BoardState& s) { EXPECT_EQ(s.events.unexpectedAcknowledgements, 0u); });
}

TEST_F(DaemonTest, APortChangeIsAcknowledgedOnlyOnceTheRequestOnTheLineIsAnswered) {
    setDraw(3, 33);
    startDaemon();
    RawClient client(socketPath);
    ASSERT_EQ(client.greeting(), "KORVANED 2 READY");
    board->injectFault({sim::FaultKind::Delay, 400});
    client.send(portRequest(3));
    ASSERT_TRUE(board->waitReceived(1, 2000));
    sim::raisePortChange(*board, 0x01);
    EXPECT_EQ(client.next(), (Frame{0x0B, 0x04, 0x01, {0x01}}));
    EXPECT_FALSE(board->waitReceived(2, 200)) << "acknowledged while a request held the line";
    EXPECT_EQ(client.next(), (Frame{0x0B, 0x02, 0x0C, {33}}));
    ASSERT_TRUE(board->waitReceived(2, 2000));
    EXPECT_EQ(board->received()[1], (Frame{0x0B, 0x04, 0x01, {0x01}}));
}

TEST_F(DaemonTest, TheAnswerOfAClientThatWentAwayReachesNobody) {
    setDraw(1, 11);
    setDraw(2, 22);
    startDaemon();
    RawClient gone(socketPath), stays(socketPath);
    ASSERT_EQ(gone.greeting(), "KORVANED 2 READY");
    ASSERT_EQ(stays.greeting(), "KORVANED 2 READY");
    board->injectFault({sim::FaultKind::Delay, 300});
    gone.send(portRequest(1));
    ASSERT_TRUE(board->waitReceived(1, 2000));
    gone.close();
    stays.send(portRequest(2));  // the same item: only its own answer may complete it
    EXPECT_EQ(stays.next(), (Frame{0x0B, 0x02, 0x0C, {22}}));
    EXPECT_EQ(stays.next(500), std::nullopt);
}

// A request without answer holds the line for its limit; a request that
// waited for its turn longer than its own limit (its library has returned
// "no answer" meanwhile) goes unsent.
TEST_F(DaemonTest, ARequestWithoutAnswerFreesTheLineAfterItsLimit) {
    setDraw(2, 22);
    startDaemon();
    RawClient first(socketPath), silent(socketPath), late(socketPath), other(socketPath);
    for (RawClient* client : {&first, &silent, &late, &other}) ASSERT_EQ(client->greeting(), "KORVANED 2 READY");
    // The silent and the late request queue, in that order, while a first
    // one waits 300 ms for its answer: the late one then waits for the whole
    // time the silent one holds the line, however slowly this machine gets
    // it to the daemon. (Sent after the silent one went on the line, it
    // had to reach the daemon within the 20 ms by which its limit is
    // shorter.)
    board->injectFault({sim::FaultKind::Delay, 300});
    board->injectFault({sim::FaultKind::NoAnswer});
    first.send(portRequest(4));
    ASSERT_TRUE(board->waitReceived(1, 2000));
    silent.send(portRequest(1));
    late.send(portRequest(3));
    ASSERT_TRUE(first.next(3000).has_value());
    ASSERT_TRUE(board->waitReceived(2, 2000));
    // Later than the silent one by more than the margin: still to be sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Frame status{0x0B, 0x02, 0x08, {}};  // another item: no quiet time holds it back
    other.send(status);
    EXPECT_FALSE(board->waitReceived(3, 500)) << "a request went on the line while the silent one waited";
    const std::optional<Frame> answer = other.next(3000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->address, 0x08);
    EXPECT_EQ(silent.next(200), std::nullopt);
    // The same item's request waited out the item's quiet time, and its
    // client gave up on it first: it never went on the line.
    EXPECT_EQ(late.next(200), std::nullopt);
    EXPECT_EQ(board->received(), (std::vector<Frame>{portRequest(4), portRequest(1), status}));
}

// Two clients, the board answering 1200 ms late: client A asks for port 1,
// client B for port 2 0.5 s later. The consumption answer does not name its
// port, so A's late answer must reach nobody rather than B.
TEST_F(DaemonTest, ALateAnswerForOneClientsPortNeverReachesAnotherClient) {
    setDraw(1, 11);
    setDraw(2, 22);
    startDaemon();
    RawClient a(socketPath), b(socketPath);
    ASSERT_EQ(a.greeting(), "KORVANED 2 READY");
    ASSERT_EQ(b.greeting(), "KORVANED 2 READY");
    int wrong = 0;
    for (int episode = 0; episode < 3; ++episode) {
        board->clearReceived();
        board->injectFault({sim::FaultKind::Delay, 1200}, 2);
        a.send(portRequest(1));
        ASSERT_TRUE(board->waitReceived(1, 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        b.send(portRequest(2));
        for (auto [client, value] : {std::pair{&a, uint8_t{11}}, std::pair{&b, uint8_t{22}}}) {
            const std::optional<Frame> answer = client->next(3000);
            if (answer && *answer != Frame{0x0B, 0x02, 0x0C, {value}}) ++wrong;
        }
        // The line is the clients' again once the late answers are past. (B's
        // request may have waited out its time unsent, behind A after its own
        // unanswered request of an earlier round:
        // then the second late answer is still to come, and is dropped here.)
        board->clearFaults();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        b.send(portRequest(2));
        EXPECT_EQ(b.next(3000), (Frame{0x0B, 0x02, 0x0C, {22}}));
        a.send(portRequest(1));
        EXPECT_EQ(a.next(3000), (Frame{0x0B, 0x02, 0x0C, {11}}));
    }
    EXPECT_EQ(wrong, 0);
}

// An answer trickled in with a pause longer than the line's read interval
// is dropped as broken, as the library drops it on a line of its own.
TEST_F(DaemonTest, AFrameWhoseNextByteComesTooLateIsNoAnswer) {
    setDraw(1, 11);
    startDaemon();
    RawClient client(socketPath);
    ASSERT_EQ(client.greeting(), "KORVANED 2 READY");
    board->injectFault({sim::FaultKind::NoAnswer});
    client.send(portRequest(1));
    ASSERT_TRUE(board->waitReceived(1, 2000));
    const std::vector<uint8_t> answer = sim::encode({0x0B, 0x02, 0x0C, {11}});
    board->sendRaw({answer.begin(), answer.begin() + 3});
    board->sendRaw({answer.begin() + 3, answer.end()}, 700);
    EXPECT_EQ(client.next(1500), std::nullopt);
    client.send(portRequest(1));
    EXPECT_EQ(client.next(), (Frame{0x0B, 0x02, 0x0C, {11}}));
}

TEST_F(DaemonTest, OneClientsFloodDoesNotStarveAnother) {
    setDraw(1, 11);
    setDraw(2, 22);
    startDaemon();
    RawClient flood(socketPath), single(socketPath);
    ASSERT_EQ(flood.greeting(), "KORVANED 2 READY");
    ASSERT_EQ(single.greeting(), "KORVANED 2 READY");
    board->injectFault({sim::FaultKind::Delay, 200});  // the flood queues up behind its first request
    for (int i = 0; i < 4; ++i) flood.send(portRequest(1));
    ASSERT_TRUE(board->waitReceived(1, 2000));
    single.send(portRequest(2));
    EXPECT_EQ(single.next(), (Frame{0x0B, 0x02, 0x0C, {22}}));
    const std::vector<Frame> lineOrder = board->received();
    const auto at = std::find(lineOrder.begin(), lineOrder.end(), portRequest(2)) - lineOrder.begin();
    EXPECT_LE(at, 2) << "the single request waited behind more than one turn of the flood";
}

// A client whose requests the board never answers holds the line for a
// whole answer limit with each: after its first it goes behind the others,
// and a checker beside it keeps most of the rate it has alone.
TEST_F(DaemonTest, AClientWhoseRequestsGoUnansweredGoesBehindAChecker) {
    setDraw(1, 11);
    // The PoE status and total are never answered: well-formed requests of
    // two items, so that no item's quiet time alone holds them back.
    for (uint8_t address : {0x06, 0x08})
        board->handle(0x0B, 0x02, address, [](const Frame&, sim::BoardState&) { return sim::Reply::none(); });
    startDaemon();
    RawClient checker(socketPath), silent(socketPath);
    ASSERT_EQ(checker.greeting(), "KORVANED 2 READY");
    ASSERT_EQ(silent.greeting(), "KORVANED 2 READY");
    int wrong = 0;
    // Values the checker reads in the time given.
    auto check = [&](std::chrono::milliseconds time) {
        int values = 0;
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            checker.send(portRequest(1));
            const std::optional<Frame> answer = checker.next(1000);  // as long as the library waits
            if (!answer) continue;
            if (*answer != Frame{0x0B, 0x02, 0x0C, {11}}) ++wrong;
            ++values;
        }
        return values;
    };
    const std::chrono::milliseconds kTime(4000);
    const int alone = check(kTime);
    board->clearReceived();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        while (!stop) {
            for (int i = 0; i < 4; ++i) silent.send({0x0B, 0x02, static_cast<uint8_t>(i % 2 ? 0x06 : 0x08), {}});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const int beside = check(kTime);
    // What went on the line while the checker read: once it stops asking,
    // the silent client is alone and may go again at once.
    const std::vector<Frame> received = board->received();
    stop = true;
    flood.join();
    EXPECT_EQ(wrong, 0);
    // Each silent request held the line for an answer limit: they may have
    // held it for half the time at most. (The rates show it too, but they
    // also follow the machine's load.)
    size_t silentOnLine = 0;
    for (const Frame& f : received)
        if (f.device == 0x0B && (f.address == 0x06 || f.address == 0x08)) ++silentOnLine;
    EXPECT_LE(silentOnLine * 1000, static_cast<size_t>(kTime.count()) / 2)
        << silentOnLine << " silent requests went on the line; the checker read " << alone << " values alone and "
        << beside << " beside the silent client";
}

// The log's figures of the turns: a request that waited while another's
// answer came 200 ms late waited that long; both were on the line.
TEST_F(DaemonTest, TheLogTellsHowLongRequestsWaitedForTheLine) {
    setDraw(1, 11);
    setDraw(2, 22);
    startDaemon();
    RawClient first(socketPath), second(socketPath);
    ASSERT_EQ(first.greeting(), "KORVANED 2 READY");
    ASSERT_EQ(second.greeting(), "KORVANED 2 READY");
    board->injectFault({sim::FaultKind::Delay, 200});
    first.send(portRequest(1));
    ASSERT_TRUE(board->waitReceived(1, 2000));
    second.send(portRequest(2));
    EXPECT_EQ(first.next(), (Frame{0x0B, 0x02, 0x0C, {11}}));
    EXPECT_EQ(second.next(), (Frame{0x0B, 0x02, 0x0C, {22}}));
    ASSERT_EQ(stopDaemon(), 0);
    const std::string log = daemon->err();
    const size_t at = log.find(" requests went on the line");
    ASSERT_NE(at, std::string::npos) << log;
    unsigned long requests = 0, answered = 0;
    unsigned long long waitMedian = 0, waitP99 = 0, lineMedian = 0, lineP99 = 0;
    const size_t lineStart = log.rfind('\n', at) + 1;
    ASSERT_EQ(std::sscanf(log.c_str() + lineStart,
                          "%lu requests went on the line; their wait for it: median %llu us, p99 %llu us; %lu "
                          "answered, their time on it: median %llu us, p99 %llu us",
                          &requests, &waitMedian, &waitP99, &answered, &lineMedian, &lineP99),
              6)
        << log.substr(lineStart);
    EXPECT_EQ(requests, 2u);
    EXPECT_EQ(answered, 2u);
    EXPECT_GE(waitP99, 150'000u) << "the second request waited for the late answer";
    EXPECT_LT(waitMedian, 150'000u) << "the first went on the line at once";
    EXPECT_GE(lineP99, 200'000u) << "the late answer was on the line 200 ms";
}

// Each row: bytes a client may not put on the line, then a request it may.
TEST_F(DaemonTest, OnlyWellFormedRequestsOfKnownItemsReachTheLine) {
    setDraw(1, 11);
    startDaemon();
    RawClient client(socketPath);
    ASSERT_EQ(client.greeting(), "KORVANED 2 READY");
    std::vector<uint8_t> badCrc = sim::encode(portRequest(1));
    badCrc[badCrc.size() - 2] ^= 0x01;
    const std::vector<std::vector<uint8_t>> refused = {
        badCrc,
        sim::encode({0x00, 0x02, 0x7F, {}}),            // no such item
        sim::encode({0x0B, 0x04, 0x01, {0x02}}),        // an event, as if from the MCU
        sim::encode({0x0B, 0x04, 0x01, {0x01}}),        // an acknowledgement: taken, not passed on
        sim::encode({0x80, 0x06, 0x01, {0x09, 0x00, 0xF1, 0x0A, 0x02, 0x01, 0x00, 0xF2}}),  // wrong relay length
        sim::encode({0x0B, 0x02, 0x0C, {9}}),           // PoE port 9
        sim::encode({0x00, 0x02, 0x01, {0x00}}),        // a get carrying a data byte
        sim::encode({0x00, 0x03, 0x15, {0x04}}),        // a WWAN bit no module has
        sim::encode({0x00, 0x03, 0x1D, {}}),            // a set without its data
        sim::encode({0x00, 0x03, 0x23, {0x01, 0x02, 0xAA}}),  // a G-sensor write one byte short
        sim::encode(relayOf({0x00, 0x02, 0x7F})),      // an item the battery pack does not have
        sim::encode(relayOf({0x0A, 0x03, 0x0B, 6})),    // a pack's delay time no export sends
        {0xF1, 0xF0, 0x07, 0x02, 0xF2},                  // a bad escape
        {0x00, 0x13, 0x37},                              // noise
    };
    for (const auto& bytes : refused) {
        board->clearReceived();
        client.sendBytes(bytes);
        client.send(portRequest(1));
        EXPECT_EQ(client.next(), (Frame{0x0B, 0x02, 0x0C, {11}}));
        EXPECT_EQ(board->received(), std::vector<Frame>{portRequest(1)});
    }
}

TEST_F(DaemonTest, AClientSendingGarbageOrAnOverlongFrameIsDisconnected) {
    startDaemon();
    RawClient garbage(socketPath), overlong(socketPath), fine(socketPath);
    ASSERT_EQ(garbage.greeting(), "KORVANED 2 READY");
    ASSERT_EQ(overlong.greeting(), "KORVANED 2 READY");
    ASSERT_EQ(fine.greeting(), "KORVANED 2 READY");
    garbage.sendBytes(std::vector<uint8_t>(5000, 0x55));
    // The longest request is 514 bytes on the wire, markers and every byte
    // stuffed: a frame that long is only refused, one byte more is cut.
    std::vector<uint8_t> longest(514, 0x10);
    longest.front() = 0xF1;
    longest.back() = 0xF2;
    fine.sendBytes(longest);
    std::vector<uint8_t> big(515, 0x10);
    big[0] = 0xF1;
    overlong.sendBytes(big);
    EXPECT_TRUE(garbage.closedByDaemon());
    EXPECT_TRUE(overlong.closedByDaemon());
    setDraw(4, 44);
    fine.send(portRequest(4));
    EXPECT_EQ(fine.next(), (Frame{0x0B, 0x02, 0x0C, {44}}));
    EXPECT_EQ(board->received(), std::vector<Frame>{portRequest(4)});
}

TEST_F(DaemonTest, AClientThatNeverReadsLosesItsEventsThenItsConnectionAndOthersLoseNothing) {
    startDaemon();
    RawClient asleep(socketPath), reader(socketPath);
    ASSERT_EQ(asleep.greeting(), "KORVANED 2 READY");
    ASSERT_EQ(reader.greeting(), "KORVANED 2 READY");
    // Far more than the socket's buffer and the daemon's queue hold, at the
    // line's own pace, which a reading client keeps up with even on a busy
    // machine: at 2,000,000 baud the queue and the socket held less than a
    // tenth of a second of events, and a reader held up for longer lost some.
    constexpr int kEvents = 20000;
    board->setBaud(115200);
    std::vector<uint8_t> flood;
    for (int i = 0; i < kEvents; ++i) {
        const std::vector<uint8_t> frame = sim::encode({0x00, 0x04, 0x01, {static_cast<uint8_t>(i & 0x7F)}});
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    board->sendRaw(flood);
    int got = 0;
    while (got < kEvents) {
        const std::optional<Frame> frame = reader.next(5000);
        if (!frame) break;
        ASSERT_EQ(*frame, (Frame{0x00, 0x04, 0x01, {static_cast<uint8_t>(got & 0x7F)}}));
        ++got;
    }
    EXPECT_EQ(got, kEvents);
    // Checked in the log: reading the socket here would wake the client up.
    EXPECT_TRUE(daemon->waitForErr([](const std::string& e) { return e.find("it stopped reading") != std::string::npos; }, 6000));
    EXPECT_TRUE(asleep.closedByDaemon());
    const std::string log = daemon->err();
    const size_t said = log.find("does not read");
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("does not read", said + 1), std::string::npos) << "said more than once";
    setDraw(5, 55);
    reader.send(portRequest(5));
    EXPECT_EQ(reader.next(), (Frame{0x0B, 0x02, 0x0C, {55}}));
}

TEST_F(DaemonTest, TheClientBeyondTheLimitIsRefusedUntilOneLeaves) {
    startDaemon({"--max-clients", "64", "--max-clients-per-user", "64"});
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<RawClient>(socketPath));
        ASSERT_EQ(clients.back()->greeting(), "KORVANED 2 READY") << "client " << i + 1;
    }
    RawClient extra(socketPath);
    EXPECT_EQ(extra.greeting(), "KORVANED 2 ERROR 87");  // EUSERS
    EXPECT_TRUE(extra.closedByDaemon());
    clients.front()->close();
    for (int attempt = 0; attempt < 50; ++attempt) {
        RawClient again(socketPath);
        const std::string line = again.greeting();
        if (line == "KORVANED 2 READY") return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no client was let in after one left";
}

// Run in a child as another user: 0 when connect() was refused, 1 when the
// daemon refused with EACCES, 2 when it let us in.
int connectAsNobody(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        setgroups(0, nullptr);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        RawClient client(path);
        if (!client.connected()) _exit(0);
        const std::string line = client.greeting();
        _exit(line == "KORVANED 2 ERROR 13" ? 1 : line == "KORVANED 2 READY" ? 2 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DaemonTest, AnotherUserIsRefusedByTheSocketsModeAndByTheDaemon) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    chmod(dir.c_str(), 0755);
    startDaemon();
    struct stat st{};
    ASSERT_EQ(stat(socketPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    if (const group* dialout = getgrnam("dialout")) {
        EXPECT_EQ(st.st_gid, dialout->gr_gid);
    }
    EXPECT_EQ(connectAsNobody(socketPath), 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);  // a mistaken mode: the daemon still checks
    EXPECT_EQ(connectAsNobody(socketPath), 1);
    EXPECT_TRUE(daemon->waitForErr([](const std::string& e) { return e.find("refused") != std::string::npos; }));
}

TEST_F(DaemonTest, SigtermWithClientsConnectedEndsCleanlyAndFreesTheLine) {
    startDaemon();
    RawClient one(socketPath), two(socketPath);
    ASSERT_EQ(one.greeting(), "KORVANED 2 READY");
    ASSERT_EQ(two.greeting(), "KORVANED 2 READY");
    EXPECT_EQ(stopDaemon(), 0);
    daemon.reset();
    EXPECT_TRUE(one.closedByDaemon());
    EXPECT_TRUE(two.closedByDaemon());
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    const int fd = open(board->ptyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "the line's exclusive mode was left set";
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST_F(DaemonTest, AClientWaitingWhenTheDaemonRestartsSeesTheLineGoAndConnectsAgain) {
    setDraw(6, 66);
    startDaemon();
    RawClient waiting(socketPath);
    ASSERT_EQ(waiting.greeting(), "KORVANED 2 READY");
    board->injectFault({sim::FaultKind::Delay, 600});
    waiting.send(portRequest(6));
    ASSERT_TRUE(board->waitReceived(1, 2000));
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_TRUE(waiting.closedByDaemon());
    startDaemon();
    RawClient again(socketPath);
    ASSERT_EQ(again.greeting(), "KORVANED 2 READY");
    again.send(portRequest(6));
    // The late answer of the first daemon's request may come first; it was
    // on the line before this request and answers nobody.
    EXPECT_EQ(again.next(), (Frame{0x0B, 0x02, 0x0C, {66}}));
    EXPECT_EQ(again.next(800), std::nullopt);
}

TEST_F(DaemonTest, ALineHeldByAnotherProgramIsEachClientsErrorUntilItIsFree) {
    const int holder = open(board->ptyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    daemon = std::make_unique<tool::testing::Child>(
        std::vector<std::string>{KORVANED_PATH, "--port", board->ptyPath(), "--socket", socketPath});
    ASSERT_TRUE(daemon->waitForErr([](const std::string& e) { return e.find("error 16") != std::string::npos; }))
        << daemon->err();
    {
        RawClient refused(socketPath);
        EXPECT_EQ(refused.greeting(), "KORVANED 2 ERROR 16");
        EXPECT_TRUE(refused.closedByDaemon());
    }
    close(holder);
    ASSERT_TRUE(daemon->waitForErr([](const std::string& e) { return e.find("holding the line") != std::string::npos; }));
    RawClient client(socketPath);
    EXPECT_EQ(client.greeting(), "KORVANED 2 READY");
}

TEST_F(DaemonTest, LosingTheLineClosesEveryClientsConnection) {
    startDaemon();
    RawClient one(socketPath), two(socketPath);
    ASSERT_EQ(one.greeting(), "KORVANED 2 READY");
    ASSERT_EQ(two.greeting(), "KORVANED 2 READY");
    board.reset();  // the line's far end goes, as an adapter pulled out
    EXPECT_TRUE(one.closedByDaemon());
    EXPECT_TRUE(two.closedByDaemon());
    EXPECT_TRUE(daemon->waitForErr([](const std::string& e) { return e.find("lost the line") != std::string::npos; }));
}

TEST_F(DaemonTest, TheSocketSystemdPassesIsServed) {
    if (std::string(KORVANED_SOCKET_ACTIVATE).empty()) GTEST_SKIP() << "no systemd-socket-activate";
    setDraw(7, 77);
    daemon = std::make_unique<tool::testing::Child>(std::vector<std::string>{
        KORVANED_SOCKET_ACTIVATE, "-l", socketPath, KORVANED_PATH, "--port", board->ptyPath()});
    RawClient* client = nullptr;
    std::unique_ptr<RawClient> holder;
    for (int attempt = 0; attempt < 100 && !client; ++attempt) {
        holder = std::make_unique<RawClient>(socketPath);
        if (holder->connected()) client = holder.get();
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->greeting(), "KORVANED 2 READY");
    client->send(portRequest(7));
    EXPECT_EQ(client->next(), (Frame{0x0B, 0x02, 0x0C, {77}}));
    ASSERT_TRUE(daemon->waitForErr([](const std::string& e) { return e.find("socket systemd passed") != std::string::npos; }));
}

// On a machine whose own korvaned serves its board at the default socket,
// plain korvane-sim run still gives COMMAND the simulated board, and so does
// --daemon: no request of COMMAND reaches the machine's daemon. The machine
// is played by a mount namespace of the test's with /run of its own, a
// board and a korvaned at /run/korvane/board.sock; a korvane there without
// korvane-sim reaches that daemon (so the setting is what it claims).
TEST(SimRunDaemonTest, PlainAndDaemonRunNeverReachTheMachinesDaemon) {
    if (tool::testing::toolPath().empty()) GTEST_SKIP() << "korvane is not built";
    if (geteuid() != 0) GTEST_SKIP() << "the machine's daemon gives its socket the group dialout: needs root";
    const char* script = R"sh(set -eu
sim=$1 korvane=$2 korvaned=$3 work=$4
mount --make-rprivate /
mount -t tmpfs -o mode=0755 none /run
mkdir /run/korvane
trap 'status=$?; [ $status = 0 ] || cat "$work/board" "$work/daemon" >&2; kill $(jobs -p) 2> /dev/null; wait' EXIT
mkfifo "$work/commands"
"$sim" --quiet --control "$work/machine.sock" < "$work/commands" > "$work/board" 2>&1 &
exec 4> "$work/commands"
for i in $(seq 100); do grep -q 'KORVANE_PORT=' "$work/board" && break; sleep 0.1; done
pty=$(sed -n 's/.*KORVANE_PORT=\([^ ]*\).*/\1/p' "$work/board" | head -n 1)
"$korvaned" --port "$pty" --socket /run/korvane/board.sock > /dev/null 2> "$work/daemon" &
for i in $(seq 100); do grep -q 'holding the line' "$work/daemon" && break; sleep 0.1; done
clients() { grep -c ' connected: korvane (' "$work/daemon" || true; }
"$korvane" get mcu.version > /dev/null
echo "machine's daemon reached: $(clients)"
before=$(clients)
"$sim" run --quiet -- "$korvane" get poe.port1.consumption
"$sim" run --daemon --quiet -- "$korvane" get poe.port1.consumption
echo "reached by korvane-sim run: $(( $(clients) - before ))"
)sh";
    char dir[] = "/tmp/korvane-sim-beside-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "env", "-u", "XDG_RUNTIME_DIR", "bash", "-c",
                                           script, "test", tool::testing::simPath(), tool::testing::toolPath(),
                                           KORVANED_PATH, dir};
    {
        // Where the test cannot make its namespace, or korvane-sim run its
        // own (a build root without namespaces), there is nothing to try.
        tool::testing::Child machine(
            {"/usr/bin/unshare", "--mount", "sh", "-c", "mount --make-rprivate / && mount -t tmpfs none /run"});
        tool::testing::Child sim({tool::testing::simPath(), "run", "--quiet", "--", "true"});
        const bool machineOk = machine.wait(30000) == 0, simOk = sim.wait(30000) == 0;
        if (!machineOk || !simOk) {
            std::filesystem::remove_all(dir);
            GTEST_SKIP() << "no mount namespace here: " << machine.err() << sim.err();
        }
    }
    tool::testing::Child run(argv);
    const std::optional<int> status = run.wait(60000);
    const std::string out = run.out();
    std::filesystem::remove_all(dir);
    ASSERT_EQ(status, 0) << out << run.err();
    EXPECT_NE(out.find("machine's daemon reached: 1\n"), std::string::npos) << out;
    const std::string value = "poe.port1.consumption  8\n";
    const size_t first = out.find(value);
    ASSERT_NE(first, std::string::npos) << out << run.err();
    EXPECT_NE(out.find(value, first + 1), std::string::npos) << out << run.err();
    EXPECT_NE(out.find("reached by korvane-sim run: 0\n"), std::string::npos) << out << run.err();
}

}  // namespace
}  // namespace korvane::daemon::testing

namespace korvane::daemon::testing {
namespace {

// korvane-sim run --daemon: two programs in COMMAND on the one simulated
// board at once, each through the simulator's own daemon.
TEST(SimRunDaemonTest, TwoProgramsInTheCommandShareTheSimulatedBoard) {
    if (tool::testing::toolPath().empty()) GTEST_SKIP() << "korvane is not built";
    {
        // Where korvane-sim run cannot make its private namespace (a build
        // root without namespaces), there is nothing to try.
        tool::testing::Child probe({tool::testing::simPath(), "run", "--quiet", "--", "true"});
        if (probe.wait(30000) != 0) GTEST_SKIP() << "korvane-sim run cannot run here: " << probe.err();
    }
    const std::string korvane = tool::testing::toolPath();
    const std::string script = "\"$0\" watch --json & watch=$!; sleep 1; \"$0\" get poe.port1.consumption; "
                               "kill $watch";
    tool::testing::Child sim({tool::testing::simPath(), "run", "--daemon", "--quiet", "--", "sh", "-c", script, korvane});
    const std::optional<int> status = sim.wait(30000);
    EXPECT_EQ(status, 0) << sim.err();
    EXPECT_NE(sim.out().find("poe.port1.consumption  8\n"), std::string::npos) << sim.out() << sim.err();
    // The daemon's log: the watch and the get were its clients at once.
    const std::string log = sim.err();
    const size_t watch = log.find("connected: korvane ("), get = log.find("connected: korvane (", watch + 1);
    ASSERT_NE(get, std::string::npos) << log;
    EXPECT_LT(get, log.find("disconnected: korvane (")) << log;
}

}  // namespace
}  // namespace korvane::daemon::testing
