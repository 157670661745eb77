/*
 * read_all: a small host program of the Korvane SDK. It connects to the
 * board, reads and prints every value of every family and this PC's BIOS
 * version, then prints the events the board reports for a few seconds and
 * disconnects.
 *
 *   read_all [SECONDS]     listen for events SECONDS long (default 5)
 *
 * The library traces every frame on standard output (on Windows on the
 * console) unless KORVANE_TRACE names stderr, off or a file, such as
 * KORVANE_TRACE=C:\temp\trace.log; the lines of this program are the ones
 * that start with a family name. Exit status: 0 when
 * connected (whatever single values failed), 1 when Connect failed.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "Korvane.h"

/* A tenth of a second, with what each system's C library offers. */
static void pauseTenth(void) {
#ifdef _WIN32
    Sleep(100);
#else
    struct timespec tenth = {0, 100 * 1000 * 1000};
    nanosleep(&tenth, NULL);
#endif
}

/* Prints "  label: value" for a successful request, or its result code. */
static int show(const char *label, int result) {
    if (result != KORVANE_OK) printf("  %-28s failed (%d)\n", label, result);
    return result == KORVANE_OK;
}

static void show1(const char *label, int (*get)(int *)) {
    int value = 0;
    if (show(label, get(&value))) printf("  %-28s %d\n", label, value);
}

static void show2(const char *label, int (*get)(int *, int *)) {
    int a = 0, b = 0;
    if (show(label, get(&a, &b))) printf("  %-28s %d %d\n", label, a, b);
}

static void show3(const char *label, int (*get)(int *, int *, int *)) {
    int a = 0, b = 0, c = 0;
    if (show(label, get(&a, &b, &c))) printf("  %-28s %d %d %d\n", label, a, b, c);
}

static void show4(const char *label, int (*get)(int *, int *, int *, int *)) {
    int a = 0, b = 0, c = 0, d = 0;
    if (show(label, get(&a, &b, &c, &d))) printf("  %-28s %d %d %d %d\n", label, a, b, c, d);
}

/* The BIOS version comes from this PC's SMBIOS table, not from the MCU. */
static void showBiosVersion(void) {
    char version[64];
    memset(version, 0, sizeof version);
    if (Get_BIOS_Version(version, (int)sizeof version))
        printf("  %-28s %.*s\n", "BIOS version", (int)strnlen(version, sizeof version), version);
    else
        printf("  %-28s unknown (no SMBIOS table here, or only root may read it)\n", "BIOS version");
}

static void readVersionsAndSystem(void) {
    printf("versions and system status\n");
    showBiosVersion();
    show1("MCU version", GetMCUVersion);
    show1("HW version", GetHWVersion);
    show1("DTP version", GetDTPVersion);
    show1("BL version", GetBLVersion);
    show1("ignition", GetIgnitionStatus);
    show1("supply voltage (mV)", GetSupplyVoltage);
    show1("system temperature (C)", GetSystemTemperature);
    show1("power type", GetPowerType);
    show1("input frequency (Hz)", GetInputFrequency);
}

static void readModules(void) {
    printf("modules, SIM and watchdog\n");
    show3("WWAN 1, wake-up, WWAN 2", GetWWANStatus);
    show4("WiFi 1, 2, power 1, 2", GetWiFiStatus);
    show1("Bluetooth", GetBTStatus);
    show1("GPS", GetGPSStatus);
    show1("USB", GetUSBStatus);
    for (int module = 0; module <= 1; ++module) { /* 0 is WWAN 1 */
        int sim = 0;
        char label[32];
        snprintf(label, sizeof label, "SIM of WWAN %d", module + 1);
        if (show(label, GetSIMCardStatus(module, &sim))) printf("  %-28s %d\n", label, sim);
    }
    show2("watchdog on, timeout (s)", GetWatchdogConfig);
}

static void readVehicleIo(void) {
    printf("vehicle I/O\n");
    show4("digital outputs 1-4", GetMDOStatus);
    show4("digital inputs 1-4", GetMDIStatus);
    show1("CAN power", GetCANPowerStatus);
    show4("LEDs 1-4", GetProgramLEDStatus);
    show1("wake-on-LAN", GetWakeOnLanStatus);
    show1("external 12 V", GetExternal12VStatus);
}

static void readPower(void) {
    printf("power management and RTC\n");
    show1("startup/shutdown option", GetStartupShutdownOption);
    show4("delay off, on, off on, on on", GetDelayTimeOption);
    show3("alarm time", GetAlarmTimer);
    show1("RTC alarm", GetRTCStatus);
}

static void readGsensor(void) {
    /* Registers 50 to 55 hold X, Y and Z, each 16 bits, low byte first. */
    enum { kFirstAxisRegister = 50 };
    unsigned char data[6] = {0};
    printf("G-sensor\n");
    if (show("axes X, Y, Z", GetGsensorData(kFirstAxisRegister, data, 6))) {
        int axis[3];
        for (int i = 0; i < 3; ++i) axis[i] = (short)(data[2 * i] | (data[2 * i + 1] << 8));
        printf("  %-28s %d %d %d\n", "axes X, Y, Z", axis[0], axis[1], axis[2]);
    }
}

static void readPoe(void) {
    unsigned char powered = 0, link[8] = {0};
    printf("PoE controller\n");
    show2("PSE firmware version", GetPSEFWVersion);
    show2("PSE temperatures (C)", GetPSETemperature);
    show1("total consumption", GetTotalConsumption);
    if (show("powered ports (bits)", GetPOEStatus(&powered))) printf("  %-28s 0x%02x\n", "powered ports (bits)", powered);
    for (int port = 1; port <= 8; ++port) {
        int consumption = 0;
        char label[32];
        snprintf(label, sizeof label, "port %d consumption", port);
        if (show(label, GetPortPowerConsumption(port, &consumption))) printf("  %-28s %d\n", label, consumption);
    }
    if (show("link status, ports 1-8", GetAllPortLinkStatus(link))) {
        printf("  %-28s", "link status, ports 1-8");
        for (int i = 0; i < 8; ++i) printf(" %02x", link[i]);
        printf("\n");
    }
}

static void readBatteryPack(void) {
    printf("battery pack\n");
    show1("MCU version", ExBat_GetMCUVersion);
    show1("HW version", ExBat_GetHWVersion);
    show1("DTP version", ExBat_GetDTPVersion);
    show1("BL version", ExBat_GetBLVersion);
    show1("ignition", ExBat_GetIgnitionStatus);
    show1("supply voltage (mV)", ExBat_GetSupplyVoltage);
    show1("system temperature", ExBat_GetSystemTemperature);
    show1("power type", ExBat_GetPowerType);
    show1("power range", ExBat_GetPowerRange);
    show2("outputs 1, 2", ExBat_GetMDOStatus);
    show1("charge state", ExBat_GetBackupBatteryStatus);
    show1("battery voltage (mV)", ExBat_GetSmartBatteryVoltage);
    show1("battery temperature (C)", ExBat_GetSmartBatteryTemperature);
    show1("battery status", ExBat_GetSmartBatteryStatus);
    show1("battery capacity", ExBat_GetSmartBatteryCapacity);
    show1("battery current", ExBat_GetSmartBatteryCurrent);
    show2("thresholds low, high", ExBat_GetThresholdSetting);
    show1("delay time setting", ExBat_GetDelayTimeStatus);
    show1("delay time now", ExBat_GetDelayTimeNow);
}

/* Callbacks run on threads of the library; printf locks stdout per call. */
static void KORVANE_CALLBACK onKey(void) { printf("event: sleep key\n"); }
static void KORVANE_CALLBACK onSystemAlarm(int bits) { printf("event: system alarm 0x%02x\n", bits); }
static void KORVANE_CALLBACK onBattery(int value) { printf("event: battery 0x%02x\n", value); }
static void KORVANE_CALLBACK onPortChange(int value) { printf("event: PoE port change 0x%02x\n", value); }
static void KORVANE_CALLBACK onPackAlarm(int bits) { printf("event: battery pack alarm 0x%02x\n", bits); }

int main(int argc, char **argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 5;
    if (seconds < 0) seconds = 0;
    /* Whole lines, so that they never break up the library's trace lines. */
    setvbuf(stdout, NULL, _IOLBF, 0);

    int major = 0, minor = 0;
    Get_DLL_Version(&major, &minor);
    printf("library version %d.%d\n", major, minor);
    RegisterKeyCallBackFunction(onKey);
    RegisterSystemAlarmCallBackFunction(onSystemAlarm);
    RegisterBatteryCallBackFunction(onBattery);
    RegisterPortChangeEvent(onPortChange);
    ExBat_RegisterBatteryCallBackFunction(onPackAlarm);

    int connected = Connect();
    if (connected != KORVANE_OK) {
#ifdef _WIN32
        unsigned long why = GetLastError();
        fprintf(stderr, "read_all: Connect failed (%d, error %lu): is the board (or korvane-sim run) there?\n",
                connected, why);
#else
        /* A Connect that got no line leaves the reason in errno. */
        const char* why = connected == KORVANE_NOT_CONNECTED ? strerror(errno) : "no receive thread";
        fprintf(stderr, "read_all: Connect failed (%d, %s): is the board (or korvane-sim run) there?\n", connected,
                why);
#endif
        return 1;
    }
    readVersionsAndSystem();
    readModules();
    readVehicleIo();
    readPower();
    readGsensor();
    readPoe();
    readBatteryPack();

    printf("listening for events for %d s\n", seconds);
    for (int i = 0; i < seconds * 10; ++i) pauseTenth();
    printf("done\n");
    Disconnect();
    return 0;
}
