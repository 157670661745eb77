// Events the MCU reports on its own, and the host's callbacks for them.
//
// A callback never runs on readerThread: the receive thread queues each event
// and a small pool of event threads calls the callbacks, so a slow callback,
// or one that calls back into the library, holds up neither the receiving of
// answers nor the callbacks of other kinds. The callbacks of one kind run one
// at a time, in the order their events arrived (a battery level that went
// 80, 79, 78 is never seen as 78, 80, 79); callbacks of different kinds run
// at once. The PoE port change's acknowledgement goes out on the line without
// a thread of its own (link/acknowledgements.h).
//
// A peer on the line decides how many events come, so everything here is
// bounded: the threads alive at once, the callbacks waiting for a thread, the
// acknowledgements waiting for the line. What does not fit, or finds no
// thread that could run it, is dropped, and
// the trace says how many once there is room again. Nobody waits for these
// threads, except the library itself when it is unloaded (see DrainAtUnload).
// The library's threads and the order of its locks: README.md of the library.
#include <algorithm>
#include <atomic>
#include <iterator>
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

constexpr uint8_t kSleepKey = 0x81;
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
    for (int k = 0; k < kCallbackKinds; ++k) {
        p.waiting[k] = 0;
        p.running[k] = false;
    }
    p.callbackThreads = p.idleCallbackThreads = p.busyCallbackThreads = 0;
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

void runCallbackThread(void*) {
    t_onEventThread = true;
    EventPool& p = pool();
    std::unique_lock guard(p.lock);
    while (p.waitForWork(guard, p.jobQueued, p.idleCallbackThreads, [&] { return p.runnableKinds() > 0; })) {
        const Job job = p.takeRunnable();
        p.startCallbackThreads();  // for a kind this thread passed over
        ++p.busyCallbackThreads;
        guard.unlock();
        call(job);
        guard.lock();
        --p.busyCallbackThreads;
        p.running[EventPool::index(job.kind)] = false;
    }
    --p.callbackThreads;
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

// Every event frame carries exactly one data byte, its value; others are
// dropped. The handlers run on the receive thread.
void onKeyEvent(const protocol::Frame& frame) {
    if (frame.count != 1 || frame.data[0] != kSleepKey) return;  // other keys are not reported
    deliver(g_keyCallback, Callback::Key, frame.data[0]);
}

void onSystemAlarmEvent(const protocol::Frame& frame) {
    if (frame.count == 1) deliver(g_systemAlarmCallback, Callback::SystemAlarm, frame.data[0]);
}

void onBatteryEvent(const protocol::Frame& frame) {
    if (frame.count == 1) deliver(g_batteryCallback, Callback::Battery, frame.data[0]);
}

// The pack's alarm inside a relay frame: its value follows the inner header.
void onPackAlarm(const protocol::Frame& frame) {
    deliver(g_packBatteryCallback, Callback::PackBattery, frame.data[5]);
}

// The MCU expects the acknowledgement whether or not the host listens.
void onPortChangeEvent(const protocol::Frame& frame) {
    if (frame.count != 1) return;
    deliver(g_portChangeCallback, Callback::PortChange, frame.data[0]);
    link::trace("PoE_EventPortChange : %X\n", frame.data[0]);
    link::traceFlush();
    link::acknowledgePortChange();
    pool().reportDrops();
}
}  // namespace

void InstallEventRoutes() {
    protocol::Router& router = link::router();
    router.on(protocol::Route::KeyEvent, onKeyEvent);
    router.on(protocol::Route::SystemAlarm, onSystemAlarmEvent);
    router.on(protocol::Route::BatteryEvent, onBatteryEvent);
    router.on(protocol::Route::PackAlarm, onPackAlarm);
    router.on(protocol::Route::PortChange, onPortChangeEvent);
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
