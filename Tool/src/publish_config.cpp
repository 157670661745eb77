/*
 * Turns the options of `korvane publish` into a checked PublishConfig. addPublishOptions() binds
 * the options to a PublishSettings, which CLI11 fills while parsing; checkPublishSettings() then
 * goes through it and throws a UsageError at the first thing not allowed. Its order matters: the
 * broker's address decides which TLS options and commands are allowed, and the topic must be
 * settled before the default client id, which is hashed from it.
 */
#include "publish_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "values.h"
#include <mosquitto.h>

namespace korvane::tool {

namespace {

const char* const kUrlForms = "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
const char* const kPasswordVariable = "KORVANE_MQTT_PASSWORD";
const char* const kMachineIdFile = "/etc/machine-id";
const char* const kSystemCaDirectory = "/etc/ssl/certs";

// The whole of a file the user named, or a usage error naming the option.
std::string readNamedFile(const char* option, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError{std::string(option) + ": cannot read '" + path + "': " + std::strerror(errno)};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty path means the option was not given. The text read is dropped, as the configuration
// carries the path; what counts is that a bad path fails here, with the option's name.
void checkReadable(const char* option, const std::string& path) {
    if (!path.empty()) readNamedFile(option, path);
}

// The longest client id this program takes: brokers must take 23
// characters, most take far more.
constexpr size_t kLongestClientId = 128;

// Empty when the file is missing or its first line is blank. checkPublishSettings() then insists
// on --topic, while the default client id is hashed from the topic alone.
std::string machineId() {
    std::ifstream in(kMachineIdFile);
    std::string id;
    std::getline(in, id);
    return id;
}

// The default client id: "korvane" and 16 hex digits of a hash of the
// machine id and the topic, 23 letters and digits in all: one per machine
// and prefix (two publishers of one machine under two prefixes do not
// throw each other off; vans cloned from one image still share it).
std::string defaultClientId(const std::string& topic) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // The newline keeps the two parts apart: the machine id is a single line, so no other pair of
    // id and topic gives the same input.
    for (unsigned char c : machineId() + "\n" + topic) hash = (hash ^ c) * 1099511628211ull;
    char digits[17];
    // Padded with zeros, so a small hash also fills 16 digits and the id keeps its length; the
    // 17th character ends the string.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("korvane") + digits;
}

// Compares the text only and looks no name up. An IPv6 address comes without its brackets, as
// parseBrokerUrl() leaves it.
bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Ends at a carriage return too, so a password file with "abc" and a Windows line end gives "abc".
// Without a line end the whole text is taken.
std::string firstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

int parsePort(const std::string& url, const std::string& text) {
    int port = 0;
    for (char c : text) {
        // Testing the size before each further digit keeps port from overflowing however long the
        // text is: it is at most 65535 when multiplied. "99999" ends the loop as 99999 and is
        // refused by the range check below.
        if (c < '0' || c > '9' || port > 65535) {
            port = -1;
            break;
        }
        port = port * 10 + (c - '0');
    }
    if (text.empty() || port < 1 || port > 65535)
        throw UsageError{"the port in '" + url + "' is not allowed: 1 to 65535"};
    return port;
}

}  // namespace

// The options keep references to the members of s, so s must outlive the parsing. The ranges are
// checked by CLI11 while parsing, not in checkPublishSettings().
void addPublishOptions(CLI::App& publish, PublishSettings& s) {
    publish.add_option("--broker", s.broker, std::string("the broker: ") + kUrlForms)->required();
    publish.add_option("--cafile", s.cafile, "mqtts: the CA certificates the broker's certificate is checked "
                                             "against (default: the system's)");
    publish.add_option("--cert", s.cert, "mqtts: this client's certificate (PEM), with --key");
    publish.add_option("--key", s.key, "mqtts: this client's private key (PEM), with --cert");
    publish.add_option("--username", s.username, "log in as USER");
    publish.add_option("--password-file", s.passwordFile,
                       std::string("the password's file (its first line); else $") + kPasswordVariable);
    publish.add_option("--topic", s.topic, "the topics' prefix (default: korvane/<machine-id>)");
    publish.add_option("--client-id", s.clientId,
                       "this van's client id at the broker, unique in the fleet (default: korvane and 16 hex "
                       "digits of a hash of the machine id and the topic: 23 letters and digits, which every "
                       "broker takes)");
    publish.add_option("--allow-set", s.allowSet,
                       "take sets of these values (NAME[,NAME...], as korvane set names them) from PREFIX/set")
        ->delimiter(',');
    publish.add_flag("--allow-plain-commands", s.allowPlainCommands,
                     "take --allow-set's commands over plain mqtt:// from another machine too");
    publish.add_option("--interval", s.interval, "seconds between two publications of the values")
        ->check(CLI::Range(1, 86400));
    publish.add_option("--queue-dir", s.queueDir, "where events wait for the broker");
    publish.add_option("--queue-limit", s.queueLimit, "the most events that wait; beyond, the oldest are dropped")
        ->check(CLI::Range(1, 1000000));
}

// Takes the scheme off, then one trailing slash, then the host, and leaves hostEnd at the first
// character after the host, where only the end or a port may follow.
BrokerAddress parseBrokerUrl(const std::string& url) {
    BrokerAddress address;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        address.tls = true;
    } else {
        throw UsageError{"the broker '" + url + "' is not allowed: " + kUrlForms};
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t hostEnd = 0;
    if (!rest.empty() && rest[0] == '[') {
        hostEnd = rest.find(']');
        if (hostEnd == std::string::npos) throw UsageError{"the broker '" + url + "' lacks the ']' of its address"};
        // For "[::1]:8884" the bracket is at 4, so the host is the 3 characters "::1", and hostEnd
        // moves on to 5, the colon before the port.
        address.host = rest.substr(1, hostEnd - 1);
        ++hostEnd;
    } else {
        // Without a colon find() gives npos, and the minimum makes it the end of the text. An IPv6
        // address without brackets is cut at its first colon and refused, here or by parsePort().
        hostEnd = std::min(rest.find(':'), rest.size());
        address.host = rest.substr(0, hostEnd);
    }
    if (address.host.empty() || address.host.find_first_of("/?#@ ") != std::string::npos)
        throw UsageError{"the broker '" + url + "' is not allowed: " + kUrlForms};
    if (hostEnd == rest.size()) {
        address.port = address.tls ? 8883 : 1883;
    } else if (rest[hostEnd] == ':') {
        address.port = parsePort(url, rest.substr(hostEnd + 1));
    } else {
        throw UsageError{"the broker '" + url + "' is not allowed: " + kUrlForms};
    }
    return address;
}

// Copies each setting into the configuration once its checks are passed, so a configuration that
// is returned has passed them all.
PublishConfig checkPublishSettings(const PublishSettings& s) {
    PublishConfig config;
    config.url = s.broker;
    config.broker = parseBrokerUrl(s.broker);
    if (!config.broker.tls && !(s.cafile.empty() && s.cert.empty() && s.key.empty()))
        throw UsageError{"--cafile, --cert and --key are for an mqtts:// broker"};
    if (s.cert.empty() != s.key.empty()) throw UsageError{"--cert and --key go together"};
    checkReadable("--cafile", s.cafile);
    checkReadable("--cert", s.cert);
    checkReadable("--key", s.key);
    config.cafile = s.cafile;
    // The system's directory stands in only when no CA file is named, so at most one of cafile and
    // capath is set.
    if (config.broker.tls && s.cafile.empty()) config.capath = kSystemCaDirectory;
    config.cert = s.cert;
    config.key = s.key;

    // A password file without a user is an error, but the environment variable without one is
    // ignored, as it may be set for other runs. When both are given, the file wins.
    if (s.username.empty() && !s.passwordFile.empty()) throw UsageError{"--password-file needs --username"};
    config.username = s.username;
    if (!s.passwordFile.empty()) {
        config.password = firstLine(readNamedFile("--password-file", s.passwordFile));
    } else if (const char* password = std::getenv(kPasswordVariable); password != nullptr && !s.username.empty()) {
        config.password = password;
    }

    config.topic = s.topic;
    if (config.topic.empty()) {
        const std::string id = machineId();
        if (id.empty())
            throw UsageError{std::string("no --topic, and ") + kMachineIdFile + " gives no machine id for the default"};
        config.topic = "korvane/" + id;
    }
    // The default topic is checked as well. It cannot be empty here, so back() is valid.
    if (mosquitto_pub_topic_check(config.topic.c_str()) != MOSQ_ERR_SUCCESS || config.topic.back() == '/')
        throw UsageError{"the topic '" + config.topic + "' is not allowed: no '+' or '#', not ending in '/'"};

    config.clientId = s.clientId.empty() ? defaultClientId(config.topic) : s.clientId;
    // The bounds leave out spaces, control characters and DEL. Bytes beyond ASCII fail too,
    // whether char is signed (negative) or not (above 127).
    const bool printable = std::all_of(config.clientId.begin(), config.clientId.end(),
                                       [](char c) { return c > ' ' && c < 127; });
    if (config.clientId.size() > kLongestClientId || !printable)
        throw UsageError{"the client id '" + config.clientId + "' is not allowed: 1 to " +
                         std::to_string(kLongestClientId) + " printable characters without spaces"};

    for (const std::string& name : s.allowSet) {
        bool settable = false;
        for (const Group& group : groups()) {
            // A name counts only in a group that has a write function; the same field in a group
            // without one can be read but not set.
            for (const Field& field : group.fields) settable = settable || (group.write != nullptr && name == field.name);
        }
        if (!settable)
            throw UsageError{"--allow-set: '" + name + "' is no value korvane set takes; `korvane list` names them"};
        config.allowSet.insert(name);
    }
    // Checked last, when both the names and the broker are known. TLS, a loopback host or the
    // explicit flag is each enough; without any name to set, plain mqtt is no matter.
    if (!config.allowSet.empty() && !config.broker.tls && !isLoopback(config.broker.host) && !s.allowPlainCommands)
        throw UsageError{"--allow-set is refused over plain mqtt:// to " + config.broker.host +
                         ": commands travel over mqtts://, or to a broker on this machine; --allow-plain-commands "
                         "takes them anyway"};

    config.intervalSeconds = s.interval;
    config.queueDir = s.queueDir;
    config.queueLimit = static_cast<size_t>(s.queueLimit);
    return config;
}

}  // namespace korvane::tool
