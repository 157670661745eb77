// The gate to the library's line: every request, the battery-pack sequence,
// Connect and Disconnect pass it. The line's rules are the scheduler's
// (protocol/line_scheduler.h), the same that korvaned follows; the gate is a
// small mutex around it and a futex word per waiting caller.
//
// A request waits in the scheduler's queue, asleep, until the scheduler puts
// it on the line. It then writes its frame and reads its own answer
// (readOwnAnswer in receiver.h). Whichever thread reads the answer hands the
// frame to the gate, which tells the request it is answered, gives the line to
// the next in the queue and wakes it.
//
// A hold (LinkGuard) keeps the line for one thread over several requests in a
// row: the battery-pack exports, Connect and Disconnect. It waits in the same
// queue; while it is held, only the holder's own requests go on the line (it
// may hold it again, and ask). Disconnect goes ahead of the queue, and the
// requests and holds waiting in it are refused (-1).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "protocol/frame_codec.h"
#include "protocol/frame_decoder.h"

namespace korvane::link {

// A request as its caller hands it to the gate.
struct Exchange {
    protocol::Header header;
    const uint8_t* frame;  // its frame as it goes on the line
    size_t length;
    const uint8_t* data;  // its data bytes (a retry of an unanswered one is told by them)
    size_t count;
    uint8_t* answer;  // the answer's data bytes go here (at most capacity of them)
    size_t capacity;
    size_t answered = 0;  // the answer's count of data bytes (more than capacity: cut)
};

// The result of a request: the answer's status (1; 0 for an answer of the
// wrong length; the status byte of a status answer), -1 refused (no
// connection, a Disconnect), -2 its write failed, -4 no answer in time.
int request(Exchange& exchange);

// Called for each answer and relay frame the line brings, on the thread that
// read it (the request on the line, or the receive thread).
void answerArrived(const protocol::Frame& frame);

// Late answers dropped since the library was loaded.
uint64_t lateAnswersDropped();

// Threads that wait in the queue now, requests and holds (not Connect's).
int waitingForLine();
inline bool othersWaitForLine() { return waitingForLine() > 0; }

// In a forked child: the parent's holder and waiters are not there.
void forgetLineWaiters();

// Holds the line for its scope (owns() false when it was refused). Taken
// again on the holding thread, it only counts.
class LinkGuard {
public:
    enum class For : uint8_t { Request, Connect, Disconnect };

    explicit LinkGuard(For purpose = For::Request);
    ~LinkGuard();
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

    bool owns() const { return owns_; }

private:
    bool owns_ = false;
    const bool ending_;
};

}  // namespace korvane::link
