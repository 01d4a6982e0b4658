// The working hours: the text read (every form and every problem), written back in its plain
// form, and the open times and next openings in two time zones around both changes of the clock,
// across midnight and round the week's end.
#include "lintor/core/PollHours.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using TimePoint = PollHours::Clock::time_point;

// The process's time zone for one test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// "2026-03-29 01:00" read as UTC.
TimePoint Utc(const char* text) {
    std::tm tm{};
    if (::strptime(text, "%Y-%m-%d %H:%M", &tm) == nullptr)
        throw std::runtime_error(std::string("bad test time ") + text);
    return PollHours::Clock::from_time_t(::timegm(&tm));
}

std::string UtcText(TimePoint at) {
    if (at == TimePoint::max())
        return "never";
    const std::time_t t = PollHours::Clock::to_time_t(at);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

PollHours Hours(const std::string& text) {
    std::vector<std::string> problems;
    const auto hours = PollHours::Parse(text, problems);
    EXPECT_TRUE(hours.has_value()) << text << ": " << (problems.empty() ? "" : problems[0]);
    return hours.value_or(PollHours());
}

TEST(PollHours, TextsAreReadAndWrittenInTheirPlainForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {" \t ", ""},
        {"Mon-Fri 07:30-18:00, Sat 09:00-12:00", "Mon-Fri 07:30-18:00, Sat 09:00-12:00"},
        {"mon-FRI 7:30-18:00,sat 09:00 - 12:00", "Mon-Fri 07:30-18:00, Sat 09:00-12:00"},
        {"  Mon - Fri\t07:30-18:00 ", "Mon-Fri 07:30-18:00"},
        {"Monday-Friday 08:00-17:00", "Mon-Fri 08:00-17:00"},
        {"Sat-Mon 10:00-16:00", "Sat-Mon 10:00-16:00"},
        {"Sun-Mon 10:00-16:00", "Sun-Mon 10:00-16:00"},
        {"Mon,Wed 09:00-12:00", "Mon,Wed 09:00-12:00"},
        {"Mon, Wed, Fri 09:00-12:00", "Mon,Wed,Fri 09:00-12:00"},
        {"Sat, Mon 09:00-12:00", "Mon,Sat 09:00-12:00"},
        {"Mon,Tue 09:00-12:00", "Mon-Tue 09:00-12:00"},
        {"Mon-Mon 09:00-12:00", "Mon 09:00-12:00"},
        {"Fri-Thu 09:00-12:00", "Mon-Sun 09:00-12:00"},
        {"Fri 22:00-06:00", "Fri 22:00-06:00"},
        {"Fri 22:00-00:00", "Fri 22:00-24:00"},
        {"Sun 00:00-24:00", "Sun 00:00-24:00"},
        {"07:00-19:00", "Mon-Sun 07:00-19:00"},
        {"Sat, 07:00-19:00", "Sat 07:00-19:00"},
        {"Mon 08:00-12:00, Mon 13:00-17:00", "Mon 08:00-12:00, Mon 13:00-17:00"},
    };
    for (const auto& [text, plain] : cases) {
        SCOPED_TRACE(text);
        const PollHours hours = Hours(text);
        EXPECT_EQ(hours.Text(), plain);
        EXPECT_EQ(hours.AlwaysOpen(), std::string(plain).empty());
        // The plain form reads back to itself.
        EXPECT_EQ(Hours(hours.Text()).Text(), plain);
    }
}

TEST(PollHours, EveryProblemNamesItsItemAndNothingIsTaken) {
    const std::string days = "is not a day (Mon, Tue, Wed, Thu, Fri, Sat, Sun)";
    const std::string range = "not a time range (HH:MM-HH:MM)";
    const std::string empty_item =
        "PollHours: an empty item (two commas together, or a comma at an end)";
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Mon-Fri 7:3-18", {"PollHours: \"Mon-Fri 7:3-18\": " + range}},
        {"Mon-Fri 0730-1800", {"PollHours: \"Mon-Fri 0730-1800\": " + range}},
        {"Mon-Fri 07:30", {"PollHours: \"Mon-Fri 07:30\": " + range}},
        {"Mon 08:00-12:00 13:00-17:00", {"PollHours: \"Mon 08:00-12:00 13:00-17:00\": " + range}},
        {"Mon 123:00-14:00", {"PollHours: \"Mon 123:00-14:00\": " + range}},
        {"Mon -08:00-12:00", {"PollHours: \"Mon -08:00-12:00\": " + range}},
        {"8-12", {"PollHours: \"8-12\": " + range}},
        {"Mo 08:00-12:00", {"PollHours: \"Mo 08:00-12:00\": \"Mo\" " + days}},
        {"Mon-Fry 08:00-12:00", {"PollHours: \"Mon-Fry 08:00-12:00\": \"Mon-Fry\" " + days}},
        {"Mon-Tue-Wed 08:00-12:00",
         {"PollHours: \"Mon-Tue-Wed 08:00-12:00\": \"Mon-Tue-Wed\" " + days}},
        {"Weekdays", {"PollHours: \"Weekdays\": \"Weekdays\" " + days}},
        {"Mon\x01 08:00-12:00", {"PollHours: \"Mon\\x01 08:00-12:00\": \"Mon\\x01\" " + days}},
        {"Mon 25:00-26:00",
         {"PollHours: \"Mon 25:00-26:00\": 25:00 is not a time of day (00:00 to 24:00)"}},
        {"Mon 08:60-09:00",
         {"PollHours: \"Mon 08:60-09:00\": 08:60 is not a time of day (00:00 to 24:00)"}},
        {"Mon 08:00-24:01",
         {"PollHours: \"Mon 08:00-24:01\": 24:01 is not a time of day (00:00 to 24:00)"}},
        {"Mon 24:00-06:00", {"PollHours: \"Mon 24:00-06:00\": a range cannot start at 24:00"}},
        {"Mon 08:00-08:00",
         {"PollHours: \"Mon 08:00-08:00\": the range is empty: it ends where it starts "
          "(00:00-24:00 is the whole day)"}},
        {"Mon 00:00-00:00",
         {"PollHours: \"Mon 00:00-00:00\": the range is empty: it ends where it starts "
          "(00:00-24:00 is the whole day)"}},
        {"Mon 08:00-12:00,, Tue 08:00-12:00", {empty_item}},
        {"Mon 08:00-12:00,", {empty_item}},
        {",", {empty_item, empty_item}},
        {"Mon-Fri 07:30-18:00, Sat",
         {"PollHours: \"Sat\": days without a time range "
          "(HH:MM-HH:MM)"}},
        {"Sat, Sun", {"PollHours: \"Sat,Sun\": days without a time range (HH:MM-HH:MM)"}},
        {"Mo 08:00-12:00, Tue 7-8, Wed 09:00-10:00",
         {"PollHours: \"Mo 08:00-12:00\": \"Mo\" " + days, "PollHours: \"Tue 7-8\": " + range}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        std::vector<std::string> problems = {"left from before"};
        EXPECT_FALSE(PollHours::Parse(text, problems).has_value());
        EXPECT_EQ(problems, expected);
    }
}

struct WhenCase {
    const char* name;
    const char* zone;
    const char* hours;
    const char* at; // UTC
    bool open;
    const char* next; // UTC; the same as `at` when open
};

void PrintTo(const WhenCase& c, std::ostream* os) {
    *os << c.name;
}

class PollHoursWhen : public ::testing::TestWithParam<WhenCase> {};

TEST_P(PollHoursWhen, OpenAndNextOpening) {
    const WhenCase& c = GetParam();
    ScopedTimeZone zone(c.zone);
    const PollHours hours = Hours(c.hours);
    const TimePoint at = Utc(c.at);
    EXPECT_EQ(hours.Open(at), c.open);
    EXPECT_EQ(UtcText(hours.NextOpening(at)), UtcText(Utc(c.next)));
}

const char* const kLondon = "Europe/London";
const char* const kNewYork = "America/New_York";
const char* const kOffice = "Mon-Fri 07:30-18:00, Sat 09:00-12:00";

// London: 29 March 2026 01:00 UTC the clock goes from 01:00 GMT to 02:00 BST; 25 October 01:00
// UTC from 02:00 BST back to 01:00 GMT. New York: 8 March 07:00 UTC from 02:00 EST to 03:00
// EDT; 1 November 06:00 UTC from 02:00 EDT back to 01:00 EST.
const WhenCase kWhenCases[] = {
    // An office's week in winter (GMT = UTC).
    {"BeforeOpening", kLondon, kOffice, "2026-03-27 07:29", false, "2026-03-27 07:30"},
    {"AtOpening", kLondon, kOffice, "2026-03-27 07:30", true, "2026-03-27 07:30"},
    {"LastMinute", kLondon, kOffice, "2026-03-27 17:59", true, "2026-03-27 17:59"},
    {"ClosingIsClosed", kLondon, kOffice, "2026-03-27 18:00", false, "2026-03-28 09:00"},
    {"NightBeforeSaturday", kLondon, kOffice, "2026-03-27 23:00", false, "2026-03-28 09:00"},
    // Saturday noon to Monday 07:30 BST over the night the clock springs forward.
    {"WeekendAcrossSpringForward", kLondon, kOffice, "2026-03-28 12:00", false, "2026-03-30 06:30"},
    {"SundayAfterSpringForward", kLondon, kOffice, "2026-03-29 10:00", false, "2026-03-30 06:30"},
    {"SummerMorning", kLondon, kOffice, "2026-03-30 06:30", true, "2026-03-30 06:30"},
    {"SundayNightToMonday", kNewYork, kOffice, "2026-03-16 02:00", false, "2026-03-16 11:30"},

    // An opening the clock skips opens at the first minute after the gap.
    {"SkippedStartBeforeTheGap", kLondon, "Sun 01:30-03:00", "2026-03-29 00:59", false,
     "2026-03-29 01:00"},
    {"SkippedStartOpensAfterTheGap", kLondon, "Sun 01:30-03:00", "2026-03-29 01:00", true,
     "2026-03-29 01:00"},
    {"SkippedStartEndsAtThree", kLondon, "Sun 01:30-03:00", "2026-03-29 02:00", false,
     "2026-04-05 00:30"},
    {"RangeWhollyInTheGapIsNotOpen", kLondon, "Sun 01:15-01:45", "2026-03-28 12:00", false,
     "2026-04-05 00:15"},
    {"NewYorkSkippedStart", kNewYork, "Sun 02:30-04:00", "2026-03-08 06:59", false,
     "2026-03-08 07:00"},
    {"NewYorkSkippedStartOpen", kNewYork, "Sun 02:30-04:00", "2026-03-08 07:59", true,
     "2026-03-08 07:59"},
    {"NewYorkSkippedStartClosesAtFour", kNewYork, "Sun 02:30-04:00", "2026-03-08 08:00", false,
     "2026-03-15 06:30"},
    // A night range whose end the clock skips ends when the clock jumps.
    {"NightEndingInTheGapOpen", kNewYork, "Sat 23:00-02:30", "2026-03-08 06:59", true,
     "2026-03-08 06:59"},
    {"NightEndingInTheGapClosed", kNewYork, "Sat 23:00-02:30", "2026-03-08 07:00", false,
     "2026-03-15 03:00"},

    // The hour the clock shows twice is open once: at its first showing.
    {"RepeatedEndFirstShowingOpen", kLondon, "Sun 00:00-01:30", "2026-10-25 00:29", true,
     "2026-10-25 00:29"},
    {"RepeatedEndFirstShowingClosed", kLondon, "Sun 00:00-01:30", "2026-10-25 00:30", false,
     "2026-11-01 00:00"},
    {"RepeatedEndSecondShowingStaysClosed", kLondon, "Sun 00:00-01:30", "2026-10-25 01:10", false,
     "2026-11-01 00:00"},
    {"RepeatedRangeFirstShowing", kLondon, "Sun 01:30-01:45", "2026-10-25 00:40", true,
     "2026-10-25 00:40"},
    {"RepeatedRangeSecondShowingClosed", kLondon, "Sun 01:30-01:45", "2026-10-25 01:35", false,
     "2026-11-01 01:30"},
    {"RepeatedRangeBeforeBoth", kLondon, "Sun 01:30-01:45", "2026-10-25 00:10", false,
     "2026-10-25 00:30"},
    {"NewYorkRepeatedEndSecondShowingClosed", kNewYork, "Sun 00:00-01:30", "2026-11-01 06:10",
     false, "2026-11-08 05:00"},
    {"NewYorkRangeOverTheRepeatedHour", kNewYork, "Sun 01:00-02:00", "2026-11-01 06:30", true,
     "2026-11-01 06:30"},
    {"NewYorkRangeOverTheRepeatedHourEnds", kNewYork, "Sun 01:00-02:00", "2026-11-01 07:00", false,
     "2026-11-08 06:00"},
    // Across midnight on the night the clock falls back: 22:00 BST to 06:00 GMT, nine hours.
    {"NightOverFallBackStart", kLondon, "Sat 22:00-06:00", "2026-10-24 21:00", true,
     "2026-10-24 21:00"},
    {"NightOverFallBackLastMinute", kLondon, "Sat 22:00-06:00", "2026-10-25 05:59", true,
     "2026-10-25 05:59"},
    {"NightOverFallBackEnd", kLondon, "Sat 22:00-06:00", "2026-10-25 06:00", false,
     "2026-10-31 22:00"},

    // Across midnight belongs to the day it starts on, also from Sunday into Monday.
    {"SundayNightRunsIntoMonday", kNewYork, "Sun 22:00-06:00", "2026-03-16 09:59", true,
     "2026-03-16 09:59"},
    {"SundayNightEndsMonday", kNewYork, "Sun 22:00-06:00", "2026-03-16 10:00", false,
     "2026-03-23 02:00"},
    {"MondayNightIsNotSundays", kNewYork, "Sun 22:00-06:00", "2026-03-17 05:00", false,
     "2026-03-23 02:00"},
    {"MidnightEndIsNextMidnight", kLondon, "Fri 22:00-00:00", "2026-01-09 23:59", true,
     "2026-01-09 23:59"},
    {"MidnightEndClosesAtMidnight", kLondon, "Fri 22:00-00:00", "2026-01-10 00:00", false,
     "2026-01-16 22:00"},
    {"WrappingDayRangeMonday", kLondon, "Sat-Mon 10:00-16:00", "2026-01-12 10:00", true,
     "2026-01-12 10:00"},
    {"WrappingDayRangeTuesdayToSaturday", kLondon, "Sat-Mon 10:00-16:00", "2026-01-13 10:00", false,
     "2026-01-17 10:00"},
    {"WrappingDayRangeSunday", kLondon, "Sat-Mon 10:00-16:00", "2026-01-11 15:59", true,
     "2026-01-11 15:59"},
    {"WholeDay", kLondon, "Sun 00:00-24:00", "2026-01-11 23:59", true, "2026-01-11 23:59"},
    {"WholeDayEnds", kLondon, "Sun 00:00-24:00", "2026-01-12 00:00", false, "2026-01-18 00:00"},
    {"WholeDayOnTheShortSunday", kLondon, "Sun 00:00-24:00", "2026-03-29 22:59", true,
     "2026-03-29 22:59"},
    {"WholeDayOnTheShortSundayEnds", kLondon, "Sun 00:00-24:00", "2026-03-29 23:00", false,
     "2026-04-04 23:00"},
    {"DayListOnly", kLondon, "Mon,Wed 09:00-12:00", "2026-01-13 09:00", false, "2026-01-14 09:00"},
    {"TwoRangesOneDayGap", kLondon, "Mon 08:00-12:00, Mon 13:00-17:00", "2026-01-12 12:30", false,
     "2026-01-12 13:00"},
    {"AlwaysOpen", kNewYork, "", "2026-11-01 06:30", true, "2026-11-01 06:30"},
};

INSTANTIATE_TEST_SUITE_P(Zones, PollHoursWhen, ::testing::ValuesIn(kWhenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Within a second that is open, the moment itself is the opening; a moment just before an
// opening waits for it, never for a moment before itself.
TEST(PollHours, NextOpeningIsNeverBeforeItsStart) {
    ScopedTimeZone zone(kLondon);
    const PollHours hours = Hours(kOffice);
    const TimePoint open = Utc("2026-03-27 07:30") + std::chrono::milliseconds(400);
    EXPECT_EQ(hours.NextOpening(open), open);
    const TimePoint before = Utc("2026-03-27 07:30") - std::chrono::milliseconds(400);
    EXPECT_EQ(hours.NextOpening(before), Utc("2026-03-27 07:30"));
}

// Through a whole year in both zones, at odd moments: the next opening is never in the past, is
// open, and nothing between the moment and it is (the second before it is closed).
TEST(PollHours, NextOpeningIsTheFirstOpenMomentAllYear) {
    const char* const texts[] = {kOffice, "Sun 01:30-01:45", "Sat-Mon 22:00-06:00, Wed 02:15-02:45",
                                 "Mon 00:00-24:00"};
    for (const char* zone_name : {kLondon, kNewYork}) {
        ScopedTimeZone zone(zone_name);
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(zone_name) + " " + text);
            const PollHours hours = Hours(text);
            int failures = 0;
            for (TimePoint at = Utc("2026-01-01 00:00");
                 at < Utc("2027-01-01 00:00") && failures < 5;
                 at += std::chrono::minutes(7 * 60 + 13)) {
                const TimePoint next = hours.NextOpening(at);
                const bool good = next >= at && next != TimePoint::max() && hours.Open(next) &&
                                  (next == at) == hours.Open(at) &&
                                  (next == at || !hours.Open(next - std::chrono::seconds(1)));
                if (!good) {
                    ++failures;
                    ADD_FAILURE() << "at " << UtcText(at) << " next " << UtcText(next);
                }
            }
        }
    }
}

} // namespace
