// A simulated board, korvaned holding its line, and raw clients on the
// daemon's socket that speak the board's frames.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/child_process.h"

namespace korvane::daemon::testing {

// One connection to the daemon's socket.
class RawClient {
public:
    explicit RawClient(const std::string& socketPath);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The daemon's first line, without its newline ("" when none came).
    std::string greeting(int timeoutMs = 5000);
    void send(const sim::Frame& frame);
    void sendBytes(const std::vector<uint8_t>& bytes);
    // The next frame from the daemon, or nullopt when none came in time.
    std::optional<sim::Frame> next(int timeoutMs = 3000);
    // True once the daemon closed the connection (waits at most timeoutMs).
    bool closedByDaemon(int timeoutMs = 5000);
    void close();

private:
    bool fill(int timeoutMs);
    int fd_ = -1;
    std::vector<uint8_t> pending_;   // read, not yet taken
    std::deque<sim::Frame> frames_;  // decoded, not yet taken
    sim::FrameReader reader_;
};

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts korvaned on the board's line with these extra arguments and
    // waits until its socket answers READY.
    void startDaemon(const std::vector<std::string>& extra = {});
    // SIGTERM; its exit status.
    std::optional<int> stopDaemon();

    // A get of PoE port n's consumption, the library's request frame.
    static sim::Frame portRequest(uint8_t port) { return {0x0B, 0x02, 0x0C, {port}}; }
    void setDraw(uint8_t port, uint8_t watts);

    std::unique_ptr<sim::Board> board;
    std::unique_ptr<tool::testing::Child> daemon;
    std::string dir;
    std::string socketPath;
};

}  // namespace korvane::daemon::testing
