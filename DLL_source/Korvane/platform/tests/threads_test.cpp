#include <atomic>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace korvane::platform {
namespace {

// A thread body that reports its own nice value once released, so a test can
// tell whether a priority change reached this thread (and only it).
struct Probe {
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    bool done = false;
    int niceSeen = 99;

    static void run(void* raw) {
        auto* self = static_cast<Probe*>(raw);
        std::unique_lock guard(self->lock);
        self->changed.wait(guard, [self] { return self->release; });
        errno = 0;
        self->niceSeen = getpriority(PRIO_PROCESS, 0);  // 0: the calling thread
        self->done = true;
        self->changed.notify_all();
    }
    void letGo() {
        std::lock_guard guard(lock);
        release = true;
        changed.notify_all();
    }
};

int ownNice() { return getpriority(PRIO_PROCESS, 0); }

TEST(Threads, JoinWaitsForTheFunctionToFinish) {
    struct Work {
        std::atomic<int> value{0};
        static void run(void* raw) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            static_cast<Work*>(raw)->value = 42;
        }
    } work;
    Thread* thread = threadStart(&Work::run, &work);
    ASSERT_NE(thread, nullptr);
    threadJoin(thread);
    EXPECT_EQ(work.value.load(), 42);
}

TEST(Threads, RaisePriorityReachesThatThreadOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "the highest priority needs root";
    const int callerNice = ownNice();
    Probe probe;
    Thread* thread = threadStart(&Probe::run, &probe);
    ASSERT_NE(thread, nullptr);
    int readBack = 99;
    EXPECT_TRUE(threadRaisePriority(thread, &readBack)) << lastError();
    EXPECT_EQ(readBack, -20);
    probe.letGo();
    threadJoin(thread);
    EXPECT_EQ(probe.niceSeen, -20);
    EXPECT_EQ(ownNice(), callerNice);  // the process and the caller keep theirs
}

// An ordinary user may go as low as RLIMIT_NICE allows and no further, and
// is told so when that would raise nothing. Runs in a child that drops root.
TEST(Threads, RaisePriorityWithoutPrivilegeUsesTheNiceLimit) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up an ordinary user's limits";
    constexpr int kCannotSetLimit = 99;
    struct Case {
        rlim_t niceLimit;  // RLIMIT_NICE: 1..40 stand for nice 19..-20
        bool raised;
        int readBack;
    };
    const Case cases[] = {
        {0, false, 0},   // nice 20 - 0: nothing above the current 0
        {20, false, 0},  // nice 0: no higher than now either
        {25, true, -5},
        {40, true, -20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "RLIMIT_NICE " << c.niceLimit);
        const pid_t child = fork();
        if (child == 0) {
            const rlimit limit{c.niceLimit, c.niceLimit};
            // Raising the hard limit needs CAP_SYS_RESOURCE, which a
            // container may withhold even from root.
            if (setrlimit(RLIMIT_NICE, &limit) != 0) _exit(kCannotSetLimit);
            if (setpriority(PRIO_PROCESS, 0, 0) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(100);
            Probe probe;
            Thread* thread = threadStart(&Probe::run, &probe);
            if (thread == nullptr) _exit(101);
            int readBack = 99;
            const bool raised = threadRaisePriority(thread, &readBack);
            const int error = lastError();
            probe.letGo();
            threadJoin(thread);
            if (raised != c.raised) _exit(102);
            if (raised && (readBack != c.readBack || probe.niceSeen != c.readBack)) _exit(103);
            if (!raised && (error != EACCES && error != EPERM)) _exit(104);
            if (!raised && probe.niceSeen != 0) _exit(105);  // never lowered
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == kCannotSetLimit) {
            std::printf("not checked here: RLIMIT_NICE %lu cannot be set\n", static_cast<unsigned long>(c.niceLimit));
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(Threads, DetachedThreadRuns) {
    struct Flag {
        std::mutex lock;
        std::condition_variable set;
        bool ran = false;
        static void run(void* raw) {
            auto* self = static_cast<Flag*>(raw);
            std::lock_guard guard(self->lock);
            self->ran = true;
            self->set.notify_all();
        }
    };
    static Flag flag;  // outlives the thread even if the wait below fails
    ASSERT_TRUE(threadStartDetached(&Flag::run, &flag));
    std::unique_lock guard(flag.lock);
    EXPECT_TRUE(flag.set.wait_for(guard, std::chrono::seconds(10), [] { return flag.ran; }));
}

TEST(Threads, NullArgumentsAreRefused) {
    EXPECT_EQ(threadStart(nullptr, nullptr), nullptr);
    EXPECT_FALSE(threadStartDetached(nullptr, nullptr));
    int readBack = 7;
    EXPECT_FALSE(threadRaisePriority(nullptr, &readBack));
    EXPECT_EQ(readBack, 7);
    threadJoin(nullptr);
}

}  // namespace
}  // namespace korvane::platform
