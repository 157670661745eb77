// Threads on pthreads.
//
// Linux gives each thread its own nice value, addressed by its kernel thread
// id, which is the nearest counterpart of a per-thread priority. The id is
// only known inside the new thread, so the thread reports it before it runs
// the caller's function.
#include <cerrno>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/last_error.h"

namespace korvane::platform {

struct Thread {
    pthread_t handle{};
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
    sem_t started{};  // posted once tid is set
    pid_t tid = 0;
    // Held while the thread's priority changes, and by the thread itself when
    // it marks its end, so a priority change never reaches a kernel thread id
    // that was already handed to another thread.
    std::mutex lock;
    bool ended = false;
};

namespace {

constexpr int kHighestNice = -20;

void* runJoinable(void* raw) {
    auto* t = static_cast<Thread*>(raw);
    t->tid = gettid();
    sem_post(&t->started);
    t->fn(t->arg);
    std::lock_guard guard(t->lock);
    t->ended = true;
    return nullptr;
}

struct DetachedStart {
    void (*fn)(void*);
    void* arg;
};

void* runDetached(void* raw) {
    const DetachedStart start = *static_cast<DetachedStart*>(raw);
    delete static_cast<DetachedStart*>(raw);
    start.fn(start.arg);
    return nullptr;
}

// The lowest nice value RLIMIT_NICE lets an unprivileged process take
// (the limit counts 1..40 for nice 19..-20).
int lowestAllowedNice() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return 19;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40) return kHighestNice;
    return 20 - static_cast<int>(limit.rlim_cur);
}

bool readNice(pid_t tid, int* nice) {
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (value == -1 && errno != 0) return false;
    *nice = value;
    return true;
}

}  // namespace

Thread* threadStart(void (*fn)(void*), void* arg) {
    if (fn == nullptr) {
        posix::fail(EINVAL);
        return nullptr;
    }
    auto* t = new Thread;
    t->fn = fn;
    t->arg = arg;
    sem_init(&t->started, 0, 0);
    const int err = pthread_create(&t->handle, nullptr, runJoinable, t);
    if (err != 0) {
        sem_destroy(&t->started);
        delete t;
        posix::fail(err);
        return nullptr;
    }
    while (sem_wait(&t->started) != 0 && errno == EINTR) {
    }
    return t;
}

bool threadRaisePriority(Thread* thread, int* readBack) {
    if (thread == nullptr) return posix::fail(EINVAL);
    std::lock_guard guard(thread->lock);
    if (thread->ended) return posix::fail(ESRCH);
    const auto who = static_cast<id_t>(thread->tid);

    // Real-time classes are never used: a busy loop there could starve the
    // whole machine, while a nice value only tilts the fair scheduler.
    if (setpriority(PRIO_PROCESS, who, kHighestNice) != 0) {
        const int refused = errno;
        if (refused != EACCES && refused != EPERM) return posix::fail(refused);
        int current = 0;
        if (!readNice(thread->tid, &current)) return posix::fail(errno);
        const int allowed = lowestAllowedNice();
        // Setting a value at or above the current one would not raise
        // anything (and above it would lower the thread).
        if (allowed >= current) return posix::fail(refused);
        if (setpriority(PRIO_PROCESS, who, allowed) != 0) return posix::fail(errno);
    }
    int nice = 0;
    if (!readNice(thread->tid, &nice)) return posix::fail(errno);
    if (readBack != nullptr) *readBack = nice;
    return true;
}

void threadJoin(Thread* thread) {
    if (thread == nullptr) return;
    pthread_join(thread->handle, nullptr);
    sem_destroy(&thread->started);
    delete thread;
}

bool threadStartDetached(void (*fn)(void*), void* arg) {
    if (fn == nullptr) return posix::fail(EINVAL);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* start = new DetachedStart{fn, arg};
    pthread_t handle;
    const int err = pthread_create(&handle, &attr, runDetached, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        return posix::fail(err);
    }
    return true;
}

// A library loaded with dlopen is never unmapped (it is linked with
// -z nodelete), so a thread never outlives the code it runs: nothing to hold.

void threadAbandon(Thread* thread) {
    if (thread == nullptr) return;
    sem_destroy(&thread->started);
    delete thread;
}

void atForkChild(void (*fn)()) {
    if (fn != nullptr) pthread_atfork(nullptr, nullptr, fn);
}

// exit() runs the static destructors while the other threads still run.
bool processTerminating() { return false; }

}  // namespace korvane::platform
