// A peer that floods the line with events at the rate a 115200-baud line
// carries them, while the host's callbacks are slow and the host makes
// requests meanwhile. The library must stay within its bounds: one event
// thread, flat memory, every acknowledgement and every callback either
// delivered in the board's order or counted in the trace as dropped, and
// requests that keep getting their answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/connection.h"
#include "Korvane.h"
#include "api/tests/event_threads.h"
#include "api/tests/callback_recorder.h"
#include "api/tests/process_threads.h"
#include "board/events.h"
#include "link/connection.h"
#include "testing/board_fixture.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An event frame is 7 bytes on the wire, 70 bits at 8N1.
constexpr int kEventsPerSecond = 115200 / 70;
constexpr int kFloodMs = 2000;
// Event threads the library may run at once: the one that delivers the
// callbacks (the acknowledgements have no thread).
constexpr int kThreadBound = 1;

long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

enum class Event { PortChange, Key, Alarm, Battery };

// Every call of every kind, in the order the callbacks ran: the kind times
// 256 plus the value.
CallbackLog g_calls;
int callCode(Event e, int value) { return static_cast<int>(e) * 256 + value; }

// Slower than the line delivers events, so the delivery thread saturates and
// the queue fills: the callbacks run one at a time, 200 a second.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
void KORVANE_CALLBACK slowKey() {
    pause();
    g_calls.add(callCode(Event::Key, 0));
    logs().key.add(kKeyCalled);
}
void KORVANE_CALLBACK slowSystemAlarm(int v) {
    pause();
    g_calls.add(callCode(Event::Alarm, v));
    logs().systemAlarm.add(v);
}
void KORVANE_CALLBACK slowBattery(int v) {
    pause();
    g_calls.add(callCode(Event::Battery, v));
    logs().battery.add(v);
}
void KORVANE_CALLBACK slowPortChange(int v) {
    pause();
    g_calls.add(callCode(Event::PortChange, v));
    logs().portChange.add(v);
}

// Whether every call of calls is one of sent, in the same order.
bool inOrderOf(const std::vector<int>& calls, const std::vector<int>& sent) {
    size_t at = 0;
    for (int call : calls) {
        while (at < sent.size() && sent[at] != call) ++at;
        if (at == sent.size()) return false;
        ++at;
    }
    return true;
}

void raise(sim::Board& b, Event e, uint8_t value, uint32_t delayMs) {
    switch (e) {
        case Event::PortChange: return sim::raisePortChange(b, value, delayMs);
        case Event::Key: return sim::raiseKey(b, 0x81, delayMs);
        case Event::Alarm: return sim::raiseSystemAlarm(b, value, delayMs);
        case Event::Battery: return sim::raiseBattery(b, value, delayMs);
    }
}

struct Flood {
    const char* name;
    std::vector<Event> events;  // raised in turn
};

const Flood kFloods[] = {
    {"port changes", {Event::PortChange}},
    {"every kind", {Event::PortChange, Event::Key, Event::Alarm, Event::Battery}},
};

// The counts of the trace's drop reports.
struct Dropped {
    unsigned callbacks = 0, acknowledgements = 0;
};

Dropped droppedIn(const std::string& trace) {
    static const std::string kLine = "EventQueue is full: ";
    Dropped d;
    for (size_t at = trace.find(kLine); at != std::string::npos; at = trace.find(kLine, at + 1)) {
        unsigned callbacks = 0, acknowledgements = 0;
        if (std::sscanf(trace.c_str() + at + kLine.size(),
                        "%u callbacks and %u PoE_EventPortChange responses dropped\r\n", &callbacks,
                        &acknowledgements) == 2) {
            d.callbacks += callbacks;
            d.acknowledgements += acknowledgements;
        }
    }
    return d;
}

// What a flood run saw.
struct Outcome {
    int events = 0;
    unsigned portChanges = 0;
    int mostThreads = 0, mostEventThreads = 0;  // beyond the threads before the flood
    long rssGrowthKb = 0;  // from a quarter into the flood to its end
    std::vector<int> sent;     // callCode of each event, in the order raised
    std::vector<int> results;  // of the requests made meanwhile
    long slowestMs = 0;
    bool drained = false;
    std::string trace;
};

void PrintTo(const Flood& flood, std::ostream* os) { *os << flood.name; }

class EventFloodTest : public CallbackTest, public ::testing::WithParamInterface<Flood> {
protected:
    // Floods the line for kFloodMs; the trace is captured throughout, so
    // nothing is asserted here.
    Outcome run(const Flood& flood) {
        Outcome out;
        g_calls.clear();
        StdoutCapture capture;  // the trace, bound at Connect
        if (api::ConnectPath(linePath().c_str()) != 1) return out;
        board->setRecording(false);
        RegisterKeyCallBackFunction(slowKey);
        RegisterSystemAlarmCallBackFunction(slowSystemAlarm);
        RegisterBatteryCallBackFunction(slowBattery);
        RegisterPortChangeEvent(slowPortChange);
        api::WaitUntilNoEventThreadIsAlive(5000);  // idle ones of earlier tests
        const int threadsBefore = threadsOfProcess();

        // The whole flood is scheduled at once; the board sends each event
        // when it is due and answers requests in between, as an MCU would.
        out.events = kEventsPerSecond * kFloodMs / 1000;
        for (int i = 0; i < out.events; ++i) {
            const Event e = flood.events[static_cast<size_t>(i) % flood.events.size()];
            if (e == Event::PortChange) ++out.portChanges;
            raise(*board, e, static_cast<uint8_t>(i), static_cast<uint32_t>(i * 1000 / kEventsPerSecond));
            out.sent.push_back(callCode(e, e == Event::Key ? 0 : i % 256));
        }
        const auto start = Clock::now();

        std::atomic<bool> stop{false};
        std::thread requester([&] {
            while (!stop.load()) {
                const auto begin = Clock::now();
                int version = 0;
                out.results.push_back(GetMCUVersion(&version));
                out.slowestMs = std::max<long>(
                    out.slowestMs,
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
            }
        });
        long rssEarly = -1;
        while (Clock::now() < start + std::chrono::milliseconds(kFloodMs)) {
            out.mostThreads = std::max(out.mostThreads, threadsOfProcess() - threadsBefore - 1);
            out.mostEventThreads = std::max(out.mostEventThreads, api::EventThreadsAlive());
            if (rssEarly < 0 && Clock::now() - start > std::chrono::milliseconds(kFloodMs / 4))
                rssEarly = residentKb();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        out.rssGrowthKb = residentKb() - rssEarly;
        stop.store(true);
        requester.join();

        // Let the queues drain, then one more event: it finds room, so the
        // trace reports what did not fit. The answer to the last request
        // comes after it on the line.
        out.drained = api::WaitForEventThreads(15000);
        sim::raiseSystemAlarm(*board, 0xEE);
        out.sent.push_back(callCode(Event::Alarm, 0xEE));
        logs().systemAlarm.waitFor(1, 3000);
        int version = 0;
        out.results.push_back(GetMCUVersion(&version));
        out.drained = api::WaitForEventThreads(3000) && out.drained;
        Disconnect();
        out.trace = capture.text();
        return out;
    }
};

TEST_P(EventFloodTest, StaysWithinItsBoundsAndAccountsForEveryEvent) {
    const Outcome out = run(GetParam());
    ASSERT_GT(out.events, 0) << "not connected";
    ASSERT_TRUE(out.drained);
    const Dropped dropped = droppedIn(out.trace);

    EXPECT_LE(out.mostEventThreads, kThreadBound);
    EXPECT_LE(out.mostThreads, kThreadBound) << "threads of the process, beyond the test's own";
    EXPECT_LT(out.rssGrowthKb, 16 * 1024) << "kB resident";

    // Every acknowledgement that the trace does not count as dropped went out.
    const auto acks = board->withState([](sim::BoardState& s) {
        return std::pair{s.events.acknowledgements, s.events.unexpectedAcknowledgements};
    });
    EXPECT_EQ(acks.first + dropped.acknowledgements, out.portChanges);
    EXPECT_EQ(acks.second, 0u);

    // And every callback, the marker alarm's among them.
    size_t called = 0;
    for (CallbackLog* log : logs().all()) called += log->values().size();
    EXPECT_EQ(called + dropped.callbacks, static_cast<size_t>(out.events) + 1);
    EXPECT_GT(dropped.callbacks, 0u) << "the callbacks are slower than the line: some cannot fit";
    EXPECT_TRUE(inOrderOf(g_calls.values(), out.sent)) << "a callback ran before one of an earlier event";

    EXPECT_EQ(std::count(out.results.begin(), out.results.end(), 1), static_cast<long>(out.results.size()))
        << "requests failed during the flood";
    EXPECT_LT(out.slowestMs, 3000) << "a request waited far beyond its time limit";
    EXPECT_GT(out.results.size(), 2u);
    ASSERT_EQ(api::ConnectPath(linePath().c_str()), 1);  // for TearDown
}

INSTANTIATE_TEST_SUITE_P(Floods, EventFloodTest, ::testing::ValuesIn(kFloods),
                         [](const ::testing::TestParamInfo<Flood>& flood) {
                             std::string name = flood.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
}  // namespace korvane::testing
