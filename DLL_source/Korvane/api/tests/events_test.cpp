// Events the board sends on its own: which callback each reaches and with
// what value, what is dropped, that callbacks run on a thread of their own in
// the board's order, and the acknowledgement of a PoE port change.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/connection.h"
#include "Korvane.h"
#include "api/tests/event_threads.h"
#include "api/tests/callback_recorder.h"
#include "board/battery_pack.h"
#include "board/events.h"
#include "link/connection.h"
#include "testing/board_fixture.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<uint8_t>;

class EventsTest : public CallbackTest {
protected:
    // Returns once every frame the board sent so far has been dispatched and
    // every event thread it started has ended: the answer to this request
    // comes after them on the line, and the receive thread handles frames in
    // order.
    void settle() {
        int version = 0;
        ASSERT_EQ(GetMCUVersion(&version), 1);
        ASSERT_TRUE(api::WaitForEventThreads(3000));
    }

    unsigned acknowledgements() {
        return board->withState([](sim::BoardState& s) { return s.events.acknowledgements; });
    }
};

// One kind of event: how the board raises it and which log it must reach.
struct EventKind {
    const char* name;
    std::function<void(sim::Board&, uint8_t)> raise;
    CallbackLog CallbackLogs::*log;
};

const EventKind kValueEvents[] = {
    {"system alarm", [](sim::Board& b, uint8_t v) { sim::raiseSystemAlarm(b, v); }, &CallbackLogs::systemAlarm},
    {"battery", [](sim::Board& b, uint8_t v) { sim::raiseBattery(b, v); }, &CallbackLogs::battery},
    {"port change", [](sim::Board& b, uint8_t v) { sim::raisePortChange(b, v); }, &CallbackLogs::portChange},
    {"battery pack alarm", [](sim::Board& b, uint8_t v) { ASSERT_TRUE(sim::raisePackAlarm(b, v)); },
     &CallbackLogs::packBattery},
};

TEST_F(EventsTest, EachEventReachesOnlyItsOwnCallbackWithItsValue) {
    registerRecorders();
    // Values above 0x7F show that the byte is zero-extended.
    for (uint8_t value : {uint8_t{0x05}, uint8_t{0xA5}}) {
        for (const EventKind& kind : kValueEvents) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(value));
            logs().clear();
            kind.raise(*board, value);
            CallbackLog& expected = logs().*kind.log;
            ASSERT_TRUE(expected.waitFor(1));
            settle();
            EXPECT_EQ(expected.values(), std::vector<int>{value});
            for (CallbackLog* other : logs().all()) {
                if (other != &expected) {
                    EXPECT_TRUE(other->values().empty());
                }
            }
        }
    }
}

// While requests follow each other, their callers read the line, and the
// events that come meanwhile must reach their callbacks as ever; once the
// requests stop, the receive thread must be back on the line for the next.
TEST_F(EventsTest, EventsBetweenAndAfterBackToBackRequestsAllReachTheirCallback) {
    registerRecorders();
    constexpr int kDuring = 20;
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::jthread requests([&] {
        while (!stop.load()) {
            int version = 0;
            if (GetMCUVersion(&version) != 1 || version != 7) ++failed;
        }
    });
    for (int i = 0; i < kDuring; ++i) {
        sim::raiseSystemAlarm(*board, static_cast<uint8_t>(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(logs().systemAlarm.waitFor(kDuring));
    stop.store(true);
    requests.join();
    EXPECT_EQ(failed.load(), 0);
    sim::raiseSystemAlarm(*board, kDuring);  // with no request on the line
    ASSERT_TRUE(logs().systemAlarm.waitFor(kDuring + 1));
    std::vector<int> expected(kDuring + 1);
    for (int i = 0; i <= kDuring; ++i) expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(logs().systemAlarm.values(), expected);
}

TEST_F(EventsTest, OnlyTheSleepKeyCallsTheKeyCallbackOncePerEvent) {
    registerRecorders();
    for (uint8_t code : {0x00, 0x01, 0x7F, 0x80, 0x81, 0x82, 0xFF}) sim::raiseKey(*board, code);
    settle();
    EXPECT_EQ(logs().key.values(), std::vector<int>{kKeyCalled});
}

TEST_F(EventsTest, AnEventWithoutCallbackStartsNoThreadAndIsNotReplayedLater) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        CallbackLog CallbackLogs::*log;
        uint64_t threads;  // the port change is acknowledged all the same
        // (by a sender that may still be alive from an earlier one)
    } cases[] = {
        {"key", [&] { sim::raiseKey(*board, 0x81); }, &CallbackLogs::key, 0},
        {"system alarm", [&] { sim::raiseSystemAlarm(*board, 0x01); }, &CallbackLogs::systemAlarm, 0},
        {"battery", [&] { sim::raiseBattery(*board, 0x02); }, &CallbackLogs::battery, 0},
        {"battery pack alarm", [&] { sim::raisePackAlarm(*board, 0x08); }, &CallbackLogs::packBattery, 0},
        {"port change", [&] { sim::raisePortChange(*board, 0x04); }, &CallbackLogs::portChange, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unregisterAll();
        const uint64_t before = api::EventThreadsStarted();
        c.raise();
        settle();
        EXPECT_LE(api::EventThreadsStarted() - before, c.threads);

        registerRecorders();
        settle();
        EXPECT_TRUE((logs().*c.log).values().empty()) << "an earlier event was replayed";
        c.raise();
        EXPECT_TRUE((logs().*c.log).waitFor(1));
        settle();
        EXPECT_EQ((logs().*c.log).values().size(), 1u);
        logs().clear();
    }
}

TEST_F(EventsTest, EventFramesWithoutExactlyOneDataByteAreDropped) {
    registerRecorders();
    const sim::Frame frames[] = {
        {0x00, 0x04, 0x01, {0x81, 0x00}},  // key
        {0x00, 0x04, 0x01, {}},
        {0x00, 0x04, 0x03, {0x01, 0x02}},  // system alarm
        {0x00, 0x04, 0x03, {}},
        {0x0A, 0x04, 0x01, {0x01, 0x02}},  // battery
        {0x0B, 0x04, 0x01, {0x01, 0x02}},  // port change: no acknowledgement either
        {0x0B, 0x04, 0x01, {}},
    };
    const uint64_t before = api::EventThreadsStarted();
    for (const sim::Frame& f : frames) board->sendFrame(f);
    settle();
    EXPECT_EQ(api::EventThreadsStarted(), before);
    for (CallbackLog* log : logs().all()) EXPECT_TRUE(log->values().empty());
    EXPECT_EQ(board->received().size(), 1u) << "only the settling request may have been sent";
}

TEST_F(EventsTest, TwoAlarmsInQuickSuccessionEachKeepTheirValue) {
    // A slow callback, so that the second alarm waits in the queue while the
    // first is handled.
    RegisterSystemAlarmCallBackFunction([](int v) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        logs().systemAlarm.add(v);
    });
    sim::raiseSystemAlarm(*board, 0x01);
    sim::raiseSystemAlarm(*board, 0x10);
    ASSERT_TRUE(logs().systemAlarm.waitFor(2));
    settle();
    EXPECT_EQ(logs().systemAlarm.values(), (std::vector<int>{0x01, 0x10}));
}

TEST_F(EventsTest, APortChangeIsAcknowledgedWithOrWithoutACallback) {
    for (bool withCallback : {false, true}) {
        SCOPED_TRACE(withCallback ? "with callback" : "without callback");
        // The trace stream is bound to standard output when connecting.
        StdoutCapture capture;
        ASSERT_EQ(api::ConnectPath(linePath().c_str()), 1);
        if (withCallback) registerRecorders();
        board->clearReceived();

        sim::raisePortChange(*board, 0x0C);
        ASSERT_TRUE(board->waitReceived(1, 3000));
        ASSERT_TRUE(api::WaitForEventThreads(3000));
        EXPECT_EQ(wire(), hex("F1 0B 04 01 01 E2 F2"));
        settle();  // the receive thread has printed its line too
        EXPECT_EQ(logs().portChange.values(), withCallback ? std::vector<int>{0x0C} : std::vector<int>{});

        const std::string text = capture.text();
        EXPECT_NE(text.find("PoE_EventPortChange : C\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Write => f1 0b 04 01 01 e2 f2 \r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("PoE_EventPortChange response\n"), std::string::npos) << text;
        Disconnect();
        unregisterAll();
        logs().clear();
    }
    board->withState([](sim::BoardState& s) {
        EXPECT_EQ(s.events.acknowledgements, 2u);
        EXPECT_EQ(s.events.unexpectedAcknowledgements, 0u);
    });
    ASSERT_EQ(api::ConnectPath(linePath().c_str()), 1);  // for TearDown
}

// What the board saw and sent, in order.
struct LineLog {
    std::mutex m;
    std::vector<std::string> entries;
    std::vector<std::string> get() {
        std::lock_guard lock(m);
        return entries;
    }
};

TEST_F(EventsTest, TheAcknowledgementWaitsForTheRequestInFlight) {
    auto line = std::make_shared<LineLog>();
    board->setObserver([line](sim::Direction d, const sim::Frame& f) {
        std::lock_guard lock(line->m);
        line->entries.push_back((d == sim::Direction::Sent ? "sent " : "received ") + sim::describe(f));
    });
    registerRecorders();
    // The pack stays silent; the test answers the request itself once the
    // port change has been handled.
    board->withState([](sim::BoardState& s) { s.pack.present = false; });
    int version = 0, result = 0;
    std::jthread request([&] { result = ExBat_GetMCUVersion(&version); });
    ASSERT_TRUE(board->waitReceived(1, 3000));

    sim::raisePortChange(*board, 0x03);
    ASSERT_TRUE(logs().portChange.waitFor(1));  // its acknowledgement thread started before this
    EXPECT_FALSE(board->waitReceived(2, 200)) << "acknowledged while a request held the line";
    const sim::Frame answer = sim::relayFrame(sim::innerFrame({0x00, 0x02, 0x01, 0x07}));
    board->sendFrame(answer);
    request.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(version, 7);

    ASSERT_TRUE(board->waitReceived(2, 3000));
    EXPECT_EQ(acknowledgements(), 1u);
    const std::vector<std::string> expected = {
        "received " + sim::describe(board->received()[0]),
        "sent " + sim::describe({0x0B, 0x04, 0x01, {0x03}}),
        "sent " + sim::describe(answer),
        "received " + sim::describe({0x0B, 0x04, 0x01, {0x01}}),
    };
    EXPECT_EQ(line->get(), expected);
}

// A callback that blocks until the test opens the gate. Static, so that
// nothing it touches can go away before it returns.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
};
Gate g_gate;

TEST_F(EventsTest, ABlockedCallbackHoldsUpTheCallbacksAfterItButNotTheReceiver) {
    g_gate.entered = g_gate.open = false;
    RegisterKeyCallBackFunction([] {
        std::unique_lock lock(g_gate.m);
        g_gate.entered = true;
        g_gate.cv.notify_all();
        g_gate.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_gate.open; });
    });
    RegisterSystemAlarmCallBackFunction(recordSystemAlarm);
    sim::raiseKey(*board, 0x81);
    {
        std::unique_lock lock(g_gate.m);
        ASSERT_TRUE(g_gate.cv.wait_for(lock, std::chrono::seconds(3), [] { return g_gate.entered; }));
    }
    // Answers still get through while the callback blocks. The alarm comes
    // before the answer on the line, so it has been queued by the time the
    // request returns: it waits for the key's callback, which came first.
    sim::raiseSystemAlarm(*board, 0x02);
    int version = 0;
    EXPECT_EQ(GetMCUVersion(&version), 1);
    EXPECT_FALSE(logs().systemAlarm.waitFor(1, 200)) << "the alarm overtook the key event before it";
    EXPECT_FALSE(api::WaitForEventThreads(50)) << "the key callback is still running";
    {
        std::lock_guard lock(g_gate.m);
        g_gate.open = true;
    }
    g_gate.cv.notify_all();
    EXPECT_TRUE(logs().systemAlarm.waitFor(1));
    EXPECT_TRUE(api::WaitForEventThreads(3000));
    EXPECT_EQ(logs().systemAlarm.values(), std::vector<int>{0x02});
}

// Every callback of the order test writes what it was called with into one
// log, and counts the callbacks running at once.
struct OrderLog {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::string> calls;
    int inside = 0, mostInside = 0, failedRequests = 0;

    void enter() {
        std::lock_guard lock(m);
        mostInside = std::max(mostInside, ++inside);
    }
    void leave(std::string call) {
        {
            std::lock_guard lock(m);
            --inside;
            calls.push_back(std::move(call));
        }
        changed.notify_all();
    }
};
OrderLog g_order;

// Five kinds raised back to back, round after round: their callbacks run one
// at a time, in the order the board sent the events. Some callbacks are slow
// and one makes a request of its own, so that events pile up in the queue
// meanwhile, of every kind.
TEST_F(EventsTest, CallbacksOfEveryKindRunOneAtATimeInTheBoardsOrder) {
    {
        std::lock_guard lock(g_order.m);
        g_order.calls.clear();
        g_order.inside = g_order.mostInside = g_order.failedRequests = 0;
    }
    RegisterKeyCallBackFunction([] {
        g_order.enter();
        g_order.leave("key");
    });
    RegisterSystemAlarmCallBackFunction([](int v) {
        g_order.enter();
        g_order.leave("alarm " + std::to_string(v));
    });
    RegisterBatteryCallBackFunction([](int v) {
        g_order.enter();
        int version = 0;
        if (GetMCUVersion(&version) != 1) {
            std::lock_guard lock(g_order.m);
            ++g_order.failedRequests;
        }
        g_order.leave("battery " + std::to_string(v));
    });
    ExBat_RegisterBatteryCallBackFunction([](int v) {
        g_order.enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_order.leave("pack " + std::to_string(v));
    });
    RegisterPortChangeEvent([](int v) {
        g_order.enter();
        g_order.leave("port " + std::to_string(v));
    });

    constexpr int kRounds = 50;
    std::vector<std::string> sent;
    for (int round = 0; round < kRounds; ++round) {
        const uint8_t v = static_cast<uint8_t>(round);
        sim::raiseSystemAlarm(*board, v);
        sim::raiseKey(*board, 0x81);
        ASSERT_TRUE(sim::raisePackAlarm(*board, v));
        sim::raisePortChange(*board, v);
        sim::raiseBattery(*board, v);
        const std::string n = std::to_string(round);
        sent.insert(sent.end(), {"alarm " + n, "key", "pack " + n, "port " + n, "battery " + n});
    }
    {
        std::unique_lock lock(g_order.m);
        ASSERT_TRUE(g_order.changed.wait_for(lock, std::chrono::seconds(15),
                                             [&] { return g_order.calls.size() >= sent.size(); }))
            << g_order.calls.size() << " of " << sent.size();
    }
    settle();
    std::lock_guard lock(g_order.m);
    EXPECT_EQ(g_order.calls, sent);
    EXPECT_EQ(g_order.mostInside, 1);
    EXPECT_EQ(g_order.failedRequests, 0);
    EXPECT_EQ(acknowledgements(), static_cast<unsigned>(kRounds));
}

TEST_F(EventsTest, ACallbackThatCallsExportsGetsTheirAnswers) {
    // Records result and value of a board request, then of a pack request.
    RegisterBatteryCallBackFunction([](int) {
        int v = 0;
        logs().battery.add(GetMCUVersion(&v));
        logs().battery.add(v);
        v = 0;
        logs().battery.add(ExBat_GetMCUVersion(&v));
        logs().battery.add(v);
    });
    board->withState([](sim::BoardState& s) {
        s.system.mcuVersion = 11;
        s.pack.mcuVersion = 22;
    });
    sim::raiseBattery(*board, 0x01);
    ASSERT_TRUE(logs().battery.waitFor(4, 6000));
    EXPECT_EQ(logs().battery.values(), (std::vector<int>{1, 11, 1, 22}));
}

// A callback may end the connection: its Disconnect returns, the requests
// after it find no port, and once connected again the callbacks come again.
TEST_F(EventsTest, ACallbackThatCallsDisconnectEndsTheConnection) {
    RegisterKeyCallBackFunction([] {
        Disconnect();
        int version = 0;
        logs().key.add(GetMCUVersion(&version));
    });
    RegisterSystemAlarmCallBackFunction(recordSystemAlarm);
    sim::raiseKey(*board, 0x81);
    ASSERT_TRUE(logs().key.waitFor(1));
    EXPECT_EQ(logs().key.values(), std::vector<int>{KORVANE_NOT_CONNECTED});
    int version = 0;
    EXPECT_EQ(GetMCUVersion(&version), KORVANE_NOT_CONNECTED);

    ASSERT_EQ(api::ConnectPath(linePath().c_str()), 1);
    sim::raiseSystemAlarm(*board, 0x03);
    ASSERT_TRUE(logs().systemAlarm.waitFor(1));
    settle();
    EXPECT_EQ(logs().systemAlarm.values(), std::vector<int>{0x03});
}

TEST_F(EventsTest, ACallbackStillRunningWhenTheProcessEndsIsLetFinish) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process: a slow callback is running when exit() starts
    // destroying the library's static objects. It must get to its end.
    // (The child may exit with any code: what counts is that it finished.)
    EXPECT_EXIT(
        {
            g_gate.entered = false;
            RegisterKeyCallBackFunction([] {
                {
                    std::lock_guard lock(g_gate.m);
                    g_gate.entered = true;
                }
                g_gate.cv.notify_all();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::fprintf(stderr, "callback finished\n");
            });
            sim::raiseKey(*board, 0x81);
            std::unique_lock lock(g_gate.m);
            g_gate.cv.wait_for(lock, std::chrono::seconds(3), [] { return g_gate.entered; });
            lock.unlock();
            std::exit(0);
        },
        [](int status) { return WIFEXITED(status); }, "callback finished");
}

TEST_F(EventsTest, RegistrationsSurviveReconnectingAndTheLatestOneCounts) {
    RegisterSystemAlarmCallBackFunction(recordBattery);  // replaced below
    Disconnect();
    registerRecorders();  // while not connected
    ASSERT_EQ(api::ConnectPath(linePath().c_str()), 1);
    sim::raiseSystemAlarm(*board, 0x04);
    ASSERT_TRUE(logs().systemAlarm.waitFor(1));
    settle();
    EXPECT_EQ(logs().systemAlarm.values(), std::vector<int>{0x04});
    EXPECT_TRUE(logs().battery.values().empty());
}

}  // namespace
}  // namespace korvane::testing
