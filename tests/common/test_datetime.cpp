/*
 * Tests DateTime, a value counted in seconds from a zero day at 1899-12-30 00:00:00, which is also
 * its null value. Parse accepts a fixed set of text forms and returns an empty optional otherwise,
 * and the tables compare through ToTeText, which renders YYYY-MM-DD HH:NN:SS. FromParts carries
 * out-of-range fields into the next unit. AddDays, AddMonths and DaysBetween do calendar
 * arithmetic, and every Format pattern must parse back to the same value. The clock tests set TZ
 * through a guard class so that FromTimeT and ToTimeT are checked in fixed zones.
 */
#include "common/DateTime.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

// expected is what ToTeText must give for the parsed value. A time with no date lands on the zero
// day. Two-digit years split between 29, read as 2029, and 30, read as 1930.
struct ParseCase {
    const char* text;
    const char* expected; // "YYYY-MM-DD HH:NN:SS"
};

// Every accepted form, with and without a time, and the edges of the calendar.
const ParseCase kValid[] = {
    {"13:30", "1899-12-30 13:30:00"},
    {"13:30:15", "1899-12-30 13:30:15"},
    {"00:00", "1899-12-30 00:00:00"},
    {"23:59:59", "1899-12-30 23:59:59"},
    {"9:05", "1899-12-30 09:05:00"},
    {"  07:45  ", "1899-12-30 07:45:00"},
    {"2005-08-25", "2005-08-25 00:00:00"},
    {"2005-08-25 13:45", "2005-08-25 13:45:00"},
    {"2005-08-25 13:45:07", "2005-08-25 13:45:07"},
    {"2005-08-25T13:45:00", "2005-08-25 13:45:00"},
    {"2005-8-5", "2005-08-05 00:00:00"},
    {"25/08/2005", "2005-08-25 00:00:00"},
    {"25/08/2005 13:45:00", "2005-08-25 13:45:00"},
    {"5/8/2005 7:00", "2005-08-05 07:00:00"},
    {"25/08/05", "2005-08-25 00:00:00"},
    {"01/01/29", "2029-01-01 00:00:00"},
    {"01/01/30", "1930-01-01 00:00:00"},
    {"31/12/99 23:59", "1999-12-31 23:59:00"},
    {"25 Aug 2005", "2005-08-25 00:00:00"},
    {"5 aug 2005", "2005-08-05 00:00:00"},
    {"25 AUG 2005 13:45", "2005-08-25 13:45:00"},
    {"25 August 2005 13:45:00", "2005-08-25 13:45:00"},
    {"1 september 2010", "2010-09-01 00:00:00"},
    {"25-Aug-2005", "2005-08-25 00:00:00"},
    {"25-dec-2005 08:00:01", "2005-12-25 08:00:01"},
    {"29/02/2000", "2000-02-29 00:00:00"},
    {"29 Feb 2004", "2004-02-29 00:00:00"},
    {"31-Dec-9999 23:59:59", "9999-12-31 23:59:59"},
    {"1 Jan 0001", "0001-01-01 00:00:00"},
};

// Rejected inputs include 29 February in 2005 and in 1900, neither a leap year; year 0000; years
// of three or five digits; month names that are neither three letters nor the full name;
// separators in the wrong arrangement, such as dashes with numeric months or slashes with the year
// first; 24:00 and 60 seconds; trailing text; and fractions or a zone suffix.
const char* const kInvalid[] = {
    "",
    "   ",
    "25:00",
    "13:60",
    "12:30:60",
    "24:00",
    "13:30:",
    "13",
    "1330",
    "31/02/2005",
    "29/02/2005",
    "29/02/1900",
    "30 Feb 2004",
    "31-Apr-2005",
    "2005-13-01",
    "2005-00-10",
    "2005-08-00",
    "2005-08-32",
    "0000-01-01",
    "25/08/205",
    "25/08/20051",
    "25 Augu 2005",
    "25 Ag 2005",
    "25Aug2005",
    "25/Aug/2005",
    "25-08-2005",
    "2005/08/25",
    "25/08/2005 25:00",
    "25/08/2005 13:45 x",
    "25/08/2005T13:45",
    "25/08/2005,13:45",
    "2005-08-25T",
    "13:30 25/08/2005",
    "abc",
    "-1:30",
    "+13:30",
    "13:30:00.5",
    "2005-08-25T13:45:00Z",
};

TEST(DateTimeParse, AcceptsEveryDocumentedForm) {
    for (const ParseCase& c : kValid) {
        SCOPED_TRACE(c.text);
        const auto d = DateTime::Parse(c.text);
        // ASSERT stops at the first unparsed row, so d is not dereferenced while empty.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->ToTeText(), c.expected);
    }
}

TEST(DateTimeParse, RejectsInvalidDatesTimesAndForms) {
    for (const char* text : kInvalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DateTime::Parse(text).has_value());
    }
}

TEST(DateTimeParse, TimeAloneHasZeroDatePartAndDateAloneIsMidnight) {
    const auto t = DateTime::Parse("13:30");
    ASSERT_TRUE(t);
    // Seconds counts from the zero day, so a time alone yields its seconds since midnight: 13:30
    // gives 48600.
    EXPECT_EQ(t->Seconds(), 13 * 3600 + 30 * 60);
    EXPECT_TRUE(t->DatePart().IsNull());
    const auto d = DateTime::Parse("25 Aug 2005");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->TimeOfDay().IsNull());
}

TEST(DateTimeParse, ZeroDayIsTheNullValue) {
    // Null means a count of exactly zero, not merely the zero day. Midnight of 30/12/1899 is null,
    // but one second later is not.
    EXPECT_TRUE(DateTime().IsNull());
    const auto d = DateTime::Parse("30/12/1899");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->IsNull());
    EXPECT_FALSE(DateTime::Parse("30/12/1899 00:00:01")->IsNull());
}

struct CarryCase {
    // The fields are year, month, day, hour, minute (n) and second, passed to FromParts without
    // checking.
    int y, m, d, h, n, s;
    const char* expected;
};

TEST(DateTimeArithmetic, FromPartsCarriesEveryFieldIntoTheNextUnit) {
    // Overflow carries upward and underflow borrows. Month 13 of 2005 is January 2006, and month 0
    // is December 2004. Day 0 of March 2005 is 28 February, and 29 February 2005 becomes 1 March.
    // Hour 24 on 31 December is midnight on New Year's Day, and minute -1 is 23:59 the day before.
    const CarryCase cases[] = {
        {2005, 13, 1, 0, 0, 0, "2006-01-01 00:00:00"},
        {2005, 0, 1, 0, 0, 0, "2004-12-01 00:00:00"},
        {2005, 25, 1, 0, 0, 0, "2007-01-01 00:00:00"},
        {2005, 2, 29, 0, 0, 0, "2005-03-01 00:00:00"},
        {2004, 2, 29, 0, 0, 0, "2004-02-29 00:00:00"},
        {2005, 12, 32, 0, 0, 0, "2006-01-01 00:00:00"},
        {2005, 3, 0, 0, 0, 0, "2005-02-28 00:00:00"},
        {2005, 8, 25, 13, 60, 0, "2005-08-25 14:00:00"},
        {2005, 8, 25, 23, 59, 60, "2005-08-26 00:00:00"},
        {2005, 12, 31, 24, 0, 0, "2006-01-01 00:00:00"},
        {2005, 8, 25, 0, -1, 0, "2005-08-24 23:59:00"},
    };
    for (const CarryCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(DateTime::FromParts(c.y, c.m, c.d, c.h, c.n, c.s).ToTeText(), c.expected);
    }
}

TEST(DateTimeArithmetic, PartsOfDatesBeforeTheZeroDay) {
    // Dates before 1899-12-30 are negative; their time of day must still count forward.
    const DateTime d = DateTime::FromParts(1800, 1, 1, 13, 5, 9);
    EXPECT_LT(d.Seconds(), 0);
    EXPECT_EQ(d.Year(), 1800);
    EXPECT_EQ(d.Month(), 1);
    EXPECT_EQ(d.Day(), 1);
    EXPECT_EQ(d.Hour(), 13);
    EXPECT_EQ(d.Minute(), 5);
    EXPECT_EQ(d.Second(), 9);
    EXPECT_EQ(d.TimeOfDay(), DateTime::FromTime(13, 5, 9));
    EXPECT_EQ(d.DatePart(), DateTime::FromParts(1800, 1, 1));
}

TEST(DateTimeArithmetic, AddDaysAndAddMonthsCrossMonthAndYearEnds) {
    // AddDays keeps the time of day. Going back 365 days from 2005-12-31 lands on 2004-12-31
    // because 2005 has 365 days.
    const DateTime d = DateTime::FromParts(2005, 12, 31, 10, 30, 0);
    EXPECT_EQ(d.AddDays(1).ToTeText(), "2006-01-01 10:30:00");
    EXPECT_EQ(d.AddDays(-365).ToTeText(), "2004-12-31 10:30:00");
    EXPECT_EQ(d.AddDays(-30).ToTeText(), "2005-12-01 10:30:00");

    struct {
        const char* from;
        int months;
        const char* expected;
    } months[] = {
        {"2005-01-31 08:00:00", 1, "2005-02-28 08:00:00"},
        {"2004-01-31 08:00:00", 1, "2004-02-29 08:00:00"},
        {"2005-03-31 00:00:00", -1, "2005-02-28 00:00:00"},
        {"2005-11-15 00:00:00", 2, "2006-01-15 00:00:00"},
        {"2005-01-15 00:00:00", -13, "2003-12-15 00:00:00"},
        {"2005-08-25 13:45:00", 0, "2005-08-25 13:45:00"},
    };
    for (const auto& c : months) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(DateTime::Parse(c.from)->AddMonths(c.months).ToTeText(), c.expected);
    }
}

TEST(DateTimeArithmetic, DaysBetweenCountsCalendarDayBoundaries) {
    struct {
        const char* from;
        const char* to;
        // The count is midnights crossed, not 24-hour spans. 23:59 to 00:01 the next day is 1, a
        // whole single day is 0, and the reverse order gives -1. From 2004-12-31 to 2006-01-01 is
        // 366: the 365 days of 2005 plus one. The last row crosses the zero day.
        int64_t days;
    } cases[] = {
        {"2005-08-25 23:59:00", "2005-08-26 00:01:00", 1},
        {"2005-08-25 00:00:00", "2005-08-25 23:59:59", 0},
        {"2005-08-26 00:01:00", "2005-08-25 23:59:00", -1},
        {"2005-02-28 12:00:00", "2005-03-01 00:00:00", 1},
        {"2004-02-28 12:00:00", "2004-03-01 00:00:00", 2},
        {"2004-12-31 00:00:00", "2006-01-01 00:00:00", 366},
        {"1899-12-29 23:00:00", "1899-12-30 01:00:00", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(DateTime::DaysBetween(*DateTime::Parse(c.from), *DateTime::Parse(c.to)), c.days);
    }
}

TEST(DateTimeFormat, PatternsTheProgramsUse) {
    // Format letters: YYYY and YY are the year, MM the month number, MMM and MMMM the short and
    // full month name, DD the day, HH the hour, NN minutes and SS seconds. Other characters, such
    // as "[x] " here, are copied as they are. ToLogStamp is DD/MM/YY HH:NN:SS and ToDayStamp is
    // YYYYMMDD.
    const DateTime d = DateTime::FromParts(2005, 8, 5, 7, 4, 3);
    EXPECT_EQ(d.ToTeText(), "2005-08-05 07:04:03");
    EXPECT_EQ(d.ToXmlText(), "2005-08-05T07:04:03");
    EXPECT_EQ(d.ToLogStamp(), "05/08/05 07:04:03");
    EXPECT_EQ(d.ToDayStamp(), "20050805");
    EXPECT_EQ(d.Format("DD MMM YYYY HH:NN:SS"), "05 Aug 2005 07:04:03");
    EXPECT_EQ(d.Format("DD MMMM YYYY"), "05 August 2005");
    EXPECT_EQ(d.Format("[x] HH"), "[x] 07");
    EXPECT_EQ(DateTime().ToTeText(), "1899-12-30 00:00:00");
    EXPECT_EQ(DateTime::FromParts(2000, 1, 1).ToLogStamp(), "01/01/00 00:00:00");
}

TEST(DateTimeFormat, EveryFormattedFormParsesBackToTheSameValue) {
    // 2029 and 1930 sit on either side of the two-digit-year split, so the DD/MM/YY pattern must
    // round-trip on both sides of it.
    const DateTime values[] = {
        DateTime::FromParts(2005, 8, 25, 13, 45, 0),   DateTime::FromParts(2000, 2, 29, 0, 0, 1),
        DateTime::FromParts(1999, 12, 31, 23, 59, 59), DateTime::FromParts(2029, 1, 1, 12, 0, 0),
        DateTime::FromParts(1930, 6, 30, 6, 6, 6),
    };
    const char* const patterns[] = {
        "YYYY-MM-DD HH:NN:SS",   "YYYY-MM-DDTHH:NN:SS",  "DD/MM/YY HH:NN:SS",
        "DD/MM/YYYY HH:NN:SS",   "DD MMM YYYY HH:NN:SS", "DD-MMM-YYYY HH:NN:SS",
        "DD MMMM YYYY HH:NN:SS",
    };
    for (const DateTime& v : values) {
        for (const char* p : patterns) {
            const std::string text = v.Format(p);
            SCOPED_TRACE(text);
            const auto back = DateTime::Parse(text);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, v);
        }
    }
}

// Sets TZ for one test and puts the old value back.
class TimeZone {
public:
    // had_ is stored apart from old_ so the destructor can tell an unset TZ from a set one. tzset
    // makes the C library reread TZ after each change.
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        had_ = std::getenv("TZ") != nullptr;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // The previous value is put back, or TZ is removed again, so no zone leaks into later tests.
    ~TimeZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST(DateTimeClock, SystemTimeIsTakenAsLocalTime) {
    {
        TimeZone utc("UTC0");
        // As this first block shows, 1124977500 is 13:45:00 in UTC. In POSIX TZ syntax "XST-3" is
        // three hours east of UTC, so the same moment reads 16:45:00 there.
        EXPECT_EQ(DateTime::FromTimeT(1124977500).ToTeText(), "2005-08-25 13:45:00");
    }
    {
        TimeZone east("XST-3");
        EXPECT_EQ(DateTime::FromTimeT(1124977500).ToTeText(), "2005-08-25 16:45:00");
        EXPECT_EQ(DateTime::FromTimeT(1124977500).ToTimeT(), 1124977500) << "and back";
    }
    {
        // Summer time: the local time names the same moment again on both sides of a change.
        TimeZone london("GMT0BST,M3.5.0/1,M10.5.0");
        // The two moments fall on opposite sides of the clock change, so ToTimeT must apply the
        // offset in force on each date.
        for (const std::time_t t : {std::time_t{1124977500}, std::time_t{1135000000}})
            EXPECT_EQ(DateTime::FromTimeT(t).ToTimeT(), t) << t;
    }
    // Now is bracketed between two calls to time(), whose whole-second values give the lower and
    // upper bounds.
    const std::time_t before = std::time(nullptr);
    const DateTime now = DateTime::Now();
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(now, DateTime::FromTimeT(before));
    EXPECT_LE(now, DateTime::FromTimeT(after));
}

} // namespace
