/*
 * A host program for the tests of korvane-sim run: it uses the real shared
 * library the way any host program does, and reports on standard error
 * (standard output carries the library's trace), one line at a time:
 *
 *   probe calls NAME...        Connect, then each named export: "NAME RESULT [VALUES]"
 *   probe events N SECONDS     Connect, one request, then wait for N callbacks: "event ..."
 *   probe dev                  where /dev/ttyS5 leads: "ttyS5 -> TARGET"
 *   probe abandon              Connect, one request, then die by SIGKILL (no Disconnect)
 *
 * Exit status: 0 done, 1 events missing, 2 bad usage, 3 Connect failed.
 */
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "Korvane.h"

/* One line in one write, so that lines of callback threads never mix. */
static void report(const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, (size_t)n);
    (void)ignored;
}

static int connectOrFail(void) {
    int result = Connect();
    report("Connect %d", result);
    return result == KORVANE_OK;
}

/* ---- probe calls */

typedef int (*Get1)(int *);
static const struct {
    const char *name;
    Get1 get;
} kGets[] = {
    {"GetMCUVersion", GetMCUVersion},
    {"GetIgnitionStatus", GetIgnitionStatus},
    {"GetSupplyVoltage", GetSupplyVoltage},
    {"GetSystemTemperature", GetSystemTemperature},
    {"GetBTStatus", GetBTStatus},
    {"ExBat_GetMCUVersion", ExBat_GetMCUVersion},
    {"ExBat_GetSystemTemperature", ExBat_GetSystemTemperature},
    {"ExBat_GetBackupBatteryStatus", ExBat_GetBackupBatteryStatus},
    {"ExBat_GetSmartBatteryTemperature", ExBat_GetSmartBatteryTemperature},
};

static void call(const char *name) {
    for (size_t i = 0; i < sizeof kGets / sizeof kGets[0]; ++i) {
        if (strcmp(name, kGets[i].name) == 0) {
            int value = 0;
            int result = kGets[i].get(&value);
            if (result == KORVANE_OK)
                report("%s %d %d", name, result, value);
            else
                report("%s %d", name, result);
            return;
        }
    }
    if (strcmp(name, "SetBTControl") == 0) {
        report("%s %d", name, SetBTControl(1));
    } else if (strcmp(name, "GetMDIStatus") == 0) {
        int in[4] = {0};
        int result = GetMDIStatus(&in[0], &in[1], &in[2], &in[3]);
        report("%s %d %d %d %d %d", name, result, in[0], in[1], in[2], in[3]);
    } else if (strcmp(name, "GetPSETemperature") == 0) {
        int t[2] = {0};
        int result = GetPSETemperature(&t[0], &t[1]);
        report("%s %d %d %d", name, result, t[0], t[1]);
    } else if (strcmp(name, "GetPOEStatus") == 0) {
        unsigned char powered = 0;
        int result = GetPOEStatus(&powered);
        report("%s %d 0x%02x", name, result, powered);
    } else if (strcmp(name, "GetAllPortLinkStatus") == 0) {
        unsigned char l[8] = {0};
        int result = GetAllPortLinkStatus(l);
        report("%s %d %02x %02x %02x %02x %02x %02x %02x %02x", name, result, l[0], l[1], l[2], l[3], l[4], l[5],
               l[6], l[7]);
    } else {
        report("%s unknown", name);
    }
}

/* ---- probe events */

static atomic_int g_events;

static void KORVANE_CALLBACK onKey(void) {
    report("event key");
    atomic_fetch_add(&g_events, 1);
}
static void KORVANE_CALLBACK onAlarm(int bits) {
    report("event alarm %d", bits);
    atomic_fetch_add(&g_events, 1);
}
static void KORVANE_CALLBACK onBattery(int value) {
    report("event battery %d", value);
    atomic_fetch_add(&g_events, 1);
}
static void KORVANE_CALLBACK onPortChange(int value) {
    report("event port-change %d", value);
    atomic_fetch_add(&g_events, 1);
}
static void KORVANE_CALLBACK onPackAlarm(int bits) {
    report("event pack-alarm %d", bits);
    atomic_fetch_add(&g_events, 1);
}

static int waitForEvents(int wanted, int seconds) {
    RegisterKeyCallBackFunction(onKey);
    RegisterSystemAlarmCallBackFunction(onAlarm);
    RegisterBatteryCallBackFunction(onBattery);
    RegisterPortChangeEvent(onPortChange);
    ExBat_RegisterBatteryCallBackFunction(onPackAlarm);
    if (!connectOrFail()) return 3;
    /* The first request tells a script waiting with "await 1" that we listen. */
    call("GetMCUVersion");
    const struct timespec tick = {0, 10 * 1000 * 1000};
    for (int waited = 0; atomic_load(&g_events) < wanted && waited < seconds * 100; ++waited) nanosleep(&tick, NULL);
    /* Callbacks that run late would be counted too: give them a moment. */
    nanosleep(&(struct timespec){0, 200 * 1000 * 1000}, NULL);
    int got = atomic_load(&g_events);
    report("events %d", got);
    Disconnect();
    return got == wanted ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "calls") == 0) {
        if (!connectOrFail()) return 3;
        for (int i = 2; i < argc; ++i) call(argv[i]);
        Disconnect();
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "events") == 0) return waitForEvents(atoi(argv[2]), atoi(argv[3]));
    if (argc == 2 && strcmp(argv[1], "abandon") == 0) {
        /* A host that crashes: the port is never closed by the library. */
        if (!connectOrFail()) return 3;
        call("GetMCUVersion");
        raise(SIGKILL);
    }
    if (argc == 2 && strcmp(argv[1], "dev") == 0) {
        char target[4096];
        ssize_t n = readlink("/dev/ttyS5", target, sizeof target - 1);
        target[n < 0 ? 0 : n] = '\0';
        report("ttyS5 -> %s", n < 0 ? "(none)" : target);
        return 0;
    }
    report("usage: probe calls NAME... | probe events N SECONDS | probe dev | probe abandon");
    return 2;
}
