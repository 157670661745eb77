// The daemon's one thread: an epoll loop over the line, the listening socket,
// the clients and the signals.
//
// The line's scheduler (protocol/line_scheduler.h) decides what goes on the
// line and whose answer a frame is: clients are its owners and take turns,
// one request each. The answer goes to the client whose request it answers;
// frames the MCU sends on its own go to every client. A PoE port change is
// acknowledged once, by the daemon, between requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "client.h"
#include "durations.h"
#include "event_ring.h"
#include "line.h"
#include "listener.h"
#include "log_limit.h"
#include "options.h"
#include "protocol/line_scheduler.h"

namespace korvane::daemon {

class Daemon final : private protocol::FrameSink {
public:
    explicit Daemon(const Options& options);
    ~Daemon();

    // Runs until SIGTERM or SIGINT; returns the exit code.
    int run();

private:
    struct ClientSink;
    friend struct ClientSink;

    // FrameSink, for the line's decoder.
    void onTrace(const char*, size_t) override {}
    void onFrame(const protocol::Frame& frame) override;
    void onDrop(protocol::Drop reason) override;

    bool setUp();
    void tryOpenLine(uint64_t now);
    void loseLine(const char* why);
    void readLine();
    void flushLine();
    void writeToLine(const uint8_t* bytes, size_t count);

    void accept();
    void refuse(int fd, int error);
    void readClient(size_t slot);
    void takeFrameBytes(size_t slot, const uint8_t* bytes, size_t count, uint64_t nowMs);
    void clientFrame(size_t slot, const protocol::Frame& frame);
    void closeClient(size_t slot, const char* why);
    void closeAllClients(const char* why, bool streamsToo = true);
    void readStreamRequests(size_t slot, const uint8_t* bytes, size_t count);
    void startStream(size_t slot, std::string_view line);
    void pumpEvents(size_t slot);
    void sendTo(size_t slot, const uint8_t* bytes, size_t count, bool event);
    void flushClient(size_t slot);
    void flushAnswer();
    void updateInterest(size_t slot);

    void startNextRequest(uint64_t now);
    void expireRequest(uint64_t now);
    void checkStalledClients(uint64_t now);
    void checkClientTimeOuts(uint64_t now);
    void flushLogLimits(uint64_t now, bool atEnd = false);
    int nextWaitMs(uint64_t now) const;

    Options options_;
    Line line_;
    Listener listener_;
    int epoll_ = -1;
    int signals_ = -1;
    bool stop_ = false;

    // The line.
    uint64_t nextLineAttemptMs_ = 0;
    int lineError_ = 0;  // why the line is not held (errno), 0 while it is
    protocol::FrameDecoder lineDecoder_;
    uint8_t lineOutput_[4096];
    size_t lineOutputCount_ = 0;
    bool watchingLineOutput_ = false;
    uint64_t lastLineByteMs_ = 0;

    // The waiting requests (clients by slot), the one on the line, and the
    // line's rules. Its requests' bytes are in their clients.
    protocol::LineScheduler scheduler_;
    uint64_t writtenUs_ = 0;    // when the request on the line went on it
    uint64_t freedUs_ = 0;      // when the line was last free again
    // The client whose answer was queued and goes out once the next request
    // is on the line (-1: none).
    long answerTo_ = -1;

    // The board's last events, for the clients of the event stream.
    EventRing ring_;

    // Clients by slot.
    std::vector<std::unique_ptr<Client>> clients_;
    unsigned clientsEver_ = 0;

    // The next look at the clients' time-outs (client_timeouts.h).
    uint64_t nextClientCheckMs_ = UINT64_MAX;

    // Lines of clients coming, going and refused: a flood of connections is
    // summed up ("N more like this").
    LogLimit connectedLog_{"clients connected"};
    LogLimit disconnectedLog_{"clients disconnected"};
    LogLimit refusedLog_{"clients refused"};

    // Watchdog pings, when systemd asks for them.
    uint64_t watchdogIntervalMs_ = 0;
    uint64_t nextWatchdogMs_ = 0;

    // Counts for the log.
    unsigned long framesDropped_ = 0;   // from the line: broken, or nobody's
    unsigned long answersDropped_ = 0;  // answers of no request on the line
    unsigned long unanswered_ = 0;      // requests whose limit passed on the line
    // How long requests waited for their turn, how long the answered ones
    // were on the line, and how long the line stood free while a request
    // waited (the daemon's own share of the wait): in the log.
    Durations waits_;
    Durations lineTimes_;
    Durations turnarounds_;
};

}  // namespace korvane::daemon
