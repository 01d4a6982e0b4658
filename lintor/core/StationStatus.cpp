// The station's status file.
#include "lintor/core/StationStatus.h"

#include "common/MInfCommon.h"
#include "lintor/core/AutoPrint.h"

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string Stamp(const DateTime& when) {
    return when.Format("DD/MM/YY HH:NN:SS");
}

} // namespace

StationStatus::StationStatus(std::string root_dir) : root_dir_(std::move(root_dir)) {}

std::string StationStatus::FileName(const std::string& root_dir) {
    return MInfCommon::AddBackslash(root_dir) + "lintor.status";
}

void StationStatus::Started(const DateTime& now, const DateTime& next_poll) {
    std::lock_guard<std::mutex> hold(mutex_);
    running_ = true;
    since_ = now;
    next_poll_ = next_poll;
    stopped_.clear();
}

void StationStatus::Stopped(const DateTime& now) {
    std::lock_guard<std::mutex> hold(mutex_);
    running_ = false;
    stopped_ = Stamp(now);
}

void StationStatus::Polled(const PollReport& report, const DateTime& next_poll) {
    std::lock_guard<std::mutex> hold(mutex_);
    last_poll_ = Stamp(report.ended) + ": " +
                 (report.failure.empty()
                      ? std::to_string(report.found) + " found, " + std::to_string(report.printed) +
                            " printed, " + std::to_string(report.failed) + " not printed"
                      : MInfCommon::OneLine(report.failure));
    next_poll_ = next_poll;
}

void StationStatus::Counts(const JournalCounts& counts) {
    std::lock_guard<std::mutex> hold(mutex_);
    counts_ = counts;
    journal_ = "ok";
}

void StationStatus::Unreadable(const std::string& why) {
    std::lock_guard<std::mutex> hold(mutex_);
    journal_ = MInfCommon::OneLine(why);
}

void StationStatus::Waiting(int64_t since) {
    std::lock_guard<std::mutex> hold(mutex_);
    waiting_since_ = since;
}

std::string StationStatus::Text() const {
    std::string text = "Process: " + std::to_string(::getpid()) + "\n" +
                       "Running since: " + Stamp(since_) + "\n" + "Last poll: " + last_poll_ + "\n";
    if (journal_ == "ok")
        text += "Printed today: " + std::to_string(counts_.printed) + "\n" +
                "Waiting: " + std::to_string(counts_.waiting) + "\n" +
                "Needs attention: " + std::to_string(counts_.attention) + "\n";
    else
        // No counts rather than counts of nothing: the journal could not say.
        text += "Journal: " + journal_ + "\n";
    if (waiting_since_ > 0)
        text += "Journal: waiting for the print journal since " +
                DateTime::FromTimeT(static_cast<std::time_t>(waiting_since_)).Format("HH:NN:SS") +
                "\n";
    if (running_)
        text += "Next poll: " + Stamp(next_poll_) + "\n";
    else
        text += "Stopped: " + stopped_ + "\n";
    return text;
}

void StationStatus::Write() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Nothing to say before the loop first started (a window that never started it).
    if (since_.IsNull())
        return;
    const std::string text = Text();
    const std::string path = FileName(root_dir_);
    const std::string fresh = path + ".new";
    const int fd =
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(fresh.c_str(), path.c_str()) != 0)
        ::unlink(fresh.c_str());
}
