/*
 * Shares one line among many local clients from a single epoll loop. A client's bytes pass through
 * its decoder to clientFrame, which hands requests to the scheduler; startNextRequest writes them
 * to the line one at a time, and the answer returns through readLine and onFrame to its owner's
 * output queue. Events from the line go into the ring and out to the connected clients. Nothing is
 * locked, because the loop does all the work itself. Many calls can end in closeClient, which
 * empties the client's slot, so a slot has to be looked at again after them.
 */
#include "daemon.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "client_timeouts.h"
#include "log.h"
#include "protocol/frame_codec.h"
#include "protocol/limits.h"
#include "protocol/routes.h"

namespace korvane::daemon {

namespace {

using protocol::Drop;
using protocol::Frame;
using protocol::Route;

// epoll's tag of each descriptor; clients are kClientTag + their slot.
constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kLineTag = 1;
constexpr uint64_t kSignalTag = 2;
// Slot 3 has tag 19. The values below 16 are left to the fixed descriptors, so run gets the slot
// back by subtracting.
constexpr uint64_t kClientTag = 16;

constexpr uint32_t kLineRetryMs = 1000;
// A client that sends this many bytes without a single request it may send
// is no library: it is disconnected.
constexpr size_t kGarbageLimit = 4096;
// A client whose output stayed full this long after it first lost an event
// has stopped reading: it is disconnected.
constexpr uint32_t kStalledLimitMs = 2000;
// readLine takes up to 8 such chunks a call, 32768 bytes, and readClient takes one. What stays in
// the socket is not lost: epoll is level-triggered here and reports it again.
constexpr size_t kReadChunk = 4096;
// Port changes a client may still acknowledge without its acknowledgements
// counting as garbage: more than a library ever leaves unacknowledged.
constexpr unsigned kAcknowledgementsOwed = 64;
// A frame whose next byte takes longer than this is dropped as broken, as the
// library drops it on a line of its own.
constexpr uint32_t kByteGapMs = protocol::kReadIntervalMs;

// Monotonic, so setting the wall clock moves no deadline. The scheduler's times come from the same
// clock in microseconds (nowUs), which is why nextWaitMs can convert between the two.
uint64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

// Takes the frames of one client's bytes as its decoder finds them.
struct Daemon::ClientSink final : protocol::FrameSink {
    ClientSink(Daemon& d, size_t s) : daemon(d), slot(s) {}
    void onTrace(const char*, size_t) override {}
    void onFrame(const Frame& frame) override { daemon.clientFrame(slot, frame); }
    // Only remembers a frame that was too long. The decoder calling this is part of the Client, so
    // closing the client here would destroy it in the middle of its push; takeFrameBytes closes
    // the client once push has returned.
    void onDrop(Drop reason) override {
        if (reason == Drop::TooLong) tooLong = true;
        if (reason != Drop::Noise && reason != Drop::Restarted) ++daemon.clients_[slot]->refused;
    }
    Daemon& daemon;
    size_t slot;
    bool tooLong = false;
};

// The scheduler gets the same bounds as clients_ and Client::queued, because a request is named to
// it by its slot (owner) and its index in queued (tag).
Daemon::Daemon(const Options& options)
    : options_(options),
      scheduler_(options.maxClients, kQueuedRequests),
      ring_(options.eventRing, newEpoch()),
      clients_(options.maxClients) {}

Daemon::~Daemon() {
    for (auto& client : clients_)
        if (client) close(client->fd);
    if (signals_ >= 0) close(signals_);
    if (epoll_ >= 0) close(epoll_);
}

bool Daemon::setUp() {
    // A write to a peer that has gone then fails with an error for that one descriptor instead of
    // ending the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // Blocked, the two signals stay pending until the loop reads them from signals_. Without this
    // they would end the process at once, and the orderly shutdown at the end of run would not
    // happen.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signals_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (signals_ < 0 || epoll_ < 0) {
        log("cannot set up the event loop: %s", std::strerror(errno));
        return false;
    }
    std::string error;
    if (!listener_.open(options_.socket, &error)) {
        log("%s", error.c_str());
        return false;
    }
    // Only the signals and the listener are registered here; the line joins epoll in tryOpenLine
    // each time it is opened, and a client joins in accept.
    epoll_event signalEvent{EPOLLIN, {.u64 = kSignalTag}};
    epoll_event listenEvent{EPOLLIN, {.u64 = kListenerTag}};
    epoll_ctl(epoll_, EPOLL_CTL_ADD, signals_, &signalEvent);
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_.fd(), &listenEvent);
    log("the board's events are numbered in epoch %s; the last %zu are kept", ring_.epoch().c_str(),
        ring_.capacity());
    if (listener_.activated())
        log("listening on the socket systemd passed");
    else
        log("listening on %s", options_.socket.c_str());

    uint64_t watchdogUs = 0;
    // The limit comes in microseconds, and dividing by 2000 gives half of it in milliseconds:
    // 30000000 us becomes a sign of life every 15000 ms, well before the limit. An interval of 0
    // means that none is sent.
    if (sd_watchdog_enabled(0, &watchdogUs) > 0) watchdogIntervalMs_ = watchdogUs / 2000u;
    return true;
}

// Returns 1 when setUp fails, and 0 once the loop has ended, also after a failure of epoll_wait.
int Daemon::run() {
    if (!setUp()) return 1;
    // Readiness is reported whether or not this first attempt succeeds. Until the line opens, the
    // loop tries again and accept turns clients away with the line's error.
    tryOpenLine(nowMs());
    sd_notify(0, "READY=1");

    epoll_event events[64];
    while (!stop_) {
        const int ready = epoll_wait(epoll_, events, 64, nextWaitMs(nowMs()));
        // An interrupted wait leaves ready at -1: the loop over the events does nothing, and the
        // timed work after it still runs.
        if (ready < 0 && errno != EINTR) {
            log("epoll_wait failed: %s", std::strerror(errno));
            break;
        }
        for (int i = 0; i < ready && !stop_; ++i) {
            const uint64_t tag = events[i].data.u64;
            const uint32_t what = events[i].events;
            if (tag == kSignalTag) {
                signalfd_siginfo info{};
                if (read(signals_, &info, sizeof info) == sizeof info)
                    log("%s: ending", strsignal(static_cast<int>(info.ssi_signo)));
                stop_ = true;
            } else if (tag == kListenerTag) {
                accept();
            } else if (tag == kLineTag) {
                if (!line_.isOpen()) continue;
                if (what & EPOLLIN) readLine();
                // The next request goes out before the answer goes on to its
                // client: the line's time is the one that counts.
                startNextRequest(nowMs());
                flushAnswer();
                if (line_.isOpen() && (what & EPOLLOUT)) flushLine();
                if (line_.isOpen() && (what & (EPOLLHUP | EPOLLERR))) loseLine("the line hung up");
            } else {
                const size_t slot = static_cast<size_t>(tag - kClientTag);
                // An earlier event of this batch may have closed the client while its own report
                // was still in the array. If accept has filled the slot again meanwhile, the old
                // report leads only to a nonblocking read or a flush.
                if (slot >= clients_.size() || !clients_[slot]) continue;
                // A hang-up is handled by reading as well: bytes sent before it are still taken,
                // and the read that returns 0 or an error closes the client.
                if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) readClient(slot);
                if (clients_[slot] && (what & EPOLLOUT)) {
                    // A streaming client's emptied queue is refilled from the ring. A frames
                    // client has nothing more to add, so only its EPOLLOUT interest is brought up
                    // to date.
                    Client& c = *clients_[slot];
                    if (!c.output.flushTo(c.fd))
                        closeClient(slot, "its connection failed");
                    else if (c.streaming)
                        pumpEvents(slot);
                    else
                        updateInterest(slot);
                }
            }
        }
        // The order matters: expireRequest may free the line, startNextRequest then uses it, also
        // for requests that clients sent in this batch, and flushAnswer passes on an answer that
        // was read on the way.
        const uint64_t now = nowMs();
        expireRequest(now);
        startNextRequest(now);
        flushAnswer();
        checkStalledClients(now);
        if (now >= nextClientCheckMs_) checkClientTimeOuts(now);
        flushLogLimits(now);
        // nextWaitMs holds the same deadline, so the loop wakes for it even when no further byte
        // comes. The decoder's position is part of what scheduler_.next is given, so a turn is
        // tried again once the unfinished frame is gone.
        if (line_.isOpen() && lineDecoder_.inFrame() && now - lastLineByteMs_ >= kByteGapMs) {
            lineDecoder_.abandon(*this);
            startNextRequest(now);
        }
        if (!line_.isOpen() && now >= nextLineAttemptMs_) tryOpenLine(now);
        if (watchdogIntervalMs_ != 0 && now >= nextWatchdogMs_) {
            sd_notify(0, "WATCHDOG=1");
            nextWatchdogMs_ = now + watchdogIntervalMs_;
        }
    }
    sd_notify(0, "STOPPING=1");
    // The clients go before the log limits are flushed, because closeClient itself still adds to
    // disconnectedLog_.
    closeAllClients("the daemon stops");
    flushLogLimits(nowMs(), true);
    line_.close();
    log("stopped; %lu frames from the line dropped, %lu answers of no request on the line, %lu requests "
        "unanswered, %llu late answers dropped in their item's quiet time, %llu acknowledgements dropped",
        framesDropped_, answersDropped_, unanswered_, static_cast<unsigned long long>(scheduler_.lateDropped()),
        static_cast<unsigned long long>(scheduler_.acknowledgementsDropped()));
    log("%lu requests went on the line; their wait for it: median %llu us, p99 %llu us; %lu answered, their time "
        "on it: median %llu us, p99 %llu us",
        waits_.count(), static_cast<unsigned long long>(waits_.quantile(0.5)),
        static_cast<unsigned long long>(waits_.quantile(0.99)), lineTimes_.count(),
        static_cast<unsigned long long>(lineTimes_.quantile(0.5)),
        static_cast<unsigned long long>(lineTimes_.quantile(0.99)));
    log("the line stood free while a request waited: median %llu us, p99 %llu us (%lu turns)",
        static_cast<unsigned long long>(turnarounds_.quantile(0.5)),
        static_cast<unsigned long long>(turnarounds_.quantile(0.99)), turnarounds_.count());
    return 0;
}

// Gives epoll_wait its timeout: 0 when something is due, -1 when nothing is timed, otherwise at
// most 60000 ms, which keeps the cast in range and costs no more than an early wake-up. A timed
// check in run needs its deadline here too, or it would wait until some unrelated event wakes the
// loop.
int Daemon::nextWaitMs(uint64_t now) const {
    uint64_t next = UINT64_MAX;
    if (line_.isOpen()) {
        const uint64_t scheduled = scheduler_.nextDeadlineUs(nowUs());
        // Rounded up: 5000001 us becomes 5001 ms. Rounded down to 5000, the deadline would look
        // reached before the scheduler agrees, and the loop would turn without waiting until it
        // does.
        if (scheduled != UINT64_MAX) next = (scheduled + 999u) / 1000u;
    }
    if (!line_.isOpen()) next = std::min(next, nextLineAttemptMs_);
    if (line_.isOpen() && lineDecoder_.inFrame()) next = std::min(next, lastLineByteMs_ + kByteGapMs);
    if (watchdogIntervalMs_ != 0) next = std::min(next, nextWatchdogMs_);
    for (const auto& client : clients_)
        if (client && client->stalledSinceMs != 0) next = std::min(next, client->stalledSinceMs + kStalledLimitMs);
    next = std::min({next, nextClientCheckMs_, connectedLog_.flushAtMs(), disconnectedLog_.flushAtMs(),
                     refusedLog_.flushAtMs()});
    if (next == UINT64_MAX) return -1;
    return next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 60000));
}

// ---------------------------------------------------------------- the line

void Daemon::tryOpenLine(uint64_t now) {
    // Set before the attempt, so a failure that returns early is tried again one second later;
    // only a line that must not be reopened overrides it.
    nextLineAttemptMs_ = now + kLineRetryMs;
    if (!line_.open(options_.port.c_str())) {
        // Taken at once, because later calls, logging among them, may change errno.
        const int error = errno;
        if (line_.neverAgain()) {
            log("the line %s was a pseudo-terminal, whose number another program may have now: it is not "
                "opened again; restart korvaned for a new one",
                options_.port.c_str());
            sd_notifyf(0, "STATUS=Lost %s for good", options_.port.c_str());
            // No clock reaches this value, so run makes no further attempt and nextWaitMs takes no
            // deadline from it.
            nextLineAttemptMs_ = UINT64_MAX;
            lineError_ = error;
            return;
        }
        // With an attempt every second, the same error would fill the log; it is written again
        // only when it changes. accept also sends the stored error to the clients it refuses
        // meanwhile.
        if (error != lineError_) {
            log("cannot open the line %s: %s (error %d); trying again every second", options_.port.c_str(),
                std::strerror(error), error);
            sd_notifyf(0, "STATUS=Waiting for %s: %s", options_.port.c_str(), std::strerror(error));
        }
        lineError_ = error;
        return;
    }
    lineError_ = 0;
    // Half a frame from before a loss must not be joined to the new line's first bytes. The new
    // descriptor also starts without EPOLLOUT, whatever the old one was watched for.
    lineDecoder_.reset();
    watchingLineOutput_ = false;
    epoll_event event{EPOLLIN, {.u64 = kLineTag}};
    epoll_ctl(epoll_, EPOLL_CTL_ADD, line_.fd(), &event);
    log("holding the line %s", options_.port.c_str());
    sd_notifyf(0, "STATUS=Holding %s", options_.port.c_str());
}

// Gives up all that depends on the line: the clients other than event streams, the scheduler's
// requests and the output not yet written. It can be reached from a plain read or write of the
// line, and on return those clients' slots are empty.
void Daemon::loseLine(const char* why) {
    log("lost the line %s: %s; closing every client's connection", options_.port.c_str(), why);
    // The event stream's clients stay: the ring needs no line.
    closeAllClients("the daemon lost the line", false);
    line_.close();  // leaves epoll with its descriptor
    scheduler_.clear();
    lineOutputCount_ = 0;
    // New clients are refused with this error until the next attempt to open the line stores its
    // own. An attempt that fails with another error is logged again.
    lineError_ = EIO;
    nextLineAttemptMs_ = nowMs() + kLineRetryMs;
    sd_notifyf(0, "STATUS=Lost %s: %s", options_.port.c_str(), why);
}

// The number of rounds is bounded so that a line that never pauses cannot keep the loop from its
// clients. Frames reach onFrame from inside push, and the time of the last byte is stored before
// that for the byte gap check in run.
void Daemon::readLine() {
    uint8_t bytes[kReadChunk];
    for (int round = 0; round < 8 && line_.isOpen(); ++round) {
        const ssize_t n = read(line_.fd(), bytes, sizeof bytes);
        if (n > 0) {
            lastLineByteMs_ = nowMs();
            lineDecoder_.push(bytes, static_cast<size_t>(n), *this);
            continue;
        }
        // 0: nothing there (a raw line with no minimum count reads 0).
        if (n < 0 && errno != EAGAIN && errno != EINTR) loseLine(std::strerror(errno));
        return;
    }
}

// Takes all the bytes or none, so a full buffer never cuts a frame short. They are copied behind
// what still waits, and the caller's buffer is free again on return.
void Daemon::writeToLine(const uint8_t* bytes, size_t count) {
    if (count > sizeof lineOutput_ - lineOutputCount_) {
        log("the line takes no more output; %zu bytes dropped", count);
        return;
    }
    std::memcpy(lineOutput_ + lineOutputCount_, bytes, count);
    lineOutputCount_ += count;
    flushLine();
}

// Writes as much as the line takes now and moves the rest to the front: of 40 waiting bytes with
// 16 written, 24 stay for the next call.
void Daemon::flushLine() {
    while (lineOutputCount_ > 0) {
        const ssize_t n = write(line_.fd(), lineOutput_, lineOutputCount_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            loseLine(n < 0 ? std::strerror(errno) : "the line takes no bytes");
            return;
        }
        std::memmove(lineOutput_, lineOutput_ + n, lineOutputCount_ - static_cast<size_t>(n));
        lineOutputCount_ -= static_cast<size_t>(n);
    }
    // The registration changes only when the need for EPOLLOUT does. Left on with nothing to
    // write, it would make every epoll_wait return at once.
    if (!line_.isOpen() || watchingLineOutput_ == (lineOutputCount_ > 0)) return;
    watchingLineOutput_ = lineOutputCount_ > 0;
    epoll_event event{EPOLLIN | (watchingLineOutput_ ? EPOLLOUT : 0u), {.u64 = kLineTag}};
    epoll_ctl(epoll_, EPOLL_CTL_MOD, line_.fd(), &event);
}

// Called by lineDecoder_ while readLine pushes bytes into it. The frame is encoded for the wire
// once, and the scheduler's verdict tells whether those bytes go to one client, to all frames
// clients or to nobody.
void Daemon::onFrame(const Frame& frame) {
    const uint64_t now = nowUs();
    uint8_t wire[protocol::wireCapacity(protocol::kFrameCapacity)];
    const size_t length = wireOf(frame, wire, sizeof wire);
    const protocol::Verdict verdict = scheduler_.onFrame(frame, now);
    switch (verdict.kind) {
        case protocol::Verdict::Kind::Answer: {
            freedUs_ = now;
            lineTimes_.add(freedUs_ - writtenUs_);
            const uint32_t owner = verdict.request.owner;
            // kGoneOwner stands for a closed client and is tested first, before owner is used as
            // an index. It also keeps an answer from a newcomer who took over the old client's
            // slot. An answer that comes at or after the request's limit is dropped as well.
            if (owner == protocol::kGoneOwner || !clients_[owner] || now >= verdict.request.expiresUs) {
                ++answersDropped_;  // its client has gone or given up
                return;
            }
            // The answer is only queued here; flushAnswer writes it after the next request has
            // gone out. One slot number is enough for answerTo_, because one request at a time is
            // on the line.
            if (!clients_[owner]->output.push(wire, length))
                closeClient(owner, "it does not read its answers");
            else
                answerTo_ = static_cast<long>(owner);
            return;
        }
        case protocol::Verdict::Kind::Late:  // counted by the scheduler
            return;
        case protocol::Verdict::Kind::Stray:
            ++answersDropped_;
            return;
        case protocol::Verdict::Kind::Nobody:
            ++framesDropped_;
            return;
        case protocol::Verdict::Kind::Event:
            break;
    }
    protocol::BoardEvent event{};
    if (protocol::eventOf(frame, &event)) {
        // Wall time, unlike the monotonic deadlines, as the stamp is kept with the event:
        // 1700000000 s and 250000000 ns become 1700000000250000 us. A frame that eventOf does not
        // turn into an event skips the ring but still goes to the frames clients below.
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        ring_.push(event, static_cast<int64_t>(wall.tv_sec) * 1000000 + wall.tv_nsec / 1000);
        for (size_t slot = 0; slot < clients_.size(); ++slot)
            if (clients_[slot] && clients_[slot]->streaming) pumpEvents(slot);
    }
    // Acknowledged as the library acknowledges: a port change with its one
    // value byte, between requests; a flood beyond the scheduler's bound is
    // dropped and counted (in the log at the end). Each client may
    // acknowledge it too, once, without it counting as garbage.
    const bool portChange = routeOf(frame) == Route::PortChange && frame.count == 1;
    for (size_t slot = 0; slot < clients_.size(); ++slot) {
        if (!clients_[slot] || clients_[slot]->mode == ClientMode::Events) continue;
        // The allowance stops growing at 64, so a client that never acknowledges cannot save up an
        // unlimited number of frames that would not count as garbage.
        if (portChange && clients_[slot]->portChangesToAcknowledge < kAcknowledgementsOwed)
            ++clients_[slot]->portChangesToAcknowledge;
        // When the client's queue is full, it loses this event and its stall clock starts; it is
        // not closed at once. The call may still close it for a failed connection, so the slot is
        // not used after it.
        sendTo(slot, wire, length, true);
    }
    if (portChange) scheduler_.acknowledgeLater();
}

void Daemon::onDrop(Drop reason) {
    if (reason != Drop::Noise && reason != Drop::Restarted) ++framesDropped_;
}

// ---------------------------------------------------------------- turns

void Daemon::startNextRequest(uint64_t) {
    if (scheduler_.busy() || !line_.isOpen()) return;
    // What the line holds already, an answer on its way among it, is taken
    // before a request goes out: none of it answers that request.
    if (scheduler_.anyWaiting()) readLine();
    // Acknowledgements and expired requests do not end the loop; an idle scheduler or one request
    // written does. A write can lose the line, so it is tested before every turn.
    while (line_.isOpen() && !scheduler_.busy()) {
        const protocol::Turn turn = scheduler_.next(nowUs(), lineDecoder_.position());
        const uint32_t slot = turn.request.owner;
        const uint32_t index = turn.request.tag;
        switch (turn.kind) {
            case protocol::Turn::Kind::Idle:
                return;
            case protocol::Turn::Kind::Acknowledge: {
                // The first three bytes of the payload make the frame's header and the fourth is
                // its single data byte, hence a capacity for one.
                constexpr const uint8_t* payload = protocol::kPortChangeAcknowledgement;
                uint8_t ack[protocol::wireCapacity(1)];
                writeToLine(ack,
                            protocol::encode(ack, sizeof ack, {payload[0], payload[1], payload[2]}, payload + 3, 1));
                break;
            }
            case protocol::Turn::Kind::Expired:  // its client has given up on it: unsent
                // Gives the place in queued back, so clientFrame can fill it with a new request.
                clients_[slot]->used[index] = false;
                ++clients_[slot]->expired;
                break;
            case protocol::Turn::Kind::Write: {
                Client& c = *clients_[slot];
                const Request& request = c.queued[index];
                ++c.requests;
                writtenUs_ = nowUs();
                waits_.add(writtenUs_ - request.arrivedUs);
                // Counts only requests that already waited when the line became free. Arrived at
                // 100, line free at 250, written at 400 adds 150; one that arrived at 300 adds
                // nothing, as the line was idle for lack of work.
                if (request.arrivedUs < freedUs_) turnarounds_.add(writtenUs_ - freedUs_);
                writeToLine(request.wire, request.length);  // copies it
                c.used[index] = false;
                return;
            }
        }
    }
}

// Frees the line from a request that got no answer within its time; otherwise a board that stays
// silent would hold up everyone's requests. The caller runs startNextRequest afterwards to use the
// free line.
void Daemon::expireRequest(uint64_t) {
    protocol::ScheduledRequest request{};
    if (scheduler_.expire(nowUs(), &request)) {  // no answer in time: the line is free
        freedUs_ = nowUs();
        ++unanswered_;
    }
}

// ---------------------------------------------------------------- clients

void Daemon::refuse(int fd, int error) {
    // The longest text, with an 11-character number, has 29 characters, so n stays below the
    // buffer's size. The send does not wait and its result is ignored, since the connection is
    // closed either way.
    char text[64];
    const int n = std::snprintf(text, sizeof text, "KORVANED 2 ERROR %d\n", error);
    (void)!send(fd, text, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
}

// Takes one connection per report; others still waiting are reported again. The descriptor is
// closed by refuse on each refusal, and belongs to the Client, and so to closeClient, once one has
// been made.
void Daemon::accept() {
    const int fd = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    Peer peer;
    if (!peerOf(fd, &peer)) {
        refuse(fd, errno);
        return;
    }
    const uint64_t now = nowMs();
    if (!peerAllowed(fd, peer, listener_.group())) {
        refusedLog_.log(now, "refused %s (pid %d, uid %u): not root and not in the line's group", peer.program,
                        static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid));
        refuse(fd, EACCES);
        return;
    }
    if (!line_.isOpen()) {
        refuse(fd, lineError_ != 0 ? lineError_ : EIO);
        return;
    }
    // One pass finds the lowest free slot and counts this user's clients. With slots 0 and 1 taken
    // and 2 and 3 free, slot becomes 2; left at size(), it means that no place is free.
    size_t slot = clients_.size(), ofUser = 0;
    for (size_t i = 0; i < clients_.size(); ++i) {
        if (!clients_[i])
            slot = std::min(slot, i);
        else if (clients_[i]->uid == peer.uid)
            ++ofUser;
    }
    // One user's programs may not take every place: the others' come in too.
    if (ofUser >= options_.clientsPerUser()) {
        refusedLog_.log(now, "refused %s (pid %d, uid %u): %zu clients of this user already", peer.program,
                        static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid), ofUser);
        refuse(fd, EUSERS);
        return;
    }
    if (slot == clients_.size()) {
        refusedLog_.log(now, "refused %s (pid %d, uid %u): %u clients already", peer.program,
                        static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid), options_.maxClients);
        refuse(fd, EUSERS);
        return;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->number = ++clientsEver_;
    client->pid = peer.pid;
    client->uid = peer.uid;
    std::memcpy(client->program, peer.program, sizeof client->program);
    // Both idle clocks start now; left at 0, they would make the newcomer look idle since the
    // clock began. The next check is brought forward because it stands at UINT64_MAX after a check
    // that found no clients.
    client->lastInputMs = now;
    client->readSinceMs = now;
    nextClientCheckMs_ = std::min(nextClientCheckMs_, now + kUnreadCheckMs);
    static const char kReady[] = "KORVANED 2 READY\n";
    client->output.push(reinterpret_cast<const uint8_t*>(kReady), sizeof kReady - 1);
    clients_[slot] = std::move(client);
    epoll_event event{EPOLLIN, {.u64 = kClientTag + slot}};
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    connectedLog_.log(now, "client %u connected: %s (pid %d, uid %u)", clients_[slot]->number, peer.program,
                      static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid));
    // With a count of 0 this only flushes the greeting queued above. It has to follow the
    // registration, because updateInterest modifies an existing epoll entry, and it comes last,
    // because it may close the client.
    sendTo(slot, nullptr, 0, false);
}

void Daemon::readClient(size_t slot) {
    Client& c = *clients_[slot];
    uint8_t bytes[kReadChunk];
    const ssize_t n = read(c.fd, bytes, sizeof bytes);
    if (n == 0) {
        closeClient(slot, "it closed the connection");
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) closeClient(slot, std::strerror(errno));
        return;
    }
    const uint64_t now = nowMs();
    c.lastInputMs = now;
    if (c.mode == ClientMode::Undecided) {
        // "EVENTS " at the very start makes it the event stream's
        // (event_stream.h); anything else, a frames client. The bytes held
        // while it is not yet told go on with the rest.
        static constexpr char kPrefix[] = "EVENTS ";
        constexpr size_t kPrefixLength = sizeof kPrefix - 1;
        // The prefix may come in pieces. "EVE" matches 3 bytes and is held; "NTS 5" then matches 4
        // more, which completes the 7. "EVX" matches only 2 of its 3 bytes, so the client is a
        // frames client.
        const size_t held = c.requestLength;
        size_t matched = 0;
        while (matched < static_cast<size_t>(n) && held + matched < kPrefixLength &&
               bytes[matched] == static_cast<uint8_t>(kPrefix[held + matched]))
            ++matched;
        if (held + matched < kPrefixLength && matched == static_cast<size_t>(n)) {
            std::memcpy(c.requestLine + held, bytes, matched);
            c.requestLength += matched;
            return;
        }
        if (held + matched == kPrefixLength) {
            // The bytes held earlier are already in requestLine, so this read is appended behind
            // them and the finished line includes the prefix.
            c.mode = ClientMode::Events;
            readStreamRequests(slot, bytes, static_cast<size_t>(n));
            return;
        }
        c.mode = ClientMode::Frames;
        c.requestLength = 0;
        // The held bytes were sent first, so they must reach the decoder before this read's bytes.
        // The call may close the client, hence the test after it.
        if (held > 0) {
            uint8_t heldBytes[kPrefixLength];
            std::memcpy(heldBytes, c.requestLine, held);
            takeFrameBytes(slot, heldBytes, held, now);
            if (!clients_[slot]) return;
        }
    }
    if (c.mode == ClientMode::Events) {
        readStreamRequests(slot, bytes, static_cast<size_t>(n));
        return;
    }
    takeFrameBytes(slot, bytes, static_cast<size_t>(n), now);
}

// The same bytes are looked at twice: frameLength measures them first and stops an overlong frame
// before it reaches the decoder, then the decoder passes the finished frames to clientFrame
// through the sink.
void Daemon::takeFrameBytes(size_t slot, const uint8_t* bytes, size_t n, uint64_t now) {
    Client& c = *clients_[slot];
    // Added before decoding, because a request found in these bytes sets the count back to 0. With
    // 4000 counted, another 200 without a request make 4200, which is over the limit of 4096.
    c.bytesWithoutRequest += n;
    const uint64_t begun = c.frameLength.begun();
    if (!c.frameLength.push(bytes, n, kRequestWireCapacity)) {
        closeClient(slot, "it sent a frame longer than any request");
        return;
    }
    // A changed value means that a frame began in these bytes, and its 2 s start now. A frame
    // carried on from an earlier read keeps its first moment, so sending a byte now and then does
    // not prolong it.
    if (c.frameLength.begun() != begun) {
        c.frameBeganMs = now;
        nextClientCheckMs_ = std::min(nextClientCheckMs_, now + kHalfFrameLimitMs);
    }
    ClientSink sink(*this, slot);
    c.decoder.push(bytes, n, sink);
    if (!clients_[slot]) return;
    if (sink.tooLong) {
        closeClient(slot, "it sent a frame longer than any request");
    } else if (c.bytesWithoutRequest > kGarbageLimit) {
        closeClient(slot, "it sent 4096 bytes without a request");
    }
}

// Runs inside the decoder's push, so it closes no client; it counts what it turns away and leaves
// the closing to takeFrameBytes.
void Daemon::clientFrame(size_t slot, const Frame& frame) {
    Client& c = *clients_[slot];
    switch (classifyClientFrame(frame)) {
        case ClientFrame::Refused:
            ++c.refused;
            return;
        case ClientFrame::Acknowledgement:
            // Of a port change it was sent: no garbage, and no request either.
            if (c.portChangesToAcknowledge > 0) {
                --c.portChangesToAcknowledge;
                uint8_t wire[16];
                // Takes the acknowledgement's own bytes out of the count again. The minimum keeps
                // the unsigned count from wrapping when a request in the same read has already set
                // it to 0.
                c.bytesWithoutRequest -= std::min(c.bytesWithoutRequest, wireOf(frame, wire, sizeof wire));
            } else {
                ++c.refused;
            }
            return;
        case ClientFrame::Request:
            break;
    }
    // Reset even if the request is then dropped for a full queue or refused by makeRequest: the
    // client has shown that it sends requests.
    c.bytesWithoutRequest = 0;
    size_t index = 0;
    while (index < kQueuedRequests && c.used[index]) ++index;
    if (index == kQueuedRequests) {
        ++c.expired;  // more requests than any library waits for at once
        return;
    }
    Request& request = c.queued[index];
    const uint64_t now = nowUs();
    if (!makeRequest(frame, now, &request)) {
        ++c.refused;
        return;
    }
    request.arrivedUs = now;
    // The result becomes the used flag, so a request the scheduler does not take leaves its place
    // free. Slot and index come back in the Turn when the request's time has come.
    c.used[index] = scheduler_.submit({request.header, static_cast<uint32_t>(slot), static_cast<uint32_t>(index),
                                       request.expiresUs, protocol::RequestData::of(frame.data, frame.count)});
}

// Queues the bytes and tries to write them at once. The event flag decides what a full queue
// means: a lost event is counted and tolerated for a while, anything else lost closes the client.
void Daemon::sendTo(size_t slot, const uint8_t* bytes, size_t count, bool event) {
    Client& c = *clients_[slot];
    if (count > 0 && !c.output.push(bytes, count)) {
        if (!event) {
            closeClient(slot, "it does not read its answers");
            return;
        }
        if (c.eventsLost++ == 0)
            log("client %u (%s, pid %d) does not read: its events are dropped", c.number, c.program,
                static_cast<int>(c.pid));
        // Kept from the first loss, so further losses do not put off the disconnection;
        // updateInterest clears it when the queue has emptied.
        if (c.stalledSinceMs == 0) c.stalledSinceMs = nowMs();
        return;
    }
    flushClient(slot);
}

void Daemon::flushClient(size_t slot) {
    Client& c = *clients_[slot];
    if (!c.output.flushTo(c.fd)) {
        closeClient(slot, "its connection failed");
        return;
    }
    updateInterest(slot);
}

void Daemon::flushAnswer() {
    const long slot = answerTo_;
    answerTo_ = -1;
    if (slot >= 0 && clients_[static_cast<size_t>(slot)]) flushClient(static_cast<size_t>(slot));
}

// An empty queue ends a stall, as the client has read enough for everything to be written. As with
// the line, epoll is told only when the need for EPOLLOUT has changed.
void Daemon::updateInterest(size_t slot) {
    Client& c = *clients_[slot];
    if (c.output.empty()) c.stalledSinceMs = 0;
    if (c.watchingOutput == !c.output.empty()) return;
    c.watchingOutput = !c.output.empty();
    epoll_event event{EPOLLIN | (c.watchingOutput ? EPOLLOUT : 0u), {.u64 = kClientTag + slot}};
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
}

void Daemon::checkStalledClients(uint64_t now) {
    for (size_t slot = 0; slot < clients_.size(); ++slot) {
        if (!clients_[slot] || clients_[slot]->stalledSinceMs == 0) continue;
        if (now - clients_[slot]->stalledSinceMs >= kStalledLimitMs) closeClient(slot, "it stopped reading");
    }
}

// Works out the next check afresh from the clients that stay. Between two checks, accept and
// takeFrameBytes can only bring it forward.
void Daemon::checkClientTimeOuts(uint64_t now) {
    nextClientCheckMs_ = UINT64_MAX;
    const uint64_t idleLimitMs = uint64_t{options_.idleTimeoutS} * 1000u;
    for (size_t slot = 0; slot < clients_.size(); ++slot) {
        if (!clients_[slot]) continue;
        if (const char* why = timedOut(*clients_[slot], now, idleLimitMs)) {
            closeClient(slot, why);
            continue;
        }
        nextClientCheckMs_ = std::min(nextClientCheckMs_, nextTimeOutMs(*clients_[slot], now, idleLimitMs));
    }
    // A moment not after now would give epoll_wait a timeout of 0 and keep the loop turning.
    if (nextClientCheckMs_ <= now) nextClientCheckMs_ = now + 1;
}

void Daemon::flushLogLimits(uint64_t now, bool atEnd) {
    connectedLog_.flush(now, atEnd);
    disconnectedLog_.flush(now, atEnd);
    refusedLog_.flush(now, atEnd);
}

// Empties the slot first, while the local pointer keeps the Client alive for the log entry and
// frees it at the end. References a caller took to this client are no longer valid afterwards.
void Daemon::closeClient(size_t slot, const char* why) {
    std::unique_ptr<Client> c = std::move(clients_[slot]);
    close(c->fd);
    disconnectedLog_.log(nowMs(),
                         "client %u disconnected: %s (pid %d, uid %u), %s; %u requests, %u refused frames, %u "
                         "expired, %u events lost",
                         c->number, c->program, static_cast<int>(c->pid), static_cast<unsigned>(c->uid), why,
                         c->requests, c->refused, c->expired, c->eventsLost);
    // Its answer, when it comes, reaches nobody; the line stays taken until then.
    scheduler_.forget(static_cast<uint32_t>(slot));
    if (answerTo_ == static_cast<long>(slot)) answerTo_ = -1;
}

void Daemon::closeAllClients(const char* why, bool streamsToo) {
    for (size_t slot = 0; slot < clients_.size(); ++slot)
        if (clients_[slot] && (streamsToo || clients_[slot]->mode != ClientMode::Events)) closeClient(slot, why);
}

// ---------------------------------------------------------------- the event stream

void Daemon::readStreamRequests(size_t slot, const uint8_t* bytes, size_t count) {
    // Collects bytes into requestLine until a newline ends the request; one read may hold several.
    // startStream may close the client, so the slot is tested before each byte.
    for (size_t i = 0; i < count && clients_[slot]; ++i) {
        Client& c = *clients_[slot];
        if (bytes[i] != '\n') {
            // One place of the buffer stays unused, so a line holds at most kStreamRequestLimit -
            // 1 bytes, the figure the refusal gives.
            if (c.requestLength + 1 >= kStreamRequestLimit) {
                char text[kStreamRequestLimit + 64];
                const size_t length = formatRefused(
                    "a request is one line of at most " + std::to_string(kStreamRequestLimit - 1) + " bytes", text,
                    sizeof text);
                c.output.push(reinterpret_cast<const uint8_t*>(text), length);
                (void)c.output.flushTo(c.fd);
                closeClient(slot, "it sent an event request longer than any");
                return;
            }
            c.requestLine[c.requestLength++] = static_cast<char>(bytes[i]);
            continue;
        }
        // The view points into requestLine itself. Setting the length to 0 leaves its characters
        // in place, and startStream is done with them before the next byte is stored.
        std::string_view line(c.requestLine, c.requestLength);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        c.requestLength = 0;
        startStream(slot, line);
    }
}

void Daemon::startStream(size_t slot, std::string_view line) {
    Client& c = *clients_[slot];
    StreamRequest request;
    StreamStart start{};
    std::string why;
    char text[kStreamRequestLimit + 64];
    // The tests run in this order, so an empty line is never parsed, and streamStart is asked only
    // about a request that was understood.
    if (line.empty() || !parseStreamRequest(line, &request, &why) || !streamStart(ring_, request, &start, &why)) {
        if (why.empty()) why = "an empty request";
        const size_t length = formatRefused(why, text, sizeof text);
        c.output.push(reinterpret_cast<const uint8_t*>(text), length);
        (void)c.output.flushTo(c.fd);
        ++c.refused;
        closeClient(slot, "it sent a bad event request");
        return;
    }
    // This answer enters the queue before any event does, so the client learns where its stream
    // starts first. A further request on a running stream comes here too and moves nextEvent to
    // its own start.
    const size_t length = formatFrom(ring_, start, text, sizeof text);
    if (!c.output.push(reinterpret_cast<const uint8_t*>(text), length)) {
        closeClient(slot, "it does not read its events");
        return;
    }
    ++c.requests;
    c.streaming = true;
    c.nextEvent = start.next;
    pumpEvents(slot);
}

// The client's next events, as long as its socket takes them; the rest
// follow as it reads (epoll says when). A client that fell behind the ring
// is told how many it lost.
void Daemon::pumpEvents(size_t slot) {
    Client& c = *clients_[slot];
    char text[kStreamLineLimit];
    do {
        // Asks for room for the longest line before formatting one, because nextEvent has already
        // moved on when the line is pushed; without room, that event would be lost.
        while (c.nextEvent <= ring_.newest() && c.output.room() >= kStreamLineLimit) {
            size_t length = 0;
            if (c.nextEvent < ring_.oldest()) {
                // With nextEvent at 10 and the oldest kept event at 15, the client is told that it
                // missed 5 and goes on at 15.
                const uint64_t missed = ring_.oldest() - c.nextEvent;
                c.eventsLost += static_cast<unsigned>(missed);
                length = formatMissed(missed, text, sizeof text);
                c.nextEvent = ring_.oldest();
            } else {
                length = formatEvent(ring_.at(c.nextEvent++), text, sizeof text);
            }
            c.output.push(reinterpret_cast<const uint8_t*>(text), length);
        }
        if (!c.output.flushTo(c.fd)) {
            closeClient(slot, "its connection failed");
            return;
        }
        // All written and more to come: the socket may take more now, and
        // no epoll report would say so.
    } while (c.output.empty() && c.nextEvent <= ring_.newest());
    // If bytes are left over, this turns EPOLLOUT on, and run comes back here when the socket
    // takes more.
    updateInterest(slot);
}

}  // namespace korvane::daemon
