// The print engine: its parts and their wiring.
#include "lintor/core/PrintStation.h"

#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/PrintReadiness.h"
#include "lintor/core/Sequencer.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/PgJournal.h"
#include "platform/Printers.h"

#include <chrono>
#include <ctime>

namespace {

// The hooks, the follower and the constructor's callbacks all log through this one function, so
// every engine line goes to LogMod with file_only passed on as given.
void Log(const std::string& message, bool file_only) {
    LogMod::LogIt(message, file_only);
}

// How long a call may wait on the journal before the status file says so.
constexpr int64_t kToldWaiting = 5;

// MetricsFile, a name without a folder taken in the root folder.
std::string MetricsPath(const MainMod::ProgramSettings& s) {
    // An empty name stays empty and an absolute path is kept. Any other name gets RootDir put in
    // front with no separator added, the same way spool_dir_ is built, so "metrics.prom" under
    // RootDir "/srv/lintor/" becomes "/srv/lintor/metrics.prom".
    if (s.MetricsFile.empty() || s.MetricsFile.starts_with('/'))
        return s.MetricsFile;
    return s.RootDir + s.MetricsFile;
}

} // namespace

// The members are built in their declared order, with loop_ last, because Hooks() hands the loop
// journal_.get() and spool_dir_ and both must already exist. An empty clock falls back to
// DateTime::Now.
PrintStation::PrintStation(TickSource& ticks, StationFront front, AutoPrintLoop::Clock clock)
    : front_(std::move(front)),
      clock_(clock ? std::move(clock) : AutoPrintLoop::Clock(&DateTime::Now)),
      spool_dir_(MainMod::Settings().RootDir + "spool/"),
      journal_(OpenPrintJournal(MainMod::Settings())), follower_(*journal_, &Log),
      keeper_(*journal_), status_(MainMod::Settings().RootDir),
      metrics_(MetricsPath(MainMod::Settings()), MainMod::Settings().StationName,
               [](const std::string& line) { Log(line, false); }),
      loop_(ticks, Hooks(), clock_) {
    // The end of a followed print goes first to the metrics, then out as notices, and last to the
    // front end if it listens.
    follower_.OnEnded([this](JournalState state, const std::string& stopped_printer) {
        metrics_.PrintEnded(state);
        Notify(notices_.PrintEnded(state, stopped_printer));
        if (front_.print_ended)
            front_.print_ended(state, stopped_printer);
    });
}

// Stops the journal watch thread before the members it reads are destroyed. The thread sees
// ending_ within one 250 ms sleep.
PrintStation::~PrintStation() {
    ending_ = true;
    if (watch_.joinable())
        watch_.join();
}

AutoPrintHooks PrintStation::Hooks() {
    AutoPrintHooks hooks;
    hooks.log = &Log;
    // Runs the loop makes are unattended (true), while Road() passes false for the prints the
    // window starts.
    hooks.run = [this](const OperationRequest& request) {
        return front_.run ? front_.run(request, true) : OperationOutcome{};
    };
    hooks.show_documents = [this](const DocumentList& documents) {
        if (front_.show_documents)
            front_.show_documents(documents);
    };
    // The first readiness check of a poll marks the start of that poll, which poll_ended uses for
    // the duration it gives the metrics. The front end's readiness is asked only when the print
    // system's own check passed. The notices are told the result even when it is empty text.
    hooks.print_readiness = [this] {
        if (!poll_started_)
            poll_started_ = std::chrono::steady_clock::now();
        std::string refusal = PrintReadiness::Check();
        if (refusal.empty() && front_.readiness)
            refusal = front_.readiness();
        notices_.Readiness(refusal, MainMod::Settings().PrinterName);
        return refusal;
    };
    // Only a refusal is told to the notices; empty text leaves them as they are.
    hooks.printer_refusal = [this](const std::string& printer) {
        std::string refusal = Printers::QueueRefusal(printer);
        // Told as the printer's trouble, as the settings' printer's refusal is.
        if (!refusal.empty())
            notices_.Readiness(refusal, printer);
        return refusal;
    };
    hooks.journal = journal_.get();
    hooks.spool_dir = spool_dir_;
    // The follower looks between the documents of a poll too: a print system that keeps few
    // finished jobs must not forget one before it is looked at.
    hooks.between_documents = [this] {
        if (follower_.Follow())
            JournalChanged();
    };
    hooks.cleanup = [] { LogMod::Cleanup(); };
    hooks.new_log_file = [this] {
        LogMod::NewLogFile();
        if (front_.new_log_file)
            front_.new_log_file();
    };
    hooks.yield = [] { MainMod::ProcessEvents(); };
    hooks.busy = [] { return Sequencer::AnyRunning(); };
    hooks.journal_counts = [this](const JournalCounts& counts) { Counted(counts); };
    hooks.journal_unreadable = [this](const std::string& why) {
        status_.Unreadable(why);
        metrics_.Unreadable();
    };
    // If a poll never reached a readiness check, it is measured from now, so about zero seconds.
    // The reset lets the first check of the next poll set a fresh start. Both files are written
    // only after the status and the metrics were updated.
    hooks.poll_ended = [this](const PollReport& report) {
        status_.Polled(report, loop_.NextPoll());
        const auto started = poll_started_.value_or(std::chrono::steady_clock::now());
        poll_started_.reset();
        metrics_.Polled(
            report,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        Tell();
        if (front_.poll_ended)
            front_.poll_ended(report);
    };
    hooks.submitted = [this] { follower_.Watch(); };
    hooks.before_search = [this] { host_.StartAhead(MainMod::Settings().AcrobatExe); };
    hooks.failure_changed = [this](const std::string& failure) {
        status_.Failure(failure);
        Notify(notices_.PollFailure(failure));
        if (front_.failure_changed)
            front_.failure_changed(failure);
    };
    return hooks;
}

std::string PrintStation::Refusal() {
    const auto& s = MainMod::Settings();
    // The lease is checked only when JournalUrl names a journal, and an empty answer falls through
    // to the journal's own checks.
    if (!s.JournalUrl.empty())
        if (std::string refused = PgJournal::LeaseRefusal(s.ClaimLease); !refused.empty())
            return refused;
    journal_->Writable();
    return journal_->Unusable();
}

void PrintStation::Begin() {
    // SettingsChanged runs first, so the alerts' sender exists before the follower can report a
    // print's end.
    SettingsChanged();
    // A print the follower saw end changes the counts.
    follower_.Start(
        kFollowInterval, [this] { JournalChanged(); }, [] { return Sequencer::AnyRunning(); });
    keeper_.Start();
    // Only one watch thread is started; a later Begin finds it joinable and starts none.
    if (!watch_.joinable())
        watch_ = std::thread([this] { WatchJournal(); });
}

void PrintStation::WatchJournal() {
    // A call to the journal blocks the event loop while it waits; this thread tells the status
    // file meanwhile, and when the wait is over.
    int64_t told = 0;
    while (!ending_) {
        const int64_t since = journal_->WaitingSince();
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // WaitingSince gives 0 while no call waits, and otherwise the second the wait began. For a
        // wait from second 100, the wait is told once now reaches 105, and told becomes 100. When
        // since turns 0 or names another wait, told goes back to 0 and the status says no wait, so
        // a new long wait is told again on a later pass.
        if (since != 0 && told == 0 && now - since >= kToldWaiting) {
            told = since;
            status_.Waiting(since);
            status_.Write();
        } else if (told != 0 && since != told) {
            told = 0;
            status_.Waiting(0);
            status_.Write();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

void PrintStation::Start(const std::string& company, const std::string& bus_domain,
                         const std::string& queued_by) {
    // A second Start while the loop runs changes nothing, the status file included.
    if (loop_.Running())
        return;
    loop_.Start(company, bus_domain, queued_by);
    status_.Started(clock_(), loop_.NextPoll());
    metrics_.Up(true);
    Tell();
}

void PrintStation::Stop(const std::function<void()>& timer_stopped) {
    // The status file says stopped only once the loop calls back that its timer stopped; after
    // that the caller's callback runs.
    loop_.Stop([this, timer_stopped] {
        status_.Stopped(clock_());
        metrics_.Up(false);
        Tell();
        if (timer_stopped)
            timer_stopped();
    });
}

// Stops renewing the claims, writes the stopped status, then ends and joins the watch thread, so
// the destructor later finds it no longer joinable.
void PrintStation::End() {
    keeper_.Stop();
    status_.Stopped(clock_());
    metrics_.Up(false);
    Tell();
    ending_ = true;
    if (watch_.joinable())
        watch_.join();
}

JournaledPrint PrintStation::Road() {
    return JournaledPrint(*journal_, spool_dir_, [this](const OperationRequest& request) {
        return front_.run ? front_.run(request, false) : OperationOutcome{};
    });
}

void PrintStation::JournalChanged() {
    follower_.Watch();
    JournalCounts counts;
    // The counts are asked with the clock's date part written out as a full timestamp.
    const JournalResult read =
        journal_->Counts(clock_().DatePart().Format("YYYY-MM-DD HH:NN:SS"), counts);
    if (read.Ok()) {
        Counted(counts);
    } else {
        // A failed read marks the status and the metrics unreadable instead of telling the counts,
        // and both files are written either way.
        status_.Unreadable(read.why);
        metrics_.Unreadable();
    }
    Tell();
}

void PrintStation::Counted(const JournalCounts& counts) {
    status_.Counts(counts);
    metrics_.Counts(counts, clock_().DatePart());
    // One more document needing attention: the notice names it (the newest such row).
    std::string document;
    // The notice names a document only when there is exactly one more needing attention than the
    // notices last knew. With 2 known and 3 now, the ref of the newest NeedsAttention row is
    // looked up. A jump to 4, or a failed or empty lookup, leaves the document empty.
    if (counts.attention == notices_.Attention() + 1) {
        JournalQuery newest;
        newest.state = JournalState::NeedsAttention;
        newest.limit = 1;
        std::vector<JournalRow> rows;
        if (journal_->History(newest, rows).Ok() && !rows.empty())
            document = rows.front().ref;
    }
    Notify(notices_.Counts(counts, document));
    if (front_.counts)
        front_.counts(counts);
}

void PrintStation::PrinterStandIn(const std::string& sentence) {
    Notify(notices_.PrinterStandIn(sentence));
}

void PrintStation::Notify(const std::vector<DeskNotice>& notices) {
    // Each notice goes to the alerts' sender when one exists and to the front end when it listens,
    // in the order given.
    for (const DeskNotice& notice : notices) {
        if (alerts_)
            alerts_->Send(notice);
        if (front_.notice)
            front_.notice(notice);
    }
}

void PrintStation::SettingsChanged() {
    const auto& s = MainMod::Settings();
    // A new sender is made when none exists or AlertUrl changed, and the old one is dropped first.
    // When Create gives none, alerts_ stays null and the next call tries again, even with the same
    // address.
    if (!alerts_ || s.AlertUrl != alert_url_) {
        alerts_.reset();
        alert_url_ = s.AlertUrl;
        std::string problem;
        alerts_ = AlertSender::Create(
            s.AlertUrl, s.StationName, [](const std::string& line) { Log(line + "\r\n", false); },
            problem);
        if (!problem.empty())
            Log("Error: no alerts are sent: " + problem + "\r\n", false);
    }
    // The header is set again on every call, whether or not the sender was just made.
    if (alerts_)
        if (const std::string refused = alerts_->SetHeader(s.AlertHeader); !refused.empty())
            Log("Error: alerts are sent without their header: " + refused + "\r\n", false);
}

void PrintStation::Tell() {
    status_.Write();
    metrics_.Write();
}
