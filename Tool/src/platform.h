// What the tool needs of the operating system beyond the library: where its
// own output goes, the signals that end `korvane watch`, the local time and
// the request to suspend this PC. One file per platform implements it
// (platform_posix.cpp, platform_win32.cpp); everything else in the tool is portable C++.
#pragma once

#include <cstdio>
#include <ctime>
#include <chrono>
#include <string>

namespace korvane::tool::platform {

// Keeps the process's standard output for the tool's own output and
// returns it as a stream; standard output itself then points at /dev/null,
// or at standard error when traceToStderr, so that what the library traces
// to standard output never mixes into it. Null when the descriptors cannot
// be arranged.
std::FILE* takeStandardOutput(bool traceToStderr);

// Connect, with the trace kept off the tool's output: on Linux through
// KORVANE_TRACE (standard error with --trace), on Windows where
// takeStandardOutput put it.
int connectLibrary();

// After a Connect that returned -1 through connectLibrary: why it got no
// line, in one sentence. "the port is in use by PID 812 (korvane)" when
// another program holds the board's port ("... by another program" when
// that one cannot be named); on Linux also "cannot open /dev/ttyS99: No such
// file or directory; no such device (...)", the missing permission, not a
// serial device, and korvaned's silence or refusal (result_codes.tsv words
// them). Empty when the cause is not known: then the result's sentence says it.
std::string whyNoPort();

// Holds back SIGINT and SIGTERM for every thread started from now on, so
// that waitForStop() receives them. Call before Connect.
void holdStopSignals();

// Waits at most timeoutMs for SIGINT or SIGTERM; true when one came.
bool waitForStop(int timeoutMs);

// The local time of this PC at `seconds`, and that time's offset from UTC
// in minutes (east positive).
std::tm localTime(std::time_t seconds);
long utcOffsetMinutes(const std::tm& local, std::time_t seconds);

// Built on the two above, the same on every platform (local_time.cpp).
struct TimeOfDay {
    int hour = 0, minute = 0, second = 0;
};
TimeOfDay localTimeOfDay();

// This PC's local time with milliseconds and offset,
// "2026-12-20T11:50:01.123+0100".
std::string localTimestamp();
// The same of another moment (an event's time as korvaned took it).
std::string localTimestamp(std::chrono::system_clock::time_point when);

// korvaned's socket when Connect goes through it (by the rule the library
// documents), else empty.
std::string daemonSocket();

// Replaces the file at path with text in one step, so that a reader sees
// the old file or the new one, never a part: the text goes into a new file
// beside it, which then takes its name. Empty when done; else why not (no
// new file is left behind).
std::string replaceFile(const std::string& path, const std::string& text);

// The service manager's notifications, where systemd started the tool as a
// Type=notify service (NOTIFY_SOCKET); nothing elsewhere.
void notifyReady();
void notifyAlive();  // the watchdog's keep-alive
void notifyStopping();

// The watchdog interval the service manager expects keep-alives in, in
// milliseconds; 0 when it expects none.
long watchdogIntervalMs();

// Whether the stream goes to the journal (JOURNAL_STREAM names its file):
// there a line may start with its priority, "<4>" for a warning.
bool toJournal(std::FILE* stream);

// Asks the login manager to suspend this PC. Empty when it agreed; else why not.
std::string requestSuspend();

}  // namespace korvane::tool::platform
