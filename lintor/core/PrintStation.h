// The print engine the window and the service share: it owns the print journal, the job
// follower, the renewal of the station's claims, the auto-print loop, the status file and the
// metrics file, wires them together in one place, and tells the front end attached to it what
// they do. The window shows it and forwards its commands; the service gives it a quiet runner
// and its signals.
#pragma once

#include "lintor/core/AlertSender.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/DeskNotices.h"
#include "lintor/core/PdfHostStarter.h"
#include "lintor/core/StationMetrics.h"
#include "lintor/core/StationStatus.h"
#include "lintor/core/TickSource.h"
#include "lintor/core/journal/ClaimKeeper.h"
#include "lintor/core/journal/JobFollower.h"
#include "lintor/core/journal/JournaledPrint.h"
#include "lintor/core/journal/PrintJournal.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// What the front end attached to the engine gives it, and what it is told. Every member may be
// left empty.
struct StationFront {
    // Runs one operation (a poll's search, a download, a print): the window in its progress
    // dialog, the service quietly. A failure's reason is left in the shared error object.
    std::function<OperationOutcome(const OperationRequest& request, bool unattended)> run;
    // Why nothing may be downloaded now besides the print system's readiness (the service's
    // session bus), or empty text.
    std::function<std::string()> readiness;
    // Told: the list a poll's search found,
    // the journal's counts, the end of a poll, the polls' failure starting, changing or
    // clearing, a followed print's end, the day's new log file.
    std::function<void(const DocumentList& documents)> show_documents;
    std::function<void(const JournalCounts& counts)> counts;
    std::function<void(const PollReport& report)> poll_ended;
    std::function<void(const std::string& failure)> failure_changed;
    std::function<void(JournalState state, const std::string& stopped_printer)> print_ended;
    std::function<void()> new_log_file;
    // A notice of a trouble starting or clearing (DeskNotices), given as it comes: the window
    // shows it on the desktop. The engine sends it to the alerts' address besides.
    std::function<void(const DeskNotice& notice)> notice;
};

class PrintStation {
public:
    // The journal the settings choose, opened on first use; ticks and clock as the loop's.
    PrintStation(TickSource& ticks, StationFront front,
                 AutoPrintLoop::Clock clock = &DateTime::Now);
    ~PrintStation();
    PrintStation(const PrintStation&) = delete;
    PrintStation& operator=(const PrintStation&) = delete;

    // Why this station may not start on this journal (a ClaimLease below the floor, another
    // live station with the same name), or empty text. A journal out of reach is no reason:
    // the polls say so until it is back.
    std::string Refusal();
    // Follows the prints, renews the claims and sends alerts from now on (the program is up).
    void Begin();
    // The settings were read again or changed in Options: the alerts go to the address and
    // carry the header they name now.
    void SettingsChanged();

    // The loop started (its first poll as soon as the event loop runs), or stopped; the status
    // file says so.
    void Start(const std::string& company, const std::string& bus_domain,
               const std::string& queued_by);
    void Stop(const std::function<void()>& timer_stopped = nullptr);
    // The end of the program: the status file says stopped.
    void End();

    AutoPrintLoop& Loop() { return loop_; }
    PrintJournal& Journal() { return *journal_; }
    JobFollower& Follower() { return follower_; }
    const std::string& SpoolDir() const { return spool_dir_; }

    // The road of a document the window prints, through its runner.
    JournaledPrint Road();
    // Reads the journal's counts again and tells them; the follower looks again after a print
    // handed to the print system outside the loop.
    void JournalChanged();

    // The default printer stands in for a PrinterName that is not installed: the sentence that
    // says so, told once as a notice.
    void PrinterStandIn(const std::string& sentence);
    // The trouble now (the polls' failure, else the stopped printer's), for a tray's tooltip.
    std::string Trouble() const { return notices_.Trouble(); }
    // The alerts' sender, null when AlertUrl names none.
    const AlertSender* Alerts() const { return alerts_.get(); }

private:
    AutoPrintHooks Hooks();
    void WatchJournal();
    // The status file and the metrics file say what changed.
    void Tell();
    // The journal's counts told: to the status, the metrics, the notices and the front end.
    void Counted(const JournalCounts& counts);
    // Each notice to the front end and to the alerts' address.
    void Notify(const std::vector<DeskNotice>& notices);

    StationFront front_;
    AutoPrintLoop::Clock clock_;
    std::string spool_dir_;
    std::unique_ptr<PrintJournal> journal_;
    JobFollower follower_;
    ClaimKeeper keeper_;
    StationStatus status_;
    PdfHostStarter host_;
    StationMetrics metrics_;
    DeskNotices notices_;
    std::unique_ptr<AlertSender> alerts_;
    std::string alert_url_; // the address alerts_ was made for
    // When the poll under way began (its first readiness check).
    std::optional<std::chrono::steady_clock::time_point> poll_started_;
    AutoPrintLoop loop_;
    // Tells the status file when a call has waited on the journal for a while.
    std::thread watch_;
    std::atomic<bool> ending_{false};
};
