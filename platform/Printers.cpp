/*
 * Talks to the CUPS server for the program's printing: it lists destinations and the default
 * printer, tells whether a queue takes jobs or supports given options, submits a file as a job,
 * and asks after, releases or cancels jobs. Submissions and job questions each open their own
 * Connection, bounded by a Deadline; libcups calls KeepWaiting about once a second and gives up
 * once the deadline has passed, and callers check deadline.expired after each step to tell a
 * timeout from a refusal. PrintDocument creates the job held, streams the file, and releases the
 * job only at the end, withdrawing it on a timeout or failure. Job, OpenJobs and JobsTitled read
 * job state through IPP requests, and AskPrinter adds the printer's part of that state.
 */
#include "platform/Printers.h"

#include "common/Error.h"
#include "common/MInfCommon.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cups/cups.h>
#include <fcntl.h>
#include <map>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Printers {
namespace {

// Owns the destination array that CUPS hands out.
struct DestList {
    // dests and count come from one cupsGetDests2 call and must stay paired, because cupsFreeDests
    // needs the same count. Copying is deleted so the array is freed only once.
    cups_dest_t* dests = nullptr;
    int count = 0;
    DestList() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests); }
    ~DestList() { cupsFreeDests(count, dests); }
    DestList(const DestList&) = delete;
    DestList& operator=(const DestList&) = delete;
};

// Holds one destination from cupsGetNamedDest and frees it on every way out, including when an
// error is raised.
struct DestHolder {
    cups_dest_t* dest = nullptr;
    ~DestHolder() {
        if (dest)
            cupsFreeDests(1, dest);
    }
};

// An option the destination lacks gives the empty text, never a null pointer.
std::string Option(const cups_dest_t* dest, const char* name) {
    const char* value = cupsGetOption(name, dest->num_options, dest->options);
    return value ? value : "";
}

// device is "name" or "name/instance" (say "office/duplex"), the form QueueRefusal and
// PrintDocument split at the slash again. driver becomes "cups" when no make and model is given.
Printer FromDest(const cups_dest_t* dest) {
    Printer p;
    p.device = dest->name ? dest->name : "";
    if (dest->instance && *dest->instance)
        p.device.append("/").append(dest->instance);
    p.driver = Option(dest, "printer-make-and-model");
    if (p.driver.empty())
        p.driver = "cups";
    p.port = Option(dest, "device-uri");
    return p;
}

// True when a CUPS server answers at the configured address.
bool ServerReachable() {
    // A blocking connection attempt of at most 10 seconds, closed at once; only whether it
    // succeeded counts.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                10000, nullptr);
    if (!http)
        return false;
    httpClose(http);
    return true;
}

// The server's own text when libcups has one, else the generic text of the last status code.
std::string LastCupsError() {
    const char* text = cupsLastErrorString();
    if (text && *text)
        return text;
    return ippErrorString(cupsLastError());
}

} // namespace

// Returns the empty text when the queue exists and accepts jobs, else a sentence for the user. For
// "office/duplex", the name "office" and the instance "duplex" are looked up.
std::string QueueRefusal(const std::string& queue) {
    if (queue.empty())
        return "No printer is set.";
    std::string name = queue, instance;
    if (const size_t slash = queue.find('/'); slash != std::string::npos) {
        name = queue.substr(0, slash);
        instance = queue.substr(slash + 1);
    }
    DestHolder holder;
    holder.dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(),
                                   instance.empty() ? nullptr : instance.c_str());
    // A failed lookup is split into two cases: no server answering at all, or a server that does
    // not know the queue.
    if (!holder.dest) {
        if (!ServerReachable())
            return "Cannot reach the print system (" + std::string(cupsServer()) + ").";
        return "Unknown printer '" + queue + "'.";
    }
    if (Option(holder.dest, "printer-is-accepting-jobs") == "false") {
        const std::string why = Option(holder.dest, "printer-state-reasons");
        // A reason of "none" adds nothing: the text ends "does not accept jobs." rather than
        // "(none)".
        return "The printer '" + queue + "' does not accept jobs" +
               (why.empty() || why == "none" ? std::string(".") : " (" + why + ").");
    }
    return std::string();
}

std::string Server() {
    return cupsServer();
}

bool Reachable() {
    return ServerReachable();
}

// Each destination, instances included, becomes one Printer, in CUPS's order.
std::vector<Printer> List() {
    DestList list;
    std::vector<Printer> printers;
    printers.reserve(static_cast<size_t>(list.count));
    for (int i = 0; i < list.count; ++i)
        printers.push_back(FromDest(&list.dests[i]));
    return printers;
}

// All three outputs are cleared first, so with no default printer all three come back empty.
void GetDefaultPrinter(std::string& device, std::string& driver, std::string& port) {
    device.clear();
    driver.clear();
    port.clear();
    // With no name CUPS picks the user's default: $LPDEST/$PRINTER, then lpoptions -d, then
    // the server's default destination.
    DestHolder holder;
    holder.dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!holder.dest)
        return;
    Printer p = FromDest(holder.dest);
    device = p.device;
    driver = p.driver;
    port = p.port;
}

namespace {

// The time limit of one submission, checked by libcups whenever a second has passed without
// an answer or without room to write.
struct Deadline {
    // end is fixed when the Deadline is made. expired is set only by KeepWaiting, once libcups has
    // given up a wait that ran past end.
    std::chrono::steady_clock::time_point end;
    bool expired = false;
};

// libcups calls this with the Deadline given to httpSetTimeout. Returning 1 keeps waiting;
// returning 0 makes the pending request fail, and expired records that the failure was the
// deadline.
int KeepWaiting(http_t*, void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    if (std::chrono::steady_clock::now() < deadline->end)
        return 1;
    deadline->expired = true;
    return 0;
}

// A connection of its own to the configured server, bounded by the deadline.
struct Connection {
    http_t* http = nullptr;
    explicit Connection(Deadline& deadline) {
        // The connection attempt gets what is left of the deadline, at least 1 ms. A deadline
        // already past still makes one short try rather than passing zero or a negative time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline.end - std::chrono::steady_clock::now());
        http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                            static_cast<int>(std::max<int64_t>(left.count(), 1)), nullptr);
        // Only a live connection gets the one-second wait check.
        if (http)
            httpSetTimeout(http, 1.0, KeepWaiting, &deadline);
    }
    ~Connection() {
        if (http)
            httpClose(http);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// Counts IPP status codes up to successful-ok-conflicting-attributes as success, judged from the
// last request's status.
bool Succeeded() {
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}

// Releases or cancels a job on the given connection.
bool JobRequest(http_t* http, ipp_op_t op, int job) {
    // The job is named by its URI at localhost, with the user's name, as the server expects for
    // acting on one's own job.
    ipp_t* request = ippNewRequest(op);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // The answer's attributes are not read; only its status matters, through Succeeded.
    ippDelete(cupsDoRequest(http, request, "/jobs/"));
    return Succeeded();
}

// Asks the server to drop a job that ran out of time; a few seconds of its own, since the
// server that did not answer may still be stuck. The request stays queued at the server if no
// answer comes.
void Withdraw(int job) {
    // A Deadline and Connection of its own, separate from the submission's expired one, so the
    // cancel gets a full 3 seconds.
    Deadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(3)};
    Connection connection(deadline);
    if (connection.http)
        JobRequest(connection.http, IPP_OP_CANCEL_JOB, job);
}

// True when the server knows the queue (a printer or a class).
bool QueueKnown(http_t* http, const std::string& name) {
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    // Only printer-name is asked for, since the answer's status alone tells whether the queue
    // exists.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    ippDelete(cupsDoRequest(http, request, "/"));
    return Succeeded();
}

// Letters, digits, '-', '_' and '.': an IPP keyword such as a tray's name ("tray-2").
bool PlainKeyword(const std::string& text) {
    // The allowed characters are spelled out, so the locale cannot add any. "tray-2" passes, while
    // "tray 2" or "a}b" do not, so the value cannot end the media-col collection early.
    return !text.empty() &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") == std::string::npos;
}

// Streams the file's bytes as the job's one document.
bool SendDocument(http_t* http, const char* queue, int job, int fd, const std::string& title) {
    // CUPS_FORMAT_AUTO leaves the format to the server, and the last argument 1 marks this as the
    // job's last document.
    if (cupsStartDocument(http, queue, job, title.c_str(), CUPS_FORMAT_AUTO, 1) !=
        HTTP_STATUS_CONTINUE)
        return false;
    // The file is read from its start whatever its offset was, and a failed seek fails the send.
    bool ok = ::lseek(fd, 0, SEEK_SET) == 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // n == 0 is the end of the file and a clean finish; a read error leaves ok false.
            ok = n == 0;
            break;
        }
        ok = cupsWriteRequestData(http, buffer, static_cast<size_t>(n)) == HTTP_STATUS_CONTINUE;
    }
    // Finishing an unfinished document would hand the server a cut-off file; the connection
    // is closed instead, and the server drops what it got.
    if (!ok)
        return false;
    // Whether the server took the whole document is read from the status this finish leaves.
    cupsFinishDocument(http, queue);
    return Succeeded();
}

} // namespace

// Returns the job's id on success; every failure goes through PlatformError::Raise. timeout bounds
// the whole submission from here on. With keep_held, the job is left held for a later ReleaseJob.
int PrintDocument(const std::string& queue, int fd, const std::string& title,
                  std::chrono::milliseconds timeout, bool keep_held,
                  const PrintOptions::List& job_options) {
    // Every refusal below uses InvalidCall; only a run past the deadline uses PartnerTimeout.
    const int32_t refused = PlatformError::InvalidCall;
    if (queue.empty())
        PlatformError::Raise(refused, "No printer was named.");
    // The options are checked before anything reaches the print system: one that cannot be
    // given as it is never turns into another option or a job without it.
    PrintOptions::List checked;
    for (const PrintOptions::Option& option : job_options) {
        if (const std::string why = PrintOptions::Problem(option); !why.empty())
            PlatformError::Raise(refused,
                                 "The print option '" +
                                     MInfCommon::EscapeControls(PrintOptions::Shown(option)) +
                                     "' cannot be used: " + why + ".");
        checked.push_back(PrintOptions::Normalised(option));
    }

    // One deadline covers the connection, the lookups, job creation, the document and the release
    // together.
    Deadline deadline{std::chrono::steady_clock::now() + timeout};
    // Withdraws the job when one was made (job > 0) and reports the timeout in whole seconds: a
    // 2500 ms timeout reads "2 seconds".
    const auto timed_out = [&](int job) {
        if (job > 0)
            Withdraw(job);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
        PlatformError::Raise(PlatformError::PartnerTimeout,
                             "The print system did not answer within " + std::to_string(seconds) +
                                 " seconds; the job for '" + queue + "' was withdrawn.");
    };
    Connection connection(deadline);
    if (!connection.http)
        PlatformError::Raise(refused, "Cannot reach the print system to print on '" + queue +
                                          "' (" + cupsServer() + ").");
    http_t* http = connection.http;

    // A queue may be named with an instance ("queue/instance"), whose options then apply.
    std::string name = queue;
    std::string instance;
    if (size_t slash = queue.find('/'); slash != std::string::npos) {
        name = queue.substr(0, slash);
        instance = queue.substr(slash + 1);
    }
    // The queue is asked for on this connection first: the lookup below falls back to
    // connections of libcups's own, without this deadline, when the first answer fails.
    if (!QueueKnown(http, name)) {
        // A failed answer with expired set was a timeout, not an unknown queue.
        if (deadline.expired)
            timed_out(0);
        PlatformError::Raise(refused, "Unknown printer '" + queue + "'.");
    }
    DestHolder holder;
    if (instance.empty()) {
        holder.dest = cupsGetNamedDest(http, name.c_str(), nullptr);
    } else {
        // CUPS makes up any instance asked for by name; only the user's defined ones count.
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(http, &dests);
        // The instance counts only when it is in the user's list. An unlisted one leaves
        // holder.dest null and is reported as an unknown printer.
        if (cupsGetDest(name.c_str(), instance.c_str(), count, dests))
            holder.dest = cupsGetNamedDest(http, name.c_str(), instance.c_str());
        cupsFreeDests(count, dests);
    }
    if (deadline.expired)
        timed_out(0);
    if (!holder.dest) {
        // Telling no server from no queue uses a separate connection attempt of up to 10 seconds,
        // outside the deadline.
        if (!ServerReachable())
            PlatformError::Raise(refused, "Cannot reach the print system to print on '" + queue +
                                              "' (" + cupsServer() + ").");
        PlatformError::Raise(refused, "Unknown printer '" + queue + "'.");
    }

    // The job is created held and released only once its document is complete, so a job
    // whose submission runs out of time can be withdrawn before anything is printed: a retry
    // then prints it once.
    cups_option_t* options = nullptr;
    int num_options = 0;
    // cupsAddOption replaces a value whose name is already present, so the order of these loops
    // decides which value wins.
    for (int i = 0; i < holder.dest->num_options; ++i)
        num_options = cupsAddOption(holder.dest->options[i].name, holder.dest->options[i].value,
                                    num_options, &options);
    // The job's own options replace the queue's defaults of the same name.
    for (const PrintOptions::Option& option : checked)
        num_options =
            cupsAddOption(option.name.c_str(), option.value.c_str(), num_options, &options);
    // The scheduler picks a driver's input slot from media-col's media-source only: a tray
    // given on its own goes there too (a plain keyword only, so it cannot open up the
    // collection), unless the job gives media-col itself.
    const char* source = cupsGetOption("media-source", num_options, options);
    // Example: media-source=tray-2 adds media-col={media-source=tray-2}. A media-col the job gives
    // itself stays, and a source like "a b" is not copied.
    if (source && !cupsGetOption("media-col", num_options, options) && PlainKeyword(source))
        num_options =
            cupsAddOption("media-col", ("{media-source=" + std::string(source) + "}").c_str(),
                          num_options, &options);
    // Added last, so it replaces any job-hold-until among the destination's options; Problem
    // already refuses one among the job's options.
    num_options = cupsAddOption("job-hold-until", "indefinite", num_options, &options);
    // holder.dest->name has no instance part, and the instance's settings came in with its options
    // above.
    const int job = cupsCreateJob(http, holder.dest->name, title.c_str(), num_options, options);
    cupsFreeOptions(num_options, options);
    // The timeout is checked before job <= 0, so a creation that ran out of time is reported as a
    // timeout, and the job is withdrawn if an id came back.
    if (deadline.expired)
        timed_out(job);
    if (job <= 0)
        PlatformError::Raise(refused, "The printer '" + queue +
                                          "' refused the job: " + LastCupsError() + ".");
    // Sends the document while the job is still held; the server prints nothing of it before the
    // release below.
    const bool sent = SendDocument(http, holder.dest->name, job, fd, title);
    if (deadline.expired)
        timed_out(job);
    if (!sent) {
        // The reason is taken before Withdraw, whose own request sets a new last error.
        const std::string why = LastCupsError();
        Withdraw(job);
        PlatformError::Raise(refused, "The printer '" + queue + "' refused the job: " + why + ".");
    }
    // The job stays held and prints only once the caller releases it, for example with ReleaseJob.
    if (keep_held)
        return job;
    // The release comes only after the whole document is in, so a job withdrawn before this point
    // has printed nothing.
    const bool released = JobRequest(http, IPP_OP_RELEASE_JOB, job);
    if (deadline.expired)
        timed_out(job);
    if (!released) {
        const std::string why = LastCupsError();
        Withdraw(job);
        PlatformError::Raise(refused, "The printer '" + queue + "' refused the job: " + why + ".");
    }
    return job;
}

// Opens the file, hands it to PrintDocument, and closes it on every way out, an exception
// included. An empty title makes the file's path the job's name.
int PrintFile(const std::string& queue, const std::string& file, const std::string& title,
              std::chrono::milliseconds timeout, bool keep_held,
              const PrintOptions::List& options) {
    if (queue.empty())
        PlatformError::Raise(PlatformError::InvalidCall, "No printer was named.");
    // The file first: a clear reason beats the print system's generic refusal.
    const int fd = MInfCommon::OpenRegularFile(file);
    if (fd < 0) {
        // errno is saved before stat can change it.
        const int err = errno;
        struct stat st {};
        // A file that exists but is not regular, such as a directory or a device, gets its own
        // message instead of the open's error.
        if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            PlatformError::Raise(PlatformError::PathFileAccess,
                                 "Cannot read the file '" + file + "': not a regular file.");
        PlatformError::Raise(PlatformError::FromErrno(err),
                             "Cannot read the file '" + file + "': " + std::strerror(err) + ".");
    }
    try {
        const int job =
            PrintDocument(queue, fd, title.empty() ? file : title, timeout, keep_held, options);
        ::close(fd);
        return job;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

namespace {

// The job questions below get a few seconds each: they run between the loop's other work.
constexpr auto kJobRequestTime = std::chrono::seconds(5);

// Joins the values with ", ", skipping null ones and any equal to skip. For example, "media-empty"
// and "none" with skip "none" give "media-empty"; a null attr gives the empty text.
std::string Joined(ipp_attribute_t* attr, const char* skip) {
    std::string out;
    for (int i = 0; attr && i < ippGetCount(attr); ++i) {
        const char* value = ippGetString(attr, i, nullptr);
        if (!value || (skip && std::strcmp(value, skip) == 0))
            continue;
        if (!out.empty())
            out += ", ";
        out += value;
    }
    return out;
}

// The same job URI form that JobRequest builds.
std::string JobUri(int job) {
    return "ipp://localhost/jobs/" + std::to_string(job);
}

} // namespace

// Joins the parts with "; ". A part that is empty, or already found anywhere within the text so
// far, is left out. Example: a stopped job on a stopped printer "office" with printer reasons
// "media-empty" gives "the job is stopped; the printer 'office' is stopped; media-empty".
std::string JobStatus::Trouble() const {
    std::string out;
    const auto add = [&](const std::string& part) {
        if (part.empty() || out.find(part) != std::string::npos)
            return;
        out += out.empty() ? part : "; " + part;
    };
    switch (state) {
    case Stopped:
        add("the job is stopped");
        break;
    case Cancelled:
        add("the job was cancelled");
        break;
    case Aborted:
        add("the job was aborted");
        break;
    default:
        break;
    }
    if (printer_stopped)
        add("the printer '" + printer + "' is stopped");
    // The printer's own words, then its reasons: "media-empty", "the printer is not responding".
    add(printer_message);
    add(printer_reasons);
    // The job's own reasons are added only for a stopped, cancelled or aborted job.
    if (state == Cancelled || state == Aborted || state == Stopped)
        add(reasons);
    return out;
}

namespace {

// Any state value not listed becomes Unknown.
JobStatus::State StateOf(int ipp_state) {
    switch (ipp_state) {
    case IPP_JSTATE_PENDING:
        return JobStatus::Pending;
    case IPP_JSTATE_HELD:
        return JobStatus::Held;
    case IPP_JSTATE_PROCESSING:
        return JobStatus::Processing;
    case IPP_JSTATE_STOPPED:
        return JobStatus::Stopped;
    case IPP_JSTATE_CANCELED:
        return JobStatus::Cancelled;
    case IPP_JSTATE_ABORTED:
        return JobStatus::Aborted;
    case IPP_JSTATE_COMPLETED:
        return JobStatus::Completed;
    default:
        return JobStatus::Unknown;
    }
}

// The printer's state says why a job waits: stopped, out of paper, not responding. Fills the
// printer's part of `status` from the printer at `uri`.
void AskPrinter(http_t* http, const std::string& uri, JobStatus& status) {
    const size_t slash = uri.find_last_of('/');
    status.printer = uri.substr(slash == std::string::npos ? 0 : slash + 1);
    ipp_t* ask = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(ask, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    static const char* const kPrinter[] = {"printer-state", "printer-state-reasons",
                                           "printer-state-message"};
    ippAddStrings(ask, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  kPrinter);
    ipp_t* printer = cupsDoRequest(http, ask, "/");
    // On a failed request, only the name is filled and the printer fields keep their defaults.
    if (printer && Succeeded()) {
        status.printer_stopped =
            ippGetInteger(ippFindAttribute(printer, "printer-state", IPP_TAG_ENUM), 0) ==
            IPP_PSTATE_STOPPED;
        status.printer_reasons =
            Joined(ippFindAttribute(printer, "printer-state-reasons", IPP_TAG_KEYWORD), "none");
        const char* message = ippGetString(
            ippFindAttribute(printer, "printer-state-message", IPP_TAG_TEXT), 0, nullptr);
        status.printer_message = MInfCommon::OneLine(message ? message : "");
    }
    ippDelete(printer);
}

// The attributes Job asks for; the count 4 passed with it must match this array's length.
const char* const kJobWanted[] = {"job-id", "job-state", "job-state-reasons", "job-printer-uri"};

} // namespace

// Fields not filled keep JobStatus's defaults. reachable is false only when no connection opens,
// or when no answer comes that is not a not-found status.
JobStatus Job(int job) {
    JobStatus status;
    Deadline deadline{std::chrono::steady_clock::now() + kJobRequestTime};
    Connection connection(deadline);
    if (!connection.http) {
        status.reachable = false;
        return status;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = JobUri(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                  kJobWanted);
    ipp_t* answer = cupsDoRequest(connection.http, request, "/jobs/");
    if (!answer || !Succeeded()) {
        // Not found is an answer; no answer at all is not.
        status.reachable = answer != nullptr || cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
        ippDelete(answer);
        return status;
    }
    status.state = StateOf(ippGetInteger(ippFindAttribute(answer, "job-state", IPP_TAG_ENUM), 0));
    status.reasons = Joined(ippFindAttribute(answer, "job-state-reasons", IPP_TAG_KEYWORD), "none");
    const char* printer_uri =
        ippGetString(ippFindAttribute(answer, "job-printer-uri", IPP_TAG_URI), 0, nullptr);
    // Copied out before ippDelete frees the answer the pointer points into.
    const std::string printer_uri_text = printer_uri ? printer_uri : "";
    ippDelete(answer);
    if (!printer_uri_text.empty())
        AskPrinter(connection.http, printer_uri_text, status);
    return status;
}

namespace {

// One of the user's jobs as a job list gives it.
struct ListedJob {
    // id stays 0 until a job-id attribute is read, and take() drops entries without one.
    int id = 0;
    JobStatus status;
    std::string printer_uri;
    std::string name;
};

// The user's jobs not finished yet, on the connection; nullopt when the server did not answer.
// The user's jobs: those not completed yet, or all that the print system keeps.
std::optional<std::vector<ListedJob>> ListJobs(http_t* http, const char* which) {
    // Jobs on every printer (the server's root URI), limited by my-jobs to those of
    // requesting-user-name.
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which);
    static const char* const kWanted[] = {"job-id", "job-state", "job-state-reasons",
                                          "job-printer-uri", "job-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr,
                  kWanted);
    ipp_t* answer = cupsDoRequest(http, request, "/");
    // A not-found status with no answer counts as an empty list, not as no answer.
    if (!answer && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
        return std::nullopt;
    // The answer lists each job's attributes one group after another.
    std::vector<ListedJob> jobs;
    ListedJob job;
    const auto take = [&] {
        if (job.id > 0)
            jobs.push_back(job);
        job = ListedJob();
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(answer); attr; attr = ippNextAttribute(answer)) {
        const char* name = ippGetName(attr);
        // A separator between attribute groups has no name and closes the job gathered so far. The
        // operation group in front of the jobs sets no job-id, so take() drops it.
        if (!name) {
            take();
            continue;
        }
        const char* text = ippGetString(attr, 0, nullptr);
        if (std::strcmp(name, "job-id") == 0)
            job.id = ippGetInteger(attr, 0);
        else if (std::strcmp(name, "job-state") == 0)
            job.status.state = StateOf(ippGetInteger(attr, 0));
        else if (std::strcmp(name, "job-state-reasons") == 0)
            job.status.reasons = Joined(attr, "none");
        else if (std::strcmp(name, "job-printer-uri") == 0)
            job.printer_uri = text ? text : "";
        else if (std::strcmp(name, "job-name") == 0)
            job.name = text ? text : "";
    }
    // The last job has no separator after it, so it is closed here.
    take();
    ippDelete(answer);
    return jobs;
}

} // namespace

// Maps each job id to its status, with the job's name as title. Returns nullopt when the server
// cannot be reached or does not answer, and an empty map when the user has no unfinished jobs.
std::optional<std::map<int, JobStatus>> OpenJobs() {
    Deadline deadline{std::chrono::steady_clock::now() + kJobRequestTime};
    Connection connection(deadline);
    if (!connection.http)
        return std::nullopt;
    const std::optional<std::vector<ListedJob>> listed = ListJobs(connection.http, "not-completed");
    if (!listed)
        return std::nullopt;
    std::map<int, JobStatus> jobs;
    std::map<int, std::string> printer_of;
    for (const ListedJob& job : *listed) {
        jobs[job.id] = job.status;
        jobs[job.id].title = job.name;
        printer_of[job.id] = job.printer_uri;
    }
    // Each printer asked once, however many jobs wait on it.
    std::map<std::string, JobStatus> printers;
    // printers is keyed by URI, so three jobs on "office" make one printer request.
    for (auto& [job, job_status] : jobs) {
        // printer_of has an entry for each id in jobs, so operator[] adds nothing here.
        const std::string& uri = printer_of[job];
        if (uri.empty())
            continue;
        auto found = printers.find(uri);
        if (found == printers.end()) {
            JobStatus asked;
            AskPrinter(connection.http, uri, asked);
            found = printers.emplace(uri, asked).first;
        }
        job_status.printer = found->second.printer;
        job_status.printer_stopped = found->second.printer_stopped;
        job_status.printer_reasons = found->second.printer_reasons;
        job_status.printer_message = found->second.printer_message;
    }
    return jobs;
}

namespace {

// Sets why only when returning false, either to the connection failure or to the server's error
// text.
bool JobCommand(ipp_op_t op, int job, std::string& why) {
    Deadline deadline{std::chrono::steady_clock::now() + kJobRequestTime};
    Connection connection(deadline);
    if (!connection.http) {
        why = "Cannot reach the print system (" + std::string(cupsServer()) + ").";
        return false;
    }
    if (JobRequest(connection.http, op, job))
        return true;
    why = LastCupsError();
    return false;
}

} // namespace

// Releases a job left held, for example by PrintDocument with keep_held, within 5 seconds.
bool ReleaseJob(int job, std::string& why) {
    return JobCommand(IPP_OP_RELEASE_JOB, job, why);
}

bool CancelJob(int job, std::string& why) {
    return JobCommand(IPP_OP_CANCEL_JOB, job, why);
}

// Finds jobs in any state, finished ones too as far as the server keeps them, whose name equals
// title exactly. Returns nullopt when the server does not answer.
std::optional<std::vector<TitledJob>> JobsTitled(const std::string& title) {
    Deadline deadline{std::chrono::steady_clock::now() + kJobRequestTime};
    Connection connection(deadline);
    if (!connection.http)
        return std::nullopt;
    const std::optional<std::vector<ListedJob>> listed = ListJobs(connection.http, "all");
    if (!listed)
        return std::nullopt;
    std::vector<TitledJob> found;
    for (const ListedJob& job : *listed)
        if (job.name == title)
            found.push_back({job.id, job.status.state});
    return found;
}

namespace {

// A null b is never equal.
bool EqualNoCase(const std::string& a, const char* b) {
    return b && ::strcasecmp(a.c_str(), b) == 0;
}

// The attribute's values as the messages show them.
std::string ValueText(ipp_attribute_t* attr, int i) {
    // Enums are shown by keyword where ippEnumString knows one, ranges as "lower-upper" ("1-99"),
    // and other values by their string. Failing that, libcups's text of the attribute is used, cut
    // to the 256-byte buffer.
    char text[256];
    switch (ippGetValueTag(attr)) {
    case IPP_TAG_INTEGER:
        return std::to_string(ippGetInteger(attr, i));
    case IPP_TAG_ENUM: {
        const char* name = ippEnumString(ippGetName(attr), ippGetInteger(attr, i));
        return name ? name : std::to_string(ippGetInteger(attr, i));
    }
    case IPP_TAG_BOOLEAN:
        return ippGetBoolean(attr, i) ? "true" : "false";
    case IPP_TAG_RANGE: {
        int upper = 0;
        const int lower = ippGetRange(attr, i, &upper);
        return std::to_string(lower) + "-" + std::to_string(upper);
    }
    default:
        if (const char* value = ippGetString(attr, i, nullptr))
            return value;
        ippAttributeString(attr, text, sizeof text);
        return text;
    }
}

// Accepts up to 10 decimal digits with no sign: "42" gives 42, while "-1", "4a" and "12345678901"
// give nothing.
std::optional<long> WholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stol(text);
}

// Whether one part of a value is among the attribute's values.
bool PartSupported(ipp_attribute_t* attr, const std::string& part) {
    // A range part must be a whole number within it: 1-99 supports "5" but not "0". Integers and
    // enums match by number or by keyword in any case; other values match by text in any case.
    const ipp_tag_t tag = ippGetValueTag(attr);
    for (int i = 0; i < ippGetCount(attr); ++i) {
        switch (tag) {
        case IPP_TAG_RANGE: {
            int upper = 0;
            const int lower = ippGetRange(attr, i, &upper);
            const std::optional<long> number = WholeNumber(part);
            if (number && *number >= lower && *number <= upper)
                return true;
            break;
        }
        case IPP_TAG_INTEGER:
        case IPP_TAG_ENUM:
            if (WholeNumber(part) == ippGetInteger(attr, i) ||
                EqualNoCase(part, ValueText(attr, i).c_str()))
                return true;
            break;
        default:
            if (EqualNoCase(part, ValueText(attr, i).c_str()))
                return true;
            break;
        }
    }
    return false;
}

// The verdict is Supported or NotSupported. It stays as constructed when the printer lists nothing
// usable: no "-supported" attribute, no values, or a value kind that cannot be compared. For
// sides, sides-supported is looked at.
OptionVerdict Judge(ipp_t* answer, const PrintOptions::Option& given) {
    // Normalised first, so "A4" is compared as "iso_a4_210x297mm", the form the header names as
    // the PWG one.
    const PrintOptions::Option option = PrintOptions::Normalised(given);
    std::string lower = option.name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // IPP_TAG_ZERO finds the attribute whatever its value tag.
    ipp_attribute_t* attr = ippFindAttribute(answer, (lower + "-supported").c_str(), IPP_TAG_ZERO);
    OptionVerdict verdict;
    if (!attr || ippGetCount(attr) == 0)
        return verdict;
    switch (ippGetValueTag(attr)) {
    case IPP_TAG_NOVALUE:
    case IPP_TAG_UNKNOWN:
    case IPP_TAG_UNSUPPORTED_VALUE:
    case IPP_TAG_BEGIN_COLLECTION:
        return verdict;
    // A boolean "-supported" answers for the option as a whole: its first value decides, whatever
    // value was given.
    case IPP_TAG_BOOLEAN:
        verdict.kind =
            ippGetBoolean(attr, 0) ? OptionVerdict::Supported : OptionVerdict::NotSupported;
        return verdict;
    default:
        break;
    }
    verdict.kind = OptionVerdict::Supported;
    // Every comma-separated part must be supported. One unsupported part makes the whole option
    // NotSupported, and later parts cannot undo that.
    size_t from = 0;
    for (;;) {
        const size_t comma = option.value.find(',', from);
        if (!PartSupported(attr, option.value.substr(from, comma - from)))
            verdict.kind = OptionVerdict::NotSupported;
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    if (verdict.kind == OptionVerdict::NotSupported) {
        // A long list (a printer's media) is shown in part.
        constexpr int kShown = 12;
        // Example: with 30 supported values, the first 12 are shown, followed by ", ... (30 in
        // all)".
        for (int i = 0; i < ippGetCount(attr) && i < kShown; ++i)
            verdict.supported += (i ? ", " : "") + ValueText(attr, i);
        if (ippGetCount(attr) > kShown)
            verdict.supported += ", ... (" + std::to_string(ippGetCount(attr)) + " in all)";
    }
    return verdict;
}

} // namespace

// Returns one verdict per option, in the given order, or a refusal with no verdicts when the queue
// or server cannot be asked. The instance is cut off, so "office/duplex" asks about "office".
OptionsSupport CheckOptions(const std::string& queue, const PrintOptions::List& options) {
    OptionsSupport support;
    if (queue.empty()) {
        support.refusal = "No printer is set.";
        return support;
    }
    const std::string name = queue.substr(0, queue.find('/'));
    Deadline deadline{std::chrono::steady_clock::now() + kJobRequestTime};
    Connection connection(deadline);
    if (!connection.http) {
        support.refusal = "Cannot reach the print system (" + std::string(cupsServer()) + ").";
        return support;
    }
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.c_str());
    // printer-name is always asked for, so the list is never empty, even with no options.
    std::vector<std::string> wanted = {"printer-name"};
    for (const PrintOptions::Option& option : options) {
        std::string lower = option.name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Lower-cased the same way Judge looks the names up: "Media" asks for media-supported.
        wanted.push_back(lower + "-supported");
    }
    // names points into wanted's strings, which are not changed until the request is built.
    std::vector<const char*> names;
    for (const std::string& w : wanted)
        names.push_back(w.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(names.size()), nullptr, names.data());
    ipp_t* answer = cupsDoRequest(connection.http, request, "/");
    if (!answer || !Succeeded()) {
        // Not found means the queue itself is unknown; every other failure, no answer included,
        // gives the server's error text.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
            support.refusal = "Unknown printer '" + queue + "'.";
        else
            support.refusal = "Cannot ask the print system about '" + queue + "' (" +
                              std::string(cupsServer()) + "): " + LastCupsError() + ".";
        ippDelete(answer);
        return support;
    }
    for (const PrintOptions::Option& option : options)
        support.verdicts.push_back(Judge(answer, option));
    ippDelete(answer);
    return support;
}

} // namespace Printers
