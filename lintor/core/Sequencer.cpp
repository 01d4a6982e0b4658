// The operation sequencer of the progress dialog.
#include "lintor/core/Sequencer.h"

#include "common/CError.h"
#include "common/MInfCommon.h"
#include "common/MInfIniFileIO.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/Settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <dirent.h>
#include <exception>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

int running_count = 0;

const char* const kParams = "Params";

// How often one operation logs in again after the TE has ended its session before it gives up:
// a TE that drops every session would otherwise keep it (and an unattended poll) going for ever.
constexpr int kMaxLapses = 5;
const char* const kLapsedDescription =
    "The Transaction Engine did not keep the session. [SessionInUseorNotFound]";
// A login answered "SessionInUseorNotFound" records no reason in the document (that code stands
// for a lapsed session), yet the login failed and must be reported.
const char* const kLoginRefusedDescription =
    "The Transaction Engine refused the login: the session is in use or not found. "
    "[SessionInUseorNotFound]";

// How long a handler that has reported a failure may take to end, so that every error key it
// writes after its first one is in place before they are read.
constexpr auto kHandlerEndWait = std::chrono::seconds(5);

} // namespace

Sequencer::Sequencer(CDocument& document, SequencerView& view) : document_(document), view_(view) {}

Sequencer::~Sequencer() = default;

bool Sequencer::AnyRunning() {
    return running_count > 0;
}

bool Sequencer::Yield(int ms, int wake_fd) {
    if (QCoreApplication::instance() == nullptr) {
        if (wake_fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return false;
        }
        pollfd wake{wake_fd, POLLIN, 0};
        return ::poll(&wake, 1, ms) > 0;
    }
    if (ms <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return false;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    bool woken = false;
    std::optional<QSocketNotifier> wake;
    if (wake_fd >= 0) {
        wake.emplace(wake_fd, QSocketNotifier::Read);
        QObject::connect(&*wake, &QSocketNotifier::activated, &loop, [&] {
            woken = true;
            loop.quit();
        });
    }
    timer.start(ms);
    loop.exec();
    return woken;
}

// One pause of a wait. When watch is set, the pause ends as soon as the job's handler ends: all
// it writes is in place then, so the wait need not sit out the rest of the interval. The waits
// watch only until the first such early end, so a handler that has ended cannot make them spin.
bool Sequencer::PauseForHandler(bool watch) {
    const int fd = watch ? document_.OpenHandlerEndNotifier() : -1;
    const bool woken = Yield(poll_interval_ms, fd);
    if (fd >= 0)
        ::close(fd);
    return woken;
}

int Sequencer::CleanTempPlaceholders(const std::string& temp_dir) {
    const std::string dir = MInfCommon::AddBackslash(temp_dir);
    int deleted = 0;
    for (int round = 0; round < 101; ++round) {
        std::string found;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0)
                    continue;
                struct stat st {};
                if (lstat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    found = name;
                    break;
                }
            }
            closedir(d);
        }
        if (found.empty())
            break;
        // A placeholder that cannot be deleted would be found again every round.
        if (!MInfCommon::DeleteBaseFiles(dir + found) && MInfCommon::FileExists(dir + found))
            break;
        ++deleted;
    }
    return deleted;
}

void Sequencer::Caption(const std::string& caption, bool keep_status) {
    view_.SetAction(caption);
    if (!keep_status)
        view_.SetStatus("");
}

const char* OperationName(Operation operation) {
    switch (operation) {
    case Operation::Search:
        return "search";
    case Operation::Download:
        return "download";
    case Operation::Print:
        return "print";
    case Operation::PrintFile:
        return "print-file";
    case Operation::Logout:
        return "logout";
    }
    return "";
}

void Sequencer::Take(const OperationRequest& request) {
    request_ = request;
    file_ = request.file;
}

OperationOutcome Sequencer::Outcome() {
    OperationOutcome outcome;
    outcome.file = file_;
    outcome.cancelled = cancel_ && !SharedError().IsError();
    outcome.documents = documents_;
    outcome.job_ids = job_ids_;
    outcome.error = SharedError();
    SharedError().Clear();
    return outcome;
}

void Sequencer::Run() {
    ++running_count;
    documents_ = DocumentList();
    job_ids_.clear();
    running_ = true;
    // Whatever an earlier operation left in the document's error object is not this one's.
    document_.err_obj.Clear();
    CleanTempPlaceholders(MainMod::Settings().TempDir);
    switch (request_.action) {
    case Operation::Search:
        DoSearch();
        break;
    case Operation::Download:
        DoGetDocument(true);
        break;
    case Operation::Print:
        DoGetDocument(false);
        break;
    case Operation::PrintFile:
        DoPrintFile();
        break;
    case Operation::Logout:
        DoLogout();
        break;
    }
    running_ = false;
    --running_count;
}

void Sequencer::WaitForTransfer() {
    const std::string work = document_.WorkFileName();
    const std::string out = document_.OutputFileName();
    view_.SetStatus("");
    bool watch = true;
    for (;;) {
        if (MInfIniFileIO::ReadIniLong(work, kParams, "ErrorNo", 0, 0) != 0)
            RaiseHandlerError(false);
        const std::string status = MInfIniFileIO::ReadIniFile(work, kParams, "Status");
        const int32_t bytes = MInfIniFileIO::ReadIniLong(work, kParams, "BytesReceived", 0, 0);
        view_.SetStatus(status + "\r\n\r\n" + std::to_string(bytes) + " Bytes Received");
        if (PauseForHandler(watch))
            watch = false;
        if (MInfCommon::FileExists(out) || cancel_)
            break;
        // A handler that was killed or crashed leaves neither: nothing more will come.
        if (document_.HandlerLost())
            RaiseLost();
    }
    Yield(0);
}

void Sequencer::WaitForPrint() {
    const std::string work = document_.WorkFileName();
    bool watch = true;
    do {
        // Status ERROR is a failure whatever the error keys after it say (or do not say yet).
        if (MInfIniFileIO::ReadIniFile(work, kParams, "Status") == "ERROR")
            RaiseHandlerError(true);
        if (PauseForHandler(watch))
            watch = false;
    } while (document_.PrintDocumentStillRunning() && !cancel_);
    if (!cancel_) {
        // The handler may have failed between the last look and its end.
        if (MInfIniFileIO::ReadIniFile(work, kParams, "Status") == "ERROR")
            RaiseHandlerError(true);
        // Ended without saying how the job went: the document was not printed.
        if (document_.HandlerLost())
            RaiseLost();
    }
    Yield(0);
}

void Sequencer::AwaitHandlerEnd() {
    const auto deadline = std::chrono::steady_clock::now() + kHandlerEndWait;
    while (document_.DataTransferStillRunning() && std::chrono::steady_clock::now() < deadline)
        PauseForHandler(true);
}

void Sequencer::RaiseHandlerError(bool print) {
    // A handler writes its error keys one at a time: they are read once it has ended.
    AwaitHandlerEnd();
    const std::string work = document_.WorkFileName();
    const char* const handler = print ? "print" : "transfer";
    int32_t number = 0;
    try {
        number = MInfIniFileIO::ReadIniLong(work, kParams, "ErrorNo", 0, 0);
    } catch (const std::exception&) {
        number = 0; // a number that does not read is a missing one
    }
    std::string source = MInfIniFileIO::ReadIniFile(work, kParams, "ErrorSrc");
    std::string description = MInfIniFileIO::ReadIniFile(work, kParams, "ErrorDesc");
    if (number == 0) {
        number = CDocument::kHandlerErrorUnnumbered;
        description = std::string("The ") + handler + " handler reported a failure without " +
                      "its error number" + (description.empty() ? "." : ": " + description);
    } else if (description.empty()) {
        description = std::string("The ") + handler + " handler reported error " +
                      std::to_string(number) + " without a description.";
    }
    if (source.empty())
        source = ProgramName();
    CError& err = SharedError();
    err.Raise(number, source, description, 3);
    err.RaiseRuntimeError();
}

void Sequencer::RaiseLost() {
    // The document's error object holds why; ReportFailure takes it over.
    const CError& err = document_.err_obj;
    throw RuntimeError(err.err_no, err.err_src, err.err_desc);
}

void Sequencer::ReportFailure() {
    CError& err = SharedError();
    if (document_.err_obj.IsError())
        err.Copy(document_.err_obj);
    if (!err.IsError()) {
        try {
            if (std::exception_ptr current = std::current_exception())
                std::rethrow_exception(current);
        } catch (const std::exception& e) {
            RecordError(err, e, "");
        }
    }
    document_.DataTransferCancel();
}

bool Sequencer::EnsureLoggedIn() {
    cancel_ = false;
    if (document_.IsLoggedIn())
        return true;
    Caption("Logging in ...");
    try {
        if (document_.LoginStart()) {
            WaitForTransfer();
            if (cancel_)
                return false;
            if (document_.LoginEnd())
                return true;
            if (!document_.err_obj.IsError())
                document_.err_obj.Raise(1000, "LoginEnd", kLoginRefusedDescription, 2);
        }
        cancel_ = true;
        ReportFailure();
    } catch (...) {
        cancel_ = true;
        ReportFailure();
    }
    return false;
}

void Sequencer::DoSearch() {
    cancel_ = false;
    view_.SetBusyCursor();
    int lapses = 0;
    try {
        for (;;) {
            if (!EnsureLoggedIn())
                break;
            Caption("Searching ...");
            if (!document_.SearchStart(request_.criteria)) {
                ReportFailure();
                return;
            }
            WaitForTransfer();
            if (cancel_)
                break;
            if (!document_.SearchEnd()) {
                ReportFailure();
                return;
            }
            if (!document_.IsLoggedIn()) {
                if (++lapses < kMaxLapses)
                    continue; // the session lapsed: log in and search again
                document_.err_obj.Raise(1000, "SearchEnd", kLapsedDescription, 2);
                ReportFailure();
                return;
            }
            // A TE error reply leaves an empty list; it is reported like any failure instead
            // of passing for a search that found nothing.
            if (document_.err_obj.IsError()) {
                ReportFailure();
                return;
            }
            documents_ = document_.DocumentArray();
            break;
        }
        document_.DataTransferCancel();
    } catch (...) {
        ReportFailure();
    }
}

void Sequencer::DoGetDocument(bool download_only) {
    cancel_ = false;
    view_.SetBusyCursor();
    int lapses = 0;
    try {
        for (;;) {
            if (!EnsureLoggedIn())
                break;
            file_ = MInfCommon::CreateTempFile(MainMod::Settings().TempDir, "prt");
            Caption("Downloading File ...", true);
            if (!document_.GetDocumentStart(request_.document_ref)) {
                ReportFailure();
                return;
            }
            WaitForTransfer();
            if (cancel_)
                break;
            file_ = document_.GetDocumentEnd(file_);
            if (!document_.IsLoggedIn()) {
                if (++lapses < kMaxLapses)
                    continue; // the session lapsed: log in, take a new placeholder, fetch again
                document_.err_obj.Raise(1000, "GetDocumentEnd", kLapsedDescription, 2);
                ReportFailure();
                return;
            }
            if (file_.empty()) {
                ReportFailure();
                return;
            }
            // A reply the TE accepted without sending the document names no file: nothing was
            // obtained, which must not pass for a download.
            if (!MInfCommon::FileExists(file_)) {
                file_.clear();
                document_.err_obj.RaiseMsg(
                    10003, "GetDocumentEnd",
                    {"document", MInfCommon::EscapeControls(request_.document_ref)});
            }
            if (download_only)
                break;
            Caption("Sending document to printer ...");
            if (!document_.PrintDocumentStart(file_, false, request_.target)) {
                ReportFailure();
                return;
            }
            WaitForPrint();
            if (cancel_)
                break;
            if (!document_.PrintDocumentEnd()) {
                ReportFailure();
                return;
            }
            break;
        }
        document_.DataTransferCancel();
    } catch (...) {
        ReportFailure();
    }
}

void Sequencer::DoPrintFile() {
    cancel_ = false;
    view_.SetBusyCursor();
    try {
        Caption("Sending document to printer ...");
        if (!document_.PrintDocumentStart(file_, true, request_.target)) {
            ReportFailure();
            return;
        }
        WaitForPrint();
        // The held jobs, read before the job's files go.
        if (!cancel_ && !SharedError().IsError())
            job_ids_ = MInfIniFileIO::ReadIniFile(document_.WorkFileName(), kParams, "JobIds");
        if (!cancel_ && !document_.PrintDocumentEnd()) {
            ReportFailure();
            return;
        }
        document_.DataTransferCancel();
    } catch (...) {
        ReportFailure();
    }
}

void Sequencer::DoLogout() {
    cancel_ = false;
    if (!document_.IsLoggedIn())
        return;
    // Nobody reads the outcome of a logout: a failure here must not be found by the next
    // operation's caller as its own.
    const bool held_error = SharedError().IsError();
    Caption("Logging out ...");
    try {
        if (document_.LogoutStart()) {
            WaitForTransfer();
            if (cancel_) {
                document_.DataTransferCancel();
                return;
            }
            if (document_.LogoutEnd())
                return;
        }
    } catch (...) {
        if (!held_error)
            SharedError().Clear();
    }
    document_.DataTransferCancel();
}
