// The same request-rate figure for a mature open-source serial protocol
// library (libmodbus, RTU), as the yardstick of the device link's.
#pragma once

#include <memory>
#include <vector>

namespace korvane::bench {

// A server thread on a pseudo-terminal's master and a client on its slave.
// read() is the client's smallest request, an RTU read of one holding
// register; several threads take turns on the one connection behind a lock
// of the caller's choosing.
class ModbusReference {
public:
    ModbusReference();
    ~ModbusReference();
    ModbusReference(const ModbusReference&) = delete;
    ModbusReference& operator=(const ModbusReference&) = delete;

    // False when the pseudo-terminal or the connection could not be had.
    bool ok() const;
    // One read, true when it brought the server's value. One caller at a time.
    bool read();
    // The server's threads: the peer, whose CPU is not the client's.
    const std::vector<int>& serverThreads() const { return serverThreads_; }

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::vector<int> serverThreads_;
};

}  // namespace korvane::bench
