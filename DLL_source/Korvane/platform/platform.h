// What the library needs of the operating system, and nothing more.
//
// The protocol core includes only this header; each platform implements it in
// one directory of its own (posix/ now, win32/ later). Every function here is
// thread-safe unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::link {
class Line;
}

namespace korvane::platform {

// ---------------------------------------------------------------- serial port

// An open serial port. Opaque: each platform defines it.
struct SerialPort;

// Line settings the library asks for. Fields left alone by the library keep
// what the port reported.
struct LineSettings {
    uint32_t baudRate = 0;
    uint8_t dataBits = 8;
    bool parity = false;      // false: no parity, no parity checking
    bool twoStopBits = false; // false: one stop bit
    bool dtr = false;         // DTR line driven on
    bool rts = false;         // RTS line driven on
};

// Time-outs in milliseconds, with the meaning of the classic comm time-outs:
// a read of n bytes gives up after readTotalConstant + n * readTotalMultiplier,
// or when readInterval passes between two bytes.
struct Timeouts {
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

// Opens a port by its Windows name ("COM6" or "\\.\COM6"), read/write,
// exclusive, without making it the controlling terminal. Null on failure;
// lastError() then tells why.
SerialPort* serialOpen(const char* name);

// Opens a port by a path of this platform (tests and tools use it).
SerialPort* serialOpenPath(const char* path);

void serialClose(SerialPort* port);

bool serialGetSettings(SerialPort* port, LineSettings& settings);
bool serialSetSettings(SerialPort* port, const LineSettings& settings);
bool serialGetTimeouts(SerialPort* port, Timeouts& timeouts);
bool serialSetTimeouts(SerialPort* port, const Timeouts& timeouts);

// Discards what waits in the transmit and the receive queue.
bool serialPurge(SerialPort* port);

// Bytes waiting in the input queue, or -1 on failure. Line errors that the
// driver reports are cleared and otherwise ignored.
int serialQueuedInput(SerialPort* port);

// Waits at most timeoutMs for input to arrive; returns early when it does.
// True when input is waiting: it was there already or it arrived. On a port
// that cannot deliver input any more (hung up) it still waits the whole
// time, so that a caller looping on it never spins.
bool serialWaitInput(SerialPort* port, uint32_t timeoutMs);

// Makes every wait of serialWaitInput and serialRead on this port return
// at once, now and from then on, as if the time ran out: the receive thread
// is told to stop and must not sit out an idle wait or a read time-out first.
// Only a cancel made in this process counts: one that a forked child makes on
// the port it inherited wakes the waits here once and is then cleared.
void serialCancelWaits(SerialPort* port);

// In a forked child: frees a port that the parent opened, closing only this
// process's copies of its descriptors. The line's state (its exclusive mode)
// and the parent's waits are left alone.
void serialAbandon(SerialPort* port);

// Reads at most capacity bytes: what the input queue holds, or, when it holds
// nothing, the first byte to arrive within the port's read time-out (total
// constant plus one multiplier). Returns false when the read failed; true
// with *got = 0 when the time-out ran out, else with the count read.
bool serialRead(SerialPort* port, uint8_t* buffer, uint32_t capacity, uint32_t* got);

// Writes count bytes within the write time-out. *written gets the count
// actually written. False when the write failed.
bool serialWrite(SerialPort* port, const uint8_t* data, uint32_t count, uint32_t* written);

// True once a wait on the port saw its line hang up (the device went away,
// the daemon closed the connection): a read then fails at once and says why.
bool serialHungUp(SerialPort* port);

// The port's line went away: lets go of it at once, so that its device can
// come back under its name. The port stays, with its settings and time-outs;
// every read, write and wait on it fails at once until serialReopen.
void serialDrop(SerialPort* port);

// After serialDrop: waits at most waitMs (serialCancelWaits cuts the wait
// short), then takes the line again where the port was opened, with the
// settings it had, when it is back there: the daemon answers at its socket
// again, or the path leads to a device once more. A pseudo-terminal named by
// its number is never opened again (its number goes to other programs), and
// one behind a link only once the link was made anew. True when the port is
// back; false with lastError() telling why not yet.
bool serialReopen(SerialPort* port, uint32_t waitMs);

// Error code of the calling thread's last failed platform call.
int lastError();

// Leaves lastError() where a host program looks for the reason of a failed
// call: errno on POSIX, the thread's last-error value on Windows.
void publishLastError();

// ---------------------------------------------------------------- the line's service

// Where a port name leads (on Linux: to korvaned's socket, which holds the
// line for every program at once) instead of to a serial port.
enum class ServiceRoute {
    NotThere,  // the name leads to a serial port: open that
    Open,      // *line is the board's line through the service
    Failed,    // it leads to the service, which gave no line: lastError() says why
};

// name is a port name as serialOpen takes it or, with isPath, a path as
// serialOpenPath takes it. The line's reads wait for their first byte at most
// the read total time-out (constant plus one multiplier), its writes at most
// the write total constant. The caller owns the line it gets.
ServiceRoute serviceOpen(const char* name, bool isPath, const Timeouts& timeouts, link::Line** line);

// ---------------------------------------------------------------- threads

struct Thread;  // opaque

// Starts fn(arg) on a new thread. Null when the thread could not be started.
Thread* threadStart(void (*fn)(void*), void* arg);

// Raises the thread to the highest ordinary priority the process may take.
// On success *readBack receives the priority as the platform reports it.
bool threadRaisePriority(Thread* thread, int* readBack);

// Waits without limit for the thread to end, then frees it.
void threadJoin(Thread* thread);

// Starts fn(arg) on a thread nobody waits for. False when it could not start.
bool threadStartDetached(void (*fn)(void*), void* arg);

// Every thread started here keeps the library loaded while it runs: a host
// that unloads the library meanwhile only gives up its own reference, and the
// library goes when its last thread has left its code.

// In a forked child: frees a thread of the parent, which does not exist in
// this process, without waiting for it.
void threadAbandon(Thread* thread);

// Registers fn to run in the child after fork(), on its only thread, before
// fork() returns there. Does nothing where processes do not fork.
void atForkChild(void (*fn)());

// True once the process has begun to end with its other threads already gone
// (Windows stops them before it unloads the libraries); waiting for one of
// them then would never end.
bool processTerminating();

// ---------------------------------------------------------------- time

// Milliseconds from an arbitrary start, wrapping at 2^32.
uint32_t nowMs();

// Microseconds from an arbitrary start (monotonic).
uint64_t nowUs();

void sleepMs(uint32_t ms);

// ---------------------------------------------------------------- trace sink

// Where the library's trace goes. Until the first traceOpen: the process's
// standard output. traceOpen reads KORVANE_TRACE (trace_target.h) and binds
// a sink of the library's own to what it names, replacing an open one: by
// default standard output (on POSIX a descriptor of its own on it, on
// Windows the console), or standard error, nothing ("off"), a descriptor
// of the host's ("fd:N", which the host may close afterwards) or a file,
// appended to. A value it cannot use costs one line on standard error, and
// the trace goes nowhere until the next traceOpen. traceClose closes the
// sink, returning 0 when it closed one (or "off" was chosen) and -1 when
// none was open, and from then until the next traceOpen the trace goes
// nowhere. The host's own standard streams and descriptors are never
// closed, and their modes never change.
void traceOpen();
int traceClose();

// A trace write waits at most this long for a sink that does not take text
// (a pipe nobody reads, a terminal or console on hold). Once a write ran
// out of this time, later ones do not wait at all until the sink has caught
// up again.
inline constexpr uint32_t kTraceWaitMs = 10;

// Writes length bytes in one piece, never interleaved with another thread's
// write and never raising SIGPIPE. Returns how many bytes the sink took,
// going nowhere included; fewer than length when it did not take the rest
// within the time above (those bytes are lost).
size_t traceWrite(const char* text, size_t length);

// False while trace text would go nowhere (KORVANE_TRACE=off, a sink that
// could not be opened, or after traceClose): the library then formats none.
bool traceWanted();

// ---------------------------------------------------------------- firmware

// Copies this PC's raw SMBIOS structure table into buffer (capacity bytes).
// Returns the table's length, 0 when there is no table, or -1 when the table
// is larger than capacity.
long smbiosReadTable(uint8_t* buffer, size_t capacity);

// The BIOS Version string of the same table as the kernel decodes it for
// every user (Linux: /sys/class/dmi/id/bios_version, where the raw table is
// root's alone), without its line end, into buffer (capacity bytes, no NUL
// added). Returns its length, or -1 when there is no such text, it cannot be
// read or it does not fit. Windows gives every user the table itself, so
// there it is always -1.
long biosVersionAttribute(char* buffer, size_t capacity);

// ---------------------------------------------------------------- text

// Converts length bytes of text in this system's multibyte encoding (the
// calling thread's LC_CTYPE on POSIX, the ANSI code page on Windows) into at
// most capacity wide characters; *count gets how many. In the "C" locale
// each byte is the character of its value; a sequence that is not valid in
// the encoding becomes U+FFFD. False when the result does not fit; out may
// then hold anything.
bool multibyteToWide(const char* text, size_t length, wchar_t* out, size_t capacity, size_t* count);

}  // namespace korvane::platform
