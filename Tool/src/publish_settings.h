// `korvane publish`'s command line as given; publish_config.h checks it.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace korvane::tool {

struct PublishSettings {
    std::string broker;  // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string cafile, cert, key;
    std::string username, passwordFile;
    std::string topic;  // empty: korvane/<machine-id>
    std::string clientId;  // empty: korvane<16 hex digits of a hash of machine id and topic>
    int interval = 60;  // seconds between two publications of the values
    std::string queueDir = "/var/lib/korvane/publish";
    int queueLimit = 10000;  // events
    std::vector<std::string> allowSet;  // the values the broker may set
    bool allowPlainCommands = false;    // also over mqtt:// to another machine
};

// The publish subcommand's options.
void addPublishOptions(CLI::App& publish, PublishSettings& settings);

}  // namespace korvane::tool
