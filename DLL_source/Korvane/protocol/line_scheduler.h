// The line's rules, kept in one place for every program that drives the
// line: the library on a line of its own and the daemon for its clients.
// No I/O, no thread and no clock: the driver passes the time in, hands over
// each frame the line brings and writes what the scheduler says to write.
//
//   - Requests wait in their owner's queue, in the order they came; owners
//     (the daemon's clients; the library is one owner) take turns, one
//     request each, whatever number each has waiting.
//   - One request is on the line. A frame answers it when it repeats its
//     device, command and address (any relay answer for a relay request) and
//     its start marker came after the request was written: a frame already
//     under way then was sent before the MCU saw the request.
//   - The request has its answer limit (the relay's for a relay request);
//     when it passes, the line is free again and the request is unanswered.
//   - A PoE port change is acknowledged when no request is on the line, never
//     inside one.
//   - After a request goes unanswered, its item is quiet for kQuietTimeUs: no
//     request of the item goes on the line (a late answer of the unanswered
//     one would look like its answer: the PoE consumption answer does not
//     name its port), and an answer of the item that arrives then is dropped
//     and counted. The quiet time ends early once that late answer is in.
//     The same request again (the same bytes: a retry) may go meanwhile, as
//     the late answer answers it as well; its own answer is then owed in
//     turn, so the quiet time starts again with the answer it takes.
//   - The owner of an unanswered request goes behind the others for
//     kBehindUs: its requests go on the line only when no other owner's
//     waits, and once another owner has had the line since its last, at
//     most one in kBehindSpacingUs, so an owner whose requests the board
//     never answers cannot hold the line from the others. Alone (nobody
//     else has had the line or waited for it since) it is not held back.
//
// Everything is allocated when the scheduler is made; nothing per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/frame_decoder.h"
#include "protocol/items.h"
#include "protocol/limits.h"

namespace korvane::protocol {

// The quiet time: an answer later than its limit came from a board that was
// busy (a flash write, the PoE controller waking) and was still working on
// the request. One more answer limit covers an answer up to twice the limit
// after its request, and keeps the longest wait of the item's next request
// within the time its caller waits anyway (it expires unsent otherwise, and
// a "no answer" is right where a value might be another port's).
// The relay's quiet time is its own, longer limit.
inline constexpr uint64_t kQuietTimeUs = uint64_t{kAnswerTimeoutMs} * 1000u;
inline constexpr uint64_t kRelayQuietTimeUs = uint64_t{kRelayTimeoutMs} * 1000u;
// How long an owner stays behind after its last unanswered request, and how
// far apart its requests go on the line meanwhile while others use it: four
// answer limits, so a request that holds the line for a whole limit leaves
// the others three quarters of it (half, when they ask for the same item
// and its quiet time follows).
inline constexpr uint64_t kBehindUs = 10u * 1000u * 1000u;
inline constexpr uint64_t kBehindSpacingUs = 4u * uint64_t{kAnswerTimeoutMs} * 1000u;

// The owner of a request on the line whose owner has gone (forget()); as
// next()'s argument, any owner.
inline constexpr uint32_t kGoneOwner = UINT32_MAX;
inline constexpr uint32_t kAnyOwner = UINT32_MAX;

// The data bytes of a request, kept to tell a retry of it (longer
// requests, the G-sensor's writes, are never taken for one).
struct RequestData {
    static constexpr size_t kCapacity = 16;
    uint8_t bytes[kCapacity];
    uint8_t count;  // kCapacity + 1: longer, not kept

    static RequestData of(const uint8_t* data, size_t count);
    bool operator==(const RequestData& other) const;
};

// The quiet times of the items (and of the relay), which the scheduler keeps
// for its requests.
class QuietTimes {
public:
    // A request went unanswered: its item is quiet from now.
    void unanswered(Header header, const RequestData& data, uint64_t nowUs);
    // True while the header's item is quiet.
    bool quiet(Header header, uint64_t nowUs) const;
    // True when a request may go on the line now: its item is not quiet, or
    // it is the unanswered request again.
    bool mayGo(Header header, const RequestData& data, uint64_t nowUs) const;
    // A request of the item took an answer: in the quiet time that was the
    // late answer, and the request's own is still to come, as late as an
    // unanswered one's: the quiet time runs on to kQuietTimeUs after the
    // request's limit (limitEndUs).
    void answered(Header header, uint64_t nowUs, uint64_t limitEndUs);
    // When the item's quiet time ends (0 when it is not quiet).
    uint64_t quietUntilUs(Header header) const;
    // An answer with this header, with no request of its on the line. True
    // when it came in its item's quiet time: it is dropped and counted, and
    // the quiet time ends once every late answer owed is in.
    bool lateAnswer(Header header, uint64_t nowUs);
    uint64_t dropped() const { return dropped_; }
    void clear();

private:
    struct Quiet {
        uint64_t untilUs = 0;
        unsigned owed = 0;  // late answers still to come
        RequestData unanswered{};
    };
    static size_t indexOf(Header header);  // kNone for no item of ours
    static constexpr size_t kNone = kItemCount + 1;
    Quiet items_[kItemCount + 1];  // per item, and the relay's last
    uint64_t dropped_ = 0;
};

// A request as the scheduler sees it. tag is the driver's own: where it
// keeps the request's bytes and who waits for it.
struct ScheduledRequest {
    Header header;
    uint32_t owner;
    uint32_t tag;
    uint64_t expiresUs;  // it goes unsent after this (its caller has given up)
    RequestData data;

    bool relay() const { return header.device == device::kRelay && header.command == command::kRelay; }
};

// What the driver does next on a free line.
struct Turn {
    enum class Kind : uint8_t {
        Idle,            // nothing to write now (see nextDeadlineUs)
        Acknowledge,     // write one PoE port change acknowledgement, then ask again
        Expired,         // request waited past its expiry: refuse it unsent, then ask again
        Write,           // write request now; it is on the line
    } kind;
    ScheduledRequest request;
};

// What a frame from the line is.
struct Verdict {
    enum class Kind : uint8_t {
        Answer,      // the answer of request, which has left the line
        Late,        // an answer of an item in its quiet time: dropped
        Stray,       // an answer of no request on the line (a copy, or nobody's)
        Event,       // a frame the MCU sends on its own: for everybody
        Nobody,      // nothing anyone asked for
    } kind;
    ScheduledRequest request;
};

class LineScheduler {
public:
    // owners: how many may have requests waiting at once (numbered from 0);
    // perOwner: how many requests each may have waiting.
    LineScheduler(size_t owners, size_t perOwner);

    // Adds a request at the end of its owner's queue. False when the queue
    // is full (the request is not taken).
    bool submit(const ScheduledRequest& request);

    // What to write on the line now. position is where the line stands (how
    // many bytes the decoder has been given, or will have been given once
    // it has what the line holds now): only a frame that starts there or
    // later can answer the request a Write puts on the line, so a frame the
    // decoder is inside now never does. only: while one owner holds the line
    // for a sequence of its requests, only its requests go, and the
    // acknowledgements wait for the sequence's end.
    Turn next(uint64_t nowUs, uint64_t position, uint32_t only = kAnyOwner);

    // For a driver whose request is written a moment after next() gave it
    // the line (by its own thread): it went out at nowUs with the line at
    // position. Its answer starts there or later, and its limit counts from
    // then; returns when the limit passes.
    uint64_t written(uint64_t position, uint64_t nowUs);

    // The request next() gave the line never went out (its write failed, or
    // the driver's entry was no request): the line is free, and its item
    // does not go quiet.
    void withdraw();

    // A whole frame from the line (frame.start is its position).
    Verdict onFrame(const Frame& frame, uint64_t nowUs);

    // The request on the line once its limit has passed: it has left the
    // line unanswered (true, *request filled); its item goes quiet and its
    // owner behind.
    bool expire(uint64_t nowUs, ScheduledRequest* request);

    // The earliest time at which next() or expire() may decide something
    // new, UINT64_MAX when nothing waits for the clock.
    uint64_t nextDeadlineUs(uint64_t nowUs) const;

    // A PoE port change wants its acknowledgement. False when too many wait
    // (it is dropped and counted).
    bool acknowledgeLater();

    // The owner has gone: its waiting requests are dropped; a request of
    // its on the line stays there until its answer or its limit, its owner
    // then kGoneOwner.
    void forget(uint32_t owner);

    // The line is gone: nothing waits and nothing is on it.
    void clear();

    bool busy() const { return busy_; }
    bool anyWaiting() const { return !turns_.empty(); }
    const ScheduledRequest& onLine() const { return onLine_; }
    size_t waiting(uint32_t owner) const { return queues_[owner].count; }
    bool quiet(Header header, uint64_t nowUs) const { return quiet_.quiet(header, nowUs); }

    // Counts for the log and the tests.
    uint64_t lateDropped() const { return quiet_.dropped(); }
    uint64_t acknowledgementsDropped() const { return acknowledgementsDropped_; }
    bool acknowledgementsWaiting() const { return acknowledgements_ > 0; }

private:
    struct Queue {
        size_t head = 0;
        size_t count = 0;
        bool inTurns = false;
        uint64_t behindUntilUs = 0;
        uint64_t lastWrittenUs = 0;
    };
    ScheduledRequest& at(uint32_t owner, size_t index);
    const ScheduledRequest& at(uint32_t owner, size_t index) const;
    bool behind(const Queue& queue, uint64_t nowUs) const { return nowUs < queue.behindUntilUs; }
    bool mayGo(uint32_t owner, uint64_t nowUs, bool behindToo) const;
    uint64_t behindFreeUs(uint32_t owner) const;  // when a behind owner's request may go
    void popHead(uint32_t owner);
    void leaveTurns(size_t position);

    const size_t perOwner_;
    std::vector<ScheduledRequest> requests_;  // perOwner_ per owner
    std::vector<Queue> queues_;
    std::vector<uint32_t> turns_;  // owners with requests, in the order of their turns
    QuietTimes quiet_;
    bool busy_ = false;
    ScheduledRequest onLine_{};
    uint64_t onLineFrom_ = 0;  // its answer starts here or later on the line
    uint64_t onLineUntilUs_ = 0;
    uint32_t lastWriter_ = kGoneOwner;  // the owner of the request last put on the line
    unsigned acknowledgements_ = 0;
    uint64_t acknowledgementsDropped_ = 0;
};

}  // namespace korvane::protocol
