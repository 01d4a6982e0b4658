// Local date-time values as epoch seconds and ISO 8601 text.
#include "lintor/core/LocalTime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace LocalTime {

namespace {

std::tm Parts(const DateTime& local) {
    std::tm tm{};
    tm.tm_year = local.Year() - 1900;
    tm.tm_mon = local.Month() - 1;
    tm.tm_mday = local.Day();
    tm.tm_hour = local.Hour();
    tm.tm_min = local.Minute();
    tm.tm_sec = local.Second();
    tm.tm_isdst = -1;
    return tm;
}

} // namespace

int64_t Epoch(const DateTime& local) {
    std::tm tm = Parts(local);
    return static_cast<int64_t>(std::mktime(&tm));
}

namespace {

// "+hh:mm" or "-hh:mm" of an offset from UTC in seconds.
std::string Zone(long offset) {
    // Offsets stay within a day; the clamp keeps the text's form whatever the zone says.
    const int minutes = static_cast<int>(std::min(std::labs(offset) / 60, 23L * 60 + 59));
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return zone;
}

} // namespace

std::string Iso8601(const DateTime& local) {
    std::tm tm = Parts(local);
    const std::time_t t = std::mktime(&tm);
    std::tm there{};
    localtime_r(&t, &there);
    return local.Format("YYYY-MM-DDTHH:NN:SS") + Zone(there.tm_gmtoff);
}

std::string Iso8601(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm there{};
    localtime_r(&t, &there);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &there);
    return text + Zone(there.tm_gmtoff);
}

std::optional<DateTime> FromIso8601(std::string_view text) {
    // "YYYY-MM-DDTHH:NN:SS" and an offset of six characters.
    if (text.size() != 25 || text[10] != 'T' || (text[19] != '+' && text[19] != '-') ||
        text[22] != ':')
        return std::nullopt;
    return DateTime::Parse(text.substr(0, 19));
}

} // namespace LocalTime
