// The document printer's client of the Transaction Engine (TE): the session, the four requests
// (Login, Logout, ListDocuments, GetDocument) as Start/End pairs over transfer jobs, the document
// list, and the print jobs. Members never raise: a failure is recorded in err_obj and the member
// returns false (or empty text).
#pragma once

#include "common/CError.h"
#include "common/MInfXml.h"
#include "common/Process.h"
#include "lintor/core/DocumentList.h"
#include "lintor/core/PrintTarget.h"
#include "lintor/core/SearchCriteria.h"

#include <functional>
#include <string>
#include <string_view>

// What a login the TE refused is reported as in the window (the failure's description); without a
// window the text names the settings instead (SettingAdvice::TeLoginFailed).
inline constexpr const char* kTeLoginFailed =
    "Login to the Varnel\u2122 Exchange failed.\r\n\r\nFrom the Tools menu, select Options and "
    "check your login details.";

class CDocument {
public:
    CDocument() = default;
    // Ends a handler that still runs; the job's files are left to the temp folder's clean-up.
    ~CDocument();
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;

    // The program's one instance, made on first use.
    static CDocument& Instance();

    // TE operations. A Start builds the request and starts a transfer job; once OutputFileName
    // exists the matching End reads and checks the response and ends the job.
    bool LoginStart();
    bool LoginEnd();
    // True at once, with nothing sent, when no session is held.
    bool LogoutStart();
    bool LogoutEnd();
    bool SearchStart(const SearchCriteria& criteria);
    // True when the response was read and checked, whether or not the TE accepted the search.
    bool SearchEnd();
    bool GetDocumentStart(const std::string& doc_id);
    // new_file_name: a full path without extension. The PDF's full name (new_file_name + ".pdf")
    // when the TE sent the document, new_file_name itself for an accepted reply without one,
    // else empty text.
    std::string GetDocumentEnd(const std::string& new_file_name);

    // A session is held, and it was obtained with the current LoginId and Host settings.
    bool IsLoggedIn() const;

    // The current job's response file and the handler's status file.
    std::string OutputFileName() const;
    std::string WorkFileName() const;

    // A copy of the list of the last search (absent before the first one and when it found
    // nothing); later searches do not change a copy already taken.
    DocumentList DocumentArray() const { return document_array_; }

    // The object's own error object: every failure of a member is recorded here.
    CError err_obj;

    // Ends the current job: the handler is stopped if it runs and every file of the job deleted.
    bool DataTransferCancel();

    // For the waiter of a job: true while the job's handler process has not ended.
    bool DataTransferStillRunning();
    // For the waiter of a job: true once the job's handler has ended without leaving its result
    // (a transfer: neither OutputFileName nor a non-zero ErrorNo; a print: no Status "FINISH" or
    // "ERROR"), as when it was killed or crashed. err_obj then holds error 10014.
    bool HandlerLost();
    // For the waiter of a job: a descriptor readable once the job's handler has ended (the
    // caller closes it), or -1 when there is none to watch.
    int OpenHandlerEndNotifier() const { return process_.OpenEndNotifier(); }

    // Print jobs: the handler prints pdf_path on the target's printer in its copies with its
    // print options; an empty printer and 0 copies are the settings' PrinterName and
    // PrintCopies, and no options the queue's own defaults (the default target prints as the
    // settings say). A printer other than the settings' must be installed (10003); an option
    // that cannot be used is 10002, options longer in all than a job file's value can hold
    // 10000.
    // `hold_jobs`: the print system's jobs are left held; their ids come back in the work file
    // (JobIds) for the caller to record and release.
    bool PrintDocumentStart(const std::string& pdf_path, bool hold_jobs = false,
                            const PrintTarget& target = {});
    bool PrintDocumentStillRunning();
    // Stops the handler if it runs and releases it; the job's files stay for DataTransferCancel.
    bool PrintDocumentEnd();
    bool PrintDocumentCancel();

    // Conversions between the TE's texts and the program's values (no state used).
    static DateTime VarnelDate2LocalDate(std::string_view varnel_date) {
        return DocumentConversions::VarnelDate2LocalDate(varnel_date);
    }
    static std::string LocalDate2VarnelDate(DateTime local_date) {
        return DocumentConversions::LocalDate2VarnelDate(local_date);
    }
    static std::string GetVarnelStatusCode(std::string_view varnel_desc) {
        return DocumentConversions::GetVarnelStatusCode(varnel_desc);
    }
    static std::string GetVarnelStatusDesc(std::string_view varnel_code) {
        return DocumentConversions::GetVarnelStatusDesc(varnel_code);
    }

    // The number of the error HandlerLost records.
    static constexpr int32_t kHandlerLost = 10014;
    // The number of a failure a handler reported without an error number of its own.
    static constexpr int32_t kHandlerErrorUnnumbered = 10015;

private:
    enum class JobKind { None, Transfer, Print };

    // The response of the current job, its declaration dropped, parsed into a document.
    struct Response {
        std::string text;
        size_t body_from = 0; // where the text after the declaration begins
        MInfXml::DocumentPtr document;
        std::string_view Body() const { return std::string_view(text).substr(body_from); }
    };

    void ClearLogIn();
    bool CheckForTEErrors(const pugi::xml_document& document, const std::string& caller);
    bool DataTransferStart(const std::string& request);
    bool DataTransferEnd();

    // Reads OutputFileName (as UTF-8 when it declares a single-byte character set) and drops
    // its declaration; raises a file error when it cannot, 40100 when it is above the limit.
    void ReadResponse(Response& response) const;
    // The largest answer read, in bytes (0: no limit), and the error text for one above it.
    static int64_t MaxAnswerBytes();
    static std::string AnswerTooLarge(int64_t limit);
    // Logs the HTTP status, content type and first bytes of an answer that failed its check as
    // not being the XML expected (error 10002, 40000 or 40100 in err_obj).
    void NoteOddAnswer(const Response& response) const;
    void LogOddAnswer(const Response& response) const;
    // Reads and parses OutputFileName; raises 40000 when it does not parse.
    void ReadAndParse(Response& response) const;
    using JobLines = std::function<std::vector<std::string>(const std::string& base)>;
    // Writes a job for the handler `program` of RootDir and starts it. `job_lines` gets the
    // new base path and gives the job file's lines; `body` is written to B.in_post unless empty.
    bool StartJob(JobKind kind, const std::string& prefix, const std::string& program,
                  const JobLines& job_lines, const std::string& body, const std::string& source);
    // Takes a fresh base path for the prefix and creates its job file (0600, CR LF lines).
    std::string NewJobFile(const std::string& prefix, const JobLines& job_lines);
    // Records a failure as the first of its chain, then adds the member's frame.
    void Record(const std::exception& e, const std::string& member);
    // Adds the member's frame and, with the Debug setting on, the response text, when the
    // member failed with an error recorded (a lapsed session records none).
    void RecordFailedCheck(const std::string& member, const Response* response);
    void FillDocumentArray(const pugi::xml_node& root);

    std::string session_id_;
    std::string session_login_id_;
    std::string session_url_;

    std::string base_path_;
    JobKind job_kind_ = JobKind::None;
    ChildProcess process_;

    DocumentList document_array_;
};
