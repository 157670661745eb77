// LinkLock: one request on the line at a time. A request holds it from
// before its frame is written until its answer or its time-out, so requests
// never overlap on the line. Where it stands among the library's threads and
// locks: README.md of the library.
//
// Callers get the line in the order they asked for it: the holder hands it
// straight to the first in line, so a caller that loops on requests cannot
// take it again ahead of one that waits. Waiters sleep; when the answer of
// the request on the line arrives, the receive thread tells the first in
// line, which wakes while the holder takes its answer and watches for its
// turn for a moment: its wake-up overlaps the holder's instead of following
// it on the line's time.
//
// Disconnect goes ahead of every waiting request, and those requests return
// -1 at once (the connection they waited for is ending): it waits only for
// the request on the line.
//
// It is re-entrant: the battery-pack exports hold it and run the relay
// transaction, which takes it again. PoE acknowledgements that the receive
// thread could not send (the line was taken) go out when the holder lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace korvane::link {

class LinkLock {
public:
    struct Waiter;

    // A request's turn, in the order of asking. False when it was refused:
    // a Disconnect is under way.
    bool lockForRequest();

    // Connect's and Disconnect's turn. Disconnect (ending) goes first and
    // refuses every request that waits or comes while it waits or holds it.
    void lockForConnection(bool ending);

    // The line, if nobody holds it and nobody waits; never waits.
    bool tryLock();

    // ending: the turn was a Disconnect's.
    void unlock(bool ending);

    // True for the holder at its outermost level (not re-entered).
    bool holdsOnce() const;

    // The request on the line got its answer: the first in line wakes and
    // watches for its turn. On the receive thread; never waits but for the
    // lock's own small mutex.
    void turnEndsSoon();

    // Requests waiting for their turn now.
    int waiting() const { return waiting_.load(std::memory_order_relaxed); }

    // In a forked child: the parent's holder and waiters are not there.
    void forget();

private:
    void handOver();  // m_ held; the holder lets go at its last level

    std::mutex m_;  // guards everything below but waiting_
    uint64_t owner_ = 0;  // the holding thread's token, 0 when free
    int depth_ = 0;
    int endingHolders_ = 0;  // a Disconnect waits for or holds the line
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
    Waiter* first_ = nullptr;  // a Disconnect waiting ahead of the queue
    std::atomic<int> waiting_{0};
};

LinkLock& linkLock();

inline bool othersWaitForLinkLock() { return linkLock().waiting() > 0; }

// Sends the PoE acknowledgements that wait for the line; the caller holds
// LinkLock (defined with the acknowledgements, in acknowledgements.cpp).
void sendWaitingAcknowledgements();
bool acknowledgementsWaiting();

// Holds LinkLock for its scope: a request's turn (owns() false when it was
// refused), or a connection change's.
class LinkGuard {
public:
    enum class For : uint8_t { Request, Connect, Disconnect };

    explicit LinkGuard(For purpose = For::Request) : ending_(purpose == For::Disconnect) {
        if (purpose == For::Request) {
            owns_ = linkLock().lockForRequest();
        } else {
            linkLock().lockForConnection(ending_);
            owns_ = true;
        }
    }
    ~LinkGuard() {
        if (owns_) release(ending_);
    }
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

    bool owns() const { return owns_; }

    // Lets go of the line as a guard does: the acknowledgements that waited
    // for it go out first.
    static void release(bool ending);

private:
    bool owns_ = false;
    const bool ending_;
};

}  // namespace korvane::link
