// Date-time values as the header records keep them: days since 30 Dec 1899 with the time of
// day as the fraction (0 means "not set"). No time-zone conversion happens anywhere here.
#pragma once

#include <cstdint>
#include <ctime>

namespace ka {

using TDateTime = double;

bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

struct DateTimeParts {
    int year = 1899, month = 12, day = 30, hour = 0, min = 0, sec = 0, msec = 0;
    int dayOfWeek = 7;  // 1 = Sunday ... 7 = Saturday
};
// False for values that are not finite or lie outside the years 1..9999.
bool DecodeDateTime(TDateTime value, DateTimeParts& parts);

// Local wall-clock time, and today's date at midnight.
TDateTime Now();
TDateTime Today();
// A time_t (seconds since 1970 UTC) written as local wall-clock time.
TDateTime FileTimeToDateTime(std::time_t t);

}  // namespace ka
