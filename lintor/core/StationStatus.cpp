// The station's status file: written by the engine, read back by --status as text or JSON.
#include "lintor/core/StationStatus.h"

#include "common/Convert.h"
#include "common/MInfCommon.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/InstanceLock.h"
#include "lintor/core/LocalTime.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string Time(const DateTime& when) {
    // A null time is written as an empty value.
    return when.IsNull() ? std::string() : LocalTime::Iso8601(when);
}

std::string Get(const std::map<std::string, std::string>& values, const std::string& key) {
    // A missing key reads as empty, like a key written with no value.
    const auto found = values.find(key);
    return found != values.end() ? found->second : std::string();
}

// A time of the file as the text shows it ("DD/MM/YY HH:NN:SS", or "HH:NN:SS").
std::string Shown(const std::string& iso, const char* pattern = "DD/MM/YY HH:NN:SS") {
    // Text that does not parse as ISO 8601 is shown unchanged.
    const std::optional<DateTime> when = LocalTime::FromIso8601(iso);
    return when ? when->Format(pattern) : iso;
}

// Each line splits at its first '=', so a value may hold '='. Lines without one are skipped, and a
// repeated key keeps its last value; e.g. "pid=42\nstate=running" gives pid 42 and state running.
std::map<std::string, std::string> Values(const std::string& text) {
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (const size_t equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    // Only a file in this form: an older program's status file is shown as it is.
    if (!values.count("state"))
        values.clear();
    return values;
}

// The file's lines as --status shows them below its first lines.
std::string Lines(const StationStatus::View& view) {
    const auto& v = view.values;
    // Empty values mean the text was not in this form, so it is shown whole.
    if (v.empty())
        return view.raw;
    std::string text = "Process: " + Get(v, "pid") + "\n";
    text += "Running since: " + Shown(Get(v, "since")) + "\n";
    text += "Last poll: ";
    if (Get(v, "last_poll").empty())
        text += "none yet";
    else if (!Get(v, "last_poll_failure").empty())
        text += Shown(Get(v, "last_poll")) + ": " + Get(v, "last_poll_failure");
    else
        text += Shown(Get(v, "last_poll")) + ": " + Get(v, "last_poll_found") + " found, " +
                Get(v, "last_poll_printed") + " printed, " + Get(v, "last_poll_failed") +
                " not printed";
    text += "\n";
    // printed_today is in the file only with journal=ok and known counts, so the count lines
    // appear only then.
    if (Get(v, "journal") != "ok")
        // No counts rather than counts of nothing: the journal could not say.
        text += "Journal: " + Get(v, "journal") + "\n";
    else if (v.count("printed_today"))
        text += "Printed today: " + Get(v, "printed_today") + "\n" +
                "Waiting: " + Get(v, "waiting") + "\n" +
                "Needs attention: " + Get(v, "needs_attention") + "\n";
    if (!Get(v, "journal_waiting_since").empty())
        text += "Journal: waiting for the print journal since " +
                Shown(Get(v, "journal_waiting_since"), "HH:NN:SS") + "\n";
    // The next poll is shown only while the current holder's loop runs.
    if (Get(v, "state") == "stopped")
        text += "Stopped: " + Shown(Get(v, "stopped")) + "\n";
    else if (view.running)
        text += "Next poll: " + Shown(Get(v, "next_poll")) + "\n";
    return text;
}

std::string JsonText(const std::string& text) {
    // Empty text becomes null rather than "".
    return text.empty() ? "null" : Convert::JsonString(text);
}

std::string JsonTime(const std::string& iso) {
    // A value that does not parse as a time gives null, so other text never reaches the JSON as a
    // time.
    return LocalTime::FromIso8601(iso) ? Convert::JsonString(iso) : "null";
}

// Digits only, as a JSON number; null for anything else.
std::string JsonNumber(const std::string& digits) {
    // Eighteen digits at most keep std::stoll within int64, whose largest value has nineteen.
    // "007" gives 7, while "-1" or "4x" give null.
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return "null";
    return std::to_string(std::stoll(digits));
}

} // namespace

StationStatus::StationStatus(std::string root_dir) : root_dir_(std::move(root_dir)) {}

std::string StationStatus::FileName(const std::string& root_dir) {
    return MInfCommon::AddBackslash(root_dir) + "lintor.status";
}

void StationStatus::Started(const DateTime& now, const DateTime& next_poll) {
    // Every setter takes mutex_, as Write does, so the file is never built from half an update.
    std::lock_guard<std::mutex> hold(mutex_);
    running_ = true;
    since_ = now;
    next_poll_ = next_poll;
    // Clears an earlier stop time, so a restarted loop shows none.
    stopped_ = DateTime();
}

void StationStatus::Stopped(const DateTime& now) {
    std::lock_guard<std::mutex> hold(mutex_);
    running_ = false;
    stopped_ = now;
}

void StationStatus::Polled(const PollReport& report, const DateTime& next_poll) {
    std::lock_guard<std::mutex> hold(mutex_);
    last_poll_ = report.ended;
    found_ = report.found;
    printed_ = report.printed;
    failed_ = report.failed;
    // OneLine keeps the text on one line of the file, where a line break would start a new key.
    poll_failure_ = MInfCommon::OneLine(report.failure);
    next_poll_ = next_poll;
}

void StationStatus::Failure(const std::string& description) {
    std::lock_guard<std::mutex> hold(mutex_);
    failure_ = MInfCommon::OneLine(description);
}

void StationStatus::Counts(const JournalCounts& counts) {
    std::lock_guard<std::mutex> hold(mutex_);
    counts_ = counts;
    counted_ = true;
    journal_ = "ok";
}

void StationStatus::Unreadable(const std::string& why) {
    std::lock_guard<std::mutex> hold(mutex_);
    journal_ = MInfCommon::OneLine(why);
    // Never "ok": a reason that reads so would pass for a readable journal.
    if (journal_.empty() || journal_ == "ok")
        journal_ = "cannot be read";
}

void StationStatus::Waiting(int64_t since) {
    std::lock_guard<std::mutex> hold(mutex_);
    waiting_since_ = since;
}

// Runs with mutex_ held by Write. The pid is this process's, which Look later compares with the
// lock holder's.
std::string StationStatus::FileText() const {
    std::string text;
    const auto put = [&text](const char* key, const std::string& value) {
        text += std::string(key) + "=" + value + "\n";
    };
    put("pid", std::to_string(::getpid()));
    put("state", running_ ? "running" : "stopped");
    put("since", Time(since_));
    // Values that do not apply are written empty, so every key is always present.
    put("stopped", running_ ? std::string() : Time(stopped_));
    put("last_poll", Time(last_poll_));
    put("last_poll_found", std::to_string(found_));
    put("last_poll_printed", std::to_string(printed_));
    put("last_poll_failed", std::to_string(failed_));
    put("last_poll_failure", poll_failure_);
    put("next_poll", running_ ? Time(next_poll_) : std::string());
    put("last_error", failure_);
    put("journal", journal_);
    // Counts go out only when the last journal read succeeded.
    if (journal_ == "ok" && counted_) {
        put("printed_today", std::to_string(counts_.printed));
        put("waiting", std::to_string(counts_.waiting));
        put("needs_attention", std::to_string(counts_.attention));
    }
    put("journal_waiting_since",
        waiting_since_ > 0 ? Time(DateTime::FromTimeT(static_cast<std::time_t>(waiting_since_)))
                           : std::string());
    return text;
}

void StationStatus::Write() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Nothing to say before the loop first started (a window that never started it).
    if (since_.IsNull())
        return;
    const std::string text = FileText();
    const std::string path = FileName(root_dir_);
    // The text is written beside the target and renamed over it, so a reader sees a whole file.
    // O_NOFOLLOW refuses a link at the .new path, and 0600 keeps the file to its owner.
    const std::string fresh = path + ".new";
    const int fd =
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The text goes in one write call. A short write keeps the old file, and the new one is
    // removed.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(fresh.c_str(), path.c_str()) != 0)
        ::unlink(fresh.c_str());
}

StationStatus::View StationStatus::Look(const std::string& root_dir) {
    View view;
    view.root = root_dir;
    // Reads the file without mutex_, because Look is static and builds its view only from the lock
    // holder and the file.
    const InstanceLock::Holder holder = InstanceLock::Find(root_dir);
    view.held = holder.running;
    view.pid = holder.pid;
    MInfCommon::ReadRegularFile(FileName(root_dir), view.raw);
    view.values = Values(view.raw);
    // A file another process left (an earlier run, killed or ended) says nothing of the one
    // that holds the root folder now.
    view.current = view.held && !view.values.empty() && Get(view.values, "pid") == view.pid;
    // The file counts as current only when its pid line equals the holder's pid as text.
    view.running = view.current && Get(view.values, "state") == "running";
    return view;
}

// Covers three cases: a running loop, a holder whose loop is stopped, and no live status, where
// any leftover file is shown under "Its last run".
std::string StationStatus::Text(const View& view) {
    std::string text = "Root folder: " + view.root + "\n";
    if (view.running)
        return text + "Auto-print loop: running (process " + view.pid + ")\n" + Lines(view);
    if (view.current)
        // The window holds the root folder with its loop stopped.
        return text + "Auto-print loop: stopped (process " + view.pid + ")\n" + Lines(view);
    if (view.held)
        text += "Auto-print loop: not started (process " + view.pid + ")\n";
    else
        text += "Auto-print loop: not running\n";
    if (!view.raw.empty())
        text += "Its last run:\n" + Lines(view);
    return text;
}

std::string StationStatus::Json(const View& view) {
    const auto& v = view.values;
    // Counts are given only when the file says journal=ok; otherwise they are null rather than
    // zero.
    const bool counted = Get(v, "journal") == "ok";
    std::string json = "{";
    const auto put = [&json](const char* key, const std::string& value) {
        // A comma goes before every pair except the first, which finds json still "{".
        json += (json.size() > 1 ? "," : "") + Convert::JsonString(key) + ":" + value;
    };
    put("root", Convert::JsonString(view.root));
    put("running", view.running ? "true" : "false");
    // pid is null when no process holds the root folder.
    put("pid", view.held ? JsonNumber(view.pid) : "null");
    put("since", JsonTime(Get(v, "since")));
    put("stopped", Get(v, "state") == "stopped" ? JsonTime(Get(v, "stopped")) : "null");
    put("last_poll", JsonTime(Get(v, "last_poll")));
    put("next_poll", view.running ? JsonTime(Get(v, "next_poll")) : "null");
    put("printed_today", counted ? JsonNumber(Get(v, "printed_today")) : "null");
    put("waiting", counted ? JsonNumber(Get(v, "waiting")) : "null");
    put("needs_attention", counted ? JsonNumber(Get(v, "needs_attention")) : "null");
    put("last_error", JsonText(Get(v, "last_error")));
    put("journal", JsonText(Get(v, "journal")));
    put("journal_waiting_since", JsonTime(Get(v, "journal_waiting_since")));
    return json + "}\n";
}
