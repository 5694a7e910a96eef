// Local date and time of the system clock.
#pragma once

namespace vdb {

struct LocalTime {
    int year;        // e.g. 2026
    int month;       // 1..12
    int day;         // 1..31
    int weekday;     // 0 = Sunday .. 6
    int hour;        // 0..23
    int minute;      // 0..59
    int second;      // 0..59
    int hundredths;  // 0..99
};

LocalTime local_time();

}  // namespace vdb
