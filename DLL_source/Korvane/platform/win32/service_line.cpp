#include "platform/platform.h"

namespace korvane::platform {

// Windows has no service that holds the board's line: COM6 is always the
// port itself.
ServiceRoute serviceOpen(const char*, bool, const Timeouts&, link::Line** line) {
    *line = nullptr;
    return ServiceRoute::NotThere;
}

}  // namespace korvane::platform
