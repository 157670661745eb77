#include "publish.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include <mosquitto.h>

#include "Korvane.h"
#include "events.h"
#include "platform.h"
#include "publish_broker.h"
#include "publish_commands.h"
#include "publish_config.h"
#include "publish_queue.h"
#include "publish_stream.h"
#include "publish_values.h"

namespace korvane::tool {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The pauses between two tries to reach the broker grow from the first to
// the last, doubling; each try comes in the second half of its pause.
constexpr seconds kFirstPause{1};
constexpr seconds kLongestPause{60};
// The pause after another client took over this van's client id.
constexpr seconds kTakenOverPause{30};
// A connection that stands this long was no take-over: the pauses start
// short again. Ended sooner this many times in a row: a warning.
constexpr seconds kStable{60};
constexpr int kShortLivedForWarning = 3;
// Events handed to one connection before the broker has acknowledged them.
constexpr size_t kWindow = 100;
// The availability while the board does not answer (the broker's will and
// a stopped publisher's is "offline", a working one's "online").
const char* const kBoardLost = "board-lost";
// How long a poll waits at most: the stop signals are looked at in between.
constexpr int kPollMs = 200;
// How long the "offline" of a stopping publisher may take: a stop takes
// effect within 2 s, whatever the broker's link does.
constexpr milliseconds kGoodbye{1000};

// Woken by the library's event threads and the values thread.
int g_wake = -1;
void wake() {
    const uint64_t one = 1;
    (void)!write(g_wake, &one, sizeof one);
}

// The events taken from the library's callbacks or from korvaned's ring,
// into the queue; what went wrong with its disk said.
void queueEvents(EventQueue& queue, DaemonEvents* stream) {
    for (const Event& e : takeEvents()) queue.push(eventJson(e));
    if (stream != nullptr) {
        for (const StreamEvent& e : stream->take())
            queue.push(eventJson({platform::localTimestamp(e.time), e.kind, e.value}), e.position, e.missedBefore);
        for (const std::string& line : stream->takeWarnings()) std::fprintf(stderr, "korvane: %s\n", line.c_str());
    }
    queue.syncIfDue();
    for (const std::string& line : queue.takeWarnings()) std::fprintf(stderr, "korvane: %s\n", line.c_str());
}

class Publisher {
public:
    // stream: the events from korvaned's ring, when the library goes
    // through the daemon; else they come from the library's callbacks.
    Publisher(const PublishConfig& config, EventQueue& queue, DaemonEvents* stream)
        : config_(config), queue_(queue), stream_(stream) {
        if (!config_.allowSet.empty()) {
            history_ = std::make_unique<CommandHistory>(config_.queueDir);
            runner_ = std::make_unique<CommandRunner>(wake);
        }
    }

    // Runs until a stop signal; the exit status.
    int run() {
        ValuesReader values(config_.intervalSeconds, wake);
        platform::notifyReady();
        while (!platform::waitForStop(0)) {
            if (!connection_ && Clock::now() >= nextTry_) connect();
            if (const int status = fatalStatus()) {
                readerEnded_ = values.stop();
                return status;
            }
            waitForWork();
            keepAlive(values);
            std::string why;
            if (std::optional<bool> answers = values.takeBoardChange(&why)) {
                boardAnswers_ = *answers;
                availabilitySent_ = false;
                if (boardAnswers_) {
                    std::fprintf(stderr, "korvane: the board answers again\n");
                } else {
                    std::fprintf(stderr, "korvane: the board no longer answers: %s; publishing %s\n", why.c_str(),
                                 kBoardLost);
                }
            }
            if (std::optional<std::string> v = values.take()) {
                latestValues_ = std::move(*v);
                valuesSent_ = false;
            }
            if (runner_) {
                for (nlohmann::json& answer : runner_->takeAnswers()) {
                    history_->finish(answer["id"].get<std::string>(), answer);
                    queue_.note({{"answer", answer}});
                    answers_.push_back(answer.dump());
                }
            }
            if (stream_) {
                stream_->service(streamReadable_, streamWritable_);
                streamReadable_ = streamWritable_ = false;
                if (stream_->oldDaemon()) {
                    std::fprintf(stderr, "korvane: korvaned keeps no events; taking them from the library\n");
                    listenToEvents(wake);
                    stream_ = nullptr;
                }
            }
            queueEvents(queue_, stream_);
            if (connection_) serve();
        }
        platform::notifyStopping();
        readerEnded_ = values.stop();
        sayGoodbye();
        return kExitDone;
    }

    // False when a read or a set of the board was still under way at the stop.
    bool readerEnded() const { return readerEnded_ && (!runner_ || runner_->idle()); }

private:
    // The service manager's watchdog hears from a publisher whose loop
    // runs and whose reads of the board end (lost or not), a few times in
    // its interval.
    void keepAlive(const ValuesReader& values) {
        if (watchdog_.count() <= 0) return;
        const Clock::time_point now = Clock::now();
        if (now - lastAlive_ < watchdog_ / 3 || now - values.lastRead() >= watchdog_) return;
        platform::notifyAlive();
        lastAlive_ = now;
    }

    std::string topic(const char* leaf) const { return config_.topic + "/" + leaf; }

    void connect() {
        connection_ = std::make_unique<BrokerConnection>(config_, topic("availability"), wake, mqtt5_);
        inflight_.clear();
        lastHanded_ = 0;
        announced_ = false;
        subscribed_ = false;
    }

    // Exit 3 for a failure that trying again cannot mend; else the next try.
    int fatalStatus() {
        if (!connection_ || connection_->state() != BrokerConnection::State::Closed) return 0;
        using Failure = BrokerConnection::Failure;
        const Failure failure = connection_->failure();
        if (failure == Failure::OldProtocol) {
            // The same broker again, at once, in MQTT 3.1.1.
            mqtt5_ = false;
            connection_.reset();
            nextTry_ = Clock::now();
            return 0;
        }
        // Two clients of one id throw each other off for ever: MQTT 5's
        // brokers may say so; others close at once, again and again.
        if (failure == Failure::TakenOver || failure == Failure::Lost) {
            const bool soon = Clock::now() - connectedAt_ < kStable;
            shortLived_ = soon ? shortLived_ + 1 : 0;
            if (failure == Failure::TakenOver || shortLived_ == kShortLivedForWarning) warnOfTakeOver(failure);
            if (failure == Failure::TakenOver) pause_ = std::max(pause_, kTakenOverPause);
        }
        const bool fatal = failure == Failure::Refused || failure == Failure::Tls ||
                           (failure == Failure::ClosedAtOnce && !everConnected_);
        if (fatal) {
            std::fprintf(stderr, "korvane: the broker at %s cannot be used: %s\n", config_.url.c_str(),
                         connection_->why().c_str());
            return kExitNoPort;
        }
        // Somewhere in the second half of the pause: a fleet that lost its
        // broker at once does not come back all in the same second.
        const milliseconds half = milliseconds(pause_) / 2;
        const milliseconds wait =
            half + milliseconds(std::uniform_int_distribution<long long>(0, half.count())(random_));
        std::fprintf(stderr, "korvane: %s %s: %s; trying again in %.1f s (%zu events queued)\n",
                     failure == Failure::Lost ? "lost the connection to" : "cannot reach the broker at",
                     config_.url.c_str(), connection_->why().c_str(), std::chrono::duration<double>(wait).count(),
                     queue_.size());
        nextTry_ = Clock::now() + wait;
        pause_ = std::min(pause_ * 2, kLongestPause);
        connection_.reset();
        return 0;
    }

    // A command from the broker: refused, answered again, or set (the
    // answer comes from the runner).
    void command(const BrokerConnection::Incoming& m) {
        const CheckedCommand c = checkCommand(m.payload, m.retained, config_.allowSet,
                                              std::chrono::duration<double>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
        nlohmann::json received = nlohmann::json::parse(m.payload, nullptr, false);
        if (received.is_discarded()) received = m.payload;
        queue_.note({{"command", received}, {"id", c.id}, {"retained", m.retained}});
        // An id seen before gets its first answer, refused or set.
        std::optional<nlohmann::json> answer;
        if (!c.id.empty()) answer = history_->answerOf(c.id);
        if (!answer && c.refusal) {
            answer = c.refusal;
            if (!c.id.empty() && history_->begin(c.id)) history_->finish(c.id, *answer);
        }
        if (!answer && !history_->begin(c.id)) {
            answer = nlohmann::json{{"id", c.id}, {"values", nlohmann::json::object()},
                                    {"failed", {{"set", {{"name", "REFUSED"},
                                                         {"message", "the id cannot be kept on disk: not set"}}}}}};
        }
        if (answer) {
            queue_.note({{"answer", *answer}});
            answers_.push_back(answer->dump());
            return;
        }
        runner_->post(c.id, c.args);
    }

    void warnOfTakeOver(BrokerConnection::Failure failure) {
        const std::string what =
            failure == BrokerConnection::Failure::TakenOver
                ? "another client connected to " + config_.url + " with this van's client id '" + config_.clientId +
                      "' and took its place"
                : "the broker at " + config_.url + " closed this van's connection " +
                      std::to_string(kShortLivedForWarning) +
                      " times in a row soon after accepting it: another client may use its client id '" +
                      config_.clientId + "'";
        std::fprintf(stderr,
                     "%skorvane: %s; give every van a client id of its own (--client-id; vans cloned from one "
                     "image share the machine id the default comes from)\n",
                     platform::toJournal(stderr) ? "<4>" : "", what.c_str());
    }

    // Until the socket, an event or new values want something, or the
    // next try to connect is due.
    void waitForWork() {
        pollfd fds[3] = {{g_wake, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        int timeout = kPollMs;
        if (stream_ && stream_->socket() >= 0)
            fds[2] = {stream_->socket(), static_cast<short>(POLLIN | (stream_->wantsWrite() ? POLLOUT : 0)), 0};
        else if (stream_ && stream_->waitMs() >= 0)
            timeout = std::min(timeout, stream_->waitMs());
        if (connection_ && connection_->state() != BrokerConnection::State::Closed &&
            connection_->socket() >= 0) {
            fds[1] = {connection_->socket(), static_cast<short>(POLLIN | (connection_->wantsWrite() ? POLLOUT : 0)),
                      0};
        } else if (!connection_) {
            const auto untilTry = std::chrono::duration_cast<milliseconds>(nextTry_ - Clock::now()).count();
            timeout = std::min(timeout, static_cast<int>(std::clamp<long long>(untilTry, 0, kPollMs)));
        }
        // Anything queued already (an event before the last wait) is served at once.
        if (connection_ && queueHasUnhanded()) timeout = 0;
        poll(fds, 3, timeout);
        uint64_t count = 0;
        if (fds[0].revents & POLLIN) (void)!read(g_wake, &count, sizeof count);
        readable_ = (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        writable_ = (fds[1].revents & POLLOUT) != 0;
        streamReadable_ = (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        streamWritable_ = (fds[2].revents & POLLOUT) != 0;
    }

    bool queueHasUnhanded() const {
        return connection_->state() == BrokerConnection::State::Connected && queue_.size() > 0 &&
               std::min(queue_.sendableThrough(), queue_.sequenceAt(queue_.size() - 1)) > lastHanded_ &&
               inflight_.size() < kWindow;
    }

    void serve() {
        BrokerConnection& c = *connection_;
        c.service(readable_, writable_);
        readable_ = writable_ = false;
        if (c.state() != BrokerConnection::State::Connected) return;
        // Only a connection that stood a while makes the pauses short again.
        if (announced_ && Clock::now() - connectedAt_ >= kStable) {
            pause_ = kFirstPause;
            shortLived_ = 0;
        }
        if (!announced_) {
            announced_ = everConnected_ = true;
            connectedAt_ = Clock::now();
            availabilitySent_ = false;
            valuesSent_ = false;
            std::fprintf(stderr, "korvane: connected to %s; publishing under %s/ (%zu events queued)\n",
                         config_.url.c_str(), config_.topic.c_str(), queue_.size());
        }
        for (int mid : c.takeAcknowledged()) {
            const auto it = inflight_.find(mid);
            if (it == inflight_.end()) continue;
            queue_.remove(it->second);
            inflight_.erase(it);
        }
        if (runner_) {
            if (!subscribed_) subscribed_ = c.subscribe(topic("set"));
            for (const BrokerConnection::Incoming& m : c.takeMessages()) {
                if (m.topic == topic("set")) command(m);
            }
            while (!answers_.empty() && c.publish(topic("set/result"), answers_.front(), false) >= 0)
                answers_.pop_front();
        }
        if (!availabilitySent_)
            availabilitySent_ = c.publish(topic("availability"), boardAnswers_ ? "online" : kBoardLost, true) >= 0;
        if (!valuesSent_ && !latestValues_.empty()) valuesSent_ = c.publish(topic("values"), latestValues_, true) >= 0;
        // In order: the oldest events not yet handed to this connection,
        // once on disk for good (a number sent is never given again).
        if (queue_.size() > 0 && queue_.sequenceAt(queue_.size() - 1) > queue_.sendableThrough()) queue_.sync();
        for (size_t i = 0; i < queue_.size() && inflight_.size() < kWindow; ++i) {
            const uint64_t sequence = queue_.sequenceAt(i);
            if (sequence <= lastHanded_) continue;
            if (sequence > queue_.sendableThrough()) break;
            const int mid = c.publish(topic("events"), queue_.payloadToSend(i), false);
            if (mid < 0) return;
            inflight_[mid] = sequence;
            lastHanded_ = sequence;
        }
    }

    // A publisher that stops says so itself: the broker keeps no will for
    // a client that disconnects.
    void sayGoodbye() {
        if (!connection_ || connection_->state() != BrokerConnection::State::Connected) return;
        const int mid = connection_->publish(topic("availability"), "offline", true);
        const auto end = Clock::now() + kGoodbye;
        bool acknowledged = mid < 0;
        while (!acknowledged && Clock::now() < end && connection_->state() == BrokerConnection::State::Connected) {
            waitForWork();
            connection_->service(readable_, writable_);
            for (int id : connection_->takeAcknowledged()) {
                acknowledged = acknowledged || id == mid;
                if (const auto it = inflight_.find(id); it != inflight_.end()) queue_.remove(it->second);
            }
        }
        connection_->disconnect();
    }

    const PublishConfig& config_;
    EventQueue& queue_;
    DaemonEvents* stream_;
    bool streamReadable_ = false, streamWritable_ = false;
    std::unique_ptr<BrokerConnection> connection_;
    bool everConnected_ = false, announced_ = false;
    bool mqtt5_ = true;
    std::unique_ptr<CommandHistory> history_;  // with --allow-set
    std::unique_ptr<CommandRunner> runner_;
    std::deque<std::string> answers_;  // to send on PREFIX/set/result
    bool subscribed_ = false;
    Clock::time_point connectedAt_{};
    int shortLived_ = 0;  // accepted connections in a row that ended soon
    bool boardAnswers_ = true, availabilitySent_ = false, readerEnded_ = true;
    const milliseconds watchdog_{platform::watchdogIntervalMs()};
    Clock::time_point lastAlive_{};
    Clock::time_point nextTry_ = Clock::now();
    seconds pause_ = kFirstPause;
    std::minstd_rand random_{std::random_device{}()};
    std::map<int, uint64_t> inflight_;  // message id -> sequence number
    uint64_t lastHanded_ = 0;           // to this connection
    std::string latestValues_;
    bool valuesSent_ = false;
    bool readable_ = false, writable_ = false;
};

}  // namespace

int publishToBroker(Context& context) {
    PublishConfig config;
    std::unique_ptr<EventQueue> queue;
    try {
        config = checkPublishSettings(context.options.publish);
        queue = std::make_unique<EventQueue>(config.queueDir, config.queueLimit);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "korvane: %s\n", e.message.c_str());
        return kExitUsage;
    } catch (const QueueError& e) {
        std::fprintf(stderr, "korvane: %s\n", e.message.c_str());
        return kExitFailed;
    }
    platform::holdStopSignals();
    g_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_wake < 0) {
        std::perror("korvane: eventfd");
        return kExitFailed;
    }
    int status = connectBoard(context);
    if (status == kExitDone) {
        mosquitto_lib_init();
        // Through korvaned, the events come from its ring, on a connection of
        // their own: a restart of the publisher then loses none that the ring
        // still holds. On a line of its own, from the library's callbacks.
        std::unique_ptr<DaemonEvents> stream;
        if (const std::string socket = platform::daemonSocket(); !socket.empty())
            stream = std::make_unique<DaemonEvents>(socket, queue->daemonPosition());
        else
            listenToEvents(wake);
        bool boardIdle = true;
        {
            Publisher publisher(config, *queue, stream.get());
            status = publisher.run();
            boardIdle = publisher.readerEnded();
        }
        stopListening();
        // What came after the last look waits on disk for the next run.
        queueEvents(*queue, nullptr);
        queue->sync();
        // A Disconnect waits for the request under way, which a board that
        // answers nothing holds for seconds, and the read still uses what
        // the end of the program would destroy: the process ends at once
        // then, and that closes the line. The journal is synced.
        if (!boardIdle || BrokerConnection::startsUnderWay() > 0) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
        Disconnect();
        mosquitto_lib_cleanup();
    }
    // g_wake stays open until the process ends: a callback of the library
    // may be waking it still.
    return status;
}

}  // namespace korvane::tool
