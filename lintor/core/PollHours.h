// The office's working hours (PollHours): when the auto-print loop may print, in local time.
//
// The text is a list of items separated by commas; an empty text means always open. An item is
// days followed by a time range, or a time range alone (every day):
//
//     Mon-Fri 07:30-18:00, Sat 09:00-12:00
//     Sat-Mon 10:00-16:00          a day range may wrap round the week's end
//     Mon,Wed 09:00-12:00          days alone join the next item's days
//     Fri 22:00-06:00              across midnight: Friday 22:00 to Saturday 06:00
//     Sun 00:00-24:00              the whole day
//     07:00-19:00                  every day
//
// Days are Mon Tue Wed Thu Fri Sat Sun or their full English names, in any letter case. A time is
// H:MM or HH:MM, 00:00 to 23:59, and 24:00 as an end. A range whose end is not after its start
// runs into the next morning and belongs to the day it starts on. Blanks around "-" and "," are
// ignored.
//
// Each range is a span of real time from its start's first moment to its end's first moment:
// a start or end that the clock skips (spring forward) is the first minute after the gap, so a
// range that lies wholly in the gap is not open that day; a time the clock shows twice (fall
// back) is its first showing, so the hour is not open twice.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

class PollHours {
public:
    using Clock = std::chrono::system_clock;

    // The working hours the text names, or nullopt with every problem in `problems`, each naming
    // its item: PollHours: "Mon-Fri 7:3-18": not a time range (HH:MM-HH:MM). An empty (or blank)
    // text is always open.
    static std::optional<PollHours> Parse(const std::string& text,
                                          std::vector<std::string>& problems);

    // Always open.
    PollHours() = default;

    bool AlwaysOpen() const { return ranges_.empty(); }
    // Whether `at` lies within the hours (local time zone of the process).
    bool Open(Clock::time_point at) const;
    // The first moment at or after `from` within the hours: `from` itself when open.
    Clock::time_point NextOpening(Clock::time_point from) const;

    // The hours in their plain form for status lines ("Mon-Fri 07:30-18:00, Sat 09:00-12:00");
    // empty when always open. Parse reads it back to the same hours.
    std::string Text() const;

private:
    struct Range {
        unsigned days = 0; // bit 0: Monday ... bit 6: Sunday
        int start = 0;     // minutes after the start day's midnight
        int end = 0;       // minutes after it, above 1440 when it runs into the next day
    };
    // The spans of real time of the ranges that start on the local calendar day `day` (days
    // since 1970-01-01), each [start, end) in seconds.
    void Spans(long day, std::vector<std::pair<std::time_t, std::time_t>>& out) const;

    std::vector<Range> ranges_;
};
