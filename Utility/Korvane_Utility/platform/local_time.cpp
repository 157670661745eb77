/*
 * Answers with the replacement clock if one is set, otherwise with Qt's system clock.
 */
#include "platform/local_time.h"

#include <QDateTime>

namespace korvane::utility {

namespace {
std::function<LocalTime()>& source() {
    static std::function<LocalTime()> current;
    return current;
}

LocalTime systemLocalTime() {
    // Read once, so that date and time cannot straddle midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    // Qt counts Monday 1 to Sunday 7; modulo 7 turns Sunday into 0.
    return {date.year(), date.month(), date.day(), date.dayOfWeek() % 7, time.hour(), time.minute(),
            time.second(), time.msec()};
}
}  // namespace

LocalTime localTime() { return source() ? source()() : systemLocalTime(); }

void setLocalTimeSource(std::function<LocalTime()> replacement) { source() = std::move(replacement); }

}  // namespace korvane::utility
