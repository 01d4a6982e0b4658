// The system's printers, from CUPS: device name = the queue's name, driver name = its
// printer-make-and-model (or "cups" when empty), port = its device-uri.
#pragma once

#include "platform/PrintOptions.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Printers {

struct Printer {
    std::string device;
    std::string driver;
    std::string port;
};

// Every destination in CUPS's order.
std::vector<Printer> List();

// The default destination (honours lpoptions -d and $PRINTER); three empty texts when none.
void GetDefaultPrinter(std::string& device, std::string& driver, std::string& port);

// The print server asked (CUPS_SERVER, client.conf, else the local scheduler), and whether it
// answers: an empty printer list means nothing when it does not.
std::string Server();
bool Reachable();

// Why a job sent to the queue now would not be taken: the print system cannot be reached, the
// queue is unknown, or it refuses jobs (cupsreject). Empty text when it takes jobs (a stopped
// queue that still accepts them holds them until it is started).
std::string QueueRefusal(const std::string& queue);

// How long one submission may take before it is given up (and its job withdrawn).
inline constexpr std::chrono::milliseconds kDefaultPrintTimeout = std::chrono::seconds(60);

// Submits the open regular file `fd` (read from its start) to a queue and returns once CUPS
// has accepted the whole job (its job id). The job is created held and released only when its
// document is complete (`keep_held`: not released; the caller records the id, then releases it);
// when the print system does not answer within `timeout`, the job is withdrawn (cancelled) and
// 286 is raised, so nothing of it prints later. Raises RuntimeError with a clear description for
// an unknown queue, an unreachable server or a refused job. `options` go with the job in place
// of the queue's own defaults for the same names; each is checked (PrintOptions::Problem, 5
// raised with the option and the reason before anything is sent) and its media normalised.
int PrintDocument(const std::string& queue, int fd, const std::string& title,
                  std::chrono::milliseconds timeout = kDefaultPrintTimeout, bool keep_held = false,
                  const PrintOptions::List& options = {});

// Where a job stands, as the print system tells it.
struct JobStatus {
    enum State { Unknown, Pending, Held, Processing, Stopped, Cancelled, Aborted, Completed };
    State state = Unknown; // Unknown: the print system does not know the job (or cannot be asked)
    bool reachable = true; // false: the print system could not be asked
    std::string reasons;   // job-state-reasons ("job-printing", "job-hold-until-specified", ...)
    std::string printer;   // the queue's name
    bool printer_stopped = false;
    std::string printer_reasons; // printer-state-reasons, "none" left out
    std::string printer_message; // printer-state-message
    std::string title;           // job-name, where the answer gives it (OpenJobs)
    // Why the job is not getting printed, in the print system's words (empty when nothing is
    // known to be wrong).
    std::string Trouble() const;
};
JobStatus Job(int job);
// The user's jobs not finished yet (pending, held, processing, stopped) with their printers'
// states, in one question for all of them (each printer asked once); nullopt when the print
// system cannot be asked. A job missing from it has ended or is unknown: Job tells which.
std::optional<std::map<int, JobStatus>> OpenJobs();

// Releases a held job, or withdraws (cancels) one; false with the print system's reason.
bool ReleaseJob(int job, std::string& why);
bool CancelJob(int job, std::string& why);

// One of the user's jobs found by its title.
struct TitledJob {
    int id = 0;
    JobStatus::State state = JobStatus::Unknown;
};
// The user's jobs with this title in every state the print system still keeps (completed and
// cancelled ones too, as long as its job history holds them); nullopt when the print system
// cannot be asked.
std::optional<std::vector<TitledJob>> JobsTitled(const std::string& title);

// The same for a file by name; only a regular file is read (anything else is refused at once,
// never waited on).
int PrintFile(const std::string& queue, const std::string& file, const std::string& title,
              std::chrono::milliseconds timeout = kDefaultPrintTimeout, bool keep_held = false,
              const PrintOptions::List& options = {});

// What a printer says of an option, from its NAME-supported attribute (IPP
// Get-Printer-Attributes): Supported, NotSupported (`supported`: the values it lists, "one-sided,
// two-sided-long-edge", or empty when it lists none), or Undescribed when the printer has no
// such attribute (a PPD option name, a filter's option, a queue without a driver).
struct OptionVerdict {
    enum Kind { Supported, NotSupported, Undescribed };
    Kind kind = Undescribed;
    std::string supported;
};
struct OptionsSupport {
    // Empty when the printer was asked; else why not: "Unknown printer 'X'.", "Cannot reach the
    // print system (...)."
    std::string refusal;
    // One verdict an option, in the order given.
    std::vector<OptionVerdict> verdicts;
};
// Asks the printer (a queue, "queue/instance" taken as its queue) once for all the options. A
// value of several comma-separated parts is supported when each part is; media is compared in
// its PWG form; a printer whose attribute is a boolean (page-ranges-supported) supports any value
// when it is true; one that gives ranges of numbers (copies-supported) supports a number in one.
OptionsSupport CheckOptions(const std::string& queue, const PrintOptions::List& options);

} // namespace Printers
