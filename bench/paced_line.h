// A serial line at a real baud rate between the library and the simulated
// board: a pseudo-terminal for the library on one side, the board's own on
// the other, and a thread between them that hands each byte on only once its
// ten bits (8N1) would have crossed the line, in both directions. So a round
// trip through it takes at least the line time of every byte of the request
// and of the answer, as on the board's real UART.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

namespace korvane::bench {

class PacedLine {
public:
    // Opens boardPath (the board's side) and a new pseudo-terminal for the
    // library. Throws std::runtime_error when either cannot be had.
    PacedLine(const std::string& boardPath, uint32_t baud);
    ~PacedLine();
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    // The path the library connects to.
    const std::string& hostPath() const { return hostPath_; }

    // Bytes that crossed the line so far, both directions together.
    uint64_t bytesCarried() const { return carried_.load(); }

    // How long one byte takes on this line, in microseconds.
    double byteMicroseconds() const { return static_cast<double>(byteNs_) / 1000.0; }

private:
    struct Pending {
        uint64_t dueNs;
        uint8_t byte;
    };
    struct Direction {
        int from, to;
        uint64_t lineFreeNs = 0;  // when the line's last byte has crossed
        std::deque<Pending> queue;
    };

    void run();
    void take(Direction& d, uint64_t now);
    void deliverDue(Direction& d, uint64_t now);

    int hostMaster_ = -1;
    int hostKeep_ = -1;  // keeps the library's line up and raw between its opens
    int board_ = -1;
    int wake_ = -1;
    std::string hostPath_;
    uint64_t byteNs_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> carried_{0};
    Direction toBoard_, toHost_;
    std::thread thread_;
};

}  // namespace korvane::bench
