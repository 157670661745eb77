/*
 * Plays the board's end of a serial line on one thread of its own. That thread waits for host
 * bytes and pushes them through the frame reader, which calls back into the request handling while
 * the lock is held. Answers, faults and events go into one outbox sorted by due time, and the
 * thread writes out what is due with the lock released. Other threads steer it by changing the
 * shared state under the same mutex, and wake the line when they queue output.
 */
#include "board/board.h"

#include <chrono>

#include "protocol/frame_codec.h"

namespace korvane::sim {

namespace {
// Packs the three bytes into one map key: 0x80, 0x06, 0x01 becomes 0x800601.
uint32_t keyOf(uint8_t device, uint8_t command, uint8_t address) {
    return (uint32_t{device} << 16) | (uint32_t{command} << 8) | address;
}

// Steady time, so a change of the wall clock moves no due time. sleepUntilUs turns the count back
// into a time point of the same clock.
uint64_t monotonicUs() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void sleepUntilUs(uint64_t us) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(us)));
}

// The wire bytes of a frame whose CRC byte is off by one.
std::vector<uint8_t> encodeWithBadCrc(const Frame& frame) {
    std::vector<uint8_t> p = payloadOf(frame);
    // The CRC is spoiled before encoding, so the framing around it stays intact. The cast wraps
    // 0xFF to 0x00.
    p.push_back(static_cast<uint8_t>(protocol::crc8(p.data(), p.size()) + 1));
    std::vector<uint8_t> wire(2 * p.size() + 2);
    wire.resize(protocol::encodeFrame(wire.data(), wire.size(), p.data(), p.size()));
    return wire;
}
}  // namespace

// The path is read from line_, since the parameter has already been moved from; this relies on
// line_ being declared before ptyPath_. The thread starts last, once all members exist and the
// handlers are registered.
Board::Board(std::unique_ptr<BoardLine> line) : line_(std::move(line)), ptyPath_(line_->path()) {
    installAllFamilies(*this);
    thread_ = std::thread([this] { serve(); });
}

Board::~Board() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Ends a wait in progress so that serve() sees stop_ promptly; the join must finish before the
    // members it uses are destroyed.
    line_->wake();
    thread_.join();
}

void Board::handle(uint8_t device, uint8_t command, uint8_t address, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[keyOf(device, command, address)] = std::move(handler);
}

void Board::handleAnyAddress(uint8_t device, uint8_t command, Handler handler) {
    std::lock_guard lock(mutex_);
    anyAddress_[keyOf(device, command, 0)] = std::move(handler);
}

void Board::injectFault(const Fault& fault, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) faults_.push_back(fault);
}

void Board::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void Board::scriptReply(std::vector<uint8_t> data) {
    std::lock_guard lock(mutex_);
    scripted_.push_back(std::move(data));
}

void Board::scriptRawReply(std::vector<uint8_t> wire) {
    std::lock_guard lock(mutex_);
    scriptedRaw_.push_back(std::move(wire));
}

void Board::sendFrame(const Frame& frame, uint32_t delayMs) {
    std::lock_guard lock(mutex_);
    queue(encode(frame), delayMs, &frame);
}

void Board::sendRaw(std::vector<uint8_t> bytes, uint32_t delayMs) {
    std::lock_guard lock(mutex_);
    queue(std::move(bytes), delayMs, nullptr);
}

void Board::setBaud(uint32_t baud) {
    std::lock_guard lock(mutex_);
    baud_ = baud;
}

size_t Board::pendingFaults() const {
    std::lock_guard lock(mutex_);
    return faults_.size();
}

std::vector<Fault> Board::pendingFaultList() const {
    std::lock_guard lock(mutex_);
    return {faults_.begin(), faults_.end()};
}

void Board::setRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

std::vector<Frame> Board::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<uint8_t> Board::rawReceived() const {
    std::lock_guard lock(mutex_);
    return rawReceived_;
}

void Board::clearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
    rawReceived_.clear();
}

// Counts all frames held since the last clearReceived(), not just new ones, so a count already
// reached returns at once. False means the timeout passed first.
bool Board::waitReceived(size_t count, uint32_t timeoutMs) const {
    std::unique_lock lock(mutex_);
    return receivedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return received_.size() >= count; });
}

unsigned Board::droppedFrames() const {
    std::lock_guard lock(mutex_);
    return reader_.dropped();
}

void Board::setObserver(std::function<void(Direction, const Frame&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// Called with mutex_ held.
void Board::queue(std::vector<uint8_t> bytes, uint32_t delayMs, const Frame* frame) {
    Outgoing out{monotonicUs() + uint64_t{delayMs} * 1000u, std::move(bytes), frame != nullptr,
                 frame ? *frame : Frame{}};
    // Searches from the back and stops at an equal due time, so items due together leave in the
    // order queued. With 100 and 300 waiting, a new 100 goes between them.
    auto at = outbox_.end();
    while (at != outbox_.begin() && std::prev(at)->dueUs > out.dueUs) --at;
    outbox_.insert(at, std::move(out));
    // The board's own thread sends what is due right after handling the
    // frame; only other threads (events, raw bytes) must wake it.
    if (std::this_thread::get_id() == serving_) return;
    line_->wake();
}

// Called with mutex_ held.
void Board::onFrame(const Frame& request) {
    if (recording_) {
        received_.push_back(request);
        receivedChanged_.notify_all();
    }
    if (observer_) observer_(Direction::Received, request);

    auto it = handlers_.find(keyOf(request.device, request.command, request.address));
    if (it == handlers_.end()) it = anyAddress_.find(keyOf(request.device, request.command, 0));
    if (it == handlers_.end() || !it->second) return;  // an item this board does not know

    // The handler runs even when a scripted reply will replace its data, so its changes to the
    // state and its delay still count.
    Reply reply = it->second(request, state_);
    if (!scripted_.empty()) {
        reply.silent = false;
        reply.data = std::move(scripted_.front());
        scripted_.pop_front();
    }
    // Raw bytes go out even if the handler chose silence, and they use up no fault: the next
    // ordinary answer gets it.
    if (!scriptedRaw_.empty()) {
        std::vector<uint8_t> raw = std::move(scriptedRaw_.front());
        scriptedRaw_.pop_front();
        queue(std::move(raw), reply.delayMs, nullptr);
        return;
    }
    if (reply.silent) return;

    Frame answer{request.device, request.command, request.address, std::move(reply.data)};
    bool badCrc = false;
    int copyAfterMs = -1;
    uint32_t delayMs = reply.delayMs;
    if (!faults_.empty()) {
        const Fault fault = faults_.front();
        faults_.pop_front();
        switch (fault.kind) {
            case FaultKind::NoAnswer: return;
            case FaultKind::BadCrc: badCrc = true; break;
            case FaultKind::WrongCount: answer.data.push_back(0x00); break;
            case FaultKind::Status: answer.data = {static_cast<uint8_t>(fault.value)}; break;
            case FaultKind::Delay: delayMs += static_cast<uint32_t>(fault.value); break;
            // Queued ahead of the answer with the same delay, so the outbox order puts the noise
            // first.
            case FaultKind::Noise: queue(fault.bytes, delayMs, nullptr); break;
            case FaultKind::Twice: copyAfterMs = fault.value; break;
        }
    }
    std::vector<uint8_t> wire = badCrc ? encodeWithBadCrc(answer) : encode(answer);
    if (copyAfterMs == 0) {
        const std::vector<uint8_t> copy = wire;
        wire.insert(wire.end(), copy.begin(), copy.end());
    }
    queue(std::move(wire), delayMs, &answer);
    // Encoded afresh because wire was moved away above. With a delay of 20 and a value of 50, the
    // copy is due about 70 ms from now.
    if (copyAfterMs > 0) queue(encode(answer), delayMs + static_cast<uint32_t>(copyAfterMs), &answer);
}

int Board::nextWaitMs() const {
    if (outbox_.empty()) return 100;
    const uint64_t now = monotonicUs();
    const uint64_t due = outbox_.front().dueUs;
    if (due <= now) return 0;
    // Rounds up: 1 us left gives 1 ms and 1500 us gives 2. Rounding down would give 0 and spin
    // until the item is due.
    return static_cast<int>((due - now + 999) / 1000);
}

void Board::writeAll(const std::vector<uint8_t>& bytes, uint32_t baud) {
    if (baud == 0) {
        line_->write(bytes.data(), bytes.size());
        return;
    }
    // 8N1: ten bits a byte, 86.8 us at 115200. Each byte's time is reckoned
    // from the start of the frame, so the rounding to whole microseconds
    // never adds up over a long frame.
    const uint64_t start = monotonicUs();
    // At 9600 baud, bytes 1, 2 and 3 are due 1041, 2083 and 3125 us after the start.
    const auto byteDueUs = [&](size_t i) { return start + uint64_t{i} * 10'000'000ull / baud; };
    for (size_t i = 0; i < bytes.size(); ++i) {
        sleepUntilUs(byteDueUs(i));
        line_->write(&bytes[i], 1);
    }
    // Waits out the last byte's time too, so the next item cannot start early.
    sleepUntilUs(byteDueUs(bytes.size()));
}

void Board::flushDue() {
    for (;;) {
        Outgoing out;
        uint32_t baud;
        {
            std::lock_guard lock(mutex_);
            if (outbox_.empty() || outbox_.front().dueUs > monotonicUs()) return;
            out = std::move(outbox_.front());
            outbox_.pop_front();
            if (out.isFrame && observer_) observer_(Direction::Sent, out.frame);
            baud = baud_;
        }
        // Written without the lock, as a paced frame may take long and other threads must still
        // get in. A setBaud() meanwhile applies from the next item.
        writeAll(out.bytes, baud);
    }
}

void Board::serve() {
    {
        std::lock_guard lock(mutex_);
        serving_ = std::this_thread::get_id();
    }
    uint8_t buffer[4096];
    for (;;) {
        int timeout;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            timeout = nextWaitMs();
        }
        // Waits unlocked so that other threads can queue output and wake it.
        const long n = line_->wait(buffer, sizeof buffer, timeout);
        if (n < 0) return;
        if (n > 0) {
            std::lock_guard lock(mutex_);
            if (recording_) rawReceived_.insert(rawReceived_.end(), buffer, buffer + n);
            // Complete frames reach onFrame() from inside this call, under the lock taken here;
            // the mutex is not recursive, so onFrame() and queue() must not lock it again.
            reader_.push(buffer, static_cast<size_t>(n));
        }
        // Runs after an empty wait as well, since a timeout is how delayed output comes due.
        flushDue();
    }
}

}  // namespace korvane::sim
