// The serial port as the link's line: what the library runs on.
#pragma once

#include "link/line.h"
#include "platform/platform.h"

namespace korvane::link {

class SerialLine final : public Line {
public:
    // Takes over an open, configured port (Connect, holding the line, before
    // the receive thread starts).
    void use(platform::SerialPort* port) { port_ = port; }

    // The port behind the line (its settings are read back by tests).
    platform::SerialPort* port() const { return port_; }

    // A line that hung up has input for the read, which then fails and tells
    // the receive thread that the line went away.
    bool waitInput(uint32_t timeoutMs) override {
        return platform::serialWaitInput(port_, timeoutMs) || platform::serialHungUp(port_);
    }
    bool read(uint8_t* buffer, uint32_t capacity, uint32_t* got) override {
        return platform::serialRead(port_, buffer, capacity, got);
    }
    int queuedInput() override { return platform::serialQueuedInput(port_); }
    bool write(const uint8_t* data, uint32_t count, uint32_t* written) override {
        return platform::serialWrite(port_, data, count, written);
    }
    void cancelWaits() override { platform::serialCancelWaits(port_); }
    void close() override { platform::serialClose(port_); }
    void abandon() override { platform::serialAbandon(port_); }
    void drop() override { platform::serialDrop(port_); }
    bool reopen(uint32_t waitMs) override { return platform::serialReopen(port_, waitMs); }

private:
    platform::SerialPort* port_ = nullptr;
};

}  // namespace korvane::link
