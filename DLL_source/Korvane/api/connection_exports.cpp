// Connect, Disconnect and the library's version.
#include "Korvane.h"
#include "api/connection.h"
#include "api/event_handlers.h"
#include "link/connection.h"
#include "platform/platform.h"

namespace korvane::api {

namespace {
// A Connect that could not open its line leaves the reason where C programs
// look for it: errno (GetLastError() on Windows), as the trace prints it.
int published(int result) {
    if (result == KORVANE_NOT_CONNECTED) platform::publishLastError();
    return result;
}
}  // namespace

int ConnectPath(const char* path) {
    InstallEventRoutes();
    return published(link::connectPath(path));
}

// Taken by value, so the caller gives up the line even when connecting fails.
int ConnectLine(std::unique_ptr<link::Line> line) {
    InstallEventRoutes();
    return link::connectLine(std::move(line));
}

}  // namespace korvane::api

extern "C" {

KORVANE_API int KORVANE_CALL Connect(void) {
    korvane::api::InstallEventRoutes();
    return korvane::api::published(korvane::link::connectDefaultPort());
}

KORVANE_API int KORVANE_CALL Disconnect(void) { return korvane::link::disconnect(); }

KORVANE_API void KORVANE_CALL Get_DLL_Version(int* major, int* minor) {
    // If either pointer is null, neither value is written, and the caller gets no sign of it.
    if (!major || !minor) return;
    *major = 1;
    *minor = 0;
}

}  // extern "C"
