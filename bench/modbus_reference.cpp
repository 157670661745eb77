// The reference figure: a mature open-source serial protocol library doing
// the smallest request of its protocol (an RTU read of one holding register)
// against a server thread on the master side of a pseudo-terminal. It is
// measured exactly as the device link is (bench/rate.h), and used here only.
#include "modbus_reference.h"
#include "syscall_window.h"

#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace korvane::bench {

namespace {

// Answers every request that arrives on the master until told to stop.
class Server {
public:
    explicit Server(int master) : master_(master) {
        ctx_ = modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);  // never opened: it serves `master`
        mapping_ = modbus_mapping_new(0, 0, 16, 0);
        if (!ctx_ || !mapping_) return;
        modbus_set_slave(ctx_, 1);
        modbus_set_socket(ctx_, master_);
        // Wakes up now and then to look at the stop flag.
        modbus_set_indication_timeout(ctx_, 0, 100000);
        mapping_->tab_registers[0] = 0x1234;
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

    int master_;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

bool withModbusReference(const std::function<void(const std::function<bool()>& request)>& body) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        std::fprintf(stderr, "reference: no pseudo-terminal\n");
        if (master >= 0) close(master);
        return false;
    }
    bool ok = false;
    {
        Server server(master);
        modbus_t* client = modbus_new_rtu(name, 115200, 'N', 8, 1);
        if (server.ok() && client && modbus_connect(client) == 0) {
            modbus_set_slave(client, 1);
            // One context, shared: the callers take turns on the line as the
            // device link's callers do under its lock.
            std::mutex line;
            body([&] {
                std::lock_guard guard(line);
                uint16_t value = 0;
                return modbus_read_registers(client, 0, 1, &value) == 1 && value == 0x1234;
            });
            modbus_close(client);
            ok = true;
        } else {
            std::fprintf(stderr, "reference: cannot connect its client to %s\n", name);
        }
        if (client) modbus_free(client);
    }
    close(master);
    return ok;
}

bool measureModbusReference(int requests, int callers, RateResult* result) {
    const std::vector<int> outside = threadIds();
    return withModbusReference([&](const std::function<bool()>& request) {
        *result = measureRate(requests, callers, request, newThreads(outside, threadIds()));
    });
}

}  // namespace korvane::bench
