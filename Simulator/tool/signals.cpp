/*
 * Collects the stop signals on one thread with sigtimedwait. They must be blocked in every thread
 * beforehand, or a signal could take its default action instead of waiting to be collected.
 */
#include "tool/signals.h"

#include <signal.h>
#include <time.h>

#include <cerrno>

namespace korvane::sim::tool {

namespace {
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
}  // namespace

void blockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

SignalWatcher::SignalWatcher(std::function<void(int, bool)> onSignal) {
    thread_ = std::thread([this, onSignal = std::move(onSignal)] {
        const sigset_t set = stopSignals();
        // Wakes now and then to see whether it should end.
        const timespec slice{0, 200'000'000};
        while (!done_) {
            siginfo_t info;
            const int signal = sigtimedwait(&set, &info, &slice);
            if (signal > 0) onSignal(signal, info.si_code == SI_KERNEL);
        }
    });
}

// The thread sees done_ only between waits, so the join can take about 0.2 s plus a running
// callback.
SignalWatcher::~SignalWatcher() {
    done_ = true;
    thread_.join();
}

}  // namespace korvane::sim::tool
