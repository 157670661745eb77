// Events the MCU reports on its own, and the host's callbacks for them.
//
// A callback never runs on readerThread: the receive thread queues each event
// and one delivery thread calls the callbacks, one at a time, in the order
// the board sent their events, whatever their kind (an alarm that came
// before a battery event is seen before it). So a slow callback, or one that
// calls back into the library, holds up the callbacks after it but never the
// receiving of answers. The PoE port change's acknowledgement goes out on the
// line without a thread of its own (link/acknowledgements.h).
//
// A peer on the line decides how many events come, so everything here is
// bounded: one thread, the callbacks waiting for it, the acknowledgements
// waiting for the line. What does not fit, or finds no thread that could run
// it, is dropped, and the trace says how many once there is room again.
// Nobody waits for the thread, except the library itself when it is unloaded
// (see DrainAtUnload). The library's threads and the order of its locks:
// README.md of the library.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "Korvane.h"
#include "api/event_handlers.h"
#include "api/event_pool.h"
#include "link/connection.h"
#include "link/dispatcher.h"
#include "protocol/board_events.h"
#include "protocol/items.h"
#include "link/line_gate.h"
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
}  // namespace

std::atomic<int> g_eventThreads{0};
std::atomic<uint64_t> g_eventThreadsStarted{0};
thread_local bool t_onEventThread = false;

namespace {
// The event threads use the library's code and its static objects (the trace
// stream among them). This object is made with the first event, so it is
// destroyed before everything that existed earlier, and drains the pool then.
struct DrainAtUnload {
    ~DrainAtUnload();
};

}  // namespace

EventPool& pool() {
    // Never destroyed, like the line's gate: the receive thread may still hand over
    // an event while the library's objects are being destroyed.
    static EventPool* const instance = new EventPool;
    static DrainAtUnload drain;
    return *instance;
}

DrainAtUnload::~DrainAtUnload() { pool().drain(); }

void EventPool::forgetParentThreads() {
    EventPool& p = pool();
    new (&p.lock) std::mutex;
    new (&p.jobQueued) std::condition_variable;
    p.first = p.queued = 0;  // the parent's events; the parent handles them
    p.threadAlive = p.threadIdle = p.calling = false;
    g_eventThreads.store(0);
}

namespace {
void call(Job job) {
    const int value = job.value;
    switch (job.kind) {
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
    }
}

}  // namespace

void runDeliveryThread(void*) {
    t_onEventThread = true;
    EventPool& p = pool();
    std::unique_lock guard(p.lock);
    while (p.waitForWork(guard)) {
        const Job job = p.take();
        p.calling = true;
        guard.unlock();
        call(job);
        guard.lock();
        p.calling = false;
    }
    p.threadAlive = false;
    guard.unlock();
    g_eventThreads.fetch_sub(1);
}

namespace {

// Queues the callback's call when a callback is registered.
template <typename Fn>
void deliver(const std::atomic<Fn>& callback, Callback kind, uint8_t value) {
    EventPool& p = pool();
    if (callback.load()) p.queueCallback(kind, value);
    p.reportDrops();
}

// An event frame as the daemon's event ring reads it too (protocol/
// board_events.h): frames of the wrong length and other keys are dropped.
// Runs on the receive thread.
void onBoardEvent(const protocol::Frame& frame) {
    protocol::BoardEvent event{};
    if (!protocol::eventOf(frame, &event)) return;
    switch (event.kind) {
        case protocol::EventKind::SleepKey:
            deliver(g_keyCallback, Callback::Key, frame.data[0]);
            break;
        case protocol::EventKind::SystemAlarm:
            deliver(g_systemAlarmCallback, Callback::SystemAlarm, static_cast<uint8_t>(event.value));
            break;
        case protocol::EventKind::Battery:
            deliver(g_batteryCallback, Callback::Battery, static_cast<uint8_t>(event.value));
            break;
        case protocol::EventKind::PackAlarm:
            deliver(g_packBatteryCallback, Callback::PackBattery, static_cast<uint8_t>(event.value));
            break;
        case protocol::EventKind::PortChange:
            // The MCU expects the acknowledgement whether or not the host listens.
            deliver(g_portChangeCallback, Callback::PortChange, static_cast<uint8_t>(event.value));
            link::trace("PoE_EventPortChange : %X\n", event.value);
            link::traceFlush();
            link::acknowledgePortChange();
            pool().reportDrops();
            break;
        case protocol::EventKind::Count:
            break;
    }
}
}  // namespace

void InstallEventRoutes() {
    protocol::Router& router = link::router();
    for (protocol::Route route : {protocol::Route::KeyEvent, protocol::Route::SystemAlarm, protocol::Route::BatteryEvent,
                                  protocol::Route::PackAlarm, protocol::Route::PortChange})
        router.on(route, onBoardEvent);
}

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
