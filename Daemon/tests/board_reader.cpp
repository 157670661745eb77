// A host program of the library, as a field program is: it connects once
// (COM6, or KORVANE_PORT), registers the alarm callback and reads the
// supply voltage over and over, printing one line per read and per alarm,
// until SIGTERM. It never calls Connect again.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "Korvane.h"

namespace {
volatile sig_atomic_t g_stop = 0;

void KORVANE_CALLBACK onAlarm(int bits) {
    std::fprintf(stderr, "alarm %d\n", bits);
}
}  // namespace

int main() {
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    setvbuf(stderr, nullptr, _IOLBF, 0);
    const int connected = Connect();
    std::fprintf(stderr, "connect %d\n", connected);
    if (connected != KORVANE_OK) return 1;
    RegisterSystemAlarmCallBackFunction(onAlarm);
    while (!g_stop) {
        int millivolts = 0;
        const int result = GetSupplyVoltage(&millivolts);
        if (result == KORVANE_OK)
            std::fprintf(stderr, "supply %d\n", millivolts);
        else
            std::fprintf(stderr, "result %d\n", result);
        usleep(100 * 1000);
    }
    RegisterSystemAlarmCallBackFunction(nullptr);
    Disconnect();
    return 0;
}
