#include "publish.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include <mosquitto.h>

#include "Korvane.h"
#include "events.h"
#include "platform.h"
#include "publish_broker.h"
#include "publish_config.h"
#include "publish_queue.h"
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
// Events handed to one connection before the broker has acknowledged them.
constexpr size_t kWindow = 100;
// How long a poll waits at most: the stop signals are looked at in between.
constexpr int kPollMs = 200;
// How long the "offline" of a stopping publisher may take.
constexpr milliseconds kGoodbye{2000};

// Woken by the library's event threads and the values thread.
int g_wake = -1;
void wake() {
    const uint64_t one = 1;
    (void)!write(g_wake, &one, sizeof one);
}

// The events taken from the library, into the queue; false (and said) when
// the queue cannot take them.
bool queueEvents(EventQueue& queue) {
    try {
        for (const Event& e : takeEvents()) queue.push(eventJson(e));
        return true;
    } catch (const QueueError& e) {
        std::fprintf(stderr, "korvane: %s\n", e.message.c_str());
        return false;
    }
}

class Publisher {
public:
    Publisher(const PublishConfig& config, EventQueue& queue) : config_(config), queue_(queue) {}

    // Runs until a stop signal; the exit status.
    int run() {
        ValuesReader values(config_.intervalSeconds, wake);
        while (!platform::waitForStop(0)) {
            if (!connection_ && Clock::now() >= nextTry_) connect();
            if (const int status = fatalStatus()) return status;
            waitForWork();
            if (std::optional<std::string> v = values.take()) {
                latestValues_ = std::move(*v);
                valuesSent_ = false;
            }
            if (!queueEvents(queue_)) return kExitFailed;
            if (connection_) serve();
        }
        sayGoodbye();
        return kExitDone;
    }

private:
    std::string topic(const char* leaf) const { return config_.topic + "/" + leaf; }

    void connect() {
        connection_ = std::make_unique<BrokerConnection>(config_, topic("availability"));
        inflight_.clear();
        lastHanded_ = 0;
        announced_ = false;
    }

    // Exit 3 for a failure that trying again cannot mend; else the next try.
    int fatalStatus() {
        if (!connection_ || connection_->state() != BrokerConnection::State::Closed) return 0;
        using Failure = BrokerConnection::Failure;
        const Failure failure = connection_->failure();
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

    // Until the socket, an event or new values want something, or the
    // next try to connect is due.
    void waitForWork() {
        pollfd fds[2] = {{g_wake, POLLIN, 0}, {-1, 0, 0}};
        int timeout = kPollMs;
        if (connection_) {
            fds[1] = {connection_->socket(), static_cast<short>(POLLIN | (connection_->wantsWrite() ? POLLOUT : 0)),
                      0};
        } else {
            const auto untilTry = std::chrono::duration_cast<milliseconds>(nextTry_ - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(untilTry, 0, kPollMs));
        }
        // Anything queued already (an event before the last wait) is served at once.
        if (connection_ && queueHasUnhanded()) timeout = 0;
        poll(fds, 2, timeout);
        uint64_t count = 0;
        if (fds[0].revents & POLLIN) (void)!read(g_wake, &count, sizeof count);
        readable_ = (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        writable_ = (fds[1].revents & POLLOUT) != 0;
    }

    bool queueHasUnhanded() const {
        return connection_->state() == BrokerConnection::State::Connected && queue_.size() > 0 &&
               queue_.sequenceAt(queue_.size() - 1) > lastHanded_ && inflight_.size() < kWindow;
    }

    void serve() {
        BrokerConnection& c = *connection_;
        c.service(readable_, writable_);
        readable_ = writable_ = false;
        if (c.state() != BrokerConnection::State::Connected) return;
        if (!announced_) {
            announced_ = everConnected_ = true;
            pause_ = kFirstPause;
            c.publish(topic("availability"), "online", true);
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
        if (!valuesSent_ && !latestValues_.empty()) valuesSent_ = c.publish(topic("values"), latestValues_, true) >= 0;
        // In order: the oldest events not yet handed to this connection.
        for (size_t i = 0; i < queue_.size() && inflight_.size() < kWindow; ++i) {
            const uint64_t sequence = queue_.sequenceAt(i);
            if (sequence <= lastHanded_) continue;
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
    std::unique_ptr<BrokerConnection> connection_;
    bool everConnected_ = false, announced_ = false;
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
        listenToEvents(wake);
        {
            Publisher publisher(config, *queue);
            status = publisher.run();
        }
        stopListening();
        // What came after the last look waits on disk for the next run.
        if (!queueEvents(*queue)) status = kExitFailed;
        Disconnect();
        mosquitto_lib_cleanup();
    }
    close(g_wake);
    return status;
}

}  // namespace korvane::tool
