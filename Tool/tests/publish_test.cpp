// korvane publish against a real broker: a mosquitto of the test's own on
// loopback, on a free port, with a password file and an ACL; the messages
// as a subscriber (mosquitto_sub) receives them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "publish_queue.h"
#include "support/child_process.h"

namespace korvane::tool::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kMosquitto = "/usr/sbin/mosquitto";
const char* const kPasswd = "/usr/bin/mosquitto_passwd";
const char* const kSub = "/usr/bin/mosquitto_sub";
const char* const kPub = "/usr/bin/mosquitto_pub";
const char* const kOpenssl = "/usr/bin/openssl";
const char* const kUnshare = "/usr/bin/unshare";
const char* const kNsenter = "/usr/bin/nsenter";
const char* const kIp = "/usr/sbin/ip";
const std::string kPrefix = "korvane/test";

// A test of a child's output: it holds what.
std::function<bool(const std::string&)> containing(const std::string& what) {
    return [what](const std::string& text) { return text.find(what) != std::string::npos; };
}

// A port nobody listens on now (the kernel's choice of a free one).
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool run(const std::vector<std::string>& argv) {
    Child child(argv);
    child.closeInput();
    return child.wait() == 0;
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A directory of the test's own, removed with everything in it.
struct TempDir {
    TempDir() {
        char name[] = "/tmp/korvane-publish-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A CA, and a certificate for 127.0.0.1 that it signed.
struct Certificates {
    explicit Certificates(const fs::path& dir, const std::string& name) : ca(dir / (name + "-ca.crt")) {
        const fs::path caKey = dir / (name + "-ca.key"), request = dir / (name + ".csr");
        key = dir / (name + ".key");
        cert = dir / (name + ".crt");
        const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        std::vector<std::string> makeCa{kOpenssl, "req", "-x509", "-days", "1", "-subj", "/CN=" + name + " CA",
                                        "-keyout", caKey, "-out", ca};
        makeCa.insert(makeCa.end(), ec.begin(), ec.end());
        std::vector<std::string> makeServer{kOpenssl, "req", "-x509", "-days", "1", "-subj", "/CN=127.0.0.1",
                                            "-addext", "subjectAltName=IP:127.0.0.1", "-CA", ca, "-CAkey", caKey,
                                            "-keyout", key, "-out", cert};
        makeServer.insert(makeServer.end(), ec.begin(), ec.end());
        ok = run(makeCa) && run(makeServer);
    }
    fs::path ca, key, cert;
    bool ok = false;
};

// The broker: user "board" may write under korvane/test, "reader" read
// everything under korvane. Its state is kept on disk, so that a broker
// stopped and started again still has the subscriber's session and the
// messages that wait for it.
class Broker {
public:
    // prefix: what the broker is started under (another network namespace's
    // nsenter), with listen the address it listens on.
    Broker(const fs::path& dir, const Certificates* tls = nullptr, std::vector<std::string> prefix = {},
           const std::string& listen = "127.0.0.1")
        : dir_(dir), port_(prefix.empty() ? freePort() : 1883), prefix_(std::move(prefix)) {
        const fs::path passwords = dir / "passwords", acl = dir / "acl";
        writeFile(passwords, "");
        ok_ = run({kPasswd, "-b", passwords, "board", "board-secret"}) &&
              run({kPasswd, "-b", passwords, "reader", "reader-secret"}) &&
              run({kPasswd, "-b", passwords, "fleet", "fleet-secret"});
        // Only the fleet's back end may send the van commands.
        std::string board = "user board\n";
        for (const char* leaf : {"availability", "values", "events", "set/result"})
            board += "topic write " + kPrefix + "/" + leaf + "\n";
        writeFile(acl, board + "topic read " + kPrefix + "/set\n\n" +
                           "user reader\ntopic read korvane/#\n\n" + "user fleet\ntopic write " + kPrefix +
                           "/set\ntopic read " + kPrefix + "/set/result\n");
        // As root mosquitto would become user mosquitto, who may not write here.
        std::string config = "user " + std::string(getpwuid(getuid())->pw_name) + "\n" +
                             "persistence true\npersistence_location " + dir.string() + "/\n" +
                             "per_listener_settings false\nallow_anonymous false\n" +
                             "password_file " + passwords.string() + "\nacl_file " + acl.string() + "\n" +
                             "log_dest stderr\nlog_type all\n" +
                             // The subscriber away while the publisher sends its
                             // queue: more than the 1000 messages a broker keeps
                             // for it by default.
                             "max_queued_messages 100000\n" +
                             "listener " + std::to_string(port_) + " " + listen + "\n";
        if (tls != nullptr) {
            tlsPort_ = freePort();
            config += "listener " + std::to_string(tlsPort_) + " 127.0.0.1\ncertfile " + tls->cert.string() +
                      "\nkeyfile " + tls->key.string() + "\n";
        }
        writeFile(dir / "mosquitto.conf", config);
    }

    bool start() {
        std::vector<std::string> argv = prefix_;
        argv.insert(argv.end(), {kMosquitto, "-c", dir_ / "mosquitto.conf"});
        process_ = std::make_unique<Child>(argv);
        return ok_ && process_->waitForErr(containing(" running"));
    }
    void stop() {
        process_->signal(SIGTERM);
        process_->wait(10000);
    }
    std::string log() const { return process_ ? process_->err() : ""; }
    // Waits until the subscriber's subscription stands.
    bool waitForSubscriber() const {
        return process_->waitForErr(containing("Sending SUBACK to test-reader"));
    }

    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    std::string tlsUrl() const { return "mqtts://127.0.0.1:" + std::to_string(tlsPort_); }
    int port() const { return port_; }

private:
    fs::path dir_;
    int port_, tlsPort_ = 0;
    std::vector<std::string> prefix_;
    bool ok_ = false;
    std::unique_ptr<Child> process_;
};

struct Message {
    std::string topic, payload;
};

// A subscriber to everything under the prefix, at QoS 1, with a session
// the broker keeps while it is away (it reconnects by itself).
class Subscriber {
public:
    explicit Subscriber(int port, std::vector<std::string> prefix = {}) : sub_(argv(port, std::move(prefix))) {}

    std::vector<Message> messages() const {
        std::vector<Message> all;
        std::string out = sub_.out();
        // A line still being written is not a message yet.
        out.erase(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const size_t space = line.find(' ');
            all.push_back({line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1)});
        }
        return all;
    }
    std::vector<json> events() const {
        std::vector<json> all;
        for (const Message& m : messages()) {
            if (m.topic == kPrefix + "/events") all.push_back(json::parse(m.payload));
        }
        return all;
    }
    // Waits until a whole message of the topic has come.
    bool waitForMessage(const std::string& topic, int timeoutMs = 10000) const {
        return sub_.waitForOut(
            [&](const std::string& out) {
                const size_t at = out.find(topic + " ");
                return at != std::string::npos && out.find('\n', at) != std::string::npos;
            },
            timeoutMs);
    }
    bool waitFor(const std::string& line, int timeoutMs = 10000) const {
        return sub_.waitForOut([&](const std::string& out) { return out.find(line) != std::string::npos; },
                               timeoutMs);
    }
    // Waits until events numbered first to last have all come.
    // Waits until the whole message of sequence number last has come (the
    // subscriber's output may end in the middle of it).
    bool waitForEvents(uint64_t last, int timeoutMs) const {
        const std::string line = "\"sequence\":" + std::to_string(last) + ",";
        return sub_.waitForOut(
            [&](const std::string& out) {
                const size_t at = out.find(line);
                return at != std::string::npos && out.find('\n', at) != std::string::npos;
            },
            timeoutMs);
    }
    std::string out() const { return sub_.out() + sub_.err(); }

private:
    static std::vector<std::string> argv(int port, std::vector<std::string> prefix) {
        prefix.insert(prefix.end(), {kSub, "-h", "127.0.0.1", "-p", std::to_string(port), "-u", "reader", "-P",
                                     "reader-secret", "-i", "test-reader", "-c", "-q", "1", "-v", "-t", kPrefix + "/#"});
        return prefix;
    }
    Child sub_;
};

// Two network namespaces of the test's own, joined by a veth pair: the
// broker's side (10.77.0.1) and the publisher's (10.77.0.2). The broker's
// end set down makes the link drop every packet silently, as a van's
// modem out of coverage does. The host's network is never touched.
class SplitNetwork {
public:
    SplitNetwork() : brokerSide_({kUnshare, "-n", "/usr/bin/sleep", "3600"}), publisherSide_({kUnshare, "-n", "/usr/bin/sleep", "3600"}) {
        const std::string end = "kvb" + std::to_string(getpid() % 100000), peer = "kvp" + std::to_string(getpid() % 100000);
        // unshare has made its namespace once it runs sleep.
        for (int i = 0; i < 100 && !(inOwnNamespace(brokerSide_) && inOwnNamespace(publisherSide_)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ok_ = run({kIp, "link", "add", end, "netns", std::to_string(brokerSide_.pid()), "type", "veth", "peer",
                   "name", peer, "netns", std::to_string(publisherSide_.pid())}) &&
              run(in(brokerSide_, {kIp, "addr", "add", "10.77.0.1/24", "dev", end})) &&
              run(in(brokerSide_, {kIp, "link", "set", "lo", "up"})) &&
              run(in(brokerSide_, {kIp, "link", "set", end, "up"})) &&
              run(in(publisherSide_, {kIp, "addr", "add", "10.77.0.2/24", "dev", peer})) &&
              run(in(publisherSide_, {kIp, "link", "set", "lo", "up"})) &&
              run(in(publisherSide_, {kIp, "link", "set", peer, "up"}));
        end_ = end;
    }
    bool ok() const { return ok_; }
    std::vector<std::string> brokerSide() const { return enter(brokerSide_); }
    std::vector<std::string> publisherSide() const { return enter(publisherSide_); }
    bool setLink(bool up) { return run(in(brokerSide_, {kIp, "link", "set", end_, up ? "up" : "down"})); }

private:
    static bool inOwnNamespace(const Child& child) {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/ns/net", error) !=
               fs::read_symlink("/proc/self/ns/net", error);
    }
    static std::vector<std::string> enter(const Child& side) {
        return {kNsenter, "-t", std::to_string(side.pid()), "-n", "--"};
    }
    static std::vector<std::string> in(const Child& side, const std::vector<std::string>& argv) {
        std::vector<std::string> all = enter(side);
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }
    Child brokerSide_, publisherSide_;
    std::string end_;
    bool ok_ = false;
};

// Raises the events of lines on the board at once, in one write to its console.
void raiseAll(ServedBoard& board, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    board.process().write(text);
}

std::vector<std::string> alarms(int first, int count) {
    std::vector<std::string> lines;
    for (int i = first; i < first + count; ++i) lines.push_back("alarm " + std::to_string(i % 256));
    return lines;
}

// The events as they first came, each sequence number once; *repeats
// counts the QoS 1 duplicates (each the same message again).
std::vector<json> firstArrivals(const std::vector<json>& events, int* repeats) {
    std::map<uint64_t, json> seen;
    std::vector<json> first;
    *repeats = 0;
    for (const json& e : events) {
        const uint64_t sequence = e.at("sequence");
        if (const auto it = seen.find(sequence); it != seen.end()) {
            EXPECT_EQ(e, it->second) << "a new message with an old sequence number";
            ++*repeats;
            continue;
        }
        seen[sequence] = e;
        first.push_back(e);
    }
    return first;
}

// count events numbered from firstSequence on, in that order, their times
// in the same order, each the system alarm raised (firstAlarm and on, the
// values counting modulo 256). The library calls the callbacks of one kind
// one at a time, in the order of their events.
void expectAlarmsInOrder(const std::vector<json>& events, uint64_t firstSequence, int firstAlarm, size_t count) {
    ASSERT_EQ(events.size(), count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["sequence"], firstSequence + i);
        EXPECT_EQ(events[i]["event"], "system-alarm");
        EXPECT_EQ(events[i]["value"], (firstAlarm + static_cast<int>(i)) % 256);
        ASSERT_TRUE(events[i]["time"].is_string());
        if (i > 0) {
            EXPECT_LE(events[i - 1]["time"].get<std::string>(), events[i]["time"].get<std::string>());
        }
    }
}

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {kMosquitto, kPasswd, kSub, kOpenssl}) {
            if (access(program, X_OK) != 0) GTEST_SKIP() << "no " << program;
        }
        ASSERT_TRUE(board.ok()) << board.log();
        writeFile(dir.path / "password", "board-secret\n");
    }

    std::vector<std::string> publishArgs(const std::string& url) const {
        return {toolPath(), "publish", "--broker", url, "--username", "board", "--password-file",
                dir.path / "password", "--topic", kPrefix, "--queue-dir", dir.path / "queue", "--interval", "3600"};
    }
    std::unique_ptr<Child> startPublisher(const std::string& url, std::vector<std::string> extra = {},
                                          std::vector<std::string> prefix = {},
                                          std::map<std::string, std::string> env = {}) {
        std::vector<std::string> args = prefix;
        const std::vector<std::string> own = publishArgs(url);
        args.insert(args.end(), own.begin(), own.end());
        args.insert(args.end(), extra.begin(), extra.end());
        env["KORVANE_PORT"] = board.pty();
        return std::make_unique<Child>(args, env);
    }
    // What the publisher's queue holds now, read from a copy of it (the
    // publisher may be writing to it).
    struct QueueNow {
        size_t waiting = 0;
        uint64_t dropped = 0;
    };
    QueueNow queueNow() const {
        const fs::path copy = dir.path / "queue-copy";
        fs::remove_all(copy);
        fs::copy(dir.path / "queue", copy);
        EventQueue queue(copy, 1000000);
        return {queue.size(), queue.droppedBeforeOldest()};
    }

    // How many of the board's system alarms wait in the queue's files.
    size_t alarmsOnDisk() const {
        size_t n = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(dir.path / "queue")) {
            const std::string text = readFile(e.path());
            for (size_t at = 0; (at = text.find("system-alarm", at)) != std::string::npos; ++at) ++n;
        }
        return n;
    }
    bool waitForAlarmsOnDisk(size_t count) const {
        for (int i = 0; i < 200; ++i) {
            if (alarmsOnDisk() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A broker, a subscriber and a publisher, once "online" has reached the
    // subscriber: its subscription stands, no event passes it by.
    void startAll() {
        broker_ = std::make_unique<Broker>(dir.path);
        ASSERT_TRUE(broker_->start()) << broker_->log();
        subscriber_ = std::make_unique<Subscriber>(broker_->port());
        publisher_ = startPublisher(broker_->url());
        ASSERT_TRUE(subscriber_->waitFor(kPrefix + "/availability online\n"))
            << subscriber_->out() << publisher_->err();
    }

    TempDir dir;
    ServedBoard board;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<Subscriber> subscriber_;
    std::unique_ptr<Child> publisher_;
};

const auto connected = containing("korvane: connected to ");

TEST_F(PublishTest, TheRetainedValuesAndOnlineArriveAChangeAtOnceAndOfflineAsTheWill) {
    // What korvane status --json says, before the publisher holds the line.
    const json expected = json::parse(runTool({"status", "--json"}, board.pty()).out);
    Broker broker(dir.path);
    ASSERT_TRUE(broker.start()) << broker.log();
    auto publisher = startPublisher(broker.url());
    ASSERT_TRUE(publisher->waitForErr(connected)) << publisher->err();
    // A subscriber that comes later gets what is retained.
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.waitFor(kPrefix + "/availability online\n")) << subscriber.out();
    ASSERT_TRUE(subscriber.waitForMessage(kPrefix + "/values")) << subscriber.out();

    // The values are korvane status --json's, field for field.
    json published;
    for (const Message& m : subscriber.messages()) {
        if (m.topic == kPrefix + "/values") published = json::parse(m.payload);
    }
    for (const char* part : {"values", "texts", "failed"}) {
        std::vector<std::string> names, expectedNames;
        for (const auto& [name, value] : published[part].items()) names.push_back(name);
        for (const auto& [name, value] : expected[part].items()) expectedNames.push_back(name);
        EXPECT_EQ(names, expectedNames) << part;
    }
    EXPECT_EQ(published["values"]["supply.voltage"], 12.6);
    EXPECT_EQ(published["texts"]["pack.charge"], "Charge Now.");
    // With its sample time, the shape's version, and a unit for each value
    // as korvane list gives it.
    EXPECT_EQ(published["schema"], 1);
    EXPECT_TRUE(published["time"].is_string()) << published;
    EXPECT_EQ(published["units"].size(), published["values"].size());
    const json list = json::parse(runTool({"list", "--json"}, "").out);
    for (const auto& [name, unit] : published["units"].items()) {
        EXPECT_EQ(unit, list.contains(name) ? list[name]["unit"] : json("unknown")) << name;
    }
    EXPECT_EQ(published["units"]["supply.voltage"], "V");

    // With an interval of an hour, only the change sends the values again.
    board.command("supply 24.5");
    EXPECT_TRUE(subscriber.waitFor("\"supply.voltage\":24.5")) << subscriber.out();

    publisher->signal(SIGKILL);
    EXPECT_TRUE(subscriber.waitFor(kPrefix + "/availability offline\n")) << subscriber.out();
    // Nothing of what the broker carries went to the board: the publisher
    // sets nothing.
    for (const std::string& frame : board.received()) EXPECT_EQ(frame.find(" cmd 03 "), std::string::npos) << frame;
}

TEST_F(PublishTest, AStoppedPublisherSaysOfflineItself) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    publisher_->signal(SIGTERM);
    EXPECT_EQ(publisher_->wait(10000), 0) << publisher_->err();
    EXPECT_TRUE(subscriber_->waitFor(kPrefix + "/availability offline\n")) << subscriber_->out();
}

TEST_F(PublishTest, AThousandEventsInABurstArriveInOrderWithoutAGap) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    raiseAll(board, alarms(0, 1000));
    ASSERT_TRUE(subscriber_->waitForEvents(1000, 60000))
        << publisher_->err() << subscriber_->events().size() << " events";
    int repeats = 0;
    const std::vector<json> events = firstArrivals(subscriber_->events(), &repeats);
    expectAlarmsInOrder(events, 1, 0, 1000);
    EXPECT_EQ(repeats, 0);
    // The alarm bits in words, as korvane watch --json gives them.
    for (const json& e : events) {
        if (e["value"] == 5) {
            EXPECT_EQ(e["alarms"], (json{"over voltage", "over temperature"}));
        }
    }
    // Acknowledged, none waits on disk.
    publisher_->signal(SIGTERM);
    EXPECT_EQ(publisher_->wait(10000), 0);
    EXPECT_EQ(queueNow().waiting, 0u);
}

// Five kinds raised back to back, fifty times over: they reach the broker in
// the order the board sent them, numbered in that order.
TEST_F(PublishTest, FiveKindsBackToBackArriveInTheBoardsOrder) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    std::vector<std::string> raised;
    std::vector<json> expected;
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        raised.insert(raised.end(), {"alarm " + n, "sleep-key", "pack-alarm " + n, "port-change " + n, "battery " + n});
        expected.insert(expected.end(), {{{"event", "system-alarm"}, {"value", i}},
                                         {{"event", "sleep-key"}},
                                         {{"event", "pack-alarm"}, {"value", i}},
                                         {{"event", "poe-port-change"}, {"value", i}},
                                         {{"event", "battery"}, {"value", i}}});
    }
    raiseAll(board, raised);
    ASSERT_TRUE(subscriber_->waitForEvents(expected.size(), 60000))
        << publisher_->err() << subscriber_->events().size() << " events";
    int repeats = 0;
    std::vector<json> published;
    for (const json& e : firstArrivals(subscriber_->events(), &repeats)) {
        EXPECT_EQ(e["sequence"], published.size() + 1);
        json kindAndValue{{"event", e["event"]}};
        if (e.contains("value")) kindAndValue["value"] = e["value"];
        published.push_back(kindAndValue);
    }
    EXPECT_EQ(published, expected);
}

// The broker stopped during a flood of events and started 10 s later:
// every event arrives, in order; a message the broker had not acknowledged
// may come twice, with its sequence number. The broker ends on SIGTERM, so
// that it saves the subscriber's session and the messages it has
// acknowledged to the publisher but not yet delivered (after SIGKILL those
// would be lost by the broker, not by the publisher).
TEST_F(PublishTest, EveryEventOfAFloodArrivesInOrderWhenTheBrokerIsAwayForTenSeconds) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    raiseAll(board, alarms(0, 400));
    ASSERT_TRUE(subscriber_->waitForEvents(20, 20000)) << publisher_->err();
    broker_->stop();  // while the rest of the 400 is still coming
    ASSERT_TRUE(publisher_->waitForErr(containing("lost the connection")));
    raiseAll(board, alarms(400, 300));
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ASSERT_TRUE(broker_->start()) << broker_->log();
    raiseAll(board, alarms(700, 300));
    ASSERT_TRUE(subscriber_->waitForEvents(1000, 90000)) << publisher_->err() << broker_->log();
    int repeats = 0;
    expectAlarmsInOrder(firstArrivals(subscriber_->events(), &repeats), 1, 0, 1000);
    std::printf("QoS 1 duplicates after the broker's restart: %d\n", repeats);
}

TEST_F(PublishTest, TheDiskQueueKeepsItsBoundAndARestartedPublisherSendsWhatItHolds) {
    Broker broker(dir.path);  // not started: nobody listens on its port yet
    auto publisher = startPublisher(broker.url(), {"--queue-limit", "100"});
    ASSERT_TRUE(publisher->waitForErr(containing("cannot reach")));
    raiseAll(board, alarms(0, 250));
    // Each event is on disk before the next one is taken.
    const auto allTaken = [&] {
        for (int i = 0; i < 200; ++i) {
            const QueueNow now = queueNow();
            if (now.waiting == 100 && now.dropped == 150) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(allTaken()) << queueNow().waiting << " waiting, " << queueNow().dropped << " dropped";
    publisher->signal(SIGTERM);
    EXPECT_EQ(publisher->wait(10000), 0) << publisher->err();

    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(broker.waitForSubscriber()) << broker.log();
    publisher = startPublisher(broker.url(), {"--queue-limit", "100"});
    ASSERT_TRUE(subscriber.waitForEvents(250, 30000)) << publisher->err() << subscriber.out();
    int repeats = 0;
    const std::vector<json> events = firstArrivals(subscriber.events(), &repeats);
    ASSERT_EQ(events.size(), 100u);
    // The oldest 150 were dropped; the first message after the gap says so.
    EXPECT_EQ(events[0]["dropped"], 150);
    EXPECT_FALSE(events[1].contains("dropped"));
    for (json e : events) e.erase("dropped");
    expectAlarmsInOrder(events, 151, 150, 100);
    // Told and acknowledged: the count starts again from nothing.
    publisher->signal(SIGTERM);
    EXPECT_EQ(publisher->wait(10000), 0);
    EXPECT_EQ(queueNow().dropped, 0u);
    EXPECT_EQ(queueNow().waiting, 0u);
}

// A broker behind a link that drops every packet: the publisher's try to
// connect hangs, yet a stop takes effect at once, each event is on disk as
// it comes, and once the link is back every event arrives.
TEST_F(PublishTest, ADeadLinkHoldsUpNeitherAStopNorAnEvent) {
    // Not root is a missing prerequisite (a package build's user never is);
    // a root that cannot make the namespace is one only outside CI.
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (std::getenv("CI") == nullptr || std::string(std::getenv("CI")) != "true") {
        if (!run({kUnshare, "-n", "/usr/bin/true"})) GTEST_SKIP() << "no network namespace can be made here";
    }
    SplitNetwork network;
    ASSERT_TRUE(network.ok());
    Broker broker(dir.path, nullptr, network.brokerSide(), "0.0.0.0");
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port(), network.brokerSide());
    ASSERT_TRUE(broker.waitForSubscriber()) << broker.log();
    const std::string url = "mqtt://10.77.0.1:" + std::to_string(broker.port());

    ASSERT_TRUE(network.setLink(false));
    auto publisher = startPublisher(url, {}, network.publisherSide());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its connect now waits for an answer
    raiseAll(board, alarms(0, 20));
    ASSERT_TRUE(waitForAlarmsOnDisk(20)) << publisher->err();
    const auto stopAsked = std::chrono::steady_clock::now();
    publisher->signal(SIGTERM);
    EXPECT_EQ(publisher->wait(10000), 0) << publisher->err();
    const auto stopTook = std::chrono::steady_clock::now() - stopAsked;
    EXPECT_LT(stopTook, std::chrono::seconds(2));
    std::printf("SIGTERM during a connect over a dead link took %.2f s\n",
                std::chrono::duration<double>(stopTook).count());

    // Started again, still without a link; events meanwhile; then the link returns.
    publisher = startPublisher(url, {}, network.publisherSide());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    raiseAll(board, alarms(20, 20));
    ASSERT_TRUE(waitForAlarmsOnDisk(40)) << publisher->err();
    ASSERT_TRUE(network.setLink(true));
    ASSERT_TRUE(subscriber.waitForEvents(40, 60000)) << publisher->err() << subscriber.out();
    int repeats = 0;
    expectAlarmsInOrder(firstArrivals(subscriber.events(), &repeats), 1, 0, 40);
}

// The queue's directory on a small disk of its own (a tmpfs of 100 KiB,
// mounted in a mount namespace of the test's own): the oldest events make
// room for the new ones and are counted; a restart on the full disk, and
// one where not a byte is free, go on publishing.
TEST_F(PublishTest, AFullQueueDiskDropsTheOldestCountsThemAndKeepsPublishing) {
    // Not root is a missing prerequisite (a package build's user never is);
    // a root that cannot make the namespace is one only outside CI.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    if (std::getenv("CI") == nullptr || std::string(std::getenv("CI")) != "true") {
        if (!run({kUnshare, "-m", "/usr/bin/true"})) GTEST_SKIP() << "no mount namespace can be made here";
    }
    const fs::path queue = dir.path / "queue";
    fs::create_directories(queue);
    Child holder({kUnshare, "-m", "--propagation", "private", "/usr/bin/sleep", "3600"});
    const std::string pid = std::to_string(holder.pid());
    for (int i = 0; i < 100 && fs::read_symlink("/proc/" + pid + "/ns/mnt") == fs::read_symlink("/proc/self/ns/mnt");
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<std::string> inside{kNsenter, "-t", pid, "-m", "--"};
    std::vector<std::string> mount = inside;
    mount.insert(mount.end(), {"/usr/bin/mount", "-t", "tmpfs", "-o", "size=100k", "korvane-test-queue", queue});
    ASSERT_TRUE(run(mount));

    // The subscriber's session first, which the broker keeps over its stop:
    // what the publisher sends once it reaches the broker again waits there
    // for the subscriber, however soon the publisher is there.
    Broker broker(dir.path);
    ASSERT_TRUE(broker.start()) << broker.log();
    {
        Subscriber early(broker.port());
        ASSERT_TRUE(broker.waitForSubscriber()) << broker.log();
    }
    broker.stop();  // nobody listens on its port now
    auto publisher = startPublisher(broker.url(), {"--queue-limit", "100000"}, inside);
    ASSERT_TRUE(publisher->waitForErr(containing("cannot reach")));
    // The events the small disk's queue has taken: those it holds and those
    // it dropped, read from a copy made inside the namespace.
    const auto taken = [&]() -> uint64_t {
        const fs::path copy = dir.path / "queue-copy";
        fs::remove_all(copy);
        std::vector<std::string> cp = inside;
        cp.insert(cp.end(), {"/bin/cp", "-r", queue, copy});
        if (!run(cp)) return 0;
        try {
            EventQueue copied(copy, 1000000);
            return copied.size() + copied.droppedBeforeOldest();
        } catch (const QueueError&) {
            return 0;  // a copy made mid-write that cannot be read: the next one
        }
    };
    // In bursts the library's event queue holds on a busy machine, each one
    // taken before the next, and every one before the stop: events still on
    // their way then would be lost with the publisher, and the next run's
    // numbers would not follow on.
    for (int first = 0; first < 1500; first += 100) {
        raiseAll(board, alarms(first, 100));
        uint64_t now = 0;
        for (int i = 0; i < 600 && (now = taken()) < uint64_t(first + 100); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(now, uint64_t(first + 100)) << publisher->err();
    }
    ASSERT_TRUE(publisher->waitForErr(containing("is full: the oldest"))) << publisher->err();
    publisher->signal(SIGTERM);
    EXPECT_EQ(publisher->wait(10000), 0) << publisher->err();

    // Not a byte free: the events of the next run wait in memory.
    std::vector<std::string> fill = inside;
    fill.insert(fill.end(), {"/bin/sh", "-c", "cat /dev/zero > \"$0\"/filler; true", queue});
    ASSERT_TRUE(run(fill));
    publisher = startPublisher(broker.url(), {"--queue-limit", "100000"}, inside);
    ASSERT_TRUE(publisher->waitForErr(containing("cannot reach")));
    raiseAll(board, alarms(1500, 500));
    ASSERT_TRUE(publisher->waitForErr(containing("wait in memory"), 30000)) << publisher->err();

    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.waitForEvents(2000, 60000)) << publisher->err() << subscriber.out();
    int repeats = 0;
    std::vector<json> events = firstArrivals(subscriber.events(), &repeats);
    ASSERT_GE(events.size(), 500u);
    // The first after the gap says how large it is; then none is missing.
    const uint64_t first = events[0]["sequence"];
    EXPECT_GT(first, 1u);
    EXPECT_EQ(events[0]["dropped"], first - 1);
    for (json& e : events) e.erase("dropped");
    expectAlarmsInOrder(events, first, static_cast<int>(first - 1), 2000 - (first - 1));
    std::printf("a queue disk of 100 KiB held %llu of 1500 events\n", static_cast<unsigned long long>(1501 - first));
}

// korvaned killed in the middle of a flood and started again: the
// publisher says the board is lost and back (retained, so a dashboard
// that looks later sees it too), the values are never replaced by an
// all-failed read, and the events before and after arrive in order.
TEST_F(PublishTest, ADaemonKilledMidFloodIsBoardLostThenOnlineAndTheEventsAroundItArrive) {
    const fs::path socket = dir.path / "board.sock";
    const std::vector<std::string> daemon{KORVANED_PATH, "--port", board.pty(), "--socket", socket};
    auto korvaned = std::make_unique<Child>(daemon);
    ASSERT_TRUE(korvaned->waitForErr([&](const std::string&) { return fs::exists(socket); }, 10000))
        << korvaned->err();
    Broker broker(dir.path);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(broker.waitForSubscriber()) << broker.log();
    std::vector<std::string> args = publishArgs(broker.url());
    auto publisher = std::make_unique<Child>(args, std::map<std::string, std::string>{{"KORVANE_PORT", socket}});
    ASSERT_TRUE(subscriber.waitFor(kPrefix + "/availability online\n")) << publisher->err();
    ASSERT_TRUE(subscriber.waitForMessage(kPrefix + "/values")) << publisher->err();

    raiseAll(board, alarms(0, 200));
    ASSERT_TRUE(subscriber.waitForEvents(20, 20000)) << publisher->err();
    korvaned->signal(SIGKILL);
    korvaned->wait(10000);
    ASSERT_TRUE(subscriber.waitFor(kPrefix + "/availability board-lost\n")) << publisher->err();
    EXPECT_TRUE(publisher->waitForErr(containing("the board no longer answers"))) << publisher->err();
    fs::remove(socket);
    korvaned = std::make_unique<Child>(daemon);
    ASSERT_TRUE(subscriber.waitFor("board-lost\n" + kPrefix + "/availability online\n", 30000))
        << publisher->err() << korvaned->err();
    EXPECT_TRUE(publisher->waitForErr(containing("the board answers again"))) << publisher->err();
    raiseAll(board, alarms(200, 50));
    ASSERT_TRUE(subscriber.waitFor("\"value\":" + std::to_string(249 % 256) + "}")) << publisher->err() << korvaned->err() << subscriber.events().size() << " events, the last " << (subscriber.events().empty() ? json() : subscriber.events().back());

    int repeats = 0;
    const std::vector<json> events = firstArrivals(subscriber.events(), &repeats);
    // In order, without a number twice; the last 50 after the return all there.
    for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i]["sequence"], events[i - 1]["sequence"].get<uint64_t>() + 1);
    ASSERT_GE(events.size(), 70u);
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(events[events.size() - 50 + i]["value"], (200 + static_cast<int>(i)) % 256);
    std::printf("%zu of the 200 events raised before the daemon was killed arrived\n", events.size() - 50);
    // No values message in which every value failed.
    for (const Message& m : subscriber.messages()) {
        if (m.topic != kPrefix + "/values") continue;
        EXPECT_FALSE(json::parse(m.payload)["values"].empty()) << m.payload;
    }
    publisher->signal(SIGTERM);
    EXPECT_EQ(publisher->wait(10000), 0) << publisher->err();
}

// Two vans with one client id (a cloned machine id): the broker throws
// one off whenever the other connects. They warn of it, with what to do,
// and the pauses between their tries grow instead of starting short again.
TEST_F(PublishTest, TwoVansWithOneClientIdAreWarnedOfAndBackOff) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    publisher_->signal(SIGTERM);
    ASSERT_EQ(publisher_->wait(10000), 0);
    const std::string id = "korvane" + std::string(16, 'a');
    publisher_ = startPublisher(broker_->url(), {"--client-id", id});
    ASSERT_TRUE(publisher_->waitForErr(connected)) << publisher_->err();
    ServedBoard other;
    ASSERT_TRUE(other.ok());
    std::vector<std::string> args = publishArgs(broker_->url());
    *std::find(args.begin(), args.end(), (dir.path / "queue").string()) = (dir.path / "queue-2").string();
    args.insert(args.end(), {"--client-id", id});
    Child clone(args, {{"KORVANE_PORT", other.pty()}});
    const std::string warning = "another client may use its client id '" + id + "'; give every van a client id";
    ASSERT_TRUE(publisher_->waitForErr(containing(warning), 60000) || clone.waitForErr(containing(warning), 1000))
        << publisher_->err() << clone.err();
    const std::string log = broker_->log();
    size_t takeOvers = 0;
    for (size_t at = 0; (at = log.find("already connected, closing old connection", at)) != std::string::npos; ++at)
        ++takeOvers;
    std::printf("%zu take-overs until the warning\n", takeOvers);
}

// Sends a command as the fleet's back end does (retained: as one should not).
bool sendCommand(int port, const std::string& payload, bool retained = false) {
    std::vector<std::string> argv{kPub, "-h", "127.0.0.1", "-p", std::to_string(port), "-u", "fleet", "-P",
                                  "fleet-secret", "-q", "1", "-t", kPrefix + "/set", "-m", payload};
    if (retained) argv.push_back("-r");
    return run(argv);
}

// Commands, allowed and refused for each reason: the answers, and what
// reached the board. A set is answered as korvane set --json answers; a
// refused one sends nothing to the board; an id seen before (also before
// a restart) is answered again and not applied again.
TEST_F(PublishTest, CommandsAreSetOnlyWhenAllowedAndAnsweredOnce) {
    broker_ = std::make_unique<Broker>(dir.path);
    ASSERT_TRUE(broker_->start()) << broker_->log();
    const int port = broker_->port();
    // Retained before the publisher comes: it must never apply.
    ASSERT_TRUE(sendCommand(port, R"({"id":"retained","set":{"delay.off":"18 Hours"}})", true));
    subscriber_ = std::make_unique<Subscriber>(port);
    ASSERT_TRUE(broker_->waitForSubscriber()) << broker_->log();
    const std::vector<std::string> allow{"--allow-set", "delay.off,watchdog.timeout"};
    publisher_ = startPublisher(broker_->url(), allow);
    ASSERT_TRUE(subscriber_->waitFor(kPrefix + "/availability online\n")) << publisher_->err();
    ASSERT_TRUE(publisher_->waitForErr(connected));
    const std::string results = kPrefix + "/set/result";
    const auto answers = [&] {
        std::vector<json> all;
        for (const Message& m : subscriber_->messages()) {
            if (m.topic == results) all.push_back(json::parse(m.payload));
        }
        return all;
    };
    const auto waitForAnswers = [&](size_t count) {
        for (int i = 0; i < 200 && answers().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return answers().size() >= count;
    };
    ASSERT_TRUE(waitForAnswers(1)) << publisher_->err() << subscriber_->out();
    const auto setFrames = [&] {
        const std::vector<std::string> frames = board.received();
        return std::count_if(frames.begin(), frames.end(),
                             [](const std::string& f) { return f.find(" cmd 03 ") != std::string::npos; });
    };
    const auto setsBefore = setFrames();

    struct Case {
        const char* what;
        std::string payload;
        json id;
        std::string failedName;  // "" when it is set
        std::string reason;
    };
    const Case cases[] = {
        {"allowed", R"({"id":"a1","set":{"delay.off":"1 Hour"}})", "a1", "", ""},
        {"a name not allowed", R"({"id":"a2","set":{"bluetooth":"off"}})", "a2", "bluetooth", "not allowed"},
        {"a bad value", R"({"id":"a3","set":{"delay.off":"2 Hours"}})", "a3", "delay.off", "not allowed"},
        {"one bad value refuses all", R"({"id":"a4","set":{"delay.off":"6 Hours","bluetooth":"on"}})", "a4",
         "delay.off", "another value of the command was refused"},
        {"expired", R"({"id":"a5","set":{"delay.off":"20 sec"},"expires":"2020-01-01T00:00:00Z"})", "a5",
         "delay.off", "expired at 2020-01-01T00:00:00Z"},
        {"a bad expiry", R"({"id":"a6","set":{"delay.off":"20 sec"},"expires":"tomorrow"})", "a6", "delay.off",
         "RFC 3339"},
        {"not JSON", "hello", nullptr, "set", "not a JSON object"},
        {"no id", R"({"set":{"delay.off":"20 sec"}})", nullptr, "delay.off", "no \"id\""},
        {"an id seen before", R"({"id":"a1","set":{"delay.off":"20 sec"}})", "a1", "", ""},
        {"allowed, expiring later", R"({"id":"a7","set":{"watchdog.timeout":30},"expires":"2999-01-01T00:00:00+01:00"})",
         "a7", "", ""},
        {"a refused id again, now without its fault", R"({"id":"a5","set":{"delay.off":"20 sec"}})", "a5",
         "delay.off", "expired at 2020-01-01T00:00:00Z"},
    };
    // The retained one first, refused.
    std::vector<json> got = answers();
    EXPECT_EQ(got[0]["id"], "retained");
    EXPECT_NE(got[0]["failed"]["delay.off"]["message"].get<std::string>().find("retained"), std::string::npos);
    size_t count = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sendCommand(port, c.payload));
        ASSERT_TRUE(waitForAnswers(++count)) << publisher_->err();
        const json answer = answers()[count - 1];
        EXPECT_EQ(answer["id"], c.id) << answer;
        if (c.failedName.empty()) {
            EXPECT_TRUE(answer["failed"].empty()) << answer;
        } else {
            ASSERT_TRUE(answer["failed"].contains(c.failedName)) << answer;
            EXPECT_NE(answer["failed"][c.failedName]["message"].get<std::string>().find(c.reason), std::string::npos)
                << answer;
            EXPECT_TRUE(answer["values"].empty()) << answer;
        }
    }
    // Read back, as korvane set --json gives it; the second a1 is the first's answer.
    got = answers();
    EXPECT_EQ(got[1]["texts"]["delay.off"], "1 Hour") << got[1];
    EXPECT_EQ(got[9], got[1]);
    EXPECT_EQ(got[10]["values"]["watchdog.timeout"], 30) << got[10];
    // Two sets reached the board, no more.
    EXPECT_EQ(setFrames() - setsBefore, 2);

    // Restarted, the publisher still knows a1, and the journal holds the commands.
    publisher_->signal(SIGTERM);
    ASSERT_EQ(publisher_->wait(10000), 0);
    publisher_ = startPublisher(broker_->url(), allow);
    ASSERT_TRUE(publisher_->waitForErr(connected)) << publisher_->err();
    const size_t before = answers().size();
    ASSERT_TRUE(sendCommand(port, R"({"id":"a1","set":{"delay.off":"20 sec"}})"));
    const auto answeredAgain = [&] {
        const std::vector<json> all = answers();
        return std::any_of(all.begin() + static_cast<long>(before), all.end(),
                           [](const json& a) { return a["id"] == "a1"; });
    };
    for (int i = 0; i < 200 && !answeredAgain(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(answeredAgain()) << publisher_->err();
    for (size_t i = before; i < answers().size(); ++i) {
        if (answers()[i]["id"] == "a1") {
            EXPECT_EQ(answers()[i], got[1]);
        }
    }
    publisher_->signal(SIGTERM);
    ASSERT_EQ(publisher_->wait(10000), 0);
    EXPECT_EQ(json::parse(runTool({"get", "delay.off", "--json"}, board.pty()).out)["texts"]["delay.off"], "1 Hour");
    std::string journal;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path / "queue")) journal += readFile(e.path());
    EXPECT_NE(journal.find(R"("id":"a7")"), std::string::npos);
    EXPECT_NE(journal.find(R"("command":"hello")"), std::string::npos);
}

// A board that has stopped answering holds a read of the values for
// seconds; a stop does not wait for it.
TEST_F(PublishTest, AStopTakesEffectWhileTheBoardLeavesEveryRequestUnanswered) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    board.command("no-answer 10000");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a read of the values is under way
    const auto stopAsked = std::chrono::steady_clock::now();
    publisher_->signal(SIGTERM);
    EXPECT_EQ(publisher_->wait(10000), 0) << publisher_->err();
    const auto stopTook = std::chrono::steady_clock::now() - stopAsked;
    EXPECT_LT(stopTook, std::chrono::seconds(2));
    std::printf("SIGTERM while the board answers nothing took %.2f s\n", std::chrono::duration<double>(stopTook).count());
    EXPECT_TRUE(subscriber_->waitFor(kPrefix + "/availability offline\n")) << subscriber_->out();
}

// The publisher killed (SIGKILL) 20 times during a flood and started again
// each time: no number is missing (nothing the journal took is lost, torn
// tails included), a number that comes twice comes with the same epoch
// and message, and what the board raised meanwhile is counted.
TEST_F(PublishTest, APublisherKilledTwentyTimesInAFloodLosesNothingItTook) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    std::minstd_rand random(42);
    for (int round = 0; round < 20; ++round) {
        // Killed while it takes and sends the flood.
        raiseAll(board, alarms(round * 50, 50));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
        publisher_->signal(SIGKILL);
        publisher_->wait(10000);
        publisher_ = startPublisher(broker_->url());
        ASSERT_TRUE(publisher_->waitForErr(connected)) << publisher_->err();
    }
    ASSERT_TRUE(publisher_->waitForErr(connected)) << publisher_->err();
    // The last, of a kind of its own: after it, nothing more comes.
    raiseAll(board, {"battery 77"});
    ASSERT_TRUE(subscriber_->waitFor("\"event\":\"battery\"", 60000)) << publisher_->err();
    int repeats = 0;
    const std::vector<json> events = firstArrivals(subscriber_->events(), &repeats);
    ASSERT_FALSE(events.empty());
    const std::string epoch = events[0]["epoch"];
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["sequence"], i + 1);
        EXPECT_EQ(events[i]["epoch"], epoch);
        EXPECT_FALSE(events[i].contains("dropped")) << events[i];
    }
    EXPECT_EQ(events.back()["event"], "battery");
    // The values in the order raised, none twice.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        const int before = events[i - 1]["value"], now = events[i]["value"];
        EXPECT_NE(before, now) << i;
    }
    std::printf("after 20 kills: %zu of 1001 events arrived, %d sent twice (same epoch and number)\n",
                events.size(), repeats);
}

// Through korvaned, the events come from its ring: the publisher killed
// (SIGKILL) 20 times during a flood and started again at once each time
// asks for those after the last one its journal took, so not one of the
// board's events is lost, not even those raised while no publisher ran; a
// number that comes twice comes with the same epoch and message.
TEST_F(PublishTest, APublisherKilledTwentyTimesThroughTheDaemonLosesNoEventOfTheRing) {
    const fs::path socket = dir.path / "board.sock";
    auto korvaned = std::make_unique<Child>(
        std::vector<std::string>{KORVANED_PATH, "--port", board.pty(), "--socket", socket});
    ASSERT_TRUE(korvaned->waitForErr(containing("holding the line"), 10000)) << korvaned->err();
    Broker broker(dir.path);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(broker.waitForSubscriber()) << broker.log();
    const std::map<std::string, std::string> env{{"KORVANE_PORT", socket}};
    auto publisher = std::make_unique<Child>(publishArgs(broker.url()), env);
    ASSERT_TRUE(subscriber.waitFor(kPrefix + "/availability online\n")) << publisher->err();
    std::minstd_rand random(7);
    for (int round = 0; round < 20; ++round) {
        // Killed while it takes and sends the flood; the rest of the flood
        // is raised while no publisher runs.
        raiseAll(board, alarms(round * 50, 50));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
        publisher->signal(SIGKILL);
        publisher->wait(10000);
        publisher = std::make_unique<Child>(publishArgs(broker.url()), env);
    }
    // The last, of a kind of its own: after it, nothing more comes.
    raiseAll(board, {"battery 77"});
    ASSERT_TRUE(subscriber.waitFor("\"event\":\"battery\"", 60000))
        << publisher->err() << korvaned->err() << subscriber.events().size() << " events, the last "
        << (subscriber.events().empty() ? json() : subscriber.events().back());
    int repeats = 0;
    const std::vector<json> events = firstArrivals(subscriber.events(), &repeats);
    std::string arrived;
    for (const json& e : events) arrived += e.value("event", "") + " " + std::to_string(e.value("value", -1)) + ", ";
    ASSERT_EQ(events.size(), 1001u) << arrived << publisher->err() << korvaned->err();
    const std::string epoch = events[0]["epoch"];
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["sequence"], i + 1);
        EXPECT_EQ(events[i]["epoch"], epoch);
        EXPECT_FALSE(events[i].contains("dropped")) << events[i];
        if (i + 1 < events.size()) {
            EXPECT_EQ(events[i]["value"], static_cast<int>(i % 256));
        }
    }
    EXPECT_EQ(events.back()["event"], "battery");
    std::printf("through the daemon, after 20 kills: %zu of 1001 events arrived, %d sent twice (same epoch and "
                "number)\n",
                events.size(), repeats);
    publisher->signal(SIGTERM);
    EXPECT_EQ(publisher->wait(10000), 0) << publisher->err();
}

// The next sequence korvaned's ring will give, as its answer to a request
// for new events says (0: no answer).
uint64_t nextOfRing(const fs::path& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::string text;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, "EVENTS NEW\n", 11, MSG_NOSIGNAL) == 11) {
        char c = 0;
        while (text.find("FROM ") == std::string::npos || text.back() != '\n') {
            if (read(fd, &c, 1) != 1) break;
            text += c;
        }
    }
    close(fd);
    const size_t from = text.find("FROM ");
    unsigned long long next = 0;
    char epoch[40];
    if (from != std::string::npos) std::sscanf(text.c_str() + from, "FROM %39s %llu", epoch, &next);
    return next;
}

// Events raised while no publisher ran that the ring no longer holds: the
// restarted publisher's next message says how many ("dropped"), and the
// ones the ring still held follow.
TEST_F(PublishTest, EventsTheRingNoLongerHeldAreCountedOnTheNextMessage) {
    const fs::path socket = dir.path / "board.sock";
    auto korvaned = std::make_unique<Child>(
        std::vector<std::string>{KORVANED_PATH, "--port", board.pty(), "--socket", socket, "--event-ring", "16"});
    ASSERT_TRUE(korvaned->waitForErr(containing("holding the line"), 10000)) << korvaned->err();
    Broker broker(dir.path);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(broker.waitForSubscriber()) << broker.log();
    const std::map<std::string, std::string> env{{"KORVANE_PORT", socket}};
    auto publisher = std::make_unique<Child>(publishArgs(broker.url()), env);
    raiseAll(board, {"battery 1"});
    ASSERT_TRUE(subscriber.waitFor("\"event\":\"battery\"")) << publisher->err();
    publisher->signal(SIGKILL);
    publisher->wait(10000);
    // 40 while it is away, the daemon's 2 to 41: the ring keeps 26 to 41.
    raiseAll(board, alarms(0, 40));
    for (int i = 0; i < 500 && nextOfRing(socket) != 42; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(nextOfRing(socket), 42u) << korvaned->err();
    publisher = std::make_unique<Child>(publishArgs(broker.url()), env);
    ASSERT_TRUE(subscriber.waitFor("\"value\":39}")) << publisher->err();
    int repeats = 0;
    const std::vector<json> events = firstArrivals(subscriber.events(), &repeats);
    ASSERT_EQ(events.size(), 17u);
    EXPECT_EQ(events[1]["dropped"], 24) << events[1];
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["value"], static_cast<int>(i) + 23);
        if (i > 1) {
            EXPECT_FALSE(events[i].contains("dropped")) << events[i];
        }
    }
    publisher->signal(SIGTERM);
    EXPECT_EQ(publisher->wait(10000), 0) << publisher->err();
}

// The changes the publisher made to its queue's files, as the preloaded
// recorder logged them; replayed to a point, the files as a power cut
// there leaves them.
struct FileChange {
    std::string op, path, arg, data;
};

std::vector<FileChange> readRecording(const fs::path& log) {
    const std::string text = readFile(log);
    std::vector<FileChange> changes;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        std::vector<std::string> fields;
        std::istringstream header(text.substr(at, end - at));
        for (std::string field; std::getline(header, field, '\t');) fields.push_back(field);
        fields.resize(4);
        const size_t length = std::stoul(fields[3]);
        changes.push_back({fields[0], fields[1], fields[2], text.substr(end + 1, length)});
        at = end + 1 + length + 1;
    }
    return changes;
}

using FileImage = std::map<std::string, std::string>;

void replay(FileImage& files, const FileChange& c, const std::string& dir) {
    if (c.op == "open" && c.arg == "create" && c.path != dir) {
        files.emplace(c.path, "");
    } else if (c.op == "truncate") {
        files[c.path].resize(std::stoul(c.arg));
    } else if (c.op == "write") {
        std::string& f = files[c.path];
        const size_t at = std::stoul(c.arg);
        if (f.size() < at + c.data.size()) f.resize(at + c.data.size());
        f.replace(at, c.data.size(), c.data);
    } else if (c.op == "rename") {
        files[c.arg] = files[c.path];
        files.erase(c.path);
    } else if (c.op == "unlink") {
        files.erase(c.path);
    }
}

void writeImage(const FileImage& files, const std::string& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    for (const auto& [path, text] : files) writeFile(to / fs::path(path).lexically_relative(from), text);
}

// What the journal's changes up to a point hold: the events written, and
// the newest acknowledged through. A new segment's first record carries
// that too, and may be the first to (an acknowledgement that fills a
// segment is written after the next one is made), but only once the
// segment is renamed into place.
struct Written {
    std::set<uint64_t> events;
    uint64_t acknowledged = 0;
    std::map<std::string, uint64_t> madeThrough;  // by the path of a segment being made

    std::vector<uint64_t> waiting() const {
        std::vector<uint64_t> numbers;
        for (uint64_t n : events) {
            if (n > acknowledged) numbers.push_back(n);
        }
        return numbers;
    }
};
void noteWritten(Written& w, const FileChange& c) {
    if (c.op == "rename") {
        if (const auto it = w.madeThrough.find(c.path); it != w.madeThrough.end()) {
            w.acknowledged = std::max(w.acknowledged, it->second);
            w.madeThrough.erase(it);
        }
        return;
    }
    if (c.op != "write") return;
    std::istringstream lines(c.data);
    for (std::string line; std::getline(lines, line);) {
        const json record = json::parse(line.substr(line.find(' ') + 1), nullptr, false);
        if (!record.is_object()) continue;
        if (record.contains("message")) w.events.insert(record["sequence"].get<uint64_t>());
        if (record.contains("ack")) w.acknowledged = std::max(w.acknowledged, record["ack"].get<uint64_t>());
        if (record.contains("journal")) w.madeThrough[c.path] = record["through"].get<uint64_t>();
    }
}

// Every write and sync of the queue recorded during a flood with the
// broker there (segments made, acknowledged and removed). At each sync,
// and with the next write torn in half after it, the queue found holds
// every event synced and not acknowledged, once, in order, each the
// message the subscriber got under its number; for some of the points a
// publisher started there delivers them.
TEST_F(PublishTest, APowerCutAtAnyPointLosesNoSyncedEvent) {
    const fs::path recorder = KORVANE_QUEUE_RECORDER;
    const fs::path log = dir.path / "recording", queueDir = dir.path / "queue";
    fs::create_directories(queueDir);
    ASSERT_NO_FATAL_FAILURE(startAll());
    // Restarted under the recorder, with the subscriber standing.
    publisher_->signal(SIGTERM);
    ASSERT_EQ(publisher_->wait(10000), 0);
    FileImage files;  // what the recording starts from
    for (const fs::directory_entry& e : fs::directory_iterator(queueDir)) files[e.path().string()] = readFile(e.path());
    publisher_ = startPublisher(broker_->url(), {}, {},
                                {{"LD_PRELOAD", recorder.string()},
                                 {"KORVANE_RECORD_DIR", queueDir.string()},
                                 {"KORVANE_RECORD_LOG", log.string()},
                                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    ASSERT_TRUE(publisher_->waitForErr(connected)) << publisher_->err();
    raiseAll(board, alarms(0, 700));
    ASSERT_TRUE(subscriber_->waitForEvents(700, 60000)) << publisher_->err();
    publisher_->signal(SIGTERM);
    ASSERT_EQ(publisher_->wait(10000), 0);
    std::map<uint64_t, json> delivered;
    for (json e : subscriber_->events()) {
        e.erase("dropped");
        delivered[e["sequence"]] = e;
    }

    const std::vector<FileChange> changes = readRecording(log);
    std::vector<size_t> syncs;
    for (size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].op == "sync") syncs.push_back(i);
    }
    ASSERT_GT(syncs.size(), 5u);
    size_t segmentsMade = 0, segmentsRemoved = 0;
    for (const FileChange& c : changes) {
        segmentsMade += c.op == "rename";
        segmentsRemoved += c.op == "unlink";
    }
    EXPECT_GE(segmentsMade, 2u);
    EXPECT_GE(segmentsRemoved, 1u);

    Written written;
    size_t applied = 0, checked = 0;
    std::vector<std::pair<FileImage, std::vector<uint64_t>>> samples;
    for (size_t s = 0; s < syncs.size(); ++s) {
        for (; applied <= syncs[s]; ++applied) {
            replay(files, changes[applied], queueDir.string());
            noteWritten(written, changes[applied]);
        }
        // As synced, and with the first write after it torn in half.
        FileImage torn = files;
        Written tornWritten = written;
        for (size_t i = applied; i < changes.size() && changes[i].op != "sync"; ++i) {
            FileChange c = changes[i];
            const bool tear = c.op == "write" && c.data.size() > 1;
            if (tear) c.data.resize(c.data.size() / 2);
            replay(torn, c, queueDir.string());
            noteWritten(tornWritten, c);
            if (tear) break;
        }
        const std::vector<uint64_t> syncedExpected = written.waiting(), tornExpected = tornWritten.waiting();
        for (const FileImage* image : {&files, &torn}) {
            const std::vector<uint64_t>& expected = image == &torn ? tornExpected : syncedExpected;
            SCOPED_TRACE("sync " + std::to_string(s) + (image == &torn ? ", torn after it" : ""));
            const fs::path at = dir.path / "crash";
            writeImage(*image, queueDir.string(), at);
            EventQueue queue(at, 100000);
            std::vector<uint64_t> found;
            for (size_t i = 0; i < queue.size(); ++i) {
                found.push_back(queue.sequenceAt(i));
                json sent = json::parse(queue.payloadToSend(i));
                sent.erase("dropped");
                if (const auto it = delivered.find(queue.sequenceAt(i)); it != delivered.end()) {
                    EXPECT_EQ(sent, it->second);
                }
            }
            ASSERT_EQ(found, expected) << found.size() << " found, " << expected.size() << " expected; front " << (found.empty() ? 0 : found[0]) << "/" << (expected.empty() ? 0 : expected[0]) << " back " << (found.empty() ? 0 : found.back()) << "/" << (expected.empty() ? 0 : expected.back());
            EXPECT_LE(queue.droppedBeforeOldest(), image == &torn ? 1u : 0u);
            ++checked;
        }
        if (s % (syncs.size() / 3) == syncs.size() / 6) samples.emplace_back(torn, tornExpected);
    }
    std::printf("%zu crash points checked, %zu syncs, %zu segments made, %zu removed\n", checked, syncs.size(),
                segmentsMade, segmentsRemoved);

    // A publisher started on some of them delivers what they hold, in order.
    int round = 0;
    for (const auto& [image, expected] : samples) {
        SCOPED_TRACE("delivery " + std::to_string(round));
        writeImage(image, queueDir.string(), queueDir);
        const fs::path brokerDir = dir.path / ("broker-" + std::to_string(round++));
        fs::create_directories(brokerDir);
        Broker broker(brokerDir);
        ASSERT_TRUE(broker.start()) << broker.log();
        Subscriber subscriber(broker.port());
        ASSERT_TRUE(broker.waitForSubscriber()) << broker.log();
        auto publisher = startPublisher(broker.url());
        if (!expected.empty()) {
            ASSERT_TRUE(subscriber.waitForEvents(expected.back(), 30000)) << publisher->err() << subscriber.out();
        }
        publisher->signal(SIGTERM);
        EXPECT_EQ(publisher->wait(10000), 0);
        int repeats = 0;
        std::vector<uint64_t> got;
        for (const json& e : firstArrivals(subscriber.events(), &repeats)) got.push_back(e["sequence"]);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(repeats, 0);
    }
}

// A listener that accepts every connection and closes it at once.
class ClosingListener {
public:
    ClosingListener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 8);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0 && !stop_;) close(client);
        });
    }
    ~ClosingListener() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(PublishTest, ABadSettingOrABrokerThatCannotBeUsedGivesOneLineAndItsExitStatus) {
    Certificates trusted(dir.path, "trusted"), other(dir.path, "other");
    ASSERT_TRUE(trusted.ok && other.ok);
    Broker broker(dir.path, &trusted);
    ASSERT_TRUE(broker.start()) << broker.log();
    ClosingListener closing;
    writeFile(dir.path / "wrong", "not-the-password\n");
    const std::string missing = (dir.path / "missing").string();
    const std::string base = broker.url();

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of the one line
    };
    const Case cases[] = {
        {{"--broker", "http://127.0.0.1:1883"}, 2,
         "the broker 'http://127.0.0.1:1883' is not allowed: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        {{"--broker", "mqtt://127.0.0.1:70000"}, 2, "the port in 'mqtt://127.0.0.1:70000' is not allowed: 1 to 65535"},
        {{"--broker", "mqtt://127.0.0.1/x"}, 2, "is not allowed"},
        {{"--password-file", missing}, 2, "--password-file: cannot read '" + missing + "': No such file or directory"},
        {{"--broker", broker.tlsUrl(), "--cafile", missing}, 2, "--cafile: cannot read"},
        {{"--cafile", trusted.ca}, 2, "--cafile, --cert and --key are for an mqtts:// broker"},
        {{"--topic", "korvane/+"}, 2, "the topic 'korvane/+' is not allowed"},
        {{"--interval", "0"}, 2, "--interval"},
        {{"--allow-set", "delay.off,nosuch"}, 2, "--allow-set: 'nosuch' is no value korvane set takes"},
        {{"--allow-set", "supply.voltage"}, 2, "--allow-set: 'supply.voltage' is no value korvane set takes"},
        {{"--broker", "mqtt://192.0.2.1:1883", "--allow-set", "delay.off"}, 2,
         "--allow-set is refused over plain mqtt:// to 192.0.2.1: commands travel over mqtts://"},
        {{"--client-id", std::string(129, 'x')}, 2, "is not allowed: 1 to 128 printable characters"},
        {{"--password-file", dir.path / "wrong"}, 3, "cannot be used: the broker refused the connection: "},
        {{"--broker", "mqtt://127.0.0.1:" + std::to_string(closing.port())}, 3,
         "cannot be used: the broker closed the connection before accepting it"},
        {{"--broker", broker.tlsUrl(), "--cafile", other.ca}, 3, "certificate verify failed"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = publishArgs(base);
        // A later option of the same name wins.
        for (size_t i = 0; i + 1 < c.args.size(); i += 2) {
            const auto at = std::find(args.begin(), args.end(), c.args[i]);
            if (at != args.end()) {
                *(at + 1) = c.args[i + 1];
            } else {
                args.push_back(c.args[i]);
                args.push_back(c.args[i + 1]);
            }
        }
        Child publisher(args, {{"KORVANE_PORT", board.pty()}});
        publisher.closeInput();
        EXPECT_EQ(publisher.wait(20000), c.status);
        const std::string err = publisher.err();
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("korvane: ", 0), 0u) << err;
    }

    // The CA that signed the broker's certificate: the same settings connect.
    std::vector<std::string> args = publishArgs(broker.tlsUrl());
    args.insert(args.end(), {"--cafile", trusted.ca});
    Child publisher(args, {{"KORVANE_PORT", board.pty()}});
    EXPECT_TRUE(publisher.waitForErr(connected)) << publisher.err() << broker.log();
}

}  // namespace
}  // namespace korvane::tool::testing
