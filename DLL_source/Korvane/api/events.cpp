// Events the MCU reports on its own, and the host's callbacks for them.
//
// A callback never runs on ReaderThread: each event starts a short-lived
// thread that calls it, so a slow callback, or one that calls back into the
// library, cannot hold up the receiving of answers. Nobody waits for these
// threads, except the library itself when it is unloaded (see DrainAtUnload).
#include <atomic>
#include <cstdint>

#include "Korvane.h"
#include "api/event_handlers.h"
#include "link/connection.h"
#include "link/items.h"
#include "link/link_lock.h"
#include "link/trace.h"
#include "link/transaction.h"
#include "platform/platform.h"

namespace korvane::api {

namespace {
// Registration is a plain store that the handlers read without a lock; the
// atomics only make sure a pointer is never seen half-written.
std::atomic<KeyCallback> g_keyCallback{nullptr};
std::atomic<SystemAlarmCallback> g_systemAlarmCallback{nullptr};
std::atomic<BatteryCallback> g_batteryCallback{nullptr};
std::atomic<BatteryCallback> g_packBatteryCallback{nullptr};
std::atomic<PortChangeCallback> g_portChangeCallback{nullptr};

// Event threads still running; a thread counts itself out as its last act.
std::atomic<int> g_eventThreads{0};
std::atomic<uint64_t> g_eventThreadsStarted{0};
// Set once the library is being unloaded: no event starts a thread after it.
std::atomic<bool> g_unloading{false};
// True on an event thread, so that one unloading the library (a callback
// that ends the process) does not wait for itself.
thread_local bool t_onEventThread = false;

constexpr uint8_t kSleepKey = 0x81;
constexpr uint32_t kUnloadWaitMs = 3000;  // a relay request of a callback, and some

enum class Callback : uintptr_t { Key, SystemAlarm, Battery, PackBattery, PortChange, Acknowledge };

// The thread's argument carries the callback kind and the event's value, so
// nothing is allocated and a later event cannot change an earlier value.
void* packArgument(Callback kind, uint8_t value) {
    return reinterpret_cast<void*>((static_cast<uintptr_t>(kind) << 8) | value);
}

bool waitForEventThreads(int othersThan, uint32_t timeoutMs) {
    const uint32_t start = platform::nowMs();
    while (g_eventThreads.load() > othersThan) {
        if (static_cast<uint32_t>(platform::nowMs() - start) >= timeoutMs) return false;
        platform::sleepMs(1);
    }
    return true;
}

// The event threads use the library's code and its static objects (the trace
// stream among them). This object is created with the first event thread, so
// it is destroyed before everything that existed earlier: at unload it stops
// new event threads and gives the running ones a bounded time to end.
struct DrainAtUnload {
    ~DrainAtUnload() {
        g_unloading.store(true);
        waitForEventThreads(t_onEventThread ? 1 : 0, kUnloadWaitMs);
    }
};

void sendAcknowledgement();

void runEventThread(void* argument) {
    t_onEventThread = true;
    const auto packed = reinterpret_cast<uintptr_t>(argument);
    const int value = static_cast<int>(packed & 0xFF);
    switch (static_cast<Callback>(packed >> 8)) {
        case Callback::Key:
            if (KeyCallback cb = g_keyCallback.load()) cb();
            break;
        case Callback::SystemAlarm:
            if (SystemAlarmCallback cb = g_systemAlarmCallback.load()) cb(value);
            break;
        case Callback::Battery:
            if (BatteryCallback cb = g_batteryCallback.load()) cb(value);
            break;
        case Callback::PackBattery:
            if (BatteryCallback cb = g_packBatteryCallback.load()) cb(value);
            break;
        case Callback::PortChange:
            if (PortChangeCallback cb = g_portChangeCallback.load()) cb(value);
            break;
        case Callback::Acknowledge:
            sendAcknowledgement();
            break;
    }
    g_eventThreads.fetch_sub(1);
}

void startEventThread(Callback kind, uint8_t value) {
    static DrainAtUnload drain;
    // Counted in before the unloading flag is read: the drain sets the flag
    // before it reads the count, so one of the two always sees the other.
    g_eventThreads.fetch_add(1);
    if (g_unloading.load()) {
        g_eventThreads.fetch_sub(1);
        return;
    }
    g_eventThreadsStarted.fetch_add(1);
    if (!platform::threadStartDetached(runEventThread, packArgument(kind, value)))
        g_eventThreads.fetch_sub(1);  // that event is lost
}

// Starts the callback's thread when a callback is registered, then gives it a
// millisecond's head start.
template <typename Fn>
void deliver(const std::atomic<Fn>& callback, Callback kind, uint8_t value) {
    if (!callback.load()) return;
    startEventThread(kind, value);
    platform::sleepMs(1);
}

// The acknowledgement of a PoE port change: 0B 04 01 01, no answer awaited.
// Taking LinkLock makes it wait for any request in flight, so it never
// interleaves with one on the line.
void sendAcknowledgement() {
    link::LinkGuard guard(link::linkLock());
    if (!link::currentPort()) return;
    uint8_t payload[8] = {link::device::kPoe, link::command::kEvent, 0x01, 0x01};
    uint8_t frame[16];
    if (link::WritePayload(payload, 4, frame, sizeof frame) == link::kOk) {
        link::trace("PoE_EventPortChange response\n");
        link::traceFlush();
    }
}
}  // namespace

// Every event frame carries exactly one data byte, its value; others are
// dropped.
void OnKeyEvent(const uint8_t* data, int count) {
    if (count != 1 || data[0] != kSleepKey) return;  // other keys are not reported
    deliver(g_keyCallback, Callback::Key, data[0]);
}

void OnSystemAlarmEvent(const uint8_t* data, int count) {
    if (count == 1) deliver(g_systemAlarmCallback, Callback::SystemAlarm, data[0]);
}

void OnBatteryEvent(const uint8_t* data, int count) {
    if (count == 1) deliver(g_batteryCallback, Callback::Battery, data[0]);
}

void OnBatteryPackEvent(const uint8_t* data, int count) {
    if (count == 1) deliver(g_packBatteryCallback, Callback::PackBattery, data[0]);
}

// The MCU expects the acknowledgement whether or not the host listens.
void OnPortChangeEvent(const uint8_t* data, int count) {
    if (count != 1) return;
    startEventThread(Callback::Acknowledge, data[0]);
    deliver(g_portChangeCallback, Callback::PortChange, data[0]);
    link::trace("PoE_EventPortChange : %X\n", data[0]);
    link::traceFlush();
}

bool WaitForEventThreads(uint32_t timeoutMs) { return waitForEventThreads(0, timeoutMs); }

uint64_t EventThreadsStarted() { return g_eventThreadsStarted.load(); }

}  // namespace korvane::api

extern "C" {

KORVANE_API void KORVANE_CALL RegisterKeyCallBackFunction(KeyCallback callback) {
    korvane::api::g_keyCallback.store(callback);
}
KORVANE_API void KORVANE_CALL RegisterSystemAlarmCallBackFunction(SystemAlarmCallback callback) {
    korvane::api::g_systemAlarmCallback.store(callback);
}
KORVANE_API void KORVANE_CALL RegisterBatteryCallBackFunction(BatteryCallback callback) {
    korvane::api::g_batteryCallback.store(callback);
}
KORVANE_API void KORVANE_CALL ExBat_RegisterBatteryCallBackFunction(BatteryCallback callback) {
    korvane::api::g_packBatteryCallback.store(callback);
}
KORVANE_API void KORVANE_CALL RegisterPortChangeEvent(PortChangeCallback callback) {
    korvane::api::g_portChangeCallback.store(callback);
}

}  // extern "C"
