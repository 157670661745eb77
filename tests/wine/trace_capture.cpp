// The trace as the Windows test programs see it: the library writes it to
// the program's console (console_main.cpp), which is read back.
#include <string>

#include "console_screen.h"
#include "testing/line_fixture.h"

namespace korvane::testing {

namespace {
// `what` as the console shows it: a row's end for each "\r\n" (or "\n"),
// without the blanks before it.
std::string asShown(const std::string& what) {
    std::string shown;
    for (size_t i = 0; i < what.size(); ++i) {
        if (what[i] == '\r' && i + 1 < what.size() && what[i + 1] == '\n') continue;
        if (what[i] == '\n') {
            while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        }
        shown += what[i];
    }
    return shown;
}
}  // namespace

struct TraceCapture::Sink {};

TraceCapture::TraceCapture() { wine::clearConsole(); }

TraceCapture::~TraceCapture() = default;

std::string TraceCapture::text() const { return wine::consoleText(); }

bool TraceCapture::shows(const std::string& what) const { return wine::consoleShows(asShown(what)); }

}  // namespace korvane::testing
