/*
 * Takes a single clock reading and splits it into local calendar fields, so the date, time and
 * hundredths belong to the same instant.
 */
#include "platform/clock.h"

#include <ctime>

namespace vdb {

LocalTime local_time() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    tm t{};
    localtime_r(&secs, &t);
    LocalTime r;
    r.year = t.tm_year + 1900;
    r.month = t.tm_mon + 1;
    r.day = t.tm_mday;
    r.weekday = t.tm_wday;
    r.hour = t.tm_hour;
    r.minute = t.tm_min;
    r.second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second reads as 59
    // 987654321 ns gives 98.
    r.hundredths = static_cast<int>(ts.tv_nsec / 10000000L);
    return r;
}

}  // namespace vdb
