// One operation against the TE from beginning to end, as the progress dialog runs it: logging in
// when no usable session is held, the Start call, the wait for the handler, the End call, the
// print job, logging in again after a lapsed session, Cancel, and the failure report into the
// shared error object. Every wait yields to the event loop through a timer, so windows repaint
// and answer meanwhile. The dialog shows what it is told through a SequencerView.
#pragma once

#include "common/CError.h"
#include "lintor/core/DocumentList.h"
#include "lintor/core/PrintTarget.h"
#include "lintor/core/SearchCriteria.h"

#include <functional>
#include <string>

class CDocument;

// What an operation does: the TE's search (with its criteria), the download of a document, its
// download and print, the print of a file downloaded before, the logout.
enum class Operation { Search, Download, Print, PrintFile, Logout };

// The operation's name in log lines and tests: "search", "download", "print", "print-file",
// "logout".
const char* OperationName(Operation operation);

// One operation as it is asked for, the one shape from the loop and the window to the sequencer.
struct OperationRequest {
    OperationRequest(Operation what = Operation::Search, std::string ref = {})
        : action(what), document_ref(std::move(ref)) {}
    Operation action = Operation::Search;
    std::string document_ref;
    SearchCriteria criteria;
    std::string file;
    // "print" and "print-file": the printer, copies and print options (the default: the
    // settings' printer and copies).
    PrintTarget target{};
};

// How it ended. A failure travels in `error` (its number, source, text and severity) from the
// sequencer to whoever asked; only the program's edge shows it (a window's box, a log line).
struct OperationOutcome {
    std::string file;       // the document's file for "download" and "print"
    bool cancelled = false; // the user cancelled it (a failure is not a cancel)
    DocumentList documents; // the list a completed search found (absent otherwise)
    // "print-file": the print system's jobs, left held for the caller ("12 13"; empty when the
    // print handler named none).
    std::string job_ids;
    CError error;
    bool Failed() const { return error.IsError(); }
};

// Runs operations and shows them while they run: the window in its progress dialog, the service
// mode with log lines. `unattended`: nobody may be there to answer (an auto-print poll).
class OperationRunner {
public:
    virtual ~OperationRunner() = default;
    virtual OperationOutcome RunOperation(const OperationRequest& request, bool unattended) = 0;
};

// What the operation shows while it runs.
class SequencerView {
public:
    virtual ~SequencerView() = default;
    // The caption line ("Logging in ...") shown and repainted at once.
    virtual void SetAction(const std::string& caption) = 0;
    // The status lines shown and repainted at once.
    virtual void SetStatus(const std::string& text) = 0;
    // The hourglass pointer over the dialog.
    virtual void SetBusyCursor() {}
};

class Sequencer {
public:
    Sequencer(CDocument& document, SequencerView& view);
    ~Sequencer();

    // Takes the request to run.
    void Take(const OperationRequest& request);
    const OperationRequest& Request() const { return request_; }
    // The outcome of the last Run. Its failure is taken out of the shared error object, where
    // the operation's steps leave it, so that nothing else reports it as its own.
    OperationOutcome Outcome();

    // The pause between two looks at the handler's files, during which events are processed.
    int poll_interval_ms = 300;

    // Clears leftover placeholders from the temp folder, then runs the operation.
    void Run();
    // Sets the cancel flag: the running wait ends at its next pass and the operation stops.
    void Cancel() { cancel_ = true; }
    bool Cancelled() const { return cancel_; }
    bool Running() const { return running_; }

    // True while any operation of the process runs (there is one CDocument and one job at a
    // time, so a second operation must not start inside the waits of the first).
    static bool AnyRunning();

    // Deletes, at most 101 times, the first "*.tmp" placeholder of the folder with every file
    // of its base name. Returns the number of base names deleted.
    static int CleanTempPlaceholders(const std::string& temp_dir);

    // Lets the event loop run for ms milliseconds (a nested loop ended by a timer), or until
    // wake_fd, when given, becomes readable; true in that case.
    static bool Yield(int ms, int wake_fd = -1);

private:
    void DoSearch();
    void DoGetDocument(bool download_only);
    void DoPrintFile();
    void DoLogout();
    bool EnsureLoggedIn(); // false when the operation must stop (cancelled or failed)
    void WaitForTransfer();
    void WaitForPrint();
    bool PauseForHandler(bool watch);
    // Waits, a few seconds at most, for the job's handler to end.
    void AwaitHandlerEnd();
    // Raises the failure the job's handler reported, read from its work file once it has ended.
    [[noreturn]] void RaiseHandlerError(bool print);
    [[noreturn]] void RaiseLost();
    void ReportFailure();
    void Caption(const std::string& caption, bool keep_status = false);

    CDocument& document_;
    SequencerView& view_;
    OperationRequest request_;
    std::string file_;       // the document's file, set by a download
    DocumentList documents_; // set by a search that completed
    std::string job_ids_;    // set by a print of a file: its held jobs
    bool cancel_ = false;
    bool running_ = false;
};
