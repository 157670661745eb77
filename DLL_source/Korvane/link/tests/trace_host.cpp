// A host program for the tests of where the trace goes: the tests start it
// with its standard output on a file, a pipe nobody reads or a pipe without
// reader, and look at what it wrote and how it ended.
//
//   korvane_trace_host disconnect        Disconnect as the first call
//   korvane_trace_host bios              Get_BIOS_Version as the first call
//   korvane_trace_host disconnect-bios   Disconnect, then Get_BIOS_Version
//   korvane_trace_host requests N [wait] Disconnect first, then N requests to
//                                        a simulated board; with "wait", says
//                                        "stalled" on stderr once trace was
//                                        dropped, waits for a line on stdin,
//                                        and makes one more request
//   korvane_trace_host threadless PATH UID
//                                        as user UID with room for one
//                                        thread, registers the alarm and port
//                                        change callbacks, connects to PATH,
//                                        says "connected" on stderr, waits
//                                        for a line on stdin, makes one
//                                        request and disconnects
//   korvane_trace_host line PATH UID SECONDS
//                                        as user UID (when not already),
//                                        connects to PATH and says "held" on
//                                        stderr, then makes requests for
//                                        SECONDS and says "wrong N"; exit 3
//                                        when Connect is refused
//
// Exit status 0 when every call returned in time with the expected result;
// otherwise 1, with the reason on stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <thread>

#include "api/connection.h"
#include "Korvane.h"
#include "api/tests/process_threads.h"
#include "board/board.h"
#include "link/connection.h"
#include "link/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// A request's own limit, and some room for a slow machine.
constexpr auto kRequestLimit = std::chrono::milliseconds(1500);

bool timedRequest(const char* what) {
    int version = -1;
    const auto start = Clock::now();
    const int result = GetMCUVersion(&version);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (result == 1 && took < kRequestLimit) return true;
    std::fprintf(stderr, "%s: GetMCUVersion gave %d after %lld ms\n", what, result,
                 static_cast<long long>(took.count()));
    return false;
}

int requests(int count, bool wait) {
    Disconnect();  // still before any Connect: to standard output
    korvane::sim::Board board;
    if (korvane::api::ConnectPath(board.ptyPath().c_str()) != 1) {
        std::fprintf(stderr, "cannot connect to the simulated board\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (!timedRequest("flood")) return 1;
    }
    if (wait) {
        if (korvane::link::traceDropped() == 0) {
            std::fprintf(stderr, "no trace was dropped\n");
            return 1;
        }
        std::fprintf(stderr, "stalled\n");
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return 1;
        if (!timedRequest("after the sink was read")) return 1;
    }
    const auto start = Clock::now();
    Disconnect();
    if (Clock::now() - start > kRequestLimit) {
        std::fprintf(stderr, "Disconnect took too long\n");
        return 1;
    }
    return 0;
}

bool becomeUser(uid_t uid) {
    if (getuid() == uid || (setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0)) return true;
    std::fprintf(stderr, "cannot become user %u\n", static_cast<unsigned>(uid));
    return false;
}

void KORVANE_CALLBACK ignoreValue(int) {}

// Connected with no room for a thread beyond the receive thread.
int threadless(const char* path, uid_t uid) {
    std::thread([] {}).join();  // a sanitizer's runtime starts its own with the first thread
    const rlim_t room = static_cast<rlim_t>(korvane::testing::threadsOfProcess()) + 1;  // and the receive thread
    const rlimit oneThread{room, room};
    if (!becomeUser(uid)) return 2;
    if (setrlimit(RLIMIT_NPROC, &oneThread) != 0) {
        std::fprintf(stderr, "cannot limit the threads\n");
        return 2;
    }
    RegisterSystemAlarmCallBackFunction(ignoreValue);
    RegisterPortChangeEvent(ignoreValue);
    if (korvane::api::ConnectPath(path) != 1) {
        std::fprintf(stderr, "refused\n");
        return 3;
    }
    std::fprintf(stderr, "connected\n");
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    if (!timedRequest("after the events")) return 1;  // its answer comes after them
    Disconnect();
    return 0;
}

// Holds the line at PATH for a while, checking every answer.
int holdLine(const char* path, uid_t uid, int seconds) {
    if (!becomeUser(uid)) return 2;
    if (korvane::api::ConnectPath(path) != 1) {
        std::fprintf(stderr, "refused\n");
        return 3;
    }
    std::fprintf(stderr, "held\n");
    int wrong = 0;
    for (const auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
        int version = -1;
        if (GetMCUVersion(&version) != 1 || version != 7) ++wrong;
    }
    std::fprintf(stderr, "wrong %d\n", wrong);
    Disconnect();
    return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    char version[64];
    if (mode == "disconnect") {
        Disconnect();
        return 0;
    }
    if (mode == "bios") {
        Get_BIOS_Version(version, sizeof version);
        return 0;
    }
    if (mode == "disconnect-bios") {
        Disconnect();
        Get_BIOS_Version(version, sizeof version);
        return 0;
    }
    if (mode == "threadless" && argc > 3) return threadless(argv[2], static_cast<uid_t>(std::atoi(argv[3])));
    if (mode == "line" && argc > 4)
        return holdLine(argv[2], static_cast<uid_t>(std::atoi(argv[3])), std::atoi(argv[4]));
    if (mode == "requests" && argc > 2) return requests(std::atoi(argv[2]), argc > 3 && std::strcmp(argv[3], "wait") == 0);
    std::fprintf(stderr, "usage: korvane_trace_host disconnect | bios | disconnect-bios | requests N [wait] | threadless PATH UID | line PATH UID SECONDS\n");
    return 2;
}
