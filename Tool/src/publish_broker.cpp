/*
 * Drives one libmosquitto client through the states Connecting, Connected and Closed. The
 * constructor sets the client up and starts the connection; after that the owner polls the socket
 * and calls service(), and the library runs the callbacks inside such calls, on the caller's
 * thread, so the state needs no lock. Failures reach close() from library results and from
 * callbacks alike; the first reason stands, and nothing leads out of Closed.
 */
#include "publish_broker.h"

#include <cerrno>
#include <cstring>

#include <mosquitto.h>

namespace korvane::tool {

namespace {

// Seconds without traffic before the client pings; the broker gives up
// on it (and sends the will) after one and a half times that.
constexpr int kKeepAliveSeconds = 30;

// The CONNACK code of a broker that cannot take clients now: the one
// refusal that trying again later may overcome.
constexpr int kServerUnavailable = 3;

}  // namespace

BrokerConnection::BrokerConnection(const PublishConfig& config, const std::string& willTopic) {
    // The client id is the topic prefix: one per vehicle, as the prefix is.
    mosq_ = mosquitto_new(config.topic.c_str(), true, this);
    // On null the connection is Closed from the start, and the state checks in the other methods
    // keep the null handle from the library.
    if (mosq_ == nullptr) {
        close(Failure::Unreachable, std::strerror(errno));
        return;
    }
    // Set before connecting, so that onLog can catch an error line from the connect call itself.
    mosquitto_connect_callback_set(mosq_, onConnect);
    mosquitto_disconnect_callback_set(mosq_, onDisconnect);
    mosquitto_publish_callback_set(mosq_, onPublish);
    mosquitto_log_callback_set(mosq_, onLog);
    // The will travels inside the CONNECT packet, so it has to be set before mosquitto_connect; 7
    // is the length of "offline".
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
    // Success does not mean accepted: the state stays Connecting until the broker's answer brings
    // onConnect, within service().
    const int result = mosquitto_connect(mosq_, config.broker.host.c_str(), config.broker.port, kKeepAliveSeconds);
    if (result == MOSQ_ERR_TLS) {
        close(Failure::Tls, lastError_.empty() ? mosquitto_strerror(result) : lastError_);
    } else if (result != MOSQ_ERR_SUCCESS) {
        close(Failure::Unreachable, result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(result));
    }
}

BrokerConnection::~BrokerConnection() {
    // Without an earlier disconnect() no DISCONNECT is sent, and the broker publishes the will.
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

int BrokerConnection::socket() const { return state_ == State::Closed ? -1 : mosquitto_socket(mosq_); }

bool BrokerConnection::wantsWrite() const { return state_ != State::Closed && mosquitto_want_write(mosq_); }

// Each step looks at the state again because the one before may have closed the connection. The
// last runs even when the socket is idle: it sends the keep-alive pings, so service() must be
// called regularly.
void BrokerConnection::service(bool readable, bool writable) {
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
    // A callback run inside the library call may have closed the connection already; its reason is
    // kept.
    if (result == MOSQ_ERR_SUCCESS || state_ == State::Closed) return;
    const std::string text = result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(result);
    if (result == MOSQ_ERR_TLS) {
        close(Failure::Tls, lastError_.empty() ? text : lastError_);
    } else if (state_ == State::Connecting) {
        close(Failure::ClosedAtOnce, "the broker closed the connection before accepting it (" + text + ")");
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
    auto* c = static_cast<BrokerConnection*>(self);
    if (code == 0) {
        c->state_ = State::Connected;
    } else {
        // Code 3 becomes Unreachable, which the publisher tries again; another code, such as 5,
        // becomes Refused, which ends it.
        c->close(code == kServerUnavailable ? Failure::Unreachable : Failure::Refused,
                 std::string("the broker refused the connection: ") + mosquitto_connack_string(code));
    }
}

void BrokerConnection::onDisconnect(mosquitto*, void* self, int code) {
    auto* c = static_cast<BrokerConnection*>(self);
    if (c->state_ == State::Connecting) {
        c->close(Failure::ClosedAtOnce, "the broker closed the connection before accepting it");
    } else {
        c->close(Failure::Lost, code == 0 ? "disconnected" : "the connection was lost");
    }
}

void BrokerConnection::onPublish(mosquitto*, void* self, int mid) {
    // At QoS 1 this runs when the broker's PUBACK arrives, not when the message is sent.
    static_cast<BrokerConnection*>(self)->acknowledged_.push_back(mid);
}

void BrokerConnection::onLog(mosquitto*, void* self, int level, const char* text) {
    if (level == MOSQ_LOG_ERR) static_cast<BrokerConnection*>(self)->lastError_ = text;
}

}  // namespace korvane::tool
