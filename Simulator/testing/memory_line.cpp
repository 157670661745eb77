#include "testing/memory_line.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace korvane::testing {

namespace {
using std::chrono::milliseconds;

// As much as a pseudo-terminal holds for a host that does not read: what
// the board writes beyond it within a second is lost.
constexpr size_t kHostQueueCapacity = 64 * 1024;
constexpr milliseconds kBoardWriteWait{1000};

// A read of the library finds nothing waiting: it waits for the first byte
// as long as the serial port's read time-out (total constant plus one
// multiplier, as Connect sets them).
constexpr milliseconds kHostReadTimeout{600};
}  // namespace

struct MemoryLine::Wire {
    std::mutex mutex;
    std::condition_variable hostSide;   // bytes for the host, room for the board, a cancel
    std::condition_variable boardSide;  // bytes for the board, a wake
    std::deque<uint8_t> toHost;
    std::deque<uint8_t> toBoard;
    bool cancelled = false;  // the host's waits end at once, for good
    bool woken = false;      // the board's next wait ends at once
};

namespace {

using Wire = MemoryLine::Wire;

// Moves at most capacity bytes from the front of queue into buffer.
size_t take(std::deque<uint8_t>& queue, uint8_t* buffer, size_t capacity) {
    const size_t count = std::min(capacity, queue.size());
    std::copy_n(queue.begin(), count, buffer);
    queue.erase(queue.begin(), queue.begin() + static_cast<long>(count));
    return count;
}

class HostEnd final : public link::Line {
public:
    explicit HostEnd(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

    bool waitInput(uint32_t timeoutMs) override {
        std::unique_lock lock(wire_->mutex);
        wire_->hostSide.wait_for(lock, milliseconds(timeoutMs),
                                 [&] { return wire_->cancelled || !wire_->toHost.empty(); });
        return !wire_->cancelled && !wire_->toHost.empty();
    }

    bool read(uint8_t* buffer, uint32_t capacity, uint32_t* got) override {
        std::unique_lock lock(wire_->mutex);
        wire_->hostSide.wait_for(lock, kHostReadTimeout,
                                 [&] { return wire_->cancelled || !wire_->toHost.empty(); });
        *got = wire_->cancelled ? 0 : static_cast<uint32_t>(take(wire_->toHost, buffer, capacity));
        wire_->hostSide.notify_all();  // room for the board
        return true;
    }

    int queuedInput() override {
        std::lock_guard lock(wire_->mutex);
        return static_cast<int>(wire_->toHost.size());
    }

    bool write(const uint8_t* data, uint32_t count, uint32_t* written) override {
        {
            std::lock_guard lock(wire_->mutex);
            wire_->toBoard.insert(wire_->toBoard.end(), data, data + count);
        }
        wire_->boardSide.notify_all();
        *written = count;
        return true;
    }

    void cancelWaits() override {
        {
            std::lock_guard lock(wire_->mutex);
            wire_->cancelled = true;
        }
        wire_->hostSide.notify_all();
    }

    // The line stays as it is for the next connection, as a port does
    // between its users, except that a cancel is the closing user's own.
    void close() override {
        std::lock_guard lock(wire_->mutex);
        wire_->cancelled = false;
    }

    void abandon() override {}

private:
    const std::shared_ptr<Wire> wire_;
};

class BoardEnd final : public sim::BoardLine {
public:
    explicit BoardEnd(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

    long wait(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        std::unique_lock lock(wire_->mutex);
        wire_->boardSide.wait_for(lock, milliseconds(timeoutMs),
                                  [&] { return wire_->woken || !wire_->toBoard.empty(); });
        wire_->woken = false;
        return static_cast<long>(take(wire_->toBoard, buffer, capacity));
    }

    void write(const uint8_t* bytes, size_t count) override {
        std::unique_lock lock(wire_->mutex);
        for (size_t done = 0; done < count;) {
            if (!wire_->hostSide.wait_for(lock, kBoardWriteWait,
                                          [&] { return wire_->toHost.size() < kHostQueueCapacity; }))
                return;
            const size_t n = std::min(count - done, kHostQueueCapacity - wire_->toHost.size());
            wire_->toHost.insert(wire_->toHost.end(), bytes + done, bytes + done + n);
            done += n;
            wire_->hostSide.notify_all();
        }
    }

    void wake() override {
        {
            std::lock_guard lock(wire_->mutex);
            wire_->woken = true;
        }
        wire_->boardSide.notify_all();
    }

private:
    const std::shared_ptr<Wire> wire_;
};

}  // namespace

MemoryLine::MemoryLine() : wire_(std::make_shared<Wire>()) {}

std::unique_ptr<link::Line> MemoryLine::hostEnd() const { return std::make_unique<HostEnd>(wire_); }

std::unique_ptr<sim::BoardLine> MemoryLine::boardEnd() const { return std::make_unique<BoardEnd>(wire_); }

}  // namespace korvane::testing
