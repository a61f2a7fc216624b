#include "net/KaDateTime.h"

#include <cmath>
#include <sys/time.h>

namespace ka {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

constexpr std::int64_t kEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

TDateTime fromTm(const std::tm& tm, int msec) {
    TDateTime d = 0, t = 0;
    TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, d);
    TryEncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, msec, t);
    return d + t;
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    int maxDay = kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
    if (day > maxDay) return false;
    out = static_cast<TDateTime>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochOffset);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
    out = (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / 86400000.0;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    TDateTime d = 0, t = 0;
    TryEncodeDate(year, month, day, d);
    TryEncodeTime(hour, min, sec, msec, t);
    return d + t;
}

bool DecodeDateTime(TDateTime value, DateTimeParts& p) {
    if (!std::isfinite(value) || value < -693593.0 || value > 2958466.0) return false;
    double days = std::floor(value);
    // Round to the millisecond so that 08:49:37 does not come back as 08:49:36.999.
    std::int64_t ms = static_cast<std::int64_t>(std::llround((value - days) * 86400000.0));
    if (ms >= 86400000) {
        ms -= 86400000;
        days += 1;
    }
    std::int64_t z = static_cast<std::int64_t>(days) - kEpochOffset;
    civilFromDays(z, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.min = static_cast<int>(ms / 60000 % 60);
    p.sec = static_cast<int>(ms / 1000 % 60);
    p.msec = static_cast<int>(ms % 1000);
    // 1970-01-01 was a Thursday (5 when Sunday is 1).
    std::int64_t wd = ((z % 7) + 7 + 4) % 7;  // 0 = Sunday
    p.dayOfWeek = static_cast<int>(wd) + 1;
    return p.year >= 1 && p.year <= 9999;
}

TDateTime Now() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    std::time_t t = tv.tv_sec;
    std::tm tm {};
    localtime_r(&t, &tm);
    return fromTm(tm, static_cast<int>(tv.tv_usec / 1000));
}

TDateTime Today() { return std::floor(Now()); }

TDateTime FileTimeToDateTime(std::time_t t) {
    std::tm tm {};
    localtime_r(&t, &tm);
    return fromTm(tm, 0);
}

}  // namespace ka
