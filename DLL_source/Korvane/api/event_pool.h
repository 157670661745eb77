// The event pool: the bounded queue between the receive thread and the
// threads that run the host's callbacks (events.cpp feeds it and runs its
// threads). Declared here so that tests can
// watch it; the library's threads and locks: README.md of the library.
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
constexpr int kCallbackKinds = 5;

// Callback threads alive at once: one for each kind, since a kind's
// callbacks run one at a time.
constexpr int kCallbackThreads = kCallbackKinds;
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

// One event for a callback: its kind and its own value.
struct Job {
    Callback kind;
    uint8_t value;
};

void runCallbackThread(void*);

// The queues and the threads that drain them. All fields are guarded by
// lock; the queue is a ring allocated once, so an event allocates nothing.
struct EventPool {
    std::mutex lock;
    std::condition_variable jobQueued;
    Job jobs[kQueuedCallbacks];  // in the order the events arrived
    int first = 0, queued = 0;
    int waiting[kCallbackKinds] = {};   // queued jobs of each kind
    bool running[kCallbackKinds] = {};  // a callback of that kind runs now
    int callbackThreads = 0, idleCallbackThreads = 0, busyCallbackThreads = 0;
    unsigned droppedJobs = 0;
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
            for (int& n : waiting) n = 0;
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
        ++waiting[index(kind)];
        startCallbackThreads();
        if (callbackThreads == 0) {
            // No thread could start and none runs that would take it: the
            // event cannot be delivered, and is counted as one that did not fit.
            --queued;
            --waiting[index(kind)];
            ++droppedJobs;
        }
    }

    // Every kind with a job it may run has an idle thread to take it, or
    // gets a new one; a job of a kind that runs waits for that callback.
    void startCallbackThreads() {
        const int runnable = runnableKinds();
        if (runnable > 0 && idleCallbackThreads > 0) jobQueued.notify_all();
        if (runnable > idleCallbackThreads && callbackThreads < kCallbackThreads) {
            ++callbackThreads;
            if (!start(runCallbackThread)) --callbackThreads;  // a running thread takes it later
        }
    }

    static int index(Callback kind) { return static_cast<int>(kind); }

    // The caller holds lock, as for all below.
    int runnableKinds() const {
        int n = 0;
        for (int k = 0; k < kCallbackKinds; ++k) n += waiting[k] > 0 && !running[k];
        return n;
    }

    // Takes the earliest job of a kind that does not run now out of the
    // queue, keeping the order of the others, and marks its kind running.
    Job takeRunnable() {
        int at = 0;
        while (running[index(jobs[(first + at) % kQueuedCallbacks].kind)]) ++at;
        const Job job = jobs[(first + at) % kQueuedCallbacks];
        for (int i = at; i > 0; --i)
            jobs[(first + i) % kQueuedCallbacks] = jobs[(first + i - 1) % kQueuedCallbacks];
        first = (first + 1) % kQueuedCallbacks;
        --queued;
        --waiting[index(job.kind)];
        running[index(job.kind)] = true;
        return job;
    }

    // On readerThread, after each event: once the queues take events again,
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

EventPool& pool();

}  // namespace korvane::api
