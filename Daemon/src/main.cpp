// korvaned: holds the board's serial line and serves it to every program
// through a Unix socket (korvaned(8)).
#include "daemon.h"
#include "options.h"

int main(int argc, char** argv) {
    korvane::daemon::Options options;
    if (const int code = korvane::daemon::parseOptions(argc, argv, &options); code >= 0) return code;
    korvane::daemon::Daemon daemon(options);
    return daemon.run();
}
