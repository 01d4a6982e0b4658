// The station's metrics file.
#include "lintor/core/StationMetrics.h"

#include "common/Convert.h"
#include "common/MInfCommon.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/LocalTime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A label value or a help text as the format takes it: UTF-8, with backslashes, double quotes
// and line breaks escaped.
std::string Escaped(std::string_view raw) {
    std::string out;
    // For example, a station named a"b\c becomes a\"b\\c.
    for (const char c : Convert::ToAnsi(raw)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

} // namespace

// log may be empty, and Write then stays silent on failure.
StationMetrics::StationMetrics(std::string path, std::string station,
                               std::function<void(const std::string& line)> log)
    : path_(std::move(path)), station_(std::move(station)), log_(std::move(log)) {}

void StationMetrics::Up(bool running) {
    up_ = running;
}

// Example: a day's first count of 12 adds nothing, 15 adds 3, a drop to 10 adds nothing but
// becomes the new base so 11 adds 1, and the next day's first count of 4 adds 4.
void StationMetrics::Counts(const JournalCounts& counts, const DateTime& day) {
    if (ever_counted_ && day == day_) {
        // Rows put back (a journal restored from a copy) lower the count: the counter keeps its
        // value and counts the rises from there.
        if (counts.printed > printed_today_)
            printed_ += counts.printed - printed_today_;
    } else if (ever_counted_) {
        // A new day: every row it counts was printed while this program ran.
        printed_ += counts.printed;
    }
    // The first count is what was printed before the program started: not counted.
    ever_counted_ = true;
    counted_ = true;
    day_ = day;
    printed_today_ = counts.printed;
    counts_ = counts;
}

void StationMetrics::Unreadable() {
    // ever_counted_ and the day's base stay as they are, so the next readable count adds only its
    // rise.
    counted_ = false;
}

// report.failed adds its documents to the failed counter, and a poll with a failure adds one poll
// error. A negative duration is kept as 0.
void StationMetrics::Polled(const PollReport& report, double seconds) {
    failed_ += report.failed;
    if (!report.failure.empty())
        ++poll_errors_;
    last_poll_ = LocalTime::Epoch(report.ended);
    last_duration_ = seconds < 0 ? 0 : seconds;
}

void StationMetrics::PrintEnded(JournalState state) {
    // Other end states leave the counter unchanged.
    if (state == JournalState::Failed || state == JournalState::NeedsAttention)
        ++failed_;
}

std::string StationMetrics::Text() const {
    // The label is built once and shared by every sample.
    const std::string label = "{station=\"" + Escaped(station_) + "\"} ";
    std::string text;
    // A family: its help and type, then its one sample unless the value is unknown.
    const auto family = [&](const char* name, const char* type, const char* help,
                            const std::string* value) {
        text += std::string("# HELP ") + name + " " + Escaped(help) + "\n";
        text += std::string("# TYPE ") + name + " " + type + "\n";
        // A counter's sample takes the _total suffix, while HELP and TYPE keep the bare family
        // name, as OpenMetrics requires.
        if (value != nullptr)
            text += std::string(name) + (std::strcmp(type, "counter") == 0 ? "_total" : "") +
                    label + *value + "\n";
    };
    const auto number = [](int64_t n) { return std::to_string(n); };
    const std::string up = number(up_ ? 1 : 0), printed = number(printed_),
                      failed = number(failed_), waiting = number(counts_.waiting),
                      attention = number(counts_.attention), poll = number(last_poll_),
                      errors = number(poll_errors_);
    char duration[32];
    // The duration is given with three decimals, for example 0.5 becomes 0.500.
    std::snprintf(duration, sizeof duration, "%.3f", last_duration_);
    const std::string took = duration;
    family("lintor_up", "gauge", "Whether the station's auto-print loop runs (1) or not (0).", &up);
    family("lintor_documents_printed", "counter",
           "Documents printed at this station since the program started, as its print journal "
           "records them.",
           &printed);
    family("lintor_documents_failed", "counter",
           "Prints that failed, were cancelled or came to need attention since the program "
           "started.",
           &failed);
    family("lintor_documents_waiting", "gauge",
           "Documents of this station on their way to the printer, by the print journal.",
           counted_ ? &waiting : nullptr);
    family("lintor_documents_needing_attention", "gauge",
           "Documents the station could not print and someone must see to, by the print "
           "journal.",
           counted_ ? &attention : nullptr);
    family("lintor_last_poll_timestamp_seconds", "gauge",
           "When the last poll of the TE ended, in seconds since the epoch.",
           last_poll_ != 0 ? &poll : nullptr);
    family("lintor_last_poll_duration_seconds", "gauge", "How long the last poll took.",
           last_poll_ != 0 ? &took : nullptr);
    family("lintor_poll_errors", "counter",
           "Polls that ended with a failure since the program started.", &errors);
    // OpenMetrics text ends with this line.
    return text + "# EOF\n";
}

void StationMetrics::Write() {
    if (path_.empty())
        return;
    const std::string text = Text();
    // Example: /var/metrics/lintor.prom gives the temporary /var/metrics/.lintor.prom.XXXXXX, and
    // a bare lintor.prom gives ./.lintor.prom.XXXXXX.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // Hidden and not ending in ".prom": the collector never reads it half written.
    std::string fresh = folder + (folder.ends_with('/') ? "" : "/") + "." + name + ".XXXXXX";
    std::string failure;
    // mkostemp replaces the six X with a unique suffix and creates the file for its owner only,
    // hence the fchmod below.
    const int fd = ::mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0) {
        failure = std::string("cannot make a file in its folder: ") + std::strerror(errno);
    } else {
        size_t done = 0;
        // Loops over short writes and retries an interrupted one. A write of zero bytes is
        // reported as EIO.
        while (done < text.size() && failure.empty()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                failure = std::string("cannot write: ") + std::strerror(n < 0 ? errno : EIO);
            else
                done += static_cast<size_t>(n);
        }
        // The collector runs as another user: the figures are no secret.
        if (failure.empty() && ::fchmod(fd, 0644) != 0)
            failure = std::string("cannot set its mode: ") + std::strerror(errno);
        // The text is synced before the rename, so after a crash the file under the path holds the
        // whole text.
        if (failure.empty() && ::fsync(fd) != 0)
            failure = std::string("cannot write: ") + std::strerror(errno);
        if (::close(fd) != 0 && failure.empty())
            failure = std::string("cannot write: ") + std::strerror(errno);
        // rename replaces the entry at the path in one step, even when that entry is a symbolic
        // link.
        if (failure.empty() && ::rename(fresh.c_str(), path_.c_str()) != 0)
            failure = std::string("cannot replace it: ") + std::strerror(errno);
        // Any failure removes the temporary, so temporaries do not pile up in the folder.
        if (!failure.empty())
            ::unlink(fresh.c_str());
    }
    // Clearing told_ lets the same failure be logged again if it comes back after a success.
    if (failure.empty()) {
        told_.clear();
        return;
    }
    // A failure is logged only when it differs from the last one logged.
    if (failure != told_ && log_)
        log_("Error: the metrics file " + MInfCommon::EscapeControls(path_) +
             " (MetricsFile in Lintor.ini) " + failure);
    told_ = failure;
}
