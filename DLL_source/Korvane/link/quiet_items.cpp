/*
 * Tracks the one request on the line and the quiet times of items, all under one mutex. wentOnLine
 * opens the record of the request; takeAnswer, noteUnanswered or notOnLine closes it, and only
 * noteUnanswered reports the request as unanswered to the quiet times. A caller waiting out a
 * quiet time sleeps without the mutex, so that takeAnswer can get in and wake it.
 */
#include "link/quiet_items.h"

#include <atomic>
#include <mutex>

#include "platform/platform.h"
#include "platform/wait_word.h"
#include "protocol/line_scheduler.h"

namespace korvane::link {

namespace {
struct Quiet {
    std::mutex mutex;
    protocol::QuietTimes times;
    // The request on the line, from its write to its answer or time-out.
    bool onLine = false;
    protocol::Header header{};
    protocol::RequestData data{};
    uint64_t limitEndUs = 0;  // when its answer's time runs out
    // Bumped when a quiet time ends early, to wake a request waiting it out.
    std::atomic<uint32_t> endedEarly{0};
};

// Never destroyed: the receive thread may still use it while the process exits.
Quiet& quiet() {
    static Quiet* const instance = new Quiet;
    return *instance;
}

bool sameHeader(protocol::Header a, protocol::Header b) {
    return a.device == b.device && a.command == b.command && a.address == b.address;
}
}  // namespace

bool mayGoOnLine(protocol::Header header, const uint8_t* data, size_t count) {
    Quiet& q = quiet();
    std::lock_guard lock(q.mutex);
    return q.times.mayGo(header, protocol::RequestData::of(data, count), platform::nowUs());
}

void waitOutQuietTime(protocol::Header header, const uint8_t* data, size_t count) {
    Quiet& q = quiet();
    const protocol::RequestData request = protocol::RequestData::of(data, count);
    for (;;) {
        // Read before the check below: if a quiet time ends between that check and the wait, the
        // word no longer equals seen and the wait returns at once instead of sleeping through the
        // wake.
        const uint32_t seen = q.endedEarly.load();
        uint64_t until;
        const uint64_t now = platform::nowUs();
        {
            std::lock_guard lock(q.mutex);
            if (q.times.mayGo(header, request, now)) return;
            until = q.times.quietUntilUs(header);
        }
        if (now < until) platform::waitWord(q.endedEarly, seen, until - now);
    }
}

void wentOnLine(protocol::Header header, const uint8_t* data, size_t count) {
    Quiet& q = quiet();
    std::lock_guard lock(q.mutex);
    q.onLine = true;
    q.header = header;
    q.data = protocol::RequestData::of(data, count);
    const bool relay = header.device == protocol::device::kRelay && header.command == protocol::command::kRelay;
    // Widened to 64 bits before the conversion from milliseconds to microseconds.
    q.limitEndUs = platform::nowUs() + uint64_t{relay ? protocol::kRelayTimeoutMs : protocol::kAnswerTimeoutMs} * 1000u;
}

void notOnLine() {
    Quiet& q = quiet();
    std::lock_guard lock(q.mutex);
    q.onLine = false;
}

void noteUnanswered() {
    Quiet& q = quiet();
    std::lock_guard lock(q.mutex);
    // An answer taken just before the time-out has already cleared onLine; its item must not
    // become quiet.
    if (!q.onLine) return;
    q.onLine = false;
    q.times.unanswered(q.header, q.data, platform::nowUs());
}

bool takeAnswer(protocol::Header header) {
    Quiet& q = quiet();
    bool ended;
    {
        std::lock_guard lock(q.mutex);
        const uint64_t now = platform::nowUs();
        // Only the header is compared: an answer to an earlier request with the same header counts
        // as this one's.
        if (q.onLine && sameHeader(q.header, header)) {
            q.onLine = false;
            q.times.answered(header, now, q.limitEndUs);
            return true;
        }
        if (!q.times.lateAnswer(header, now)) return true;
        ended = !q.times.quiet(header, now);
    }
    if (ended) {
        // The bump comes before the wake, so that a woken waiter finds the word changed.
        q.endedEarly.fetch_add(1);
        platform::wakeWord(q.endedEarly);
    }
    return false;
}

uint64_t lateAnswersDropped() {
    Quiet& q = quiet();
    std::lock_guard lock(q.mutex);
    return q.times.dropped();
}

}  // namespace korvane::link
