// The PC's local time, as the pages read it for time stamps and for setting
// the MCU's clock. Tests put a clock of their own in its place.
#pragma once

#include <functional>

namespace korvane::utility {

struct LocalTime {
    int year = 0;
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int dayOfWeek = 0;  // 0 Sunday to 6 Saturday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

LocalTime localTime();

// Replaces the clock; an empty function restores the system's.
void setLocalTimeSource(std::function<LocalTime()> source);

}  // namespace korvane::utility
