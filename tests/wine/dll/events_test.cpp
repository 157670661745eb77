// Events from the board reach the host's callbacks on threads of their own;
// the port change is acknowledged on the line.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "link_fixture.h"

namespace korvane::wine {
namespace {

enum class Kind { Key, SystemAlarm, Battery, PackBattery, PortChange };

struct Call {
    Kind kind;
    int value;
    DWORD thread;
    bool operator==(const Call& o) const { return kind == o.kind && value == o.value; }
};

// What the callbacks were called with. Callbacks are plain functions, so
// the record is process-wide.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    int requestFromCallback = 0;  // result of a request made inside the key callback
    int versionFromCallback = -1;
    std::atomic<bool> askFromCallback{false};
} g_record;

void record(Kind kind, int value) {
    std::lock_guard lock(g_record.mutex);
    g_record.calls.push_back({kind, value, GetCurrentThreadId()});
    g_record.changed.notify_all();
}

// The callbacks as a host program writes them: KORVANE_CALLBACK, __stdcall
// on 32-bit Windows.
void KORVANE_CALLBACK onKey() {
    if (g_record.askFromCallback) {
        int v = -1;
        const int r = GetMCUVersion(&v);
        std::lock_guard lock(g_record.mutex);
        g_record.requestFromCallback = r;
        g_record.versionFromCallback = v;
    }
    record(Kind::Key, 0);
}
void KORVANE_CALLBACK onSystemAlarm(int bits) { record(Kind::SystemAlarm, bits); }
void KORVANE_CALLBACK onBattery(int bits) { record(Kind::Battery, bits); }
void KORVANE_CALLBACK onPackBattery(int bits) { record(Kind::PackBattery, bits); }
void KORVANE_CALLBACK onPortChange(int value) { record(Kind::PortChange, value); }

}  // namespace

#if defined(__i386__)
// On i686 the callbacks that take an argument are written in assembly, so
// that their convention comes from nothing the library shares: each takes
// its argument from the stack and removes it on return (ret $4), as a
// __stdcall function does. A library that called them as __cdecl functions
// would not count on that and run on with its stack pointer four bytes off:
// its event thread then returns to a wrong address and the program dies.
// (The key callback takes nothing; without an argument both conventions are
// the same, so it stays the C++ function above.)
extern "C" void korvaneWineRecord(int kind, int value) { record(static_cast<Kind>(kind), value); }

#define KORVANE_STDCALL_PROBE(name, kind)                                         \
    asm(".text\n"                                                                 \
        ".p2align 4\n"                                                            \
        "_" #name ":\n"                                                           \
        "    movl 4(%esp), %eax\n" /* the argument, above the return address */   \
        "    pushl %eax\n"                                                        \
        "    pushl $" #kind "\n"                                                  \
        "    call _korvaneWineRecord\n"                                           \
        "    addl $8, %esp\n"                                                     \
        "    ret $4\n");                                                          \
    extern "C" void name(int)

KORVANE_STDCALL_PROBE(korvaneProbeSystemAlarm, 1);
KORVANE_STDCALL_PROBE(korvaneProbeBattery, 2);
KORVANE_STDCALL_PROBE(korvaneProbePackBattery, 3);
KORVANE_STDCALL_PROBE(korvaneProbePortChange, 4);
static_assert(static_cast<int>(korvane::wine::Kind::PortChange) == 4, "the probes number the kinds");
#endif

// The callback a test registers: the probe on i686, the plain function
// elsewhere (on x86-64 there is only one convention).
#if defined(__i386__)
#define KORVANE_CALLBACK_OF(plain, probe) reinterpret_cast<decltype(&plain)>(&probe)
#else
#define KORVANE_CALLBACK_OF(plain, probe) (&plain)
#endif

namespace {

#if defined(__i386__)
// The probes are what they claim to be: called with one argument pushed,
// they return with the stack pointer where it was before the push.
TEST(StdcallProbe, RemovesItsArgumentOnReturn) {
    uint32_t before = 0, after = 0;
    asm volatile(
        "movl %%esp, %0\n"
        "pushl $0x5A\n"
        "call _korvaneProbeBattery\n"
        "movl %%esp, %1\n"
        : "=&r"(before), "=&r"(after)
        :
        : "eax", "ecx", "edx", "memory", "cc");
    EXPECT_EQ(after, before);
    std::lock_guard lock(g_record.mutex);
    ASSERT_FALSE(g_record.calls.empty());
    EXPECT_EQ(g_record.calls.back(), (Call{Kind::Battery, 0x5A, 0}));
    g_record.calls.clear();
}
#endif

class EventTest : public ConnectedTest {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(g_record.mutex);
            g_record.calls.clear();
            g_record.askFromCallback = false;
            g_record.requestFromCallback = 0;
            g_record.versionFromCallback = -1;
        }
        RegisterKeyCallBackFunction(onKey);
        RegisterSystemAlarmCallBackFunction(KORVANE_CALLBACK_OF(onSystemAlarm, korvaneProbeSystemAlarm));
        RegisterBatteryCallBackFunction(KORVANE_CALLBACK_OF(onBattery, korvaneProbeBattery));
        ExBat_RegisterBatteryCallBackFunction(KORVANE_CALLBACK_OF(onPackBattery, korvaneProbePackBattery));
        RegisterPortChangeEvent(KORVANE_CALLBACK_OF(onPortChange, korvaneProbePortChange));
        ConnectedTest::SetUp();
    }
    void TearDown() override {
        ConnectedTest::TearDown();
        RegisterKeyCallBackFunction(nullptr);
        RegisterSystemAlarmCallBackFunction(nullptr);
        RegisterBatteryCallBackFunction(nullptr);
        ExBat_RegisterBatteryCallBackFunction(nullptr);
        RegisterPortChangeEvent(nullptr);
    }

    // Waits until at least n callbacks came, then returns all of them.
    std::vector<Call> callsAfter(size_t n, uint32_t timeoutMs = 3000) {
        std::unique_lock lock(g_record.mutex);
        g_record.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return g_record.calls.size() >= n; });
        return g_record.calls;
    }
};

TEST_F(EventTest, EachEventReachesItsCallbackWithItsValueOnAThreadOfItsOwn) {
    struct Case {
        const char* event;
        Call expected;
    } cases[] = {
        {"key 0x81", {Kind::Key, 0, 0}},
        {"alarm 0x15", {Kind::SystemAlarm, 0x15, 0}},
        {"battery 0xA3", {Kind::Battery, 0xA3, 0}},
        {"pack-alarm 0x09", {Kind::PackBattery, 0x09, 0}},
        {"port-change 0x84", {Kind::PortChange, 0x84, 0}},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        peer(c.event);
        const std::vector<Call> calls = callsAfter(++n);
        ASSERT_EQ(calls.size(), n);
        EXPECT_EQ(calls.back(), c.expected);
        EXPECT_NE(calls.back().thread, GetCurrentThreadId());
    }
}

TEST_F(EventTest, OnlyTheSleepKeyCallsTheKeyCallback) {
    peer("key 0x80");
    peer("sleep 300");
    peer("alarm 1");  // a marker that comes after the key event
    const std::vector<Call> calls = callsAfter(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Call{Kind::SystemAlarm, 1, 0}));
}

TEST_F(EventTest, TwoAlarmsInQuickSuccessionAreBothDelivered) {
    peer("alarm 0x01");
    peer("alarm 0x02");
    std::vector<Call> calls = callsAfter(2);
    ASSERT_EQ(calls.size(), 2u);
    std::vector<int> values{calls[0].value, calls[1].value};
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
}

TEST_F(EventTest, APortChangeIsAcknowledgedAndTraced) {
    RegisterPortChangeEvent(nullptr);  // acknowledged even without a callback
    peer("port-change 0x3C");
    const auto start = Clock::now();
    std::string acks;
    while ((acks = peer("acks")) == "0 0" && since(start).count() < 3000) Sleep(20);
    EXPECT_EQ(acks, "1 0");
    EXPECT_TRUE(consoleShows("PoE_EventPortChange : 3C")) << consoleText();
    EXPECT_TRUE(consoleShows("PoE_EventPortChange response")) << consoleText();
    EXPECT_TRUE(consoleShows("Write => f1 0b 04 01 01 e2 f2")) << consoleText();
}

TEST_F(EventTest, ACallbackMayMakeARequestOfItsOwn) {
    g_record.askFromCallback = true;
    peer("key 0x81");
    ASSERT_EQ(callsAfter(1).size(), 1u);
    std::lock_guard lock(g_record.mutex);
    EXPECT_EQ(g_record.requestFromCallback, 1);
    EXPECT_EQ(g_record.versionFromCallback, 7);
}

}  // namespace
}  // namespace korvane::wine
