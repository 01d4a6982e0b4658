#include "DateTime.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 back to 1899-12-30, the zero of DateTime.
constexpr int64_t kEpochOffsetDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

} // namespace

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second) {
    // Months carry into years; days, hours, minutes and seconds carry through the day count.
    int64_t y = year + FloorDiv(month - 1, 12);
    int64_t m = month - 1 - FloorDiv(month - 1, 12) * 12 + 1;
    const int64_t days = DaysFromCivil(y, m, 1) + (day - 1) + kEpochOffsetDays;
    return DateTime(days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second);
}

DateTime DateTime::FromTime(int hour, int minute, int second) {
    return DateTime(int64_t{hour} * 3600 + int64_t{minute} * 60 + second);
}

DateTime DateTime::TimeOfDay() const {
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

int DateTime::Hour() const { return static_cast<int>(TimeOfDay().seconds_ / 3600); }
int DateTime::Minute() const { return static_cast<int>(TimeOfDay().seconds_ / 60 % 60); }
int DateTime::Second() const { return static_cast<int>(TimeOfDay().seconds_ % 60); }
