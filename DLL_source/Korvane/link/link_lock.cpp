#include "link/link_lock.h"

#include <new>

#include "link/quiet_items.h"
#include "link/receiver.h"
#include "link/response_slot.h"
#include "platform/platform.h"
#include "platform/wait_word.h"

namespace korvane::link {

namespace {
// A token per thread: the address of a thread-local byte, unique among the
// threads alive.
thread_local char t_token;
uint64_t thisThread() { return reinterpret_cast<uintptr_t>(&t_token); }

protocol::Header headerOf(protocol::Item item) {
    const protocol::ItemRow& row = protocol::itemRow(item);
    return {row.device, row.command, row.address};
}

// A sleeping waiter looks at its turn again after this long (a wake is never
// lost, but a waiter must not depend on it to end).
constexpr uint64_t kSleepRoundUs = 100'000;
}  // namespace

struct LinkLock::Waiter {
    enum : uint32_t { kWaiting, kSleeping, kGranted, kRefused, kWritten };
    std::atomic<uint32_t> state{kWaiting};
    uint64_t token = 0;
    bool request = true;  // refused when a Disconnect comes
    ReadyRequest* ready = nullptr;  // its frame, made ready: it may be put on the line for it
    Waiter* behind = nullptr;
};

namespace {
using Waiter = LinkLock::Waiter;

// Sets the waiter's turn and wakes it if it sleeps. The waiter may return
// (and its record go) as soon as it sees the turn: nothing of it is used
// after, but the address for the wake.
void give(Waiter* w, uint32_t turn) {
    std::atomic<uint32_t>& state = w->state;
    if (state.exchange(turn) == Waiter::kSleeping) platform::wakeWord(state);
}

// Sleeps until the turn is given: the request before it has its answer
// written for it by whoever reads the line, so there is nothing to gain by
// spinning for it.
uint32_t waitForTurn(Waiter& w) {
    for (;;) {
        const uint32_t s = w.state.load();
        if (s == Waiter::kGranted || s == Waiter::kRefused || s == Waiter::kWritten) return s;
        uint32_t waiting = Waiter::kWaiting;
        if (w.state.compare_exchange_strong(waiting, Waiter::kSleeping) || waiting == Waiter::kSleeping)
            platform::waitWord(w.state, Waiter::kSleeping, kSleepRoundUs);
    }
}
}  // namespace

LinkLock::Turn LinkLock::lockForRequest(ReadyRequest* ready) {
    const uint64_t self = thisThread();
    Waiter w;
    {
        std::lock_guard guard(m_);
        if (owner_ == self) {
            ++depth_;
            return Turn::Granted;
        }
        if (endingHolders_ > 0) return Turn::Refused;
        if (owner_ == 0 && !first_ && !head_) {
            owner_ = self;
            depth_ = 1;
            return Turn::Granted;
        }
        w.token = self;
        w.ready = ready;
        if (tail_) tail_->behind = &w;
        else head_ = &w;
        tail_ = &w;
        waiting_.fetch_add(1, std::memory_order_relaxed);
    }
    switch (waitForTurn(w)) {
        case Waiter::kGranted: return Turn::Granted;
        case Waiter::kWritten: return Turn::Written;
        default: return Turn::Refused;
    }
}

void LinkLock::endsWithAnswer(const ItemSlot* slot, uint64_t from) {
    std::lock_guard guard(m_);
    if ((owner_ == thisThread() && depth_ == 1) || (slot != nullptr && slot == lastAnswer_)) {
        lastAnswer_ = slot;
        lastAnswerFrom_ = from;
    }
}

bool LinkLock::answered(const ItemSlot* slot, uint64_t start) {
    std::lock_guard guard(m_);
    if (slot == nullptr || slot != lastAnswer_ || start < lastAnswerFrom_) return false;  // within a longer turn
    lastAnswer_ = nullptr;
    if (first_ || (head_ && (!head_->ready || !mayGoOnLine(headerOf(head_->ready->item), head_->ready->data, head_->ready->count)))) {
        // A connection change, a request without a frame or one whose item
        // is quiet (it waits that out itself) is next: the holder hands over
        // as it lets go, its acknowledgements first, as ever.
        return false;
    }
    // The holder has what it waited for: its turn ends here, and its own
    // unlock will find the line no longer its. The next request goes on the
    // line now, or the line is free.
    if (head_) {
        Waiter* w = nextInLine();
        owner_ = w->token;
        depth_ = 1;
        lastAnswer_ = w->ready->slot;
        lastAnswerFrom_ = kAnyPosition;  // until its request is on the line
        handedTo_ = w;
    } else {
        owner_ = 0;
    }
    return true;
}

void LinkLock::handOverAnswered() {
    Waiter* w;
    {
        std::lock_guard guard(m_);
        w = handedTo_;
        handedTo_ = nullptr;
    }
    if (w) {
        // The line is the waiter's now; it sleeps until told.
        if (acknowledgementsWaiting()) sendWaitingAcknowledgements();
        w->ready->written = putOnLine(*w->ready);
        give(w, Waiter::kWritten);
        return;
    }
    // The line may have become free with acknowledgements waiting for it.
    while (acknowledgementsWaiting() && tryLock()) {
        sendWaitingAcknowledgements();
        unlock(false);
    }
}

void LinkLock::lockForConnection(bool ending) {
    const uint64_t self = thisThread();
    Waiter w;
    {
        std::lock_guard guard(m_);
        if (ending) {
            ++endingHolders_;
            // The requests that wait get -1 now: their connection is ending.
            Waiter** at = &head_;
            tail_ = nullptr;
            while (Waiter* q = *at) {
                if (q->request) {
                    *at = q->behind;
                    waiting_.fetch_sub(1, std::memory_order_relaxed);
                    give(q, Waiter::kRefused);
                } else {
                    tail_ = q;
                    at = &q->behind;
                }
            }
        }
        if (owner_ == self) {
            ++depth_;
            return;
        }
        if (owner_ == 0 && !first_ && (ending || !head_)) {
            owner_ = self;
            depth_ = 1;
            return;
        }
        w.token = self;
        w.request = false;
        if (ending && !first_) {
            first_ = &w;  // next, ahead of the queue
        } else {
            if (tail_) tail_->behind = &w;
            else head_ = &w;
            tail_ = &w;
        }
    }
    waitForTurn(w);
}

bool LinkLock::tryLock() {
    if (readingForAll()) return false;  // inside a request's turn, for its frames' handlers
    const uint64_t self = thisThread();
    std::lock_guard guard(m_);
    if (owner_ == self) {
        ++depth_;
        return true;
    }
    if (owner_ != 0 || first_ || head_) return false;
    owner_ = self;
    depth_ = 1;
    return true;
}

void LinkLock::unlock(bool ending) {
    std::lock_guard guard(m_);
    if (ending) --endingHolders_;
    if (owner_ != thisThread()) return;  // its answer ended the turn already
    if (--depth_ > 0) return;
    handOver();
}

bool LinkLock::holdsOnce() {
    std::lock_guard guard(m_);
    if (owner_ != thisThread() || depth_ != 1) return false;
    lastAnswer_ = nullptr;  // from here only its unlock ends the turn
    return true;
}

LinkLock::Waiter* LinkLock::nextInLine() {
    Waiter* w = first_;
    if (w) {
        first_ = nullptr;
    } else if ((w = head_)) {
        head_ = w->behind;
        if (!head_) tail_ = nullptr;
        if (w->request) waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    return w;
}

void LinkLock::handOver() {
    lastAnswer_ = nullptr;
    Waiter* w = nextInLine();
    if (!w) {
        owner_ = 0;
        return;
    }
    owner_ = w->token;
    depth_ = 1;
    give(w, Waiter::kGranted);
}

void LinkLock::forget() {
    this->~LinkLock();
    new (this) LinkLock;
}

LinkLock& linkLock() {
    // Never destroyed: a thread of the library may still take it while the
    // static objects are destroyed at exit.
    static LinkLock* const lock = new LinkLock;
    return *lock;
}

void LinkGuard::release(bool ending) {
    LinkLock& lock = linkLock();
    // The acknowledgements that waited for the line go out before anyone
    // else's request; one that comes just after the last look is sent by
    // whoever takes the line next, or by the loop below.
    if (lock.holdsOnce() && acknowledgementsWaiting()) sendWaitingAcknowledgements();
    lock.unlock(ending);
    while (acknowledgementsWaiting() && lock.tryLock()) {
        sendWaitingAcknowledgements();
        lock.unlock(false);
    }
}

}  // namespace korvane::link
