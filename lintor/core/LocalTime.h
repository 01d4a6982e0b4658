// The loop's local date-time values as a watcher reads them: seconds since the epoch, and ISO 8601
// text with the local offset from UTC ("2026-12-13T10:00:05+01:00"), and back.
#pragma once

#include "common/DateTime.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace LocalTime {

// Seconds since 1970-01-01 UTC of a local date and time, by the time zone's rules at that date.
int64_t Epoch(const DateTime& local);

// "YYYY-MM-DDTHH:NN:SS+hh:mm" (or "-hh:mm") with the offset in force then.
std::string Iso8601(const DateTime& local);
// The same for a moment of the system clock, to the second.
std::string Iso8601(std::chrono::system_clock::time_point at);

// The local date and time an Iso8601 text names (its offset is not applied: the text was made on
// this machine); nullopt for any other text.
std::optional<DateTime> FromIso8601(std::string_view text);

} // namespace LocalTime
