// The board's events from korvaned's ring, for `korvane publish` when the
// library goes through the daemon: a connection of its own to the daemon's
// socket that asks for the events after the last one the publisher queued
// (korvaned(8), "THE EVENT STREAM"). A restarted publisher so gets what the
// board raised while it was away, as long as the ring still holds it.
//
// Driven by the publisher's poll: non-blocking throughout. A connection
// that ends is made again after a pause, from the last event taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "publish_queue.h"

namespace korvane::tool {

struct StreamEvent {
    std::chrono::system_clock::time_point time;  // when korvaned took it
    std::string kind;                            // as Event::kind
    int value = -1;
    DaemonPosition position;
    // Events of the daemon's before this one that the ring no longer held.
    uint64_t missedBefore = 0;
};

class DaemonEvents {
public:
    // after: the last event the publisher has (none: all the ring holds).
    DaemonEvents(std::string socketPath, DaemonPosition after);
    ~DaemonEvents();
    DaemonEvents(const DaemonEvents&) = delete;
    DaemonEvents& operator=(const DaemonEvents&) = delete;

    // The socket to poll (-1 while there is none), and for what.
    int socket() const { return fd_; }
    bool wantsWrite() const { return !output_.empty(); }
    // How long the caller's poll may wait at most for the next try to connect.
    int waitMs() const;

    // After a poll: connects when due, writes, reads. Lines for the log
    // (a refusal, a connection lost) go to warnings.
    void service(bool readable, bool writable);

    // The events read since the last call, in the daemon's order.
    std::deque<StreamEvent> take();
    std::deque<std::string> takeWarnings();

    // Whether the daemon speaks the event stream (false until a greeting
    // said so, and for a daemon of the first version).
    bool streaming() const { return streaming_; }
    // A daemon of the first version, which keeps no events: the library's
    // callbacks are the only way then.
    bool oldDaemon() const { return oldDaemon_; }

private:
    void connect();
    void lose(const std::string& why);
    void readSome();
    void line(const std::string& text);

    std::string path_;
    DaemonPosition after_;  // the last event taken
    int fd_ = -1;
    bool greeted_ = false, streaming_ = false, saidLost_ = false, oldDaemon_ = false;
    std::string output_, input_;
    uint64_t missed_ = 0;  // to go with the next event
    std::chrono::steady_clock::time_point nextTry_{};
    std::deque<StreamEvent> events_;
    std::deque<std::string> warnings_;
};

// One line of the stream, without its "\n", as an event; false for any
// other line. Exposed for the tests.
bool parseEventLine(const std::string& line, StreamEvent* event);

}  // namespace korvane::tool
