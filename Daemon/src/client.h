// One connected client: who it is, what it sent that is still to be decoded,
// its requests waiting for their turn and its unread output. Everything is
// inside the object, made once when the client connects: forwarding a
// request or an answer allocates nothing.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "event_stream.h"
#include "frame_length.h"
#include "output_queue.h"
#include "protocol/frame_decoder.h"
#include "requests.h"

namespace korvane::daemon {

// Requests of one client waiting for their turn. The library sends one at a
// time; more pile up only when the client gave up on earlier ones (they
// expire) or is no library at all.
inline constexpr size_t kQueuedRequests = 4;

// What a connection carries, told by its first bytes (event_stream.h).
enum class ClientMode : uint8_t {
    Undecided,  // nothing sent yet: served as a frames client (it may only listen)
    Frames,     // the board's frames, as on the line
    Events,     // the event stream's lines, from the ring
};

struct Client {
    int fd = -1;
    unsigned number = 0;  // for the log: the n-th client since the daemon started
    pid_t pid = 0;
    uid_t uid = 0;
    char program[32] = {};
    ClientMode mode = ClientMode::Undecided;

    protocol::FrameDecoder decoder;
    FrameLength frameLength;
    // Bytes since this client's last request: a client that sends only
    // garbage is disconnected once this passes kGarbageLimit. Its
    // acknowledgements of port changes it was sent neither count nor reset it.
    size_t bytesWithoutRequest = 0;
    unsigned portChangesToAcknowledge = 0;

    // For the time-outs (client_timeouts.h): when it last sent a byte, when
    // its frame in progress began, and how much of what the daemon wrote to
    // it was still unread at the last look, since when.
    uint64_t lastInputMs = 0;
    uint64_t frameBeganMs = 0;
    int unreadBytes = 0;
    uint64_t readSinceMs = 0;

    // Its requests that wait for their turn (the line's scheduler keeps
    // their order, by their index here).
    Request queued[kQueuedRequests];
    bool used[kQueuedRequests] = {};

    OutputQueue output;
    bool watchingOutput = false;  // epoll reports when its socket takes more
    uint64_t stalledSinceMs = 0;  // 0: reading; else when it first lost an event
    unsigned eventsLost = 0;

    // The event stream: the request line so far (before the mode is told,
    // the bytes that may begin one), and the next event to write once a
    // request started the stream.
    char requestLine[kStreamRequestLimit] = {};
    size_t requestLength = 0;
    bool streaming = false;
    uint64_t nextEvent = 0;

    unsigned requests = 0;  // put on the line
    unsigned refused = 0;   // frames refused or broken
    unsigned expired = 0;   // requests that waited past their limit unsent, or dropped for a full queue
};

}  // namespace korvane::daemon
