/*
 * Implements DateTime as a count of whole seconds. The day number is the floor of seconds over
 * 86400, shifted by kEpochOffsetDays onto the 1970-based civil-day algorithms. The calendar
 * accessors, AddMonths and Format turn the day number back into year, month and day with
 * CivilFromDays, while FromParts and AddMonths go the other way with DaysFromCivil. Floor division
 * keeps values before the zero date on the right day, with a non-negative time of day. Parse runs
 * a Scanner over the trimmed text and fills a Parts record, which ValidDate checks before
 * FromParts builds the value.
 */
#include "common/DateTime.h"

#include "common/Convert.h"

#include <array>
#include <cstdio>

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 back to 1899-12-30, the zero of DateTime.
constexpr int64_t kEpochOffsetDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February are moved to the end of the previous year, so any leap day comes last
    // and the day of the year needs no leap test. 1970-01-01 gives 0 and 1899-12-30 gives -25569.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March: March is day 0 and the shifted February ends the year.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: day 0 gives 1970-01-01 and day -25569 gives 1899-12-30.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Adds back the year that the shift took away from January and February.
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int64_t FloorDiv(int64_t a, int64_t b) {
    // Rounds toward negative infinity, where C++ division truncates. FloorDiv(-1, 86400) is -1,
    // not 0, so one second before the zero value falls on 29 December 1899.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

bool IsLeap(int64_t y) {
    // Gregorian rule: 2004 and 2000 are leap years, but 1900 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, because it indexes the table directly.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A left-to-right reader over the text being parsed.
class Scanner {
public:
    explicit Scanner(std::string_view t) : t_(t) {}

    bool AtEnd() const { return i_ == t_.size(); }
    size_t Pos() const { return i_; }
    // Pos and Reset let the date readers go back and try another form.
    void Reset(size_t pos) { i_ = pos; }
    bool Peek(char c) const { return i_ < t_.size() && t_[i_] == c; }

    bool Char(char c) {
        if (!Peek(c))
            return false;
        ++i_;
        return true;
    }

    // At least one blank.
    bool Blanks() {
        const size_t start = i_;
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t'))
            ++i_;
        return i_ > start;
    }

    // Between min_digits and max_digits decimal digits; the count read goes to `count`.
    bool Number(size_t min_digits, size_t max_digits, int& value, size_t* count = nullptr) {
        size_t n = 0;
        int v = 0;
        // At most four digits are ever requested, so v cannot overflow.
        while (i_ + n < t_.size() && n < max_digits && IsDigit(t_[i_ + n])) {
            v = v * 10 + (t_[i_ + n] - '0');
            ++n;
        }
        // Fails when too few digits were read or when a further digit follows, leaving the
        // position and value unchanged. So Number(1, 2) on "123" fails instead of reading "12".
        if (n < min_digits || (i_ + n < t_.size() && IsDigit(t_[i_ + n])))
            return false;
        i_ += n;
        value = v;
        if (count)
            *count = n;
        return true;
    }

    // An English month name, full or its first three letters, in any letter case.
    bool MonthName(int& month) {
        size_t n = 0;
        while (i_ + n < t_.size() && ((t_[i_ + n] >= 'a' && t_[i_ + n] <= 'z') ||
                                      (t_[i_ + n] >= 'A' && t_[i_ + n] <= 'Z')))
            ++n;
        const std::string_view word = t_.substr(i_, n);
        for (int m = 0; m < 12; ++m) {
            const std::string_view name = kMonthNames[m];
            // A three-letter word is compared as a prefix of each name, and any other length must
            // match a full name. "sep" and "september" give 9, while "Sept" and an empty word give
            // false.
            if (word.size() != 3 && word.size() != name.size())
                continue;
            bool same = true;
            for (size_t k = 0; k < word.size() && same; ++k)
                same = Lower(word[k]) == Lower(name[k]);
            if (same) {
                i_ += n;
                month = m + 1;
                return true;
            }
        }
        return false;
    }

private:
    std::string_view t_;
    size_t i_ = 0;
};

struct Parts {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

// HH:NN or HH:NN:SS, checked for range.
bool ReadTime(Scanner& s, Parts& p) {
    if (!s.Number(1, 2, p.hour) || !s.Char(':') || !s.Number(1, 2, p.minute))
        return false;
    // Reset because Parts is reused across attempts; a time without seconds has 0 seconds.
    p.second = 0;
    // A trailing colon with no seconds, as in "10:30:", fails the whole time.
    if (s.Char(':') && !s.Number(1, 2, p.second))
        return false;
    return p.hour <= 23 && p.minute <= 59 && p.second <= 59;
}

// A year of two or four digits; two digits are windowed into 1930-2029.
bool ReadYear(Scanner& s, int& year) {
    size_t digits = 0;
    // Three-digit years are refused, and one-digit years fail the two-digit minimum. "29" becomes
    // 2029 and "30" becomes 1930.
    if (!s.Number(2, 4, year, &digits) || digits == 3)
        return false;
    if (digits == 2)
        year += year < 30 ? 2000 : 1900;
    // Rejects year 0000.
    return year >= 1;
}

// One of the date forms; the scanner stands after it on success.
bool ReadDate(Scanner& s, Parts& p, bool& iso) {
    const size_t start = s.Pos();
    iso = false;
    // YYYY-MM-DD
    size_t digits = 0;
    // The ISO year must be exactly four digits. "12/03/2005" therefore fails here, and the scanner
    // is rewound to try the day-first forms.
    if (s.Number(4, 4, p.year, &digits) && s.Char('-') && s.Number(1, 2, p.month) && s.Char('-') &&
        s.Number(1, 2, p.day)) {
        iso = true;
        return p.year >= 1;
    }
    s.Reset(start);
    if (!s.Number(1, 2, p.day))
        return false;
    // Kept so the blank-separated form can restart right after the day. Once a '/' or '-' follows
    // the day, only that form is tried, with no fallback.
    const size_t after_day = s.Pos();
    // DD/MM/YYYY, DD/MM/YY
    if (s.Char('/'))
        return s.Number(1, 2, p.month) && s.Char('/') && ReadYear(s, p.year);
    // DD-MMM-YYYY
    if (s.Char('-'))
        return s.MonthName(p.month) && s.Char('-') && ReadYear(s, p.year);
    // D MMM YYYY
    s.Reset(after_day);
    // At least one blank is required on each side of the month name.
    return s.Blanks() && s.MonthName(p.month) && s.Blanks() && ReadYear(s, p.year);
}

bool ValidDate(const Parts& p) {
    // 31/02/2005 fails because February 2005 has 28 days, while 29/02/2000 passes.
    return p.year >= 1 && p.year <= 9999 && p.month >= 1 && p.month <= 12 && p.day >= 1 &&
           p.day <= DaysInMonth(p.year, p.month);
}

void Append2(std::string& out, int v) {
    // Only the last two digits are written: 7 gives "07" and 105 gives "05".
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

bool StartsWith(std::string_view s, size_t at, std::string_view token) {
    // substr stops at the end of the pattern, so a token that would run past the end does not
    // match.
    return s.substr(at, token.size()) == token;
}

} // namespace

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second) {
    // Months carry into years; days, hours, minutes and seconds carry through the day count.
    int64_t y = year + FloorDiv(month - 1, 12);
    // Month 13 gives year + 1 and month 1, and month 0 gives year - 1 and month 12.
    int64_t m = month - 1 - FloorDiv(month - 1, 12) * 12 + 1;
    // An out-of-range day carries through the day count: day 0 is the last day of the previous
    // month, and 32 January is 1 February. Hours, minutes and seconds carry the same way through
    // the seconds. FromParts(1899, 12, 30) gives 0, the null value.
    const int64_t days = DaysFromCivil(y, m, 1) + (day - 1) + kEpochOffsetDays;
    return DateTime(days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second);
}

DateTime DateTime::FromTime(int hour, int minute, int second) {
    // The date part stays zero, so FromTime(0, 0, 0) is the null value.
    return DateTime(int64_t{hour} * 3600 + int64_t{minute} * 60 + second);
}

DateTime DateTime::TimeOfDay() const {
    // The result is always 0 to 86399, even before the zero date: -3600 seconds gives 82800, which
    // is 23:00.
    return DateTime(seconds_ - FloorDiv(seconds_, kSecondsPerDay) * kSecondsPerDay);
}

DateTime DateTime::DatePart() const {
    return DateTime(FloorDiv(seconds_, kSecondsPerDay) * kSecondsPerDay);
}

int DateTime::Year() const {
    int y, m, d;
    CivilFromDays(FloorDiv(seconds_, kSecondsPerDay) - kEpochOffsetDays, y, m, d);
    return y;
}

int DateTime::Month() const {
    int y, m, d;
    CivilFromDays(FloorDiv(seconds_, kSecondsPerDay) - kEpochOffsetDays, y, m, d);
    return m;
}

int DateTime::Day() const {
    int y, m, d;
    CivilFromDays(FloorDiv(seconds_, kSecondsPerDay) - kEpochOffsetDays, y, m, d);
    return d;
}

int DateTime::Hour() const {
    // TimeOfDay is 0 to 86399, so the hour is 0 to 23.
    return static_cast<int>(TimeOfDay().seconds_ / 3600);
}
int DateTime::Minute() const {
    return static_cast<int>(TimeOfDay().seconds_ / 60 % 60);
}
int DateTime::Second() const {
    return static_cast<int>(TimeOfDay().seconds_ % 60);
}

DateTime DateTime::Now() {
    return FromTimeT(std::time(nullptr));
}

DateTime DateTime::FromTimeT(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_sec can be 60 during a leap second; it is clamped to 59 so the value does not spill into
    // the next minute.
    return FromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

std::time_t DateTime::ToTimeT() const {
    std::tm tm{};
    tm.tm_year = Year() - 1900;
    tm.tm_mon = Month() - 1;
    tm.tm_mday = Day();
    tm.tm_hour = Hour();
    tm.tm_min = Minute();
    tm.tm_sec = Second();
    // -1 lets mktime decide whether daylight saving time applies to this local time.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::optional<DateTime> DateTime::Parse(std::string_view text) {
    const std::string_view t = Convert::TrimBlanks(text);

    Parts p;
    // A time of day alone.
    {
        Scanner s(t);
        // Tried first in a scanner of its own. "10:30" is a time alone, while "10/03/2005" fails
        // at the missing ':' and falls through to the date forms.
        if (ReadTime(s, p) && s.AtEnd())
            return FromTime(p.hour, p.minute, p.second);
    }
    // ReadTime may have written the hour and minute before failing, and a date without a time must
    // keep them at zero.
    p = Parts{};
    Scanner s(t);
    bool iso = false;
    if (!ReadDate(s, p, iso) || !ValidDate(p))
        return std::nullopt;
    if (!s.AtEnd()) {
        // 'T' is accepted only after an ISO date, and only in upper case; any date also accepts
        // one or more blanks. "2005-03-10T10:30" passes, but "10/03/2005T10:30" does not.
        const bool separated = (iso && s.Char('T')) || s.Blanks();
        // Text after the date that is not a complete time, such as "2005-03-10 x", rejects the
        // whole text.
        if (!separated || !ReadTime(s, p) || !s.AtEnd())
            return std::nullopt;
    }
    return FromParts(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

DateTime DateTime::AddMonths(int months) const {
    int y, m, d;
    CivilFromDays(FloorDiv(seconds_, kSecondsPerDay) - kEpochOffsetDays, y, m, d);
    // Months are counted from year 0 so that floor division also handles negative totals.
    // 2004-01-31 plus 1 month gives 2004-02-29, and minus 1 month gives 2003-12-31.
    const int64_t total = int64_t{y} * 12 + (m - 1) + months;
    const int64_t ny = FloorDiv(total, 12);
    const int nm = static_cast<int>(total - ny * 12) + 1;
    const int nd = d > DaysInMonth(ny, nm) ? DaysInMonth(ny, nm) : d;
    const int64_t days = DaysFromCivil(ny, nm, nd) + kEpochOffsetDays;
    return DateTime(days * kSecondsPerDay + TimeOfDay().seconds_);
}

int64_t DateTime::DaysBetween(DateTime from, DateTime to) {
    // Only day numbers are compared, so the time of day plays no part.
    return FloorDiv(to.seconds_, kSecondsPerDay) - FloorDiv(from.seconds_, kSecondsPerDay);
}

std::string DateTime::Format(std::string_view pattern) const {
    int y, m, d;
    CivilFromDays(FloorDiv(seconds_, kSecondsPerDay) - kEpochOffsetDays, y, m, d);
    std::string out;
    out.reserve(pattern.size() + 8);
    size_t i = 0;
    while (i < pattern.size()) {
        // Longer tokens are tested before their prefixes, so "YYYY" is not read as two "YY" and
        // "MMMM" is not read as two "MM". Tokens are upper case only, so lowercase letters are
        // copied as they are.
        if (StartsWith(pattern, i, "YYYY")) {
            char buf[16];
            // %04d pads years below 1000, so year 5 becomes "0005".
            std::snprintf(buf, sizeof buf, "%04d", y);
            out += buf;
            i += 4;
        } else if (StartsWith(pattern, i, "YY")) {
            // Adding 100 before the second modulo keeps a negative year's result in 0 to 99.
            Append2(out, ((y % 100) + 100) % 100);
            i += 2;
        } else if (StartsWith(pattern, i, "MMMM")) {
            out += kMonthNames[m - 1];
            i += 4;
        } else if (StartsWith(pattern, i, "MMM")) {
            out.append(kMonthNames[m - 1], 3);
            i += 3;
        } else if (StartsWith(pattern, i, "MM")) {
            Append2(out, m);
            i += 2;
        } else if (StartsWith(pattern, i, "DD")) {
            Append2(out, d);
            i += 2;
        } else if (StartsWith(pattern, i, "HH")) {
            Append2(out, Hour());
            i += 2;
        } else if (StartsWith(pattern, i, "NN")) {
            Append2(out, Minute());
            i += 2;
        } else if (StartsWith(pattern, i, "SS")) {
            Append2(out, Second());
            i += 2;
        } else {
            out.push_back(pattern[i++]);
        }
    }
    return out;
}
