// A date-time value with a null (zero) state: whole seconds counted from 30 December 1899
// 00:00:00, so a time of day alone has a zero date part and the zero value is "no date".
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

class DateTime {
public:
    DateTime() = default;
    explicit DateTime(int64_t seconds) : seconds_(seconds) {}

    // A calendar date and time; out-of-range months, days, hours, minutes and seconds carry over
    // into the next larger unit (month 13 is January of the next year).
    static DateTime FromParts(int year, int month, int day, int hour = 0, int minute = 0,
                              int second = 0);
    static DateTime FromTime(int hour, int minute, int second);
    // The current local date and time, to the second.
    static DateTime Now();
    // A point in time of the system clock (a file's modification time, say) as local time.
    static DateTime FromTimeT(std::time_t t);
    // The point in time this local date and time names (a time the clock shows twice or skips:
    // as the C library's mktime takes it).
    std::time_t ToTimeT() const;

    // The one parser for date and time texts typed by users or read from files. Accepted, with
    // blanks around the whole text ignored and month names in any letter case:
    //   HH:NN  HH:NN:SS                   a time of day alone (date part zero)
    //   YYYY-MM-DD                        also followed by "T" and a time (the XML form)
    //   DD/MM/YYYY  DD/MM/YY
    //   D MMM YYYY  DD-MMM-YYYY           MMM: an English month abbreviation or full name
    // each date optionally followed by blanks and a time. Day, month and hour may have one or two
    // digits. A two-digit year 00-29 means 2000-2029 and 30-99 means 1930-1999. Dates that do
    // not exist (31/02/2005) and times out of range (25:00, 13:60) give nullopt.
    static std::optional<DateTime> Parse(std::string_view text);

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
    // Calendar months; a day beyond the new month's end becomes its last day (31 Jan + 1 month
    // is 28 or 29 Feb). The time of day stays.
    DateTime AddMonths(int months) const;
    // The number of midnights passed going from `from` to `to` (negative when `to` is earlier):
    // 23:59 to 00:01 of the next day is one day.
    static int64_t DaysBetween(DateTime from, DateTime to);

    // Formatting. Pattern letters: YYYY year, YY two-digit year, MMMM full month name, MMM month
    // abbreviation, MM month, DD day, HH hour (24-hour), NN minute, SS second, all with leading
    // zeros; any other character is copied. The null value is formatted like any other.
    std::string Format(std::string_view pattern) const;
    std::string ToTeText() const { return Format("YYYY-MM-DD HH:NN:SS"); }
    std::string ToXmlText() const { return Format("YYYY-MM-DDTHH:NN:SS"); }
    std::string ToLogStamp() const { return Format("DD/MM/YY HH:NN:SS"); }
    std::string ToDayStamp() const { return Format("YYYYMMDD"); }

    auto operator<=>(const DateTime&) const = default;

private:
    int64_t seconds_ = 0;
};
