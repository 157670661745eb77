// The reference figure: a mature open-source serial protocol library doing
// the smallest request of its protocol (an RTU read of one holding register)
// against a server thread on the master side of a pseudo-terminal. It is
// measured exactly as the device link is (bench/rate.h), and used here only.
#include "modbus_reference.h"
#include "syscall_window.h"

#include <fcntl.h>
#include <modbus.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace korvane::bench {

namespace {

constexpr uint16_t kValue = 0x1234;

// Answers every request that arrives on the master until told to stop.
class Server {
public:
    explicit Server(int master) {
        ctx_ = modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);  // never opened: it serves `master`
        mapping_ = modbus_mapping_new(0, 0, 16, 0);
        if (!ctx_ || !mapping_) return;
        modbus_set_slave(ctx_, 1);
        modbus_set_socket(ctx_, master);
        // Wakes up now and then to look at the stop flag.
        modbus_set_indication_timeout(ctx_, 0, 100000);
        mapping_->tab_registers[0] = kValue;
        thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (mapping_) modbus_mapping_free(mapping_);
        if (ctx_) modbus_free(ctx_);  // the socket is ours: modbus_close is never called
    }
    bool ok() const { return thread_.joinable(); }

private:
    void serve() {
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop_) {
            const int n = modbus_receive(ctx_, query);
            if (n > 0) modbus_reply(ctx_, query, n, mapping_);
        }
    }

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

struct ModbusReference::Parts {
    int master = -1;
    std::unique_ptr<Server> server;
    modbus_t* client = nullptr;
    bool connected = false;

    ~Parts() {
        if (client) {
            if (connected) modbus_close(client);
            modbus_free(client);
        }
        server.reset();
        if (master >= 0) close(master);
    }
};

ModbusReference::ModbusReference() : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0 ||
        ptsname_r(p.master, name, sizeof name) != 0) {
        std::fprintf(stderr, "reference: no pseudo-terminal\n");
        return;
    }
    const std::vector<int> outside = threadIds();
    p.server = std::make_unique<Server>(p.master);
    serverThreads_ = newThreads(outside, threadIds());
    p.client = modbus_new_rtu(name, 115200, 'N', 8, 1);
    if (p.server->ok() && p.client && modbus_connect(p.client) == 0) {
        modbus_set_slave(p.client, 1);
        p.connected = true;
    } else {
        std::fprintf(stderr, "reference: cannot connect its client to %s\n", name);
    }
}

ModbusReference::~ModbusReference() = default;

bool ModbusReference::ok() const { return parts_->connected; }

bool ModbusReference::read() {
    uint16_t value = 0;
    return modbus_read_registers(parts_->client, 0, 1, &value) == 1 && value == kValue;
}

}  // namespace korvane::bench
