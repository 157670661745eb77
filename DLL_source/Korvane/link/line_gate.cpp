#include "link/line_gate.h"

#include <bit>
#include <mutex>
#include <new>
#include <utility>

#include "link/acknowledgements.h"
#include "link/connection.h"
#include "link/receiver.h"
#include "link/trace.h"
#include "link/transaction.h"
#include "platform/platform.h"
#include "platform/wait_word.h"
#include "protocol/items.h"
#include "protocol/line_scheduler.h"
#include "protocol/routes.h"

namespace korvane::link {

namespace {
// The scheduler's owners: the callers in the order they came, and the
// holder's own requests while a hold keeps the line.
constexpr uint32_t kCallers = 0;
constexpr uint32_t kHolder = 1;
// Places in the queue; a caller beyond them waits for one.
constexpr size_t kPlaces = 64;
// What a hold waits as in the scheduler's queue: a header of no item, so no
// quiet time applies to it.
constexpr protocol::Header kHoldHeader{0xFF, 0xFF, 0xFF};
// Nothing answers a request that next() put on the line until it is written.
constexpr uint64_t kNotWritten = UINT64_MAX;
// A sleeping waiter looks at the queue again after this long at the latest:
// a wake is never lost, but the time at which a quiet item's request may go
// is nobody's to announce.
constexpr uint64_t kLongestSleepUs = 100'000;

// A token per thread: the address of a thread-local byte.
thread_local char t_token;
uintptr_t thisThread() { return reinterpret_cast<uintptr_t>(&t_token); }

// A caller's record, on its own stack. state is the word it sleeps on.
struct Waiter {
    // kOnLine: its turn, to write its frame; kWritten: its frame was written
    // for it, its answer is to come; kNotSent: that write failed.
    enum : uint32_t { kQueued, kOnLine, kWritten, kNotSent, kHeld, kRefused, kAnswered, kSleeping = 0x100 };
    std::atomic<uint32_t> state{kQueued};
    uintptr_t token = thisThread();
    bool hold = false;
    bool refusable = true;  // a Connect's hold is not refused by a Disconnect
    bool counted = false;   // in waitingForLine()
    uint64_t ticket = 0;    // the order of asking
    Exchange* exchange = nullptr;
    int status = 0;
    uint64_t deadlineUs = 0;  // when its answer's limit passes
};

// Sets the waiter's state and wakes it if it sleeps. The waiter may return
// as soon as it sees the state: nothing of it is used after but the word's
// address, for the wake.
void give(Waiter* w, uint32_t state) {
    if (w->state.exchange(state) & Waiter::kSleeping) platform::wakeWord(w->state);
}

// Sleeps until the state is no longer from, or the deadline passes; returns
// the state.
uint32_t sleepWhile(Waiter& w, uint32_t from, uint64_t deadlineUs) {
    for (;;) {
        uint32_t s = w.state.load();
        if ((s & ~Waiter::kSleeping) != from) return s & ~Waiter::kSleeping;
        const uint64_t now = platform::nowUs();
        if (now >= deadlineUs) return from;
        if (!(s & Waiter::kSleeping) && !w.state.compare_exchange_strong(s, s | Waiter::kSleeping)) continue;
        platform::waitWord(w.state, from | Waiter::kSleeping, deadlineUs - now);
    }
}

// The answer's status and data bytes by the answer rule of the item (or of
// the relay, whose data bytes after the first are the pack's answer frame).
void takeAnswer(const protocol::Frame& frame, bool relay, Waiter& w) {
    Exchange& x = *w.exchange;
    const uint8_t* data = frame.data;
    size_t n = frame.count;
    w.status = 0;  // an answer of the wrong length: the request returns 0 at once
    if (relay) {
        if (n < 2) return;
        w.status = kOk;
        ++data;
        --n;
    } else if (const protocol::ItemRow* row = protocol::itemOf(frame)) {
        switch (row->rule) {
            case protocol::AnswerRule::Exact: w.status = n == row->count ? kOk : 0; break;
            case protocol::AnswerRule::MoreThanOne: w.status = n > 1 ? kOk : 0; break;
            case protocol::AnswerRule::Status: w.status = n == 1 ? data[0] : 0; break;
        }
        if (w.status == 0) return;
    }
    x.answered = n;
    const size_t kept = n < x.capacity ? n : x.capacity;
    for (size_t i = 0; i < kept; ++i) x.answer[i] = data[i];
}

// The length of the answer on the line where the item's table row says it
// (before any byte stuffing), else the shortest frame with one data byte.
size_t answerBytes(protocol::Header header) {
    constexpr size_t kOverhead = 6;  // start, header, CRC, end
    const protocol::ItemRow* row = protocol::findItem(header.device, header.command, header.address);
    if (row && row->rule == protocol::AnswerRule::Exact) return kOverhead + row->count;
    return kOverhead + 1;
}

class LineGate {
public:
    LineGate() : scheduler_(2, kPlaces) {}

    int request(Exchange& x);
    void answerArrived(const protocol::Frame& frame);
    void acknowledge();
    unsigned takeDroppedAcknowledgements();
    uint64_t lateDropped() {
        std::lock_guard lock(m_);
        return scheduler_.lateDropped();
    }
    bool acknowledgementsWaiting() {
        std::lock_guard lock(m_);
        return scheduler_.acknowledgementsWaiting();
    }
    bool hold(LinkGuard::For purpose);
    void release(bool ending);
    int waiting() const { return waiting_.load(std::memory_order_relaxed); }

private:
    bool enqueue(Waiter& w, protocol::Header header, const uint8_t* data, size_t count);
    uint32_t awaitTurn(Waiter& w);
    // m_ held: gives a free line to whoever may have it. reading: the caller
    // holds the read role (it routes what it read), and writes the next
    // request's frame for it at once: the line does not wait for its
    // caller to wake.
    void drive(bool reading = false);
    bool writeFor(Waiter& w, uint64_t nowUs);
    void refuseWaiting();
    void freePlace(uint32_t place);

    std::mutex m_;  // guards everything below but the atomics
    protocol::LineScheduler scheduler_;
    Waiter* places_[kPlaces] = {};  // the waiter of each place in the queue
    uint64_t freePlaces_ = ~uint64_t{0};
    std::atomic<uint32_t> placeFreed_{0};
    int placeWaiters_ = 0;
    uint64_t tickets_ = 0;
    Waiter* onLine_ = nullptr;  // the request on the line
    uintptr_t holder_ = 0;      // the thread holding the line, 0 for none
    int depth_ = 0;
    int ending_ = 0;              // Disconnects waiting or holding
    Waiter* disconnect_ = nullptr;  // a Disconnect waiting ahead of the queue
    uint64_t acknowledgementsReported_ = 0;
    std::atomic<int> waiting_{0};
};

bool LineGate::enqueue(Waiter& w, protocol::Header header, const uint8_t* data, size_t count) {
    // m_ held (through lock); a full queue is waited out with it let go.
    const uint32_t owner = holder_ == w.token ? kHolder : kCallers;
    while (freePlaces_ == 0) {
        const uint32_t seen = placeFreed_.load();
        ++placeWaiters_;
        m_.unlock();
        platform::waitWord(placeFreed_, seen, kLongestSleepUs);
        m_.lock();
        --placeWaiters_;
        if (ending_ > 0 && w.refusable && owner == kCallers) return false;
    }
    const uint32_t place = static_cast<uint32_t>(std::countr_zero(freePlaces_));
    freePlaces_ &= ~(uint64_t{1} << place);
    places_[place] = &w;
    w.ticket = ++tickets_;
    scheduler_.submit({header, owner, place, UINT64_MAX, protocol::RequestData::of(data, count)});
    w.counted = owner == kCallers && w.refusable;
    if (w.counted) waiting_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void LineGate::freePlace(uint32_t place) {
    Waiter* w = places_[place];
    places_[place] = nullptr;
    freePlaces_ |= uint64_t{1} << place;
    if (w && w->counted) waiting_.fetch_sub(1, std::memory_order_relaxed);
    if (placeWaiters_ > 0) {
        placeFreed_.fetch_add(1);
        platform::wakeWord(placeFreed_);
    }
}

bool LineGate::writeFor(Waiter& w, uint64_t nowUs) {
    Line* line = currentLine();
    if (!line || lineLost()) return false;
    w.deadlineUs = scheduler_.written(linePosition(line), nowUs);
    if (writeFrame(w.exchange->frame, w.exchange->length) != kOk) {
        scheduler_.withdraw();
        give(&w, Waiter::kNotSent);
        return true;
    }
    onLine_ = &w;
    give(&w, Waiter::kWritten);
    return true;
}

void LineGate::drive(bool reading) {
    const uint64_t now = platform::nowUs();
    while (!scheduler_.busy()) {
        if (holder_ == 0 && disconnect_) {
            holder_ = disconnect_->token;
            depth_ = 1;
            give(std::exchange(disconnect_, nullptr), Waiter::kHeld);
            continue;
        }
        const protocol::Turn turn = scheduler_.next(now, kNotWritten, holder_ != 0 ? kHolder : protocol::kAnyOwner);
        switch (turn.kind) {
            case protocol::Turn::Kind::Idle: return;
            case protocol::Turn::Kind::Acknowledge: writeAcknowledgement(); break;
            case protocol::Turn::Kind::Expired: {  // never: nobody in the queue gives up
                Waiter* w = places_[turn.request.tag];
                freePlace(turn.request.tag);
                give(w, Waiter::kRefused);
                break;
            }
            case protocol::Turn::Kind::Write: {
                Waiter* w = places_[turn.request.tag];
                freePlace(turn.request.tag);
                if (w->hold) {
                    scheduler_.withdraw();  // a hold writes nothing: the line is its owner's
                    holder_ = w->token;
                    depth_ = 1;
                    give(w, Waiter::kHeld);
                    break;
                }
                if (reading && writeFor(*w, now)) {
                    if (scheduler_.busy()) return;
                    break;  // its write failed: the line is free again
                }
                onLine_ = w;
                give(w, Waiter::kOnLine);
                return;
            }
        }
    }
}

uint32_t LineGate::awaitTurn(Waiter& w) {
    for (;;) {
        uint64_t until;
        {
            std::lock_guard lock(m_);
            const uint32_t s = w.state.load() & ~Waiter::kSleeping;
            if (s != Waiter::kQueued) return s;
            drive();
            const uint64_t now = platform::nowUs();
            const uint64_t next = scheduler_.nextDeadlineUs(now);
            until = next > now && next - now < kLongestSleepUs ? next : now + kLongestSleepUs;
        }
        const uint32_t s = sleepWhile(w, Waiter::kQueued, until);
        if (s != Waiter::kQueued) return s;
    }
}

int LineGate::request(Exchange& x) {
    Waiter w;
    w.exchange = &x;
    {
        std::unique_lock lock(m_);
        if (holder_ != w.token && ending_ > 0) return kNotConnected;  // a Disconnect ends the connection
        if (!enqueue(w, x.header, x.data, x.count)) return kNotConnected;
        drive();
    }
    uint32_t turn = w.state.load();
    if (turn == Waiter::kQueued) turn = awaitTurn(w);
    if (turn == Waiter::kRefused) return kNotConnected;
    Line* line = currentLine();
    if (turn == Waiter::kOnLine && (!line || lineLost())) {
        std::lock_guard lock(m_);
        onLine_ = nullptr;
        scheduler_.withdraw();
        drive();
        return line ? kWriteFailed : kNotConnected;
    }
    if (turn == Waiter::kNotSent) return kWriteFailed;
    {
        const ReadRole role;
        if (turn == Waiter::kOnLine) {
            // The line's position is read with the read role held, when
            // nothing is being read: a frame that starts before it was on
            // its way already.
            {
                std::lock_guard lock(m_);
                w.deadlineUs = scheduler_.written(linePosition(line), platform::nowUs());
            }
            if (writeFrame(x.frame, x.length) != kOk) {
                std::lock_guard lock(m_);
                onLine_ = nullptr;
                scheduler_.withdraw();
                drive();
                return kWriteFailed;
            }
        }
        readOwnAnswer(line, w.state, Waiter::kAnswered, w.deadlineUs, answerBytes(x.header));
    }
    const uint64_t deadline = w.deadlineUs;
    // The receive thread reads for it if its own reading ended early (the
    // line lost, the receive thread stopping).
    if (const uint32_t now = w.state.load() & ~Waiter::kSleeping;
        now == Waiter::kAnswered || sleepWhile(w, now, deadline) == Waiter::kAnswered)
        return w.status;
    std::lock_guard lock(m_);
    if ((w.state.load() & ~Waiter::kSleeping) == Waiter::kAnswered) return w.status;
    protocol::ScheduledRequest gone{};
    scheduler_.expire(deadline > platform::nowUs() ? deadline : platform::nowUs(), &gone);
    onLine_ = nullptr;
    drive();
    return kNoAnswer;
}

void LineGate::answerArrived(const protocol::Frame& frame) {
    std::lock_guard lock(m_);
    const protocol::Verdict verdict = scheduler_.onFrame(frame, platform::nowUs());
    if (verdict.kind == protocol::Verdict::Kind::Answer && onLine_) {
        Waiter* w = std::exchange(onLine_, nullptr);
        takeAnswer(frame, verdict.request.relay(), *w);
        give(w, Waiter::kAnswered);
    }
    // The line is free, or a late answer ended its item's quiet time.
    if (verdict.kind == protocol::Verdict::Kind::Answer || verdict.kind == protocol::Verdict::Kind::Late) drive(true);
}

void LineGate::acknowledge() {
    std::lock_guard lock(m_);
    if (scheduler_.acknowledgeLater()) drive(true);  // from the handler of the frame that was read
}

unsigned LineGate::takeDroppedAcknowledgements() {
    std::lock_guard lock(m_);
    const uint64_t dropped = scheduler_.acknowledgementsDropped();
    const uint64_t fresh = dropped - acknowledgementsReported_;
    acknowledgementsReported_ = dropped;
    return static_cast<unsigned>(fresh);
}

void LineGate::refuseWaiting() {
    // The scheduler forgets the callers' queue; the Connects waiting in it
    // are put back in the order they came.
    Waiter* kept[kPlaces];
    size_t count = 0;
    for (uint32_t place = 0; place < kPlaces; ++place) {
        Waiter* w = places_[place];
        if (!w || w->token == holder_) continue;  // the holder's own requests go on
        if (w->refusable) {
            freePlace(place);
            give(w, Waiter::kRefused);
            continue;
        }
        places_[place] = nullptr;
        freePlaces_ |= uint64_t{1} << place;
        size_t at = count++;
        for (; at > 0 && kept[at - 1]->ticket > w->ticket; --at) kept[at] = kept[at - 1];
        kept[at] = w;
    }
    scheduler_.forget(kCallers);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t place = static_cast<uint32_t>(std::countr_zero(freePlaces_));
        freePlaces_ &= ~(uint64_t{1} << place);
        places_[place] = kept[i];
        scheduler_.submit({kHoldHeader, kCallers, place, UINT64_MAX, {}});
    }
}

bool LineGate::hold(LinkGuard::For purpose) {
    Waiter w;
    w.hold = true;
    w.refusable = purpose == LinkGuard::For::Request;
    {
        std::lock_guard lock(m_);
        if (purpose == LinkGuard::For::Disconnect) {
            ++ending_;
            refuseWaiting();
        }
        if (holder_ == w.token) {
            ++depth_;
            return true;
        }
        if (purpose == LinkGuard::For::Request && ending_ > 0) return false;
        if (purpose == LinkGuard::For::Disconnect && !disconnect_) {
            disconnect_ = &w;
        } else if (!enqueue(w, kHoldHeader, nullptr, 0)) {
            return false;
        }
        drive();
    }
    return awaitTurn(w) == Waiter::kHeld;
}

void LineGate::release(bool ending) {
    std::lock_guard lock(m_);
    if (ending) --ending_;
    if (holder_ != thisThread() || --depth_ > 0) return;
    holder_ = 0;
    drive();
}

// Never destroyed: a thread of the library may still ask for the line while
// the static objects are destroyed at exit.
LineGate& gate() {
    static LineGate* const instance = new LineGate;
    return *instance;
}
}  // namespace

int request(Exchange& exchange) { return gate().request(exchange); }
void answerArrived(const protocol::Frame& frame) { gate().answerArrived(frame); }
void acknowledgePortChange() { gate().acknowledge(); }
unsigned takeDroppedAcknowledgements() { return gate().takeDroppedAcknowledgements(); }
bool acknowledgementsWaiting() { return gate().acknowledgementsWaiting(); }
uint64_t lateAnswersDropped() { return gate().lateDropped(); }
int waitingForLine() { return gate().waiting(); }

void forgetLineWaiters() {
    LineGate* g = &gate();
    g->~LineGate();
    new (g) LineGate;
}

LinkGuard::LinkGuard(For purpose) : ending_(purpose == For::Disconnect) { owns_ = gate().hold(purpose); }

LinkGuard::~LinkGuard() {
    if (owns_) gate().release(ending_);
}

}  // namespace korvane::link
