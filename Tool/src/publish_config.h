// `korvane publish`'s settings, checked: every file read, the broker's
// address taken apart. A usage error names what is allowed.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "commands.h"

namespace korvane::tool {

struct BrokerAddress {
    std::string host;
    int port = 0;
    bool tls = false;
};

struct PublishConfig {
    std::string url;  // as given, for messages
    BrokerAddress broker;
    std::string cafile, capath, cert, key;  // TLS: a CA file, or the system's CA directory
    std::string username, password;         // empty username: none
    std::string topic;                      // the prefix of every topic
    std::string clientId;                   // this van's at the broker
    int intervalSeconds = 60;
    std::string queueDir;
    size_t queueLimit = 0;
    std::set<std::string> allowSet;  // empty: no commands
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (HOST an IPv6 address in
// brackets); throws UsageError.
BrokerAddress parseBrokerUrl(const std::string& url);

// Throws UsageError. The password comes from --password-file or from the
// environment (KORVANE_MQTT_PASSWORD), never from the command line; the
// default topic from /etc/machine-id.
PublishConfig checkPublishSettings(const PublishSettings& settings);

}  // namespace korvane::tool
