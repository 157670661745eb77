/*
 * Turns a client's request line into a StreamRequest, that request into a starting point in the
 * ring, and the daemon's replies into lines of text. parseStreamRequest judges only the form of a
 * line; streamStart then holds it against the ring, which can still turn down a well-formed
 * sequence. The formatters write into the caller's buffer and keep no state.
 */
#include "event_stream.h"

#include <algorithm>
#include <cstdio>

namespace korvane::daemon {

namespace {

constexpr size_t kEpochDigits = 32;
const char* const kRequests = "the requests are EVENTS SINCE <epoch> <sequence>, EVENTS NEW and EVENTS ALL";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decimal digits only, at most 20, no overflow.
bool parseNumber(std::string_view text, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so n never wraps: after 1844674407370955161 a last digit 5
        // still fits, a 6 is refused.
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *value = n;
    return true;
}

// The next word of a line whose words are one space apart.
std::string_view nextWord(std::string_view* rest) {
    // Two spaces in a row give an empty word, which the callers' comparisons then refuse. A single
    // space at the end leaves rest empty, just as no space does, so the callers look at the line's
    // last character too.
    const size_t space = rest->find(' ');
    const std::string_view word = rest->substr(0, space);
    *rest = space == std::string_view::npos ? std::string_view() : rest->substr(space + 1);
    return word;
}

}  // namespace

bool parseStreamRequest(std::string_view line, StreamRequest* request, std::string* why) {
    std::string_view rest = line;
    if (nextWord(&rest) != "EVENTS") {
        *why = std::string("unknown request; ") + kRequests;
        return false;
    }
    const std::string_view what = nextWord(&rest);
    // A non-empty word was found here, so line is not empty and back() is valid.
    if ((what == "NEW" || what == "ALL") && rest.empty() && line.back() != ' ') {
        request->kind = what == "NEW" ? StreamRequest::Kind::New : StreamRequest::Kind::All;
        return true;
    }
    if (what != "SINCE") {
        *why = std::string("unknown request; ") + kRequests;
        return false;
    }
    const std::string_view epoch = nextWord(&rest);
    const std::string_view sequence = nextWord(&rest);
    if (epoch.size() != kEpochDigits || !std::all_of(epoch.begin(), epoch.end(), isHex)) {
        *why = "the epoch is 32 hex digits, as a FROM line gives it";
        return false;
    }
    // The number is parsed straight into request->after, while kind and epoch are set only once
    // the whole line has passed.
    if (!rest.empty() || line.back() == ' ' || !parseNumber(sequence, &request->after)) {
        *why = "the sequence is a decimal number from 0 to 18446744073709551615, the last word";
        return false;
    }
    request->kind = StreamRequest::Kind::Since;
    request->epoch.assign(epoch);
    // The ring compares epochs as text and newEpoch() writes small letters; a capital left in
    // would make this run's epoch look like another's and send every held event again.
    for (char& c : request->epoch) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return true;
}

bool streamStart(const EventRing& ring, const StreamRequest& request, StreamStart* start, std::string* why) {
    switch (request.kind) {
        case StreamRequest::Kind::New:
            *start = ring.startNew();
            return true;
        case StreamRequest::Kind::All:
            // After 0 of the ring's own epoch is never refused, as next_ starts at 1. Unlike NEW,
            // the start also counts the events already overwritten.
            return ring.startAfter(ring.epoch(), 0, start);
        case StreamRequest::Kind::Since:
            if (ring.startAfter(request.epoch, request.after, start)) return true;
            *why = "no event " + std::to_string(request.after) + " in this epoch yet; the newest is " +
                   std::to_string(ring.newest());
            return false;
    }
    return false;
}

size_t formatFrom(const EventRing& ring, const StreamStart& start, char* out, size_t capacity) {
    const int n = std::snprintf(out, capacity, "FROM %s %llu MISSED %llu\n", ring.epoch().c_str(),
                                static_cast<unsigned long long>(start.next),
                                static_cast<unsigned long long>(start.missed));
    // snprintf returns the length the whole line needs, so a line that would be cut gives 0
    // instead of a part without its newline.
    return n > 0 && static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : 0;
}

size_t formatEvent(const RingEvent& e, char* out, size_t capacity) {
    // The microseconds are padded to six digits: 1000012 becomes 1.000012, not 1.12.
    const long long seconds = e.timeUs / 1000000, micros = e.timeUs % 1000000;
    // A negative value stands for none, and the line then ends after the kind.
    const int n = e.event.value >= 0
                      ? std::snprintf(out, capacity, "EVENT %llu %lld.%06lld %s %d\n",
                                      static_cast<unsigned long long>(e.sequence), seconds, micros,
                                      protocol::eventName(e.event.kind), e.event.value)
                      : std::snprintf(out, capacity, "EVENT %llu %lld.%06lld %s\n",
                                      static_cast<unsigned long long>(e.sequence), seconds, micros,
                                      protocol::eventName(e.event.kind));
    return n > 0 && static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : 0;
}

size_t formatMissed(uint64_t count, char* out, size_t capacity) {
    const int n = std::snprintf(out, capacity, "MISSED %llu\n", static_cast<unsigned long long>(count));
    return n > 0 && static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : 0;
}

size_t formatRefused(const std::string& why, char* out, size_t capacity) {
    // The 10 bytes kept back are "REFUSED " (8), the newline and the final NUL, so a long reason
    // is cut but the line still ends in its newline: with 128 bytes, 118 of the reason fit.
    const int n = std::snprintf(out, capacity, "REFUSED %.*s\n", static_cast<int>(capacity > 10 ? capacity - 10 : 0),
                                why.c_str());
    return n > 0 ? std::min(static_cast<size_t>(n), capacity - 1) : 0;
}

}  // namespace korvane::daemon
