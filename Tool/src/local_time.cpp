// The tool's clock texts, over the platform's local time and UTC offset.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace korvane::tool::platform {

TimeOfDay localTimeOfDay() {
    const std::tm local = localTime(std::time(nullptr));
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

std::string localTimestamp() { return localTimestamp(std::chrono::system_clock::now()); }

std::string localTimestamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    const std::tm local = localTime(seconds);
    const long offset = utcOffsetMinutes(local, seconds);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    char text[96];  // room for any long the compiler cannot bound
    std::snprintf(text, sizeof text, "%s.%03ld%c%02ld%02ld", date, ms, offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

}  // namespace korvane::tool::platform
