// One connection to the MQTT broker, through libmosquitto, driven by the
// publisher's own poll loop (no thread of libmosquitto's). A lost
// connection is not reconnected: the publisher makes a new one, and sends
// again what the broker has not acknowledged, from its queue and in order.
//
// Nothing here blocks the loop: the broker's name is resolved and the TCP
// connection begun (without waiting for it) on a short-lived thread of the
// connection's own, and a connection the broker does not accept within
// kConnectTimeout ends as unreachable.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "publish_config.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

namespace korvane::tool {

class BrokerConnection {
public:
    // Starting: the name is being resolved, on the connection's thread.
    enum class State { Starting, Connecting, Connected, Closed };
    // Why a connection closed.
    enum class Failure {
        None,
        Unreachable,     // no connection at all (refused, no route, no such host)
        Refused,         // the broker refused the login or this client
        Tls,             // the TLS handshake failed (a certificate not trusted, ...)
        ClosedAtOnce,    // the broker closed the connection before accepting it
        Lost,            // an accepted connection ended
        TakenOver,       // another client connected with the same client id
        OldProtocol,     // the broker does not take MQTT 5: try 3.1.1
    };

    // Starts the connection, in MQTT 5 (a broker that says which client
    // took over our id) or else 3.1.1: the broker's "offline" is its last
    // will on willTopic. notify is called (on another thread) once the
    // name is resolved and the connection begun or failed; service() then
    // goes on.
    BrokerConnection(const PublishConfig& config, const std::string& willTopic, void (*notify)(), bool mqtt5);
    ~BrokerConnection();
    BrokerConnection(const BrokerConnection&) = delete;
    BrokerConnection& operator=(const BrokerConnection&) = delete;

    State state() const { return state_; }
    // Closed: what failed, and why in words.
    Failure failure() const { return failure_; }
    const std::string& why() const { return why_; }

    // For poll(): the socket (-1 when closed or starting) and whether it
    // waits to write.
    int socket() const;
    bool wantsWrite() const;
    // Reads, writes and keeps the connection alive, after poll(); ends a
    // connection not accepted in time.
    void service(bool readable, bool writable);

    // Publishes at QoS 1; the message id, -1 when the connection is lost.
    int publish(const std::string& topic, const std::string& payload, bool retain);
    // Subscribes at QoS 1; false when the connection is lost.
    bool subscribe(const std::string& topic);
    struct Incoming {
        std::string topic, payload;
        bool retained = false;
    };
    // The messages that came since the last call.
    std::vector<Incoming> takeMessages();
    // The ids of the messages the broker acknowledged since the last call.
    std::vector<int> takeAcknowledged();
    // Starting threads of connections that have not yet ended (stuck in a
    // name lookup, say).
    static int startsUnderWay();
    // Sends DISCONNECT (the broker then forgets the will).
    void disconnect();

private:
    static void onConnect(mosquitto*, void* self, int code);
    static void onDisconnect(mosquitto*, void* self, int code, const mosquitto_property*);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onLog(mosquitto*, void* self, int level, const char* text);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    void close(Failure failure, const std::string& why);
    void closeAfter(int result);
    void finishStart();
    std::string lastError() const;

    // Shared with the starting thread; the last of the two to let go of it
    // destroys the client (a thread stuck in a name lookup outlives us).
    struct Start;
    std::shared_ptr<Start> start_;
    mosquitto* mosq_ = nullptr;
    State state_ = State::Starting;
    bool mqtt5_ = true;
    std::chrono::steady_clock::time_point connectingSince_;
    Failure failure_ = Failure::None;
    std::string why_;
    std::vector<int> acknowledged_;
    std::vector<Incoming> incoming_;
};

}  // namespace korvane::tool
