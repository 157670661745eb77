// Events the MCU reports on its own, and the host's callbacks for them.
//
// A callback never runs on ReaderThread: the receive thread queues each event
// and a small pool of event threads calls the callbacks, several at once, so
// a slow callback, or one that calls back into the library, holds up neither
// the receiving of answers nor the callbacks of other events. The PoE port
// change's acknowledgements are queued for one sender thread of their own.
//
// A peer on the line decides how many events come, so everything here is
// bounded: the threads alive at once, the callbacks waiting for a thread, the
// acknowledgements waiting for the line. What does not fit is dropped, and
// the trace says how many once there is room again. Nobody waits for these
// threads, except the library itself when it is unloaded (see DrainAtUnload).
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
#include "link/connection.h"
#include "link/dispatcher.h"
#include "protocol/items.h"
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

// Event threads alive; a thread counts itself out as its last act.
std::atomic<int> g_eventThreads{0};
std::atomic<uint64_t> g_eventThreadsStarted{0};
// True on an event thread, so that one unloading the library (a callback
// that ends the process) does not wait for itself.
thread_local bool t_onEventThread = false;

constexpr uint8_t kSleepKey = 0x81;

// Callback threads alive at once: enough for callbacks that block or call
// back into the library, few enough that a flood cannot exhaust the host.
constexpr int kCallbackThreads = 16;
// Events whose callback waits for a thread: over half a second of a flood at
// line rate (about 1,650 events a second).
constexpr int kQueuedCallbacks = 1024;
// Acknowledgements that wait for the line: more than a request that runs
// into its time limit holds it for.
constexpr unsigned kQueuedAcknowledgements = 2048;
// An idle thread waits this long for more work before it ends, so that a
// burst of events does not start a thread per event.
constexpr uint32_t kIdleMs = 200;
constexpr uint32_t kUnloadWaitMs = 3000;  // a relay request of a callback, and some

enum class Callback : uint8_t { Key, SystemAlarm, Battery, PackBattery, PortChange };

// One event for a callback: its kind and its own value.
struct Job {
    Callback kind;
    uint8_t value;
};

void sendAcknowledgement();
void runCallbackThread(void*);
void runAcknowledgementThread(void*);

// The queues and the threads that drain them. All fields are guarded by
// lock; the queue is a ring allocated once, so an event allocates nothing.
struct EventPool {
    std::mutex lock;
    std::condition_variable jobQueued, acknowledgementQueued;
    Job jobs[kQueuedCallbacks];
    int first = 0, queued = 0;
    int callbackThreads = 0, idleCallbackThreads = 0, busyCallbackThreads = 0;
    unsigned acknowledgements = 0;  // queued; they are all the same frame
    bool senderAlive = false, sending = false;
    int idleSenders = 0;
    unsigned droppedJobs = 0, droppedAcknowledgements = 0;
    bool unloading = false;  // no event is queued after it

    EventPool() { platform::atForkChild(forgetParentThreads); }

    // In a forked child, which has none of the parent's threads: the counts
    // are the parent's, and the lock may have been held by one of them.
    static void forgetParentThreads();

    // At unload: stops new events, ends the idle threads and gives the
    // running callbacks a bounded time to end.
    void drain() {
        {
            std::lock_guard guard(lock);
            unloading = true;
            queued = 0;
            acknowledgements = 0;
        }
        jobQueued.notify_all();
        acknowledgementQueued.notify_all();
        if (platform::processTerminating()) return;  // the threads are gone
        const int self = t_onEventThread ? 1 : 0;
        const uint32_t start = platform::nowMs();
        while (g_eventThreads.load() > self &&
               static_cast<uint32_t>(platform::nowMs() - start) < kUnloadWaitMs)
            platform::sleepMs(1);
    }

    // Starts an event thread and counts it in; the caller holds lock.
    static bool start(void (*fn)(void*)) {
        g_eventThreads.fetch_add(1);
        g_eventThreadsStarted.fetch_add(1);
        if (platform::threadStartDetached(fn, nullptr)) return true;
        g_eventThreads.fetch_sub(1);
        return false;
    }

    // On ReaderThread.
    void queueCallback(Callback kind, uint8_t value) {
        std::lock_guard guard(lock);
        if (unloading) return;
        if (queued == kQueuedCallbacks) {
            ++droppedJobs;
            return;
        }
        jobs[(first + queued) % kQueuedCallbacks] = {kind, value};
        ++queued;
        // Every queued job has an idle thread to take it, or gets a new one
        // while the bound allows; else it waits for the next free thread.
        if (idleCallbackThreads > 0) jobQueued.notify_one();
        if (queued > idleCallbackThreads && callbackThreads < kCallbackThreads) {
            ++callbackThreads;
            if (!start(runCallbackThread)) --callbackThreads;  // a running thread takes it later
        }
    }

    // On ReaderThread.
    void queueAcknowledgement() {
        std::lock_guard guard(lock);
        if (unloading) return;
        if (acknowledgements == kQueuedAcknowledgements) {
            ++droppedAcknowledgements;
            return;
        }
        ++acknowledgements;
        if (idleSenders > 0) acknowledgementQueued.notify_one();
        if (!senderAlive) senderAlive = start(runAcknowledgementThread);
    }

    // On ReaderThread, after each event: once the queues take events again,
    // one line tells how many did not fit.
    void reportDrops() {
        unsigned jobs = 0, acks = 0;
        {
            std::lock_guard guard(lock);
            if (droppedJobs == 0 && droppedAcknowledgements == 0) return;
            if (queued == kQueuedCallbacks || acknowledgements == kQueuedAcknowledgements) return;
            jobs = droppedJobs;
            acks = droppedAcknowledgements;
            droppedJobs = droppedAcknowledgements = 0;
        }
        link::trace("EventQueue is full: %u callbacks and %u PoE_EventPortChange responses dropped\r\n", jobs,
                    acks);
        link::traceFlush();
    }

    // Waits, holding guard, for work; false when the thread is to end.
    template <typename HasWork>
    bool waitForWork(std::unique_lock<std::mutex>& guard, std::condition_variable& queuedCv, int& idle,
                     HasWork hasWork) {
        if (!hasWork() && !unloading) {
            ++idle;
            queuedCv.wait_for(guard, std::chrono::milliseconds(kIdleMs), [&] { return hasWork() || unloading; });
            --idle;
        }
        return hasWork() && !unloading;
    }
};

// The event threads use the library's code and its static objects (the trace
// stream among them). This object is made with the first event, so it is
// destroyed before everything that existed earlier, and drains the pool then.
struct DrainAtUnload {
    ~DrainAtUnload();
};

EventPool& pool() {
    // Never destroyed, like LinkLock: the receive thread may still hand over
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
    new (&p.acknowledgementQueued) std::condition_variable;
    p.first = p.queued = 0;  // the parent's events; the parent handles them
    p.callbackThreads = p.idleCallbackThreads = p.busyCallbackThreads = 0;
    p.acknowledgements = 0;
    p.senderAlive = p.sending = false;
    p.idleSenders = 0;
    g_eventThreads.store(0);
}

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

void runCallbackThread(void*) {
    t_onEventThread = true;
    EventPool& p = pool();
    std::unique_lock guard(p.lock);
    while (p.waitForWork(guard, p.jobQueued, p.idleCallbackThreads, [&] { return p.queued > 0; })) {
        const Job job = p.jobs[p.first];
        p.first = (p.first + 1) % kQueuedCallbacks;
        --p.queued;
        ++p.busyCallbackThreads;
        guard.unlock();
        call(job);
        guard.lock();
        --p.busyCallbackThreads;
    }
    --p.callbackThreads;
    guard.unlock();
    g_eventThreads.fetch_sub(1);
}

// One acknowledgement at a time, each after any request in flight: a
// request gets the line between two of them.
void runAcknowledgementThread(void*) {
    t_onEventThread = true;
    EventPool& p = pool();
    std::unique_lock guard(p.lock);
    while (p.waitForWork(guard, p.acknowledgementQueued, p.idleSenders, [&] { return p.acknowledgements > 0; })) {
        --p.acknowledgements;
        p.sending = true;
        guard.unlock();
        sendAcknowledgement();
        guard.lock();
        p.sending = false;
    }
    p.senderAlive = false;
    guard.unlock();
    g_eventThreads.fetch_sub(1);
}

// Queues the callback's call when a callback is registered.
template <typename Fn>
void deliver(const std::atomic<Fn>& callback, Callback kind, uint8_t value) {
    EventPool& p = pool();
    if (callback.load()) p.queueCallback(kind, value);
    p.reportDrops();
}

// The acknowledgement of a PoE port change: 0B 04 01 01, no answer awaited.
// Taking LinkLock makes it wait for any request in flight, so it never
// interleaves with one on the line.
void sendAcknowledgement() {
    link::LinkGuard guard(link::linkLock());
    if (!link::currentLine()) return;
    uint8_t payload[8] = {};
    std::copy(std::begin(protocol::kPortChangeAcknowledgement), std::end(protocol::kPortChangeAcknowledgement),
              payload);
    uint8_t frame[16];
    if (link::WritePayload(payload, sizeof protocol::kPortChangeAcknowledgement, frame, sizeof frame) == link::kOk) {
        link::trace("PoE_EventPortChange response\n");
        link::traceFlush();
    }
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
    pool().queueAcknowledgement();
    deliver(g_portChangeCallback, Callback::PortChange, frame.data[0]);
    link::trace("PoE_EventPortChange : %X\n", frame.data[0]);
    link::traceFlush();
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

bool WaitForEventThreads(uint32_t timeoutMs) {
    EventPool& p = pool();
    const uint32_t start = platform::nowMs();
    for (;;) {
        {
            std::lock_guard guard(p.lock);
            if (p.queued == 0 && p.busyCallbackThreads == 0 && p.acknowledgements == 0 && !p.sending) return true;
        }
        if (static_cast<uint32_t>(platform::nowMs() - start) >= timeoutMs) return false;
        platform::sleepMs(1);
    }
}

int EventThreadsAlive() { return g_eventThreads.load(); }

bool WaitUntilNoEventThreadIsAlive(uint32_t timeoutMs) {
    const uint32_t start = platform::nowMs();
    while (g_eventThreads.load() > 0) {
        if (static_cast<uint32_t>(platform::nowMs() - start) >= timeoutMs) return false;
        platform::sleepMs(1);
    }
    return true;
}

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
