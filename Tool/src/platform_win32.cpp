// The tool's operating-system needs on Windows.
//
// The library's trace has two sinks there: before the first Connect the
// process's standard output handle, and from Connect on the console's
// screen buffer, which it opens by name ("CONOUT$") and keeps until
// Disconnect. The first is moved like on POSIX (to NUL, or to standard
// error with --trace). The second cannot be moved off the console: without
// --trace Connect runs while a screen buffer of the tool's own is the active
// one, so that the library's "CONOUT$" is that buffer, which nobody shows;
// with --trace it is the console window itself, whatever standard error
// points at.
#include "platform.h"

#include <windows.h>
#include <powrprof.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <io.h>

#include "Korvane.h"

namespace korvane::tool::platform {

namespace {

bool g_hideConsoleTrace = true;
DWORD g_connectError = ERROR_SUCCESS;  // GetLastError() of the last Connect that failed
HANDLE g_stop = nullptr;  // set by the console's Ctrl-C, Ctrl-Break and close

BOOL WINAPI onConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            SetEvent(g_stop);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the process as soon as this returns; waiting here
            // gives `watch` its few seconds to disconnect and exit by itself.
            SetEvent(g_stop);
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

std::string systemMessage(DWORD code) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "error";
    return message + " (" + std::to_string(code) + ")";
}

// Suspending needs the shutdown privilege enabled in the process's token.
// AdjustTokenPrivileges succeeds for an account that does not hold it too,
// and then says so in GetLastError (ERROR_NOT_ALL_ASSIGNED).
DWORD enableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return GetLastError();
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD error = ERROR_SUCCESS;
    if (!LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS)
        error = GetLastError();
    CloseHandle(token);
    return error;
}

UINT g_consoleCodePage = 0;  // the console's output code page before ours
void restoreConsoleCodePage() { SetConsoleOutputCP(g_consoleCodePage); }

// The tool writes UTF-8 ("°C", JSON); a console shows it as such only in
// its UTF-8 code page, which is the console's and so given back at exit.
void useUtf8Console() {
    const UINT codePage = GetConsoleOutputCP();
    if (codePage == 0 || codePage == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    g_consoleCodePage = codePage;
    std::atexit(restoreConsoleCodePage);
}

}  // namespace

std::FILE* takeStandardOutput(bool traceToStderr) {
    g_hideConsoleTrace = !traceToStderr;
    useUtf8Console();
    std::fflush(stdout);
    const int own = _dup(_fileno(stdout));
    if (own < 0) return nullptr;
    const int target = traceToStderr ? _dup(_fileno(stderr)) : _open("NUL", _O_WRONLY);
    // _dup2 onto descriptor 1 also makes the new handle the process's
    // standard output handle, which is what the library writes to.
    if (target < 0 || _dup2(target, _fileno(stdout)) < 0) {
        _close(own);
        if (target >= 0) _close(target);
        return nullptr;
    }
    _close(target);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    return _fdopen(own, "w");
}

// Connect, keeping the reason of a failure before the calls after it
// overwrite the thread's last error.
int connectKeepingError() {
    const int result = Connect();
    g_connectError = result == KORVANE_OK ? ERROR_SUCCESS : GetLastError();
    return result;
}

int connectLibrary() {
    const HANDLE shown = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (!g_hideConsoleTrace || shown == INVALID_HANDLE_VALUE) {
        if (shown != INVALID_HANDLE_VALUE) CloseHandle(shown);
        return connectKeepingError();  // no console, or the trace is wanted there
    }
    // The library's handle keeps the hidden buffer alive; ours is not needed.
    const HANDLE hidden = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    const bool swapped = hidden != INVALID_HANDLE_VALUE && SetConsoleActiveScreenBuffer(hidden);
    const int result = connectKeepingError();
    if (swapped) SetConsoleActiveScreenBuffer(shown);
    if (hidden != INVALID_HANDLE_VALUE) CloseHandle(hidden);
    CloseHandle(shown);
    return result;
}

void holdStopSignals() {
    if (g_stop == nullptr) g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool waitForStop(int timeoutMs) {
    if (g_stop == nullptr) {
        Sleep(static_cast<DWORD>(timeoutMs));
        return false;
    }
    return WaitForSingleObject(g_stop, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

std::tm localTime(std::time_t seconds) {
    std::tm local{};
    localtime_s(&local, &seconds);
    return local;
}

// The C runtime has no tm_gmtoff, and its %z gives the zone's name: the
// offset is the local time read as UTC, less the time itself.
long utcOffsetMinutes(const std::tm& local, std::time_t seconds) {
    std::tm copy = local;
    return static_cast<long>(_mkgmtime(&copy) - seconds) / 60;
}

// The port Connect opens: COM6, or the one KORVANE_PORT names, as the
// library reads it.
std::string boardPort(bool* named) {
    char value[64] = {};
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableA("KORVANE_PORT", value, sizeof value);
    *named = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    if (!*named) return "COM6";
    return n < sizeof value ? std::string(value, n) : std::string("the port KORVANE_PORT names");
}

// Why Connect failed, in Windows' words: the port is held (Windows does not
// tell by whom), does not exist, or KORVANE_PORT names none. The caller
// adds Connect's result.
// No korvaned on Windows: the library holds COM6 itself.
std::string daemonSocket() { return {}; }

std::string whyNoPort() {
    bool named = false;
    const std::string port = boardPort(&named);
    switch (g_connectError) {
        case ERROR_SUCCESS:
            return {};
        case ERROR_ACCESS_DENIED:
            return port + " is in use by another program";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "there is no " + port + " on this PC" +
                   (named ? "" : " (KORVANE_PORT=COMn names the board's port when it is not COM6)");
        case ERROR_INVALID_NAME:
            if (named) return "KORVANE_PORT=\"" + port + "\" is not a port name: it takes COMn or \\\\.\\COMn";
            break;
        default:
            break;
    }
    return port + " could not be opened: " + systemMessage(g_connectError);
}

std::string replaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return systemMessage(GetLastError());
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size() && FlushFileBuffers(file);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = GetLastError();
    }
    if (ok) return {};
    DeleteFileA(temporary.c_str());
    return systemMessage(error);
}

// No service manager of systemd's kind, no journal.
void notifyReady() {}
void notifyAlive() {}
void notifyStopping() {}
long watchdogIntervalMs() { return 0; }
bool toJournal(std::FILE*) { return false; }

// Sleep as the Start menu's "Sleep" does; Windows checks the account's
// right to it (the shutdown privilege) itself.
std::string requestSuspend() {
    const DWORD privilege = enableShutdownPrivilege();
    if (privilege != ERROR_SUCCESS) return "cannot enable the shutdown privilege: " + systemMessage(privilege);
    if (!SetSuspendState(FALSE, FALSE, FALSE)) return systemMessage(GetLastError());
    return {};
}

}  // namespace korvane::tool::platform
