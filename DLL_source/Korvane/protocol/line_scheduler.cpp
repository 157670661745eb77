#include "protocol/line_scheduler.h"

#include <algorithm>

#include "protocol/routes.h"

namespace korvane::protocol {

namespace {
// Acknowledgements that wait for the line: more than a request that runs
// into its limit holds it for, at line rate.
constexpr unsigned kLongestAcknowledgementQueue = 2048;

uint64_t limitUs(const ScheduledRequest& request) {
    return uint64_t{request.relay() ? kRelayTimeoutMs : kAnswerTimeoutMs} * 1000u;
}

bool isEvent(Route route) {
    return route == Route::KeyEvent || route == Route::SystemAlarm || route == Route::BatteryEvent ||
           route == Route::PortChange || route == Route::PackAlarm;
}

bool sameHeader(const Frame& frame, Header header) {
    return frame.device == header.device && frame.command == header.command && frame.address == header.address;
}
}  // namespace

LineScheduler::LineScheduler(size_t owners, size_t perOwner)
    : perOwner_(perOwner), requests_(owners * perOwner), queues_(owners) {
    turns_.reserve(owners);
}

ScheduledRequest& LineScheduler::at(uint32_t owner, size_t index) {
    return requests_[owner * perOwner_ + (queues_[owner].head + index) % perOwner_];
}

const ScheduledRequest& LineScheduler::at(uint32_t owner, size_t index) const {
    return requests_[owner * perOwner_ + (queues_[owner].head + index) % perOwner_];
}

size_t QuietTimes::indexOf(Header header) {
    if (header.device == device::kRelay && header.command == command::kRelay) return kItemCount;
    const ItemRow* row = findItem(header.device, header.command, header.address);
    return row ? static_cast<size_t>(row->item) : kNone;
}

RequestData RequestData::of(const uint8_t* data, size_t count) {
    RequestData d{};
    if (count > kCapacity) {
        d.count = kCapacity + 1;
        return d;
    }
    d.count = static_cast<uint8_t>(count);
    for (size_t i = 0; i < count; ++i) d.bytes[i] = data[i];
    return d;
}

bool RequestData::operator==(const RequestData& other) const {
    if (count != other.count || count > kCapacity) return false;
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != other.bytes[i]) return false;
    return true;
}

void QuietTimes::unanswered(Header header, const RequestData& data, uint64_t nowUs) {
    const size_t index = indexOf(header);
    if (index == kNone) return;
    Quiet& q = items_[index];
    if (nowUs >= q.untilUs) q.owed = 0;  // those still owed are too late to count on
    if (q.owed > 0 && !(q.unanswered == data)) q.unanswered.count = RequestData::kCapacity + 1;  // no retry of both
    else q.unanswered = data;
    ++q.owed;
    q.untilUs = nowUs + (index == kItemCount ? kRelayQuietTimeUs : kQuietTimeUs);
}

bool QuietTimes::mayGo(Header header, const RequestData& data, uint64_t nowUs) const {
    const size_t index = indexOf(header);
    if (index == kNone || nowUs >= items_[index].untilUs) return true;
    return items_[index].unanswered == data;
}

void QuietTimes::answered(Header header, uint64_t nowUs, uint64_t limitEndUs) {
    const size_t index = indexOf(header);
    if (index == kNone || nowUs >= items_[index].untilUs) return;
    items_[index].untilUs =
        std::max(items_[index].untilUs, limitEndUs + (index == kItemCount ? kRelayQuietTimeUs : kQuietTimeUs));
}

bool QuietTimes::quiet(Header header, uint64_t nowUs) const { return nowUs < quietUntilUs(header); }

uint64_t QuietTimes::quietUntilUs(Header header) const {
    const size_t index = indexOf(header);
    return index == kNone ? 0 : items_[index].untilUs;
}

bool QuietTimes::lateAnswer(Header header, uint64_t nowUs) {
    const size_t index = indexOf(header);
    if (index == kNone || nowUs >= items_[index].untilUs) return false;
    ++dropped_;
    Quiet& q = items_[index];
    if (q.owed > 0 && --q.owed == 0) q.untilUs = nowUs;  // every late answer is in
    return true;
}

void QuietTimes::clear() {
    for (Quiet& q : items_) q = Quiet{};
}

bool LineScheduler::submit(const ScheduledRequest& request) {
    if (request.owner >= queues_.size()) return false;
    Queue& queue = queues_[request.owner];
    if (queue.count == perOwner_) return false;
    ++queue.count;
    at(request.owner, queue.count - 1) = request;
    if (!queue.inTurns) {
        turns_.push_back(request.owner);  // within the capacity reserved: one place per owner
        queue.inTurns = true;
    }
    return true;
}

void LineScheduler::popHead(uint32_t owner) {
    Queue& queue = queues_[owner];
    queue.head = (queue.head + 1) % perOwner_;
    --queue.count;
}

void LineScheduler::leaveTurns(size_t position) {
    queues_[turns_[position]].inTurns = false;
    turns_.erase(turns_.begin() + static_cast<std::ptrdiff_t>(position));
}

bool LineScheduler::mayGo(uint32_t owner, uint64_t nowUs, bool behindToo) const {
    const Queue& queue = queues_[owner];
    const ScheduledRequest& head = at(owner, 0);
    if (!quiet_.mayGo(head.header, head.data, nowUs)) return false;
    if (!behind(queue, nowUs)) return true;
    if (!behindToo) return false;
    return nowUs >= behindFreeUs(owner);
}

uint64_t LineScheduler::behindFreeUs(uint32_t owner) const {
    // Alone on the line (nobody else has had it, or waited for it, since)
    // it is not held back.
    if (lastWriter_ == owner) return 0;
    return queues_[owner].lastWrittenUs + kBehindSpacingUs;
}

Turn LineScheduler::next(uint64_t nowUs, uint64_t position, uint32_t only) {
    if (busy_) return {Turn::Kind::Idle, {}};
    if (acknowledgements_ > 0 && only == kAnyOwner) {
        --acknowledgements_;
        return {Turn::Kind::Acknowledge, {}};
    }
    // Requests whose callers have given up go first, unsent, whoever's turn.
    for (size_t i = 0; i < turns_.size(); ++i) {
        const uint32_t owner = turns_[i];
        if (at(owner, 0).expiresUs > nowUs || (only != kAnyOwner && owner != only)) continue;
        const ScheduledRequest expired = at(owner, 0);
        popHead(owner);
        // Another owner waited for the line until it gave up: the owner
        // that had it last was not alone on it.
        if (owner != lastWriter_) lastWriter_ = kGoneOwner;
        if (queues_[owner].count == 0) leaveTurns(i);
        return {Turn::Kind::Expired, expired};
    }
    // The first owner in turn whose request may go; owners behind the
    // others only when nobody else's may.
    for (const bool behindToo : {false, true}) {
        for (size_t i = 0; i < turns_.size(); ++i) {
            const uint32_t owner = turns_[i];
            if ((only != kAnyOwner && owner != only) || !mayGo(owner, nowUs, behindToo)) continue;
            onLine_ = at(owner, 0);
            popHead(owner);
            leaveTurns(i);
            Queue& queue = queues_[owner];
            if (queue.count > 0) {  // to the end of the turns with the rest
                turns_.push_back(owner);
                queue.inTurns = true;
            }
            lastWriter_ = owner;
            queue.lastWrittenUs = nowUs;
            busy_ = true;
            onLineFrom_ = position;
            onLineUntilUs_ = nowUs + limitUs(onLine_);
            return {Turn::Kind::Write, onLine_};
        }
    }
    return {Turn::Kind::Idle, {}};
}

uint64_t LineScheduler::written(uint64_t position, uint64_t nowUs) {
    onLineFrom_ = position;
    onLineUntilUs_ = nowUs + limitUs(onLine_);
    return onLineUntilUs_;
}

void LineScheduler::withdraw() { busy_ = false; }

Verdict LineScheduler::onFrame(const Frame& frame, uint64_t nowUs) {
    const Route route = routeOf(frame);
    if (busy_ && frame.start >= onLineFrom_) {
        const bool answers = onLine_.relay() ? route == Route::Relay
                                             : route == Route::Answer && sameHeader(frame, onLine_.header);
        if (answers) {
            busy_ = false;
            quiet_.answered(onLine_.header, nowUs, onLineUntilUs_);
            return {Verdict::Kind::Answer, onLine_};
        }
    }
    if (isEvent(route)) return {Verdict::Kind::Event, {}};
    if (route != Route::Answer && route != Route::Relay) return {Verdict::Kind::Nobody, {}};
    if (quiet_.lateAnswer({frame.device, frame.command, frame.address}, nowUs)) return {Verdict::Kind::Late, {}};
    return {Verdict::Kind::Stray, {}};
}

bool LineScheduler::expire(uint64_t nowUs, ScheduledRequest* request) {
    if (!busy_ || nowUs < onLineUntilUs_) return false;
    busy_ = false;
    *request = onLine_;
    quiet_.unanswered(onLine_.header, onLine_.data, nowUs);
    if (onLine_.owner != kGoneOwner) queues_[onLine_.owner].behindUntilUs = nowUs + kBehindUs;
    return true;
}

uint64_t LineScheduler::nextDeadlineUs(uint64_t nowUs) const {
    if (busy_) return onLineUntilUs_;
    if (acknowledgements_ > 0) return nowUs;
    uint64_t next = UINT64_MAX;
    for (const uint32_t owner : turns_) {
        const Queue& queue = queues_[owner];
        const ScheduledRequest& head = at(owner, 0);
        next = std::min(next, head.expiresUs);
        uint64_t free = quiet_.mayGo(head.header, head.data, nowUs) ? nowUs : quiet_.quietUntilUs(head.header);
        if (behind(queue, nowUs) && behindFreeUs(owner) > free) free = behindFreeUs(owner);
        next = std::min(next, free);
    }
    return next;
}

bool LineScheduler::acknowledgeLater() {
    if (acknowledgements_ >= kLongestAcknowledgementQueue) {
        ++acknowledgementsDropped_;
        return false;
    }
    ++acknowledgements_;
    return true;
}

void LineScheduler::forget(uint32_t owner) {
    if (owner >= queues_.size()) return;
    for (size_t i = 0; i < turns_.size(); ++i)
        if (turns_[i] == owner) leaveTurns(i);
    queues_[owner] = Queue{};
    if (busy_ && onLine_.owner == owner) onLine_.owner = kGoneOwner;
    if (lastWriter_ == owner) lastWriter_ = kGoneOwner;
}

void LineScheduler::clear() {
    for (Queue& queue : queues_) queue = Queue{};
    turns_.clear();
    quiet_.clear();
    lastWriter_ = kGoneOwner;
    busy_ = false;
    acknowledgements_ = 0;
}

}  // namespace korvane::protocol
