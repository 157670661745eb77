/*
 * Holds what main() found out about the private /dev, so that tests can skip with the reason.
 */
#include "support/test_environment.h"

namespace korvane::utility::testing {

namespace {
bool g_available = false;
// Stands until setPrivateDev() runs.
std::string g_reason = "not entered";
}  // namespace

void setPrivateDev(bool available, const std::string& why) {
    g_available = available;
    g_reason = available ? std::string() : why;
}

bool privateDevAvailable() { return g_available; }

QString privateDevReason() { return QString::fromStdString(g_reason); }

}  // namespace korvane::utility::testing
