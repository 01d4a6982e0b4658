// A date-time value with a null (zero) state: whole seconds counted from 30 December 1899
// 00:00:00, so a time of day alone has a zero date part and the zero value is "no date".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class DateTime {
public:
    DateTime() = default;
    explicit DateTime(int64_t seconds) : seconds_(seconds) {}

    // A calendar date and time; out-of-range months, days, hours, minutes and seconds carry over
    // into the next larger unit (month 13 is January of the next year).
    static DateTime FromParts(int year, int month, int day, int hour = 0, int minute = 0,
                              int second = 0);
    static DateTime FromTime(int hour, int minute, int second);

    bool IsNull() const { return seconds_ == 0; }
    int64_t Seconds() const { return seconds_; }
    DateTime TimeOfDay() const; // date part zero
    DateTime DatePart() const;  // time part zero

    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const;
    int Minute() const;
    int Second() const;

    DateTime AddDays(int64_t days) const { return DateTime(seconds_ + days * 86400); }
    DateTime AddSeconds(int64_t s) const { return DateTime(seconds_ + s); }

    auto operator<=>(const DateTime&) const = default;

private:
    int64_t seconds_ = 0;
};
