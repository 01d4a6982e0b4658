// The service mode and the status query.
#include "lintor/core/Service.h"

#include "common/CError.h"
#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfDisplay.h"
#include "common/Process.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/InstanceLock.h"
#include "lintor/core/JournalStream.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/PrintStation.h"
#include "lintor/core/PrivateBus.h"
#include "lintor/core/Sequencer.h"
#include "lintor/core/ServiceNotify.h"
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
#include <optional>
#include <thread>
#include <unistd.h>

namespace Service {

namespace {

const char* const kCrLf = "\r\n";

// A message on standard error, one line per line of it, without the log's CR LF; each line
// with its priority when standard error is the system journal.
void ToStandardError(const std::string& message) {
    JournalStream::ToStandardError(message);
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

std::string RootOf(const std::string& root) {
    return root.empty() ? MainMod::ProgramFolder() : root;
}

} // namespace

std::string StatusFileName(const std::string& root_dir) {
    return StationStatus::FileName(root_dir);
}

int Main(int argc, char** argv, const std::string& root) {
    SetProgramName("Lintor");
    SetAppTitle(MainMod::kAppTitle);
    LogMod::SetEcho(ToStandardError);
    LogDisplay display;
    MInfDisplay::SetDisplay(&display);
    QCoreApplication app(argc, argv);
    // Before any child starts: the notify socket is the station's alone.
    ServiceNotify notify;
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
    std::optional<JournalCounts> counts;
    StationFront front;
    // The service manager hears of each poll, with the journal's counts as last read.
    front.counts = [&counts](const JournalCounts& now) { counts = now; };
    front.poll_ended = [&notify, &counts](const PollReport& report) {
        notify.Status(ServiceNotify::PollStatus(report, counts));
    };
    front.run = [&runner](const OperationRequest& request, bool) {
        return runner.RunOperation(request, true);
    };
    // The handlers reach the PDF host over the session bus: a private one that died is started
    // again before the next document is downloaded.
    front.readiness = [&bus] { return bus.Readiness(); };
    PrintStation station(ticks, std::move(front));
    if (const std::string refused = station.Refusal(); !refused.empty())
        return fail(refused);
    if (!station.Journal().Station().empty())
        LogMod::LogIt("Print journal shared with other stations; this station: " +
                          MInfCommon::EscapeControls(station.Journal().Station()),
                      true);
    station.Begin();

    bool stopping = false;
    SignalEvents caught({SIGTERM, SIGINT, SIGHUP}, [&](int number) {
        if (number == SIGHUP) {
            if (!MainMod::ReloadSettings()) {
                LogMod::LogIt("Error: Lintor.ini not read again: " + SharedError().err_desc +
                              kCrLf);
                SharedError().Clear();
                return;
            }
            station.Loop().SetCriteria(s.AutoCompany, s.AutoBusDomain, s.AutoQueuedBy);
            station.SettingsChanged();
            LogMod::LogIt("Settings read again: search criteria " + s.AutoCompany + " " +
                          s.AutoBusDomain + " " + s.AutoQueuedBy + ", printer " + s.PrinterName +
                          ", " + std::to_string(s.PrintCopies) + " copies, a poll every " +
                          std::to_string(s.PollPeriod) + " minutes" + kCrLf);
            return;
        }
        if (stopping)
            return;
        stopping = true;
        notify.Stopping();
        // A running poll ends after its current document; the loop then stops and the
        // program ends.
        station.Stop([&app] { QTimer::singleShot(0, &app, &QCoreApplication::quit); });
    });
    if (!caught.Ok())
        return fail("Cannot catch the stop signals.");

    station.Start(s.AutoCompany, s.AutoBusDomain, s.AutoQueuedBy);
    // The status file has the journal's counts from the start, not only after the first poll.
    station.JournalChanged();
    // Ready once the event loop runs, which polls and feeds the watchdog from now on.
    QTimer::singleShot(0, &app, [&notify] {
        notify.Ready("Running; waiting for the first poll");
        notify.StartWatchdog();
    });
    QCoreApplication::exec();

    runner.RunOperation({Operation::Logout}, true);
    LogMod::RemoveJobFiles();
    LogMod::Cleanup();
    station.End();
    LogMod::LogIt(std::string("*** EXIT") + kCrLf + kCrLf);
    MainMod::CloseLogFile();
    MInfDisplay::SetDisplay(nullptr);
    LogMod::SetEcho(nullptr);
    return 0;
}

int Status(const std::string& root, bool json) {
    std::string folder = RootOf(root);
    if (!MInfCommon::FolderExists(folder)) {
        std::fprintf(stderr, "lintor: the root folder '%s' does not exist\n",
                     MInfCommon::EscapeControls(folder).c_str());
        return kStartupFailed;
    }
    MInfCommon::RemoveBackslash(folder);
    const StationStatus::View view = StationStatus::Look(folder);
    const std::string text = json ? StationStatus::Json(view) : StationStatus::Text(view);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return view.running ? 0 : kNotRunning;
}

} // namespace Service
