// One unattended run of the whole system, as an office would have it: te-sim serving a queue of
// known documents, a CUPS queue of the run's own printing to a recording printer of its own, a
// session bus of its own for the PDF host, and the real `lintor` program (with its real handlers)
// started on a root folder whose Lintor.ini points at all of them, with the auto-print loop on.
#pragma once

#include "common/Process.h"
#include "tests/tesim/TeSimTestSupport.h"
#include "tests/tools/TestFiles.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// A document in the TE's queue: its reference, its status there at the start ("R", "N" or
// "D") and the bytes the TE serves for it.
struct QueuedDocument {
    std::string ref;
    std::string status;
    std::string bytes;
};

struct RunOptions {
    int ready = 4;            // Ready documents; one New and one Downloaded come after them
    int copies = 1;           // PrintCopies
    bool host_running = true; // the PDF host already serves when lintor starts
    std::vector<int> broken;  // indexes of Ready documents whose file is no PDF
    // The folder of lintor, its handlers and the PDF host (empty: this build's); a benchmark
    // runs an earlier build's beside this one's.
    std::string programs;
    // The TE account's password, in Lintor.ini's LoginPwd.
    std::string password = "demo";
    // The root folder's name in the run's folder (blanks and any UTF-8 letter allowed).
    std::string root_name = "root";
    // The TE's BusinessDomain of each document, by its index (missing: empty).
    std::vector<std::string> domains;
    // The TE's DocumentType of each document, by its index (missing: "Cover Note").
    std::vector<std::string> types;
    // The TE keeps every request it receives (TeRequests).
    bool record_requests = false;
};

class AutoPrintRun {
public:
    explicit AutoPrintRun(const RunOptions& options);
    ~AutoPrintRun();
    AutoPrintRun(const AutoPrintRun&) = delete;
    AutoPrintRun& operator=(const AutoPrintRun&) = delete;

    // Empty when every part came up; else what did not.
    const std::string& SetupError() const { return setup_error_; }

    const std::vector<QueuedDocument>& Documents() const { return documents_; }
    std::vector<QueuedDocument> ReadyDocuments() const;
    const tesim_test::TeSim& Te() const { return *te_; }
    const std::string& Queue() const { return queue_; }
    std::string RootDir() const { return dir_.File(root_name_); }

    // Starts lintor on the root folder, with `env` ("NAME=value") added to its environment
    // (offscreen, unless that names another display); false when it could not be started.
    bool StartLintor(const std::vector<std::string>& env = {});
    // Starts `lintor --service` on the root folder as a service manager would: no display, no
    // session bus, no display plugin named in its environment (with run_bus, the run's session
    // bus, where the PDF host already serves, as a user's service would have it).
    // `env` adds to its environment (NAME=value each); `wrapper`, a program and its arguments,
    // is started with lintor's command line after them (a sandbox).
    bool StartService(bool run_bus = false, const std::vector<std::string>& env = {},
                      const std::vector<std::string>& wrapper = {});
    // Another print station of the same office: a root folder of its own (its path returned)
    // with a copy of Lintor.ini and `settings` set in it; its lintor --service is started,
    // signalled and stopped by the station's name, and its log read, as the first one's are.
    std::string AddStation(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& settings);
    bool StartStation(const std::string& name);
    void SignalStation(const std::string& name, int number);
    int StopStation(const std::string& name,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));
    std::string StationLogText(const std::string& name) const;
    // The running lintor's process id, 0 when none.
    pid_t LintorPid() const { return lintor_.Pid(); }
    // The run's session bus address.
    const std::string& BusAddress() const { return bus_address_; }
    // Sends a signal to the lintor started.
    void SignalLintor(int number);
    // Runs lintor to its end with the arguments (the root folder is added) in the service's
    // environment, with `env` added; its exit code (-1 when it was ended after `timeout`, or as
    // soon as its standard error holds `enough`), standard output and standard error.
    struct Finished {
        int exit_code = -1;
        std::string out, err;
    };
    Finished RunLintor(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(60),
                       const std::string& enough = "");
    // Rewrites one setting of Lintor.ini.
    void SetSetting(const std::string& key, const std::string& value) const;
    // What lintor wrote on standard error so far.
    std::string LintorErrors() const;
    // SIGTERM, then waits for the end; the exit code, 128 + signal, or -1 when it did not end
    // within the time (it is then killed).
    int StopLintor(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool LintorRunning();

    // The jobs that reached the printer so far, counted by their bytes.
    std::map<std::string, int> PrintedJobs() const;
    int PrintedCount(const std::string& bytes) const;
    int TotalJobs() const;
    // Every log file of the run, oldest first, joined; and its lines without time stamps.
    std::string LogText() const;
    std::vector<std::string> LogMessages() const;
    // The names left in the temp folder.
    std::vector<std::string> TempFiles() const;
    // The TE's own view: the references it lists with this status now.
    std::vector<std::string> TeRefsWithStatus(const std::string& status) const;
    // Logins the TE granted.
    int TeLogins() const;
    // The bodies of the requests the TE received, in the order they came (with
    // record_requests).
    std::vector<std::string> TeRequests() const;

    // Processes started for this run (lintor, its handlers, the PDF host) still alive, one
    // "pid command line" each.
    std::vector<std::string> RunProcesses() const;
    // The run's transfer handler carrying a GetDocument request ("pid command line"), once the
    // TE has it when `waiting` (its work file says it waits for the answer); empty when none.
    std::string GetDocumentTransfer(bool waiting) const;
    // Ends the run's session bus (the PDF host ends with it).
    void StopBus();

    // Runs a CUPS administration program (lpadmin, cupsenable, cupsdisable) on the run's queue
    // with the arguments before the queue's name; true when it succeeded.
    bool QueueCommand(const std::string& program, const std::vector<std::string>& args = {});
    // Points the run's queue at another device (empty: back at the recording printer).
    bool SetQueueDevice(const std::string& uri);
    // A second queue printing to the same recording printer; its name, or empty text.
    std::string AddSecondQueue();
    // The jobs CUPS lists as completed on a queue.
    int CompletedJobs(const std::string& queue) const;

private:
    static int Stop(ChildProcess& process, std::chrono::milliseconds timeout);
    // Every log file of a root folder, oldest first, joined.
    static std::string LogsOf(const std::string& root);
    bool Setup(const RunOptions& options);
    bool StartPrinter();
    bool StartBus();
    bool StartHost();
    void WriteSettings(const RunOptions& options) const;

    TestFiles::TempDir dir_;
    std::string root_name_ = "root";
    std::string bin_;
    std::string setup_error_;
    std::string mark_;
    std::vector<QueuedDocument> documents_;
    std::unique_ptr<tesim_test::TeSim> te_;
    ChildProcess printer_;
    std::string queue_;
    bool queue_added_ = false;
    std::string device_uri_;
    std::string second_queue_;
    ChildProcess bus_;
    std::string bus_address_;
    ChildProcess host_;
    ChildProcess lintor_;
    std::map<std::string, ChildProcess> stations_;
};

// Waits until `ready` holds, checking every 50 ms; its last value.
bool WaitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace e2e
