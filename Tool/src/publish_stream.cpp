/*
 * Keeps one non-blocking connection to the daemon's Unix socket and turns the lines that arrive on
 * it into StreamEvents. The caller drives it: waitMs() says how long to wait, service() connects,
 * sends the request and reads, and take() hands over what has gathered. readSome() cuts input_
 * into lines, and line() goes from the greeting through FROM to the events. Failures end in
 * lose(), which closes the socket, while after_ keeps the place the next request goes on from.
 */
#include "publish_stream.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>


namespace korvane::tool {

namespace {

using Clock = std::chrono::steady_clock;

// Between two tries to reach the daemon's stream.
constexpr std::chrono::milliseconds kRetry{1000};
// A line longer than this is no line of the stream.
constexpr size_t kLongestLine = 256;
constexpr uint8_t kFrameStart = 0xF1, kFrameEnd = 0xF2;

const char* const kKinds[] = {"sleep-key", "system-alarm", "battery", "pack-alarm", "poe-port-change"};

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// *out is filled only after the last check, so a rejected line leaves it as it was. The epoch is
// not in the line: line() adds it.
bool parseEventLine(const std::string& line, StreamEvent* out) {
    unsigned long long sequence = 0;
    long long seconds = 0;
    char micros[8] = {}, kind[24] = {};
    int value = -1, used = 0;
    const int n = std::sscanf(line.c_str(), "EVENT %llu %lld.%6[0-9] %23s %n%d", &sequence, &seconds, micros, kind,
                              &used, &value);
    // %n adds nothing to the count, so 4 means no value and 5 a value. Six digits are demanded
    // because the fraction is read as a whole number: .050000 gives 50000 microseconds, but .05
    // would give 5.
    if (n < 4 || sequence == 0 || std::strlen(micros) != 6) return false;
    if (!std::any_of(std::begin(kKinds), std::end(kKinds), [&](const char* k) { return std::strcmp(k, kind) == 0; }))
        return false;
    if (n < 5) value = -1;
    if (value < -1 || value > 255) return false;
    const auto when = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(seconds) + std::chrono::microseconds(std::atol(micros))));
    out->time = when;
    out->kind = kind;
    out->value = value;
    out->position.sequence = sequence;
    return true;
}

DaemonEvents::DaemonEvents(std::string socketPath, DaemonPosition after)
    : path_(std::move(socketPath)), after_(std::move(after)) {}

DaemonEvents::~DaemonEvents() {
    if (fd_ >= 0) close(fd_);
}

// -1 while connected, as no retry is pending. The clamp comes before the cast, so that the far-off
// nextTry_ set for an old daemon becomes 1000 and fits an int.
int DaemonEvents::waitMs() const {
    if (fd_ >= 0) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTry_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kRetry.count()));
}

// after_ moved on when these events were queued, so a reconnect does not ask for them again: the
// caller must not lose what it takes.
std::deque<StreamEvent> DaemonEvents::take() {
    std::deque<StreamEvent> out;
    out.swap(events_);
    return out;
}

std::deque<std::string> DaemonEvents::takeWarnings() {
    std::deque<std::string> out;
    out.swap(warnings_);
    return out;
}

void DaemonEvents::connect() {
    nextTry_ = Clock::now() + kRetry;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) {
        lose("the socket's path is too long");
        return;
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        lose(std::strerror(errno));
        return;
    }
    // Half a line kept from the last connection would be joined to the new greeting.
    greeted_ = streaming_ = false;
    input_.clear();
    // The request goes first: its "EVENTS " makes the connection the event
    // stream's. The events after the last one taken; with none taken yet
    // (a new queue), all the ring holds: they reached no one.
    char request[96];
    if (after_.epoch.empty())
        std::snprintf(request, sizeof request, "EVENTS ALL\n");
    else
        std::snprintf(request, sizeof request, "EVENTS SINCE %s %" PRIu64 "\n", after_.epoch.c_str(), after_.sequence);
    output_ = request;
}

void DaemonEvents::lose(const std::string& why) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // A second from the loss: a daemon that closes at once is not hammered.
    nextTry_ = Clock::now() + kRetry;
    output_.clear();
    // One warning for an outage: a FROM line clears saidLost_, not a successful connect, so a
    // daemon that accepts and then closes is not reported again at the next try.
    if (!saidLost_) warnings_.push_back("no events from korvaned at " + path_ + ": " + why + "; trying again every second");
    saidLost_ = true;
}

void DaemonEvents::service(bool readable, bool writable) {
    if (fd_ < 0) {
        if (oldDaemon_ || Clock::now() < nextTry_) return;
        connect();
        if (fd_ < 0) return;
        writable = true;
    }
    if (writable && !output_.empty()) {
        const ssize_t n = send(fd_, output_.data(), output_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // What send() did not take stays for the next call.
        if (n > 0) output_.erase(0, static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            lose(std::strerror(errno));
            return;
        }
    }
    if (readable) readSome();
}

void DaemonEvents::readSome() {
    char bytes[4096];
    // At most 16 reads of 4096 bytes, 64 KiB, in one call, so that a busy stream cannot hold the
    // caller here.
    for (int round = 0; round < 16 && fd_ >= 0; ++round) {
        const ssize_t n = read(fd_, bytes, sizeof bytes);
        if (n == 0) {
            lose("korvaned closed the connection");
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) lose(std::strerror(errno));
            return;
        }
        input_.append(bytes, static_cast<size_t>(n));
        size_t at = 0;
        while (fd_ >= 0 && at < input_.size()) {
            // Frames the daemon sent before it read the request (as to any
            // new client) come first: whole, from start to end marker.
            if (greeted_ && !streaming_ && static_cast<uint8_t>(input_[at]) == kFrameStart) {
                // Skipped by its end marker, not by a newline; a frame whose end has not come yet
                // waits in input_ for more bytes.
                const size_t end = input_.find(static_cast<char>(kFrameEnd), at);
                if (end == std::string::npos) break;
                at = end + 1;
                continue;
            }
            const size_t end = input_.find('\n', at);
            if (end == std::string::npos) break;
            // This may close the connection, which ends the loop; connect() later clears the lines
            // left behind it.
            line(input_.substr(at, end - at));
            at = end + 1;
        }
        if (fd_ < 0) return;
        input_.erase(0, at);
        if (input_.size() > kLongestLine) {
            lose("it sent a line longer than any of the event stream");
            return;
        }
    }
}

void DaemonEvents::line(const std::string& text) {
    if (!greeted_) {
        int version = 0, used = 0;
        // used stays 0 unless READY matched, and must equal the length, so text after READY is
        // refused. An ERROR line sets version here too, but falls through to its own test.
        if (std::sscanf(text.c_str(), "KORVANED %d READY%n", &version, &used) == 1 &&
            used == static_cast<int>(text.size()) && version >= 2) {
            greeted_ = true;
            return;
        }
        if (version == 1 && used == static_cast<int>(text.size())) {
            oldDaemon_ = true;
            lose("it speaks the first version of its protocol, without the event stream");
            // Must follow lose(), which sets a retry a second away.
            nextTry_ = Clock::time_point::max();
            return;
        }
        int error = 0;
        if (std::sscanf(text.c_str(), "KORVANED %d ERROR %d", &version, &error) == 2) {
            lose("it cannot serve now (error " + std::to_string(error) + ")");
        } else {
            lose("it does not speak the event stream (\"" + text.substr(0, 40) + "\")");
        }
        return;
    }
    if (startsWith(text, "FROM ")) {
        char epoch[40] = {};
        unsigned long long next = 0, missed = 0;
        if (std::sscanf(text.c_str(), "FROM %39s %llu MISSED %llu", epoch, &next, &missed) != 3) {
            lose("a broken line: " + text.substr(0, 60));
            return;
        }
        if (saidLost_) warnings_.push_back("events from korvaned again");
        saidLost_ = false;
        streaming_ = true;
        after_.epoch = epoch;
        missed_ += missed;
        return;
    }
    // Before FROM the run's epoch is not known, so an event line then falls through to the loss at
    // the end.
    if (startsWith(text, "EVENT ") && streaming_) {
        StreamEvent e;
        if (!parseEventLine(text, &e)) {
            lose("a broken line: " + text.substr(0, 60));
            return;
        }
        e.position.epoch = after_.epoch;
        // The counts of FROM and MISSED lines add up until an event carries them: 3 and then 2
        // give this event 5, and the one right after it 0.
        e.missedBefore = missed_;
        missed_ = 0;
        after_ = e.position;
        events_.push_back(std::move(e));
        return;
    }
    unsigned long long missed = 0;
    if (std::sscanf(text.c_str(), "MISSED %llu", &missed) == 1) {
        missed_ += missed;
        return;
    }
    if (startsWith(text, "REFUSED ")) {
        // Of a position this run never gave: what the ring holds.
        warnings_.push_back("korvaned refused the event request: " + text.substr(8) + "; taking what it holds");
        // With an empty epoch the next connect() sends EVENTS ALL; the old place would only repeat
        // the refused request.
        after_ = {};
        lose("refused");
        return;
    }
    lose("a line of no meaning: " + text.substr(0, 60));
}

}  // namespace korvane::tool
