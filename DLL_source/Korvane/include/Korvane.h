/*
 * Korvane - host library of the vehicle computer's service MCU.
 *
 * Every request function returns one of the KORVANE_* result codes below.
 * Out-values are written only when a function returns KORVANE_OK. All
 * functions may be called from any thread; requests are serialised inside
 * the library. Callbacks run on a thread of the library's own (started at
 * an event, ended when idle), never on the one that reads the line: one at a
 * time, in the order the board sent their events, whatever their kind. A
 * callback may call any function, Disconnect included; while it runs, the
 * events after it wait (1024 at most: later ones are dropped, and the trace
 * says how many), so a callback with long work hands it to a thread of its
 * own.
 */
#ifndef KORVANE_H
#define KORVANE_H

#include <stdbool.h>
#include <wchar.h>

#if defined(_WIN32)
#  if defined(KORVANE_BUILDING)
#    define KORVANE_API __declspec(dllexport)
#  elif defined(KORVANE_STATIC)
#    define KORVANE_API
#  else
#    define KORVANE_API __declspec(dllimport)
#  endif
#  if defined(_M_IX86) || defined(__i386__)
#    define KORVANE_CALL __cdecl
#    define KORVANE_CALLBACK __stdcall
#  else
#    define KORVANE_CALL
#    define KORVANE_CALLBACK
#  endif
#else
#  if defined(KORVANE_BUILDING)
#    define KORVANE_API __attribute__((visibility("default")))
#  else
#    define KORVANE_API
#  endif
#  define KORVANE_CALL
#  define KORVANE_CALLBACK
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of every request function. */
enum {
    KORVANE_OK = 1,                 /* answered with the required data; set accepted */
    KORVANE_WRONG_LENGTH = 0,       /* answer of the wrong length, or set status 0 */
    /* 2..255: a set answer's own status byte, returned unchanged */
    KORVANE_NOT_CONNECTED = -1,     /* no port open (Connect: could not open/configure) */
    KORVANE_WRITE_FAILED = -2,      /* the request could not be written */
    KORVANE_NO_ANSWER = -4,         /* no answer in time (1000 ms, relay 2000 ms) */
    KORVANE_THREAD_FAILED = -5,     /* Connect: the receive thread could not start */
    KORVANE_OUT_OF_RANGE = -6,      /* an argument is out of range; nothing sent */
    KORVANE_RELAY_MALFORMED = -7,   /* relayed answer malformed or for another item */
    KORVANE_RELAY_CRC = -8,         /* relayed answer's inner CRC does not match */
    KORVANE_NULL_POINTER = -13      /* a required pointer is null; nothing sent */
};

/* Event callbacks; each receives the event's value byte, zero-extended. */
typedef void (KORVANE_CALLBACK *KeyCallback)(void);
typedef void (KORVANE_CALLBACK *SystemAlarmCallback)(int alarmBits);
typedef void (KORVANE_CALLBACK *BatteryCallback)(int batteryBits);
typedef void (KORVANE_CALLBACK *PortChangeCallback)(int portChange);

/* Connection and version.
   Connect opens the board's port COM6, or the port KORVANE_PORT names, read at
   each Connect (on Windows COMn, or \\.\COMn above COM9; on Linux a device
   or korvaned's socket). One program holds a port at a time (on Linux
   korvaned holds it for all of them): a Connect to a port another program
   holds returns KORVANE_NOT_CONNECTED. A Connect that
   returns KORVANE_NOT_CONNECTED leaves the system's reason in errno
   (GetLastError() on Windows: ERROR_ACCESS_DENIED, 5, for a port in use,
   ERROR_FILE_NOT_FOUND, 2, for one that is not there).
   The library traces every frame it writes and reads. KORVANE_TRACE, read at
   each Connect, says where to: unset or "stdout" standard output (on Windows
   the process's console, so a program without one has no trace), "stderr",
   "off", "fd:N" (a C runtime descriptor) or a file path with a / or \ in it,
   appended to (on Windows any name, Unicode included).
   Disconnect closes the port and the trace's sink. Its result carries no
   status and is no KORVANE_* code: 0 when it closed a sink, -1 when none was
   open (so on Windows -1 in a program without a console). */
KORVANE_API int  KORVANE_CALL Connect(void);
KORVANE_API int  KORVANE_CALL Disconnect(void);
KORVANE_API void KORVANE_CALL Get_DLL_Version(int *major, int *minor);

/* Versions and system status */
KORVANE_API int KORVANE_CALL GetMCUVersion(int *version);
KORVANE_API int KORVANE_CALL GetHWVersion(int *version);
KORVANE_API int KORVANE_CALL GetDTPVersion(int *version);
KORVANE_API int KORVANE_CALL GetBLVersion(int *version);
KORVANE_API int KORVANE_CALL GetIgnitionStatus(int *status);
KORVANE_API int KORVANE_CALL GetSupplyVoltage(int *millivolts);
KORVANE_API int KORVANE_CALL GetSystemTemperature(int *celsius);
KORVANE_API int KORVANE_CALL GetPowerType(int *type);
KORVANE_API int KORVANE_CALL GetInputFrequency(int *hertz);

/* Wireless modules, USB, SIM routing and watchdog */
KORVANE_API int KORVANE_CALL GetWWANStatus(int *wwan1Enable, int *wwan1WakeupEnable, int *wwan2Enable);
KORVANE_API int KORVANE_CALL SetWWANControl(int wwan1Enable, int wwan1WakeupEnable, int wwan2Enable);
KORVANE_API int KORVANE_CALL GetWiFiStatus(int *wifi1Enable, int *wifi2Enable, int *wifi1Power, int *wifi2Power);
KORVANE_API int KORVANE_CALL SetWiFiControl(int wifi1Enable, int wifi2Enable, int wifi1Power, int wifi2Power);
KORVANE_API int KORVANE_CALL GetBTStatus(int *enable);
KORVANE_API int KORVANE_CALL SetBTControl(int enable);
KORVANE_API int KORVANE_CALL GetGPSStatus(int *enable);
KORVANE_API int KORVANE_CALL SetGPSControl(int enable);
KORVANE_API int KORVANE_CALL GetUSBStatus(int *enable);
KORVANE_API int KORVANE_CALL SetUSBControl(int enable);
KORVANE_API int KORVANE_CALL GetSIMCardStatus(int wwanModule, int *simChoice);
KORVANE_API int KORVANE_CALL SetSIMCardSelect(int wwanModule, int simChoice);
KORVANE_API int KORVANE_CALL GetWatchdogConfig(int *enable, int *timeoutSeconds);
KORVANE_API int KORVANE_CALL SetWatchdogControl(int enable);
KORVANE_API int KORVANE_CALL SetWatchdogTimer(int timeoutSeconds);

/* Vehicle I/O */
KORVANE_API int KORVANE_CALL GetMDOStatus(int *mdo1, int *mdo2, int *mdo3, int *mdo4);
KORVANE_API int KORVANE_CALL SetMDOControl(int mdo1, int mdo2, int mdo3, int mdo4);
KORVANE_API int KORVANE_CALL GetMDIStatus(int *mdi1, int *mdi2, int *mdi3, int *mdi4);
KORVANE_API int KORVANE_CALL GetCANPowerStatus(int *power);
KORVANE_API int KORVANE_CALL SetCANPowerControl(int power);
KORVANE_API int KORVANE_CALL GetProgramLEDStatus(int *led1, int *led2, int *led3, int *led4);
KORVANE_API int KORVANE_CALL SetProgramLEDControl(int led1, int led2, int led3, int led4);
KORVANE_API int KORVANE_CALL GetWakeOnLanStatus(int *state);
KORVANE_API int KORVANE_CALL SetWakeOnLanControl(int state);
KORVANE_API int KORVANE_CALL GetExternal12VStatus(int *state);
KORVANE_API int KORVANE_CALL SetExternal12VControl(int state);

/* Power management and RTC */
KORVANE_API int KORVANE_CALL GetStartupShutdownOption(int *option);
KORVANE_API int KORVANE_CALL SetStartupShutdownOption(int option);
KORVANE_API int KORVANE_CALL GetDelayTimeOption(int *powerOffIndex, int *powerOnIndex, int *delayOffEnable, int *delayOnEnable);
/* Note the argument order: it differs from the out-values of GetDelayTimeOption. */
KORVANE_API int KORVANE_CALL SetDelayTimeOption(int powerOffIndex, int delayOffEnable, int powerOnIndex, int delayOnEnable);
KORVANE_API int KORVANE_CALL GetAlarmTimer(int *hour, int *minute, int *second);
KORVANE_API int KORVANE_CALL SetAlarmTimer(int hour, int minute, int second);
KORVANE_API int KORVANE_CALL GetRTCStatus(int *alarmEnable);
KORVANE_API int KORVANE_CALL SetRTCControl(int alarmEnable);
KORVANE_API int KORVANE_CALL SetRTCTimer(int hour, int minute, int second);
KORVANE_API int KORVANE_CALL SetLoadDefault(void);
KORVANE_API int KORVANE_CALL SetFlashUpdate(void);

/* G-sensor registers */
KORVANE_API int KORVANE_CALL GetGsensorData(int firstRegister, unsigned char *buffer, int count);
KORVANE_API int KORVANE_CALL SetGsensorData(int firstRegister, const unsigned char *data, int count);

/* External battery pack, through the MCU's relay */
KORVANE_API int KORVANE_CALL ExBat_GetMCUVersion(int *version);
KORVANE_API int KORVANE_CALL ExBat_GetHWVersion(int *version);
KORVANE_API int KORVANE_CALL ExBat_GetDTPVersion(int *version);
KORVANE_API int KORVANE_CALL ExBat_GetBLVersion(int *version);
KORVANE_API int KORVANE_CALL ExBat_GetIgnitionStatus(int *status);
KORVANE_API int KORVANE_CALL ExBat_GetSupplyVoltage(int *millivolts);
KORVANE_API int KORVANE_CALL ExBat_GetSystemTemperature(int *temperature);
KORVANE_API int KORVANE_CALL ExBat_GetPowerType(int *type);
KORVANE_API int KORVANE_CALL ExBat_GetPowerRange(int *range);
KORVANE_API int KORVANE_CALL ExBat_GetMDOStatus(int *mdo1, int *mdo2);
KORVANE_API int KORVANE_CALL ExBat_SetFlashUpdate(void);
KORVANE_API int KORVANE_CALL ExBat_SetMDOControl(int mdo1, int mdo2);
KORVANE_API int KORVANE_CALL ExBat_GetBackupBatteryStatus(int *chargeState);
KORVANE_API int KORVANE_CALL ExBat_GetSmartBatteryVoltage(int *millivolts);
KORVANE_API int KORVANE_CALL ExBat_GetSmartBatteryTemperature(int *celsius);
KORVANE_API int KORVANE_CALL ExBat_GetSmartBatteryStatus(int *status);
KORVANE_API int KORVANE_CALL ExBat_GetSmartBatteryCapacity(int *capacity);
KORVANE_API int KORVANE_CALL ExBat_GetSmartBatteryCurrent(int *current);
KORVANE_API int KORVANE_CALL ExBat_GetThresholdSetting(int *low, int *high);
KORVANE_API int KORVANE_CALL ExBat_GetDelayTimeStatus(int *index);
KORVANE_API int KORVANE_CALL ExBat_GetDelayTimeNow(int *value);
KORVANE_API int KORVANE_CALL ExBat_SetDelayTimeControl(int index);

/* PoE controller */
KORVANE_API int KORVANE_CALL GetPSEFWVersion(int *first, int *second);
KORVANE_API int KORVANE_CALL GetPSETemperature(int *pse1Celsius, int *pse2Celsius);
KORVANE_API int KORVANE_CALL GetTotalConsumption(int *total);
KORVANE_API int KORVANE_CALL GetPOEStatus(unsigned char *portPowerBits);
KORVANE_API int KORVANE_CALL GetPortPowerConsumption(int port, int *consumption);
KORVANE_API int KORVANE_CALL GetAllPortLinkStatus(unsigned char *linkStatus8);

/* Event callbacks; a null pointer switches a callback off. */
KORVANE_API void KORVANE_CALL RegisterKeyCallBackFunction(KeyCallback callback);
KORVANE_API void KORVANE_CALL RegisterSystemAlarmCallBackFunction(SystemAlarmCallback callback);
KORVANE_API void KORVANE_CALL RegisterBatteryCallBackFunction(BatteryCallback callback);
KORVANE_API void KORVANE_CALL ExBat_RegisterBatteryCallBackFunction(BatteryCallback callback);
KORVANE_API void KORVANE_CALL RegisterPortChangeEvent(PortChangeCallback callback);

/* BIOS version of this PC, from its SMBIOS table (needs no connection). */
KORVANE_API bool KORVANE_CALL Get_BIOS_Version(char *buffer, int size);
KORVANE_API bool KORVANE_CALL Get_BIOS_Version_W(wchar_t *buffer, unsigned size);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
