// The service mode and the status query.
#include "lintor/core/Service.h"

#include "common/CError.h"
#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfDisplay.h"
#include "common/Process.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/InstanceLock.h"
#include "lintor/core/JobFollower.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/PrintJournal.h"
#include "lintor/core/PrintReadiness.h"
#include "lintor/core/Sequencer.h"
#include "lintor/core/SettingSecrets.h"
#include "lintor/core/Settings.h"
#include "lintor/core/SettingsCheck.h"
#include "lintor/core/SignalEvents.h"
#include "lintor/core/TickSource.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace Service {

namespace {

const char* const kCrLf = "\r\n";

// A message on standard error, one line per line of it, without the log's CR LF.
void ToStandardError(const std::string& message) {
    std::string text;
    text.reserve(message.size() + 1);
    for (const char c : message)
        if (c != '\r')
            text += c;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty())
        return;
    text += '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

// Every box the windowed program would show becomes a logged "Error: " line (also on standard
// error); questions get the answer of a box nobody is there to answer.
class LogDisplay : public MInfDisplay::Display {
public:
    int Show(const MInfDisplay::Box& box) override {
        LogMod::LogIt("Error: " + MInfCommon::OneLine(box.text) + kCrLf);
        return MInfDisplay::DismissAnswer(box.buttons);
    }
};

// Runs the loop's operations without a window; the loop logs what they do.
class QuietRunner : public OperationRunner, private SequencerView {
public:
    OperationOutcome RunOperation(const OperationRequest& request, bool) override {
        Sequencer sequencer(CDocument::Instance(), *this);
        sequencer.Take(request);
        sequencer.Run();
        return sequencer.Outcome();
    }

private:
    void SetAction(const std::string&) override {}
    void SetStatus(const std::string&) override {}
};

// A session bus of the service's own when the environment names none: the print handler reaches
// the PDF host over it. Ended with the service (the PDF host ends with it).
class PrivateBus {
public:
    ~PrivateBus() {
        if (daemon_.Held())
            daemon_.Terminate(2000);
        if (!temp_dir_.empty()) {
            ::unlink((temp_dir_ + "bus.address").c_str());
            ::unlink((temp_dir_ + "bus.pid").c_str());
        }
    }
    // True when a bus is there or was started; else false with why.
    bool Ensure(const std::string& temp_dir, std::string& why) {
        const char* existing = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (existing != nullptr && *existing != '\0')
            return true;
        EndStaleBus(temp_dir);
        temp_dir_ = temp_dir;
        const std::string address_file = temp_dir + "bus.address";
        try {
            daemon_ = SpawnProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                    "--address=unix:dir=" + temp_dir, "--print-address=1"},
                                   SpawnOptions{.output_file = address_file});
        } catch (const std::exception& e) {
            why = std::string("No session bus, and dbus-daemon cannot be started: ") + e.what();
            return false;
        }
        // Noted, so that a run killed outright has its bus ended by the next run.
        {
            const std::string pid = std::to_string(daemon_.Pid()) + "\n";
            const int fd = ::open((temp_dir + "bus.pid").c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = ::write(fd, pid.data(), pid.size());
                ::close(fd);
            }
        }
        for (int i = 0; i < 200; ++i) {
            std::string address;
            if (MInfCommon::ReadRegularFile(address_file, address) &&
                address.find('\n') != std::string::npos) {
                address.erase(address.find('\n'));
                ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
                return true;
            }
            if (!daemon_.IsRunning())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "No session bus, and the private one did not start.";
        return false;
    }

private:
    // The private bus of a run that was killed outright (the PDF host on it ends with it): only
    // a dbus-daemon whose address names this temp folder.
    static void EndStaleBus(const std::string& temp_dir) {
        std::string pid;
        if (!MInfCommon::ReadRegularFile(temp_dir + "bus.pid", pid))
            return;
        ::unlink((temp_dir + "bus.pid").c_str());
        const long number = std::strtol(pid.c_str(), nullptr, 10);
        if (number <= 1)
            return;
        std::string command;
        if (!MInfCommon::ReadRegularFile("/proc/" + std::to_string(number) + "/cmdline", command))
            return;
        if (command.find("dbus-daemon") != std::string::npos &&
            command.find("--address=unix:dir=" + temp_dir) != std::string::npos)
            ::kill(static_cast<pid_t>(number), SIGTERM);
    }

    ChildProcess daemon_;
    std::string temp_dir_; // set once the bus is the service's own
};

std::string Stamp(const DateTime& when) {
    return when.Format("DD/MM/YY HH:NN:SS");
}

// The status file, replaced whole (a reader sees the old or the new one, never half).
class StatusFile {
public:
    explicit StatusFile(std::string root_dir) : root_dir_(std::move(root_dir)) {}

    DateTime since = DateTime::Now();
    std::string last_poll = "none yet";
    int printed_today = 0;
    DateTime printed_day = DateTime::Now().DatePart();
    DateTime next_poll;
    std::string stopped;
    int waiting = 0;
    int attention = 0;

    void Count(const PollReport& report) {
        if (report.ended.DatePart() != printed_day) {
            printed_day = report.ended.DatePart();
            printed_today = 0;
        }
        printed_today += report.printed;
        last_poll = Stamp(report.ended) + ": " +
                    (report.failure.empty() ? std::to_string(report.found) + " found, " +
                                                  std::to_string(report.printed) + " printed, " +
                                                  std::to_string(report.failed) + " not printed"
                                            : report.failure);
    }

    void Write() const {
        std::string text = "Process: " + std::to_string(::getpid()) + "\n" +
                           "Running since: " + Stamp(since) + "\n" + "Last poll: " + last_poll +
                           "\n" + "Printed today: " + std::to_string(printed_today) + "\n" +
                           "Waiting: " + std::to_string(waiting) + "\n" +
                           "Needs attention: " + std::to_string(attention) + "\n";
        if (stopped.empty())
            text += "Next poll: " + Stamp(next_poll) + "\n";
        else
            text += "Stopped: " + stopped + "\n";
        const std::string path = StatusFileName(root_dir_);
        const std::string fresh = path + ".new";
        const int fd =
            ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const bool written =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!written || ::rename(fresh.c_str(), path.c_str()) != 0)
            ::unlink(fresh.c_str());
    }

private:
    std::string root_dir_;
};

DateTime NextPoll(const DateTime& from) {
    return from.AddSeconds(int64_t{MainMod::Settings().PollPeriod} * 60);
}

std::string RootOf(const std::string& root) {
    return root.empty() ? MainMod::ProgramFolder() : root;
}

} // namespace

std::string StatusFileName(const std::string& root_dir) {
    return MInfCommon::AddBackslash(root_dir) + "lintor.status";
}

int Main(int argc, char** argv, const std::string& root) {
    SetProgramName("Lintor");
    SetAppTitle(MainMod::kAppTitle);
    LogMod::SetEcho(ToStandardError);
    LogDisplay display;
    MInfDisplay::SetDisplay(&display);
    QCoreApplication app(argc, argv);
    const auto fail = [](const std::string& why) {
        if (!why.empty())
            ToStandardError("Error: " + why);
        MainMod::CloseLogFile();
        MInfDisplay::SetDisplay(nullptr);
        LogMod::SetEcho(nullptr);
        return kStartupFailed;
    };

    // Start-up as the window's: a failure it shows has been written to standard error.
    bool ended = false;
    if (!MainMod::GetIniSettings({RootOf(root), MainMod::ProgramFolder(), [&] { ended = true; }}) ||
        ended)
        return fail("");
    // A station prints on what Lintor.ini names or not at all: errors stop it here.
    if (!SettingsCheck::ServiceStart())
        return fail("");
    MainMod::ProgramSettings& s = MainMod::Settings();
    if (s.Host.empty())
        return fail("The service cannot run without a valid TE URL (Host in Lintor.ini).");

    InstanceLock lock;
    std::string why;
    if (!lock.Take(s.RootDir, why))
        return fail(why);
    PrivateBus bus;
    if (!bus.Ensure(s.TempDir, why))
        return fail(why);
    // The PDF host prints without a display when there is none.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!MainMod::StartLogFile())
        return fail(SharedError().err_desc);
    if (const int stale = LogMod::RemoveJobFiles(); stale > 0)
        LogMod::LogIt("Removed " + std::to_string(stale) + " job files left by an earlier run",
                      true);
    LogMod::LogIt("Running as a service on " + s.RootDir + kCrLf);
    SettingSecrets::Take(s, SettingSecrets::Mode::Service);

    QuietRunner runner;
    TimerTickSource ticks;
    StatusFile status(s.RootDir);
    const std::unique_ptr<PrintJournal> chosen = OpenPrintJournal(s);
    PrintJournal& journal = *chosen;
    if (!journal.Station().empty())
        LogMod::LogIt("Print journal shared with other stations; this station: " +
                          MInfCommon::EscapeControls(journal.Station()),
                      true);
    AutoPrintHooks hooks;
    hooks.journal = &journal;
    hooks.spool_dir = s.RootDir + "spool/";
    hooks.log = [](const std::string& message, bool file_only) {
        LogMod::LogIt(message, file_only);
    };
    hooks.run = [&runner](const OperationRequest& request) {
        return runner.RunOperation(request, true);
    };
    hooks.print_readiness = [] { return PrintReadiness::Check(); };
    hooks.cleanup = [] { LogMod::Cleanup(); };
    hooks.new_log_file = [] { LogMod::NewLogFile(); };
    hooks.yield = [] { MainMod::ProcessEvents(); };
    hooks.busy = [] { return Sequencer::AnyRunning(); };
    hooks.journal_counts = [&status](const JournalCounts& counts) {
        status.attention = counts.attention;
        status.waiting = counts.waiting;
    };
    hooks.poll_ended = [&status](const PollReport& report) {
        status.Count(report);
        status.next_poll = NextPoll(report.ended);
        status.Write();
    };
    JobFollower follower(journal, hooks.log);
    hooks.submitted = [&follower] { follower.Watch(); };
    AutoPrintLoop loop(ticks, hooks);
    follower.Start(
        kFollowInterval,
        [&] {
            hooks.journal_counts(
                journal.Counts(DateTime::Now().DatePart().Format("YYYY-MM-DD HH:NN:SS")));
            status.Write();
        },
        [&loop] { return loop.Polling() || Sequencer::AnyRunning(); });

    bool stopping = false;
    SignalEvents caught({SIGTERM, SIGINT, SIGHUP}, [&](int number) {
        if (number == SIGHUP) {
            if (!MainMod::ReloadSettings()) {
                LogMod::LogIt("Error: Lintor.ini not read again: " + SharedError().err_desc +
                              kCrLf);
                SharedError().Clear();
                return;
            }
            loop.SetCriteria(s.AutoCompany, s.AutoBusDomain, s.AutoQueuedBy);
            LogMod::LogIt("Settings read again: search criteria " + s.AutoCompany + " " +
                          s.AutoBusDomain + " " + s.AutoQueuedBy + ", printer " + s.PrinterName +
                          ", " + std::to_string(s.PrintCopies) + " copies, a poll every " +
                          std::to_string(s.PollPeriod) + " minutes" + kCrLf);
            return;
        }
        if (stopping)
            return;
        stopping = true;
        // A running poll ends after its current document; the loop then stops and the
        // program ends.
        loop.Stop([&app] { QTimer::singleShot(0, &app, &QCoreApplication::quit); });
    });
    if (!caught.Ok())
        return fail("Cannot catch the stop signals.");

    loop.Start(s.AutoCompany, s.AutoBusDomain, s.AutoQueuedBy);
    status.next_poll = NextPoll(DateTime::Now());
    status.Write();
    QCoreApplication::exec();

    runner.RunOperation({"logout", "", {}, {}}, true);
    SharedError().Clear();
    LogMod::RemoveJobFiles();
    LogMod::Cleanup();
    status.stopped = Stamp(DateTime::Now());
    status.Write();
    LogMod::LogIt(std::string("*** EXIT") + kCrLf + kCrLf);
    MainMod::CloseLogFile();
    MInfDisplay::SetDisplay(nullptr);
    LogMod::SetEcho(nullptr);
    return 0;
}

int Status(const std::string& root) {
    std::string folder = RootOf(root);
    if (!MInfCommon::FolderExists(folder)) {
        std::fprintf(stderr, "lintor: the root folder '%s' does not exist\n",
                     MInfCommon::EscapeControls(folder).c_str());
        return kStartupFailed;
    }
    MInfCommon::RemoveBackslash(folder);
    const InstanceLock::Holder holder = InstanceLock::Find(folder);
    std::string status;
    MInfCommon::ReadRegularFile(StatusFileName(folder), status);
    std::printf("Root folder: %s\n", folder.c_str());
    if (holder.running) {
        std::printf("Auto-print loop: running (process %s)\n", holder.pid.c_str());
        std::fputs(status.c_str(), stdout);
        return 0;
    }
    std::printf("Auto-print loop: not running\n");
    if (!status.empty())
        std::printf("Its last run:\n%s", status.c_str());
    return kNotRunning;
}

} // namespace Service
