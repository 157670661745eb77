// The event pool: the bounded queue between the receive thread and the
// thread that runs the host's callbacks (events.cpp feeds it and runs the
// thread). Declared here so that tests can watch it; the library's threads
// and locks: README.md of the library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "link/acknowledgements.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace korvane::api {

// Event threads alive; a thread counts itself out as its last act.
extern std::atomic<int> g_eventThreads;
extern std::atomic<uint64_t> g_eventThreadsStarted;
// True on an event thread, so that one unloading the library (a callback
// that ends the process) does not wait for itself.
extern thread_local bool t_onEventThread;

enum class Callback : uint8_t { Key, SystemAlarm, Battery, PackBattery, PortChange };

// Events whose callback waits for the delivery thread: over half a second of
// a flood at line rate (about 1,650 events a second).
constexpr int kQueuedCallbacks = 1024;
// Acknowledgements that wait for the line: more than a request that runs
// into its time limit holds it for.
constexpr unsigned kQueuedAcknowledgements = 2048;
// The idle delivery thread waits this long for more work before it ends, so
// that a burst of events does not start a thread per event.
constexpr uint32_t kIdleMs = 200;
constexpr uint32_t kUnloadWaitMs = 3000;  // a relay request of a callback, and some

// One event for a callback: its kind and its own value.
struct Job {
    Callback kind;
    uint8_t value;
};

void runDeliveryThread(void*);

// One FIFO of events and the one thread that drains it: the callbacks run
// one at a time, in the order the board sent their events, whatever their
// kind. All fields are guarded by lock; the queue is a ring allocated once,
// so an event allocates nothing.
struct EventPool {
    std::mutex lock;
    std::condition_variable jobQueued;
    Job jobs[kQueuedCallbacks];  // in the order the events arrived
    int first = 0, queued = 0;
    bool threadAlive = false;  // the delivery thread runs or waits for work
    bool threadIdle = false;   // ... and waits for work now
    bool calling = false;      // ... and runs a callback now
    unsigned droppedJobs = 0;
    bool unloading = false;  // no event is queued after it

    EventPool() { platform::atForkChild(forgetParentThreads); }

    // In a forked child, which has none of the parent's threads: the state is
    // the parent's, and the lock may have been held by one of them.
    static void forgetParentThreads();

    // At unload: stops new events, ends the idle thread and gives a running
    // callback a bounded time to end.
    void drain() {
        {
            std::lock_guard guard(lock);
            unloading = true;
            queued = 0;
        }
        jobQueued.notify_all();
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

    // On readerThread.
    void queueCallback(Callback kind, uint8_t value) {
        std::lock_guard guard(lock);
        if (unloading) return;
        if (queued == kQueuedCallbacks) {
            ++droppedJobs;
            return;
        }
        jobs[(first + queued) % kQueuedCallbacks] = {kind, value};
        ++queued;
        if (threadIdle) {
            jobQueued.notify_one();
        } else if (!threadAlive) {
            threadAlive = start(runDeliveryThread);
            if (!threadAlive) {
                // No thread could start and none runs that would take it (the
                // queue was empty when the last one ended): the event cannot
                // be delivered, and is counted as one that did not fit.
                --queued;
                ++droppedJobs;
            }
        }
    }

    // The caller holds lock: the earliest event out of the queue.
    Job take() {
        const Job job = jobs[first];
        first = (first + 1) % kQueuedCallbacks;
        --queued;
        return job;
    }

    // On readerThread, after each event: once the queue takes events again,
    // one line tells how many did not fit.
    void reportDrops() {
        unsigned dropped = 0;
        {
            std::lock_guard guard(lock);
            if (queued == kQueuedCallbacks) return;
            dropped = droppedJobs;
            droppedJobs = 0;
        }
        const unsigned acks = link::takeDroppedAcknowledgements();
        if (dropped == 0 && acks == 0) return;
        link::trace("EventQueue is full: %u callbacks and %u PoE_EventPortChange responses dropped\r\n", dropped,
                    acks);
        link::traceFlush();
    }

    // Waits, holding guard, for an event; false when the thread is to end:
    // idle for kIdleMs, or the library is being unloaded.
    bool waitForWork(std::unique_lock<std::mutex>& guard) {
        if (queued == 0 && !unloading) {
            threadIdle = true;
            jobQueued.wait_for(guard, std::chrono::milliseconds(kIdleMs), [&] { return queued > 0 || unloading; });
            threadIdle = false;
        }
        return queued > 0 && !unloading;
    }
};

EventPool& pool();

}  // namespace korvane::api
