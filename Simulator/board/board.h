// The simulated board: plays the MCU on its end of a line, by default the
// master side of a pseudo-terminal (board/pty_line.h).
//
// The library (or any program) opens ptyPath() as its serial port. The board
// decodes every frame it receives, records it, and answers through the
// handler registered for its (device, command, address). Tests steer it:
// scripted replies, faults for the next answers, unsolicited frames.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board_line.h"
#include "board/board_state.h"
#include "board/frame.h"

namespace korvane::sim {

// A handler's answer to one request.
struct Reply {
    bool silent = false;          // no answer at all
    std::vector<uint8_t> data;    // the answer's data bytes; the header repeats the request's
    uint32_t delayMs = 0;         // answer this much later (the line is not blocked meanwhile)

    static Reply none() { return {true, {}, 0}; }
    static Reply status(uint8_t s) { return {false, {s}, 0}; }
    static Reply bytes(std::vector<uint8_t> d) { return {false, std::move(d), 0}; }
};

// Handlers run on the board's thread with the board's lock held, so they
// may read and change the state freely but must not call back into Board.
using Handler = std::function<Reply(const Frame& request, BoardState& state)>;

// Faults for the next answers, consumed one per answer.
enum class FaultKind {
    NoAnswer,    // the request goes unanswered
    BadCrc,      // the CRC byte is off by one
    WrongCount,  // one data byte too many
    Status,      // a set answer carries `value` as its status byte
    Delay,       // the answer comes `value` ms late
    Noise,       // `bytes` go out on the line before the answer
    Twice,       // the answer goes out twice: the copy `value` ms after it, or with it (0) in one write
};

struct Fault {
    Fault(FaultKind k = FaultKind::NoAnswer, int v = 0, std::vector<uint8_t> b = {})
        : kind(k), value(v), bytes(std::move(b)) {}
    FaultKind kind;
    int value;
    std::vector<uint8_t> bytes;
};

enum class Direction { Received, Sent };

class Board {
public:
    // Opens a pseudo-terminal and starts serving every family of items on
    // it. Throws std::runtime_error when no pseudo-terminal can be had.
    // (POSIX only.)
    Board();
    // Serves every family of items on the given line.
    explicit Board(std::unique_ptr<BoardLine> line);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The slave side, for the library to open (/dev/pts/N); empty on a line
    // without a name.
    const std::string& ptyPath() const { return ptyPath_; }

    // Registers (or replaces) the handler of one item.
    void handle(uint8_t device, uint8_t command, uint8_t address, Handler handler);
    // A handler for every address of a device and command (the relay).
    void handleAnyAddress(uint8_t device, uint8_t command, Handler handler);

    // Runs fn(BoardState&) under the board's lock.
    template <typename Fn>
    auto withState(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(state_);
    }

    // --- steering, for tests and the console
    void injectFault(const Fault& fault, int times = 1);
    void clearFaults();
    // The next answer carries these data bytes instead of the handler's.
    void scriptReply(std::vector<uint8_t> data);
    // The next answer is replaced by these bytes, sent as they are.
    void scriptRawReply(std::vector<uint8_t> wire);
    // Sends a frame of the board's own (an event), after delayMs.
    void sendFrame(const Frame& frame, uint32_t delayMs = 0);
    // Sends bytes as they are.
    void sendRaw(std::vector<uint8_t> bytes, uint32_t delayMs = 0);
    // Paces the output like a real line at this rate (8N1); 0: no pacing.
    void setBaud(uint32_t baud);
    // Faults injected and not yet used up by an answer.
    size_t pendingFaults() const;
    // The same faults, the next one first.
    std::vector<Fault> pendingFaultList() const;

    // Every frame received so far (decoded, valid ones only).
    std::vector<Frame> received() const;
    // Every byte received so far, as it came over the line.
    std::vector<uint8_t> rawReceived() const;
    void clearReceived();
    // Waits until at least count frames were received.
    bool waitReceived(size_t count, uint32_t timeoutMs) const;
    unsigned droppedFrames() const;
    // Whether received() and rawReceived() keep what arrives (the default).
    // A long-running simulator switches it off so that memory stays flat;
    // received(), rawReceived() and waitReceived() then see nothing new.
    void setRecording(bool on);

    // Called on the board's thread for every frame received and every frame
    // sent (not for raw bytes). Set it before the traffic starts.
    void setObserver(std::function<void(Direction, const Frame&)> observer);

private:
    struct Outgoing {
        uint64_t dueUs;
        std::vector<uint8_t> bytes;
        bool isFrame;
        Frame frame;
    };

    void serve();
    void onFrame(const Frame& request);
    void queue(std::vector<uint8_t> bytes, uint32_t delayMs, const Frame* frame);
    void flushDue();
    void writeAll(const std::vector<uint8_t>& bytes, uint32_t baud);
    int nextWaitMs() const;

    const std::unique_ptr<BoardLine> line_;  // used by the board's thread; wake() by any
    const std::string ptyPath_;
    std::thread thread_;
    std::thread::id serving_;  // the board's thread, once it runs (under mutex_)
    bool stop_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable receivedChanged_;
    BoardState state_;
    std::map<uint32_t, Handler> handlers_;  // key: device << 16 | command << 8 | address
    std::map<uint32_t, Handler> anyAddress_;
    std::deque<Fault> faults_;
    std::deque<std::vector<uint8_t>> scripted_;
    std::deque<std::vector<uint8_t>> scriptedRaw_;
    std::deque<Outgoing> outbox_;  // in due order
    std::vector<Frame> received_;
    std::vector<uint8_t> rawReceived_;
    std::function<void(Direction, const Frame&)> observer_;
    uint32_t baud_ = 0;
    bool recording_ = true;
    FrameReader reader_{[this](const Frame& frame) { onFrame(frame); }};  // called under mutex_
};

// Every family registers its items (board/families.cpp).
void installAllFamilies(Board& board);

}  // namespace korvane::sim
