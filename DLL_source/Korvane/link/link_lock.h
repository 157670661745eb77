// LinkLock: one request on the line at a time. A request holds it from
// before its frame is written until its answer or its time-out, so requests
// never overlap on the line. Where it stands among the library's threads and
// locks: README.md of the library.
//
// Callers get the line in the order they asked for it: the holder hands it
// straight to the first in line, so a caller that loops on requests cannot
// take it again ahead of one that waits. Waiters sleep until their turn.
//
// A request that holds the line for itself alone (no battery-pack sequence
// around it) has its turn ended as soon as its answer is in its slot, when
// the next in line is a request too (or nobody waits): whoever read that
// answer (the request itself, or the receive thread) then puts the next
// request on the line, from the frame it made ready while it waited, and
// wakes it. The line goes from one
// request to the next without waiting for either caller to wake. Before a
// Connect or Disconnect the holder hands over as it lets go, as before.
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

#include "link/response_slot.h"
#include "protocol/items.h"

namespace korvane::link {

// A request's frame, made ready before its turn, and what became of it when
// another thread put it on the line.
struct ReadyRequest {
    protocol::Item item;
    ItemSlot* slot;
    const uint8_t* frame;
    uint32_t length;
    const uint8_t* data;  // its data bytes (whether it is a retry of one that went unanswered)
    size_t count;
    int written = 0;  // 1, or kWriteFailed
};

// Puts the request on the line: opens its slot at the line's position and
// writes the frame with its trace. The caller holds the read role, and the
// line's turn, or is the reader of an answer putting it on the line for
// the waiter whose turn it is
// (whose turn LinkLock has set to end with the answer already: no frame
// reaches a slot while the receive thread is here).
int putOnLine(ReadyRequest& request);

class LinkLock {
public:
    struct Waiter;

    enum class Turn : uint8_t { Refused, Granted, Written };

    // A request's turn, in the order of asking. Refused while a Disconnect
    // is under way; Written when the request (ready, not null) was put on
    // the line for it and the turn is its own.
    Turn lockForRequest(ReadyRequest* ready = nullptr);

    // The holder, at its outermost level, waits for the answer of this
    // request alone, which starts at position from or later on the line:
    // its turn may end with that answer. Also for the receive thread putting
    // a request on the line for the waiter it handed the turn to. Nothing
    // for any other thread.
    void endsWithAnswer(const ItemSlot* slot, uint64_t from);

    // The slot took an answer that started at position start (receive
    // thread). When it is the one the turn waits for and the next in line is
    // a request with its frame ready, or nobody, ends the turn: the line is
    // that request's, or free. False when it ended no turn (an answer of an
    // earlier request in the same slot ends none).
    bool answered(const ItemSlot* slot, uint64_t start);

    // After answered(): puts the next request on the line for it, if it made
    // its frame ready, and wakes it (receive thread, after the answer's
    // trace).
    void handOverAnswered();

    // Connect's and Disconnect's turn. Disconnect (ending) goes first and
    // refuses every request that waits or comes while it waits or holds it.
    void lockForConnection(bool ending);

    // The line, if nobody holds it and nobody waits; never waits.
    bool tryLock();

    // ending: the turn was a Disconnect's.
    void unlock(bool ending);

    // True for the holder at its outermost level (not re-entered); its turn
    // then ends only by its unlock.
    bool holdsOnce();

    // Requests waiting for their turn now.
    int waiting() const { return waiting_.load(std::memory_order_relaxed); }

    // In a forked child: the parent's holder and waiters are not there.
    void forget();

private:
    void handOver();  // m_ held; the holder lets go at its last level
    Waiter* nextInLine();  // m_ held; takes the next waiter off the queue

    std::mutex m_;  // guards everything below but waiting_
    uint64_t owner_ = 0;  // the holding thread's token, 0 when free
    int depth_ = 0;
    int endingHolders_ = 0;  // a Disconnect waits for or holds the line
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
    Waiter* first_ = nullptr;  // a Disconnect waiting ahead of the queue
    const ItemSlot* lastAnswer_ = nullptr;  // the holder's turn ends with this slot's answer
    uint64_t lastAnswerFrom_ = 0;           // that starts here or later on the line
    Waiter* handedTo_ = nullptr;  // answered: its request goes on the line (receive thread)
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

    explicit LinkGuard(For purpose = For::Request, ReadyRequest* ready = nullptr)
        : ending_(purpose == For::Disconnect) {
        if (purpose == For::Request) {
            const LinkLock::Turn turn = linkLock().lockForRequest(ready);
            owns_ = turn != LinkLock::Turn::Refused;
            written_ = turn == LinkLock::Turn::Written;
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
    // The request was put on the line for its caller.
    bool written() const { return written_; }

    // Lets go of the line as a guard does: the acknowledgements that waited
    // for it go out first.
    static void release(bool ending);

private:
    bool owns_ = false;
    bool written_ = false;
    const bool ending_;
};

}  // namespace korvane::link
