// The working hours: their text read and written, and their spans in local time.
#include "lintor/core/PollHours.h"

#include "common/Convert.h"
#include "common/MInfCommon.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace {

constexpr int kDay = 1440; // minutes
constexpr std::time_t kDaySeconds = 86400;
constexpr unsigned kEveryDay = 0x7f;
const char* const kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kFullDayNames[] = {"monday", "tuesday",  "wednesday", "thursday",
                                     "friday", "saturday", "sunday"};
const char* const kNotATimeRange = "not a time range (HH:MM-HH:MM)";

std::time_t FloorDiv(std::time_t a, std::time_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The local wall clock at `t` as seconds counted like UTC's (the calendar's own arithmetic).
std::time_t Wall(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return timegm(&tm);
}

// Monday 0 ... Sunday 6 of a day counted from 1970-01-01, a Thursday.
int Weekday(std::time_t day) {
    return static_cast<int>(((day + 3) % 7 + 7) % 7);
}

// The first moment the local clock shows the wall time `wall` (seconds counted like UTC's); when
// the clock skips it, the first moment after the gap.
std::time_t FirstShowing(std::time_t wall) {
    // The offsets from UTC around it (at most a day away either side): usually one, two near a
    // change of the clock.
    std::set<std::time_t> offsets;
    for (int k = -6; k <= 6; ++k) {
        const std::time_t probe = wall + k * 3 * 3600;
        offsets.insert(Wall(probe) - probe);
    }
    std::optional<std::time_t> first;
    for (const std::time_t offset : offsets) {
        const std::time_t t = wall - offset;
        if (Wall(t) == wall && (!first || t < *first))
            first = t;
    }
    if (first)
        return *first;
    // A gap: the clock jumps from before `wall` to after it. The moment of the jump lies between
    // the candidates of the largest and the smallest offset.
    std::time_t lo = wall - *offsets.rbegin(); // the clock shows before `wall` here
    std::time_t hi = wall - *offsets.begin();  // and after it here
    if (lo > hi)
        std::swap(lo, hi);
    while (lo < hi) {
        const std::time_t mid = lo + (hi - lo) / 2;
        if (Wall(mid) > wall)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<int> DayNamed(std::string_view text) {
    const std::string lower = Lower(text);
    for (int i = 0; i < 7; ++i)
        if (lower == Lower(kDayNames[i]) || lower == kFullDayNames[i])
            return i;
    return std::nullopt;
}

// "Mon", "Mon-Fri", "Sat-Mon" as a set of days (bit 0 Monday).
std::optional<unsigned> DaysNamed(std::string_view text) {
    const size_t dash = text.find('-');
    const auto first = DayNamed(text.substr(0, dash));
    if (!first)
        return std::nullopt;
    if (dash == std::string_view::npos)
        return 1u << *first;
    const auto last = DayNamed(text.substr(dash + 1));
    if (!last)
        return std::nullopt;
    unsigned days = 0;
    for (int d = *first;; d = (d + 1) % 7) {
        days |= 1u << d;
        if (d == *last)
            break;
    }
    return days;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// H:MM or HH:MM as hours and minutes (not checked against a day's length); nullopt when not of
// that form.
std::optional<std::pair<int, int>> TimeShaped(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view hours = text.substr(0, colon);
    const std::string_view minutes = text.substr(colon + 1);
    if (!AllDigits(hours) || hours.size() > 2 || !AllDigits(minutes) || minutes.size() != 2)
        return std::nullopt;
    return std::make_pair(std::stoi(std::string(hours)), std::stoi(std::string(minutes)));
}

std::string HourMinute(int minutes) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
    return text;
}

// A time range: the start and end in minutes, the end above a day when it runs into the next
// one; else why not.
struct RangeRead {
    int start = 0;
    int end = 0;
    std::string problem;
};

RangeRead ReadRange(std::string_view text) {
    RangeRead r;
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        r.problem = kNotATimeRange;
        return r;
    }
    const std::string_view parts[] = {text.substr(0, dash), text.substr(dash + 1)};
    int minutes[2] = {};
    for (int i = 0; i < 2; ++i) {
        const auto time = TimeShaped(parts[i]);
        if (!time) {
            r.problem = kNotATimeRange;
            return r;
        }
        minutes[i] = time->first * 60 + time->second;
    }
    for (int i = 0; i < 2; ++i) {
        const auto time = TimeShaped(parts[i]);
        if (time->second > 59 || minutes[i] > kDay) {
            r.problem = std::string(parts[i]) + " is not a time of day (00:00 to 24:00)";
            return r;
        }
    }
    if (minutes[0] == kDay) {
        r.problem = "a range cannot start at 24:00";
        return r;
    }
    if (minutes[0] == minutes[1] % kDay) {
        r.problem = "the range is empty: it ends where it starts (00:00-24:00 is the whole day)";
        if (minutes[0] == 0 && minutes[1] == kDay)
            r.problem.clear();
        else
            return r;
    }
    r.start = minutes[0];
    r.end = minutes[1] > minutes[0] ? minutes[1] : minutes[1] + kDay;
    return r;
}

// Blanks around "-" removed, runs of blanks made one, blanks at the ends dropped.
std::string Tidy(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\t';
        if (blank) {
            if (!out.empty() && out.back() != ' ' && out.back() != '-')
                out += ' ';
            continue;
        }
        if (c == '-' && !out.empty() && out.back() == ' ')
            out.back() = '-';
        else
            out += c;
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string Problem(std::string_view item, const std::string& what) {
    return "PollHours: \"" + MInfCommon::EscapeControls(item) + "\": " + what;
}

// A set of days in its plain form: runs of days round the week as "Mon-Fri" or "Sat-Mon", the
// rest one by one, joined by commas; all seven as "Mon-Sun".
std::string DaysText(unsigned days) {
    if (days == kEveryDay)
        return "Mon-Sun";
    std::string out;
    for (int d = 0; d < 7; ++d) {
        if (!(days & (1u << d)) || (days & (1u << ((d + 6) % 7))))
            continue; // not in the set, or not where a run starts
        int last = d;
        while (days & (1u << ((last + 1) % 7)))
            last = (last + 1) % 7;
        if (!out.empty())
            out += ',';
        out += kDayNames[d];
        if (last != d)
            out += std::string("-") + kDayNames[last];
    }
    return out;
}

} // namespace

std::optional<PollHours> PollHours::Parse(const std::string& text,
                                          std::vector<std::string>& problems) {
    problems.clear();
    PollHours hours;
    if (Convert::TrimBlanks(text).empty())
        return hours;
    unsigned pending = 0; // days written alone, waiting for the next item's time range
    std::string pending_text;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t comma = text.find(',', begin);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string_view piece = std::string_view(text).substr(begin, comma - begin);
        const std::string item = Tidy(piece);
        const std::string_view written = Convert::TrimBlanks(piece); // as the problems name it
        begin = comma + 1;
        if (item.empty()) {
            problems.push_back("PollHours: an empty item (two commas together, or a comma at "
                               "an end)");
            continue;
        }
        const size_t blank = item.find(' ');
        const std::string head = item.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : item.substr(blank + 1);
        const auto days = DaysNamed(head);
        const bool timelike = head.find_first_of("0123456789:") != std::string::npos;
        if (rest.empty() && days) {
            pending |= *days;
            pending_text += (pending_text.empty() ? "" : ",") + std::string(written);
            continue;
        }
        if (!days && (!rest.empty() || !timelike)) {
            problems.push_back(Problem(written, "\"" + MInfCommon::EscapeControls(head) +
                                                    "\" is not a day (Mon, Tue, Wed, Thu, Fri, "
                                                    "Sat, Sun)"));
            pending = 0;
            pending_text.clear();
            continue;
        }
        const RangeRead range = ReadRange(rest.empty() ? head : rest);
        if (!range.problem.empty()) {
            problems.push_back(Problem(written, range.problem));
        } else {
            const unsigned item_days = rest.empty() ? (pending ? 0u : kEveryDay) : *days;
            hours.ranges_.push_back({item_days | pending, range.start, range.end});
        }
        pending = 0;
        pending_text.clear();
    }
    if (pending)
        problems.push_back(Problem(pending_text, "days without a time range (HH:MM-HH:MM)"));
    if (!problems.empty())
        return std::nullopt;
    return hours;
}

void PollHours::Spans(long day, std::vector<std::pair<std::time_t, std::time_t>>& out) const {
    const unsigned bit = 1u << Weekday(day);
    for (const Range& r : ranges_) {
        if (!(r.days & bit))
            continue;
        const std::time_t start = FirstShowing(day * kDaySeconds + r.start * 60);
        const std::time_t end = FirstShowing(day * kDaySeconds + r.end * 60);
        if (end > start)
            out.emplace_back(start, end);
    }
}

bool PollHours::Open(Clock::time_point at) const {
    if (ranges_.empty())
        return true;
    const std::time_t t = Clock::to_time_t(at);
    const long today = static_cast<long>(FloorDiv(Wall(t), kDaySeconds));
    std::vector<std::pair<std::time_t, std::time_t>> spans;
    for (long day = today - 2; day <= today; ++day)
        Spans(day, spans);
    return std::any_of(spans.begin(), spans.end(),
                       [t](const auto& span) { return span.first <= t && t < span.second; });
}

PollHours::Clock::time_point PollHours::NextOpening(Clock::time_point from) const {
    if (Open(from))
        return from;
    const std::time_t t = Clock::to_time_t(from);
    const long today = static_cast<long>(FloorDiv(Wall(t), kDaySeconds));
    std::optional<std::time_t> next;
    std::vector<std::pair<std::time_t, std::time_t>> spans;
    // A range of every week opens within eight days; a whole fortnight covers a week whose only
    // range falls into a skipped hour.
    for (long day = today - 1; day <= today + 15; ++day) {
        spans.clear();
        Spans(day, spans);
        for (const auto& span : spans)
            if (span.first > t && (!next || span.first < *next))
                next = span.first;
        if (next && day > FloorDiv(Wall(*next), kDaySeconds) + 1)
            break;
    }
    // Unreachable for hours that Parse accepted; never a moment before `from`.
    return next ? Clock::from_time_t(*next) : Clock::time_point::max();
}

std::string PollHours::Text() const {
    std::string out;
    for (const Range& r : ranges_) {
        if (!out.empty())
            out += ", ";
        const int end = r.end > kDay ? r.end - kDay : r.end;
        out += DaysText(r.days) + " " + HourMinute(r.start) + "-" + HourMinute(end);
    }
    return out;
}
