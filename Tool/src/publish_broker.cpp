#include "publish_broker.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <mosquitto.h>
#include <mqtt_protocol.h>

namespace korvane::tool {

namespace {

// Seconds without traffic before the client pings; the broker gives up
// on it (and sends the will) after one and a half times that.
constexpr int kKeepAliveSeconds = 30;

// The CONNACK code of a broker that cannot take clients now: the one
// refusal that trying again later may overcome.
constexpr int kServerUnavailable = 3;

// A broker that does not accept the connection within this time (a link
// that drops packets silently, a broker that hangs) is given up on, and
// tried again later.
constexpr std::chrono::seconds kConnectTimeout{15};

std::atomic<int> g_startsUnderWay{0};

}  // namespace

int BrokerConnection::startsUnderWay() { return g_startsUnderWay.load(); }

// The client's user data: the callbacks of the loop (on this thread) go
// to the owner, a log line (on the starting thread too) stays here.
struct BrokerConnection::Start {
    BrokerConnection* owner = nullptr;
    std::mutex lock;
    bool done = false, abandoned = false;
    int result = MOSQ_ERR_SUCCESS, error = 0;
    std::string lastError;  // libmosquitto's last error line (OpenSSL's reason)
    mosquitto* mosq = nullptr;
};

std::string BrokerConnection::lastError() const {
    std::lock_guard guard(start_->lock);
    return start_->lastError;
}

BrokerConnection::BrokerConnection(const PublishConfig& config, const std::string& willTopic, void (*notify)(),
                                   bool mqtt5)
    : start_(std::make_shared<Start>()), mqtt5_(mqtt5) {
    start_->owner = this;
    mosq_ = mosquitto_new(config.clientId.c_str(), true, start_.get());
    if (mosq_ == nullptr) {
        close(Failure::Unreachable, std::strerror(errno));
        return;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, onConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, onDisconnect);
    mosquitto_publish_callback_set(mosq_, onPublish);
    mosquitto_message_callback_set(mosq_, onMessage);
    mosquitto_log_callback_set(mosq_, onLog);
    mosquitto_will_set(mosq_, willTopic.c_str(), 7, "offline", 1, true);
    if (!config.username.empty())
        mosquitto_username_pw_set(mosq_, config.username.c_str(),
                                  config.password.empty() ? nullptr : config.password.c_str());
    if (config.broker.tls) {
        const auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        const int result = mosquitto_tls_set(mosq_, orNull(config.cafile), orNull(config.capath),
                                             orNull(config.cert), orNull(config.key), nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            close(Failure::Tls, mosquitto_strerror(result));
            return;
        }
    }
    // The name lookup may take as long as the resolver likes, and the
    // thread touches nothing but the client until it says it is done.
    start_->mosq = mosq_;
    ++g_startsUnderWay;
    std::thread([start = start_, host = config.broker.host, port = config.broker.port, notify] {
        const int result = mosquitto_connect_async(start->mosq, host.c_str(), port, kKeepAliveSeconds);
        const int error = errno;
        bool abandoned = false;
        {
            std::lock_guard guard(start->lock);
            start->done = true;
            start->result = result;
            start->error = error;
            abandoned = start->abandoned;
        }
        if (abandoned) {
            mosquitto_destroy(start->mosq);
        } else if (notify != nullptr) {
            notify();
        }
        --g_startsUnderWay;
    }).detach();
}

BrokerConnection::~BrokerConnection() {
    if (mosq_ == nullptr) return;
    {
        std::lock_guard guard(start_->lock);
        if (start_->mosq == mosq_ && !start_->done) {
            start_->abandoned = true;  // the thread destroys the client
            return;
        }
    }
    mosquitto_destroy(mosq_);
}

// The thread has resolved the name and begun the connection, or failed.
void BrokerConnection::finishStart() {
    int result = MOSQ_ERR_SUCCESS, error = 0;
    {
        std::lock_guard guard(start_->lock);
        if (!start_->done) return;
        result = start_->result;
        error = start_->error;
    }
    state_ = State::Connecting;
    connectingSince_ = std::chrono::steady_clock::now();
    if (result == MOSQ_ERR_TLS) {
        close(Failure::Tls, lastError().empty() ? mosquitto_strerror(result) : lastError());
    } else if (result != MOSQ_ERR_SUCCESS) {
        close(Failure::Unreachable, result == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(result));
    }
}

int BrokerConnection::socket() const {
    return state_ == State::Closed || state_ == State::Starting ? -1 : mosquitto_socket(mosq_);
}

bool BrokerConnection::wantsWrite() const {
    return state_ != State::Closed && state_ != State::Starting && mosquitto_want_write(mosq_);
}

void BrokerConnection::service(bool readable, bool writable) {
    if (state_ == State::Starting) {
        finishStart();
        if (state_ == State::Starting) return;
        // The connection has only begun: nothing to read yet, the CONNECT to write.
        readable = false;
        writable = true;
    }
    if (state_ == State::Connecting && std::chrono::steady_clock::now() - connectingSince_ >= kConnectTimeout) {
        close(Failure::Unreachable, "no answer within " + std::to_string(kConnectTimeout.count()) + " s");
        return;
    }
    if (state_ != State::Closed && readable) closeAfter(mosquitto_loop_read(mosq_, 1));
    if (state_ != State::Closed && writable) closeAfter(mosquitto_loop_write(mosq_, 1));
    if (state_ != State::Closed) closeAfter(mosquitto_loop_misc(mosq_));
}

int BrokerConnection::publish(const std::string& topic, const std::string& payload, bool retain) {
    if (state_ != State::Connected) return -1;
    int mid = -1;
    const int result = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), 1, retain);
    closeAfter(result);
    // The library may write to the socket during the call, so the connection can be closed by now;
    // the id then counts for nothing.
    return state_ == State::Connected ? mid : -1;
}

bool BrokerConnection::subscribe(const std::string& topic) {
    if (state_ != State::Connected) return false;
    closeAfter(mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1));
    return state_ == State::Connected;
}

std::vector<BrokerConnection::Incoming> BrokerConnection::takeMessages() {
    std::vector<Incoming> messages;
    messages.swap(incoming_);
    return messages;
}

void BrokerConnection::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    static_cast<Start*>(self)->owner->incoming_.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)), m->retain});
}

std::vector<int> BrokerConnection::takeAcknowledged() {
    std::vector<int> ids;
    // The swap empties the member, so each acknowledgement is handed out once.
    ids.swap(acknowledged_);
    return ids;
}

void BrokerConnection::disconnect() {
    if (state_ == State::Closed) return;
    mosquitto_disconnect(mosq_);
    close(Failure::Lost, "disconnected");
}

// A result of libmosquitto other than success ends the connection; what it
// means depends on how far the connection had come.
void BrokerConnection::closeAfter(int result) {
    if (result == MOSQ_ERR_SUCCESS || state_ == State::Closed) return;
    const std::string text = result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(result);
    if (result == MOSQ_ERR_TLS) {
        close(Failure::Tls, lastError().empty() ? text : lastError());
    } else if (state_ == State::Connecting) {
        // A broker of MQTT 3.1.1 alone may close on a CONNECT of MQTT 5.
        close(mqtt5_ ? Failure::OldProtocol : Failure::ClosedAtOnce,
              "the broker closed the connection before accepting it (" + text + ")");
    } else {
        close(Failure::Lost, text);
    }
}

void BrokerConnection::close(Failure failure, const std::string& why) {
    // Keeps the first cause: after a refusal in onConnect, the onDisconnect that follows changes
    // nothing.
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    failure_ = failure;
    why_ = why;
}

void BrokerConnection::onConnect(mosquitto*, void* self, int code) {
    auto* c = static_cast<Start*>(self)->owner;
    if (code == 0) {
        c->state_ = State::Connected;
        return;
    }
    // MQTT 5's reason codes are 128 and above, 3.1.1's 1 to 5.
    const bool unavailable = code == kServerUnavailable || code == MQTT_RC_SERVER_UNAVAILABLE ||
                             code == MQTT_RC_SERVER_BUSY;
    const bool oldProtocol = c->mqtt5_ && (code == 1 || code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION);
    const char* text = code >= 128 ? mosquitto_reason_string(code) : mosquitto_connack_string(code);
    c->close(oldProtocol ? Failure::OldProtocol : unavailable ? Failure::Unreachable : Failure::Refused,
             std::string("the broker refused the connection: ") + text);
}

void BrokerConnection::onDisconnect(mosquitto*, void* self, int code, const mosquitto_property*) {
    auto* c = static_cast<Start*>(self)->owner;
    if (c->state_ == State::Connecting) {
        c->close(c->mqtt5_ ? Failure::OldProtocol : Failure::ClosedAtOnce,
                 "the broker closed the connection before accepting it");
    } else if (code == MQTT_RC_SESSION_TAKEN_OVER) {
        c->close(Failure::TakenOver, "another client connected with the same client id");
    } else {
        c->close(Failure::Lost, code == 0 ? "disconnected" : "the connection was lost");
    }
}

void BrokerConnection::onPublish(mosquitto*, void* self, int mid) {
    static_cast<Start*>(self)->owner->acknowledged_.push_back(mid);
}

void BrokerConnection::onLog(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR) return;
    auto* start = static_cast<Start*>(self);
    std::lock_guard guard(start->lock);
    start->lastError = text;
}

}  // namespace korvane::tool
