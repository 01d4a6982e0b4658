// The document printer's client of the Transaction Engine: requests, responses, the session,
// the document list and the handler jobs that carry the requests and the prints.
#include "lintor/core/CDocument.h"

#include "common/Convert.h"
#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfIniFileIO.h"
#include "common/MInfXml.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MDocument.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/SettingAdvice.h"
#include "lintor/core/Settings.h"
#include "platform/Printers.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

using MainMod::Settings;

constexpr char kRequestHead[] = "<?xml version=\"1.0\"?><RequestTransaction Version=\"1.0\">";
constexpr char kRequestTail[] = "</RequestTransaction>";

// "<name>" + the escaped value + "</name>"; an empty value gives an empty pair of tags.
std::string Element(std::string_view name, std::string_view value) {
    std::string out;
    out.reserve(2 * name.size() + value.size() + 5);
    out += '<';
    out += name;
    out += '>';
    out += MInfXml::XMLEscape(value);
    out += "</";
    out += name;
    out += '>';
    return out;
}

std::string LoginRequest() {
    const auto& s = Settings();
    return std::string(kRequestHead) +
           "<Application>Authentication</Application><Action>Login</Action><Data>"
           "<SystemLoginType>I</SystemLoginType>" +
           Element("SystemLoginId", s.LoginId) + Element("SystemLoginPassword", s.LoginPwd) +
           "<SystemName>Rorivuru</SystemName><SystemVersion/>" +
           Element("SystemUserId", s.LoginUserId) + "</Data>" + kRequestTail;
}

std::string LogoutRequest(const std::string& session_id) {
    return std::string(kRequestHead) +
           "<Application>Authentication</Application><Action>Logout</Action>" +
           Element("SessionId", session_id) + kRequestTail;
}

// The Queued On criterion (a local date text) in the TE's form.
std::string QueuedOnCriterion(const std::string& queued_on) {
    const std::string_view text = queued_on;
    if (text.find_first_not_of(" \t") == std::string_view::npos)
        return std::string();
    const std::optional<DateTime> value = DateTime::Parse(text);
    if (!value)
        PlatformError::Raise(PlatformError::TypeMismatch);
    return DocumentConversions::LocalDate2VarnelDate(*value);
}

// The element of the criterion that the table gives that element name.
std::string Criterion(const SearchCriteria& criteria, std::string_view element) {
    for (const Criteria::Row& row : Criteria::kTable) {
        if (row.element == nullptr || element != row.element)
            continue;
        if (row.field == Criteria::QueuedOn)
            return Element(element, QueuedOnCriterion(criteria[row.field]));
        return Element(element, criteria[row.field]);
    }
    return Element(element, "");
}

std::string ListDocumentsRequest(const std::string& session_id, const SearchCriteria& criteria) {
    // The elements in the order the TE expects them; the criteria from the table.
    std::string request = std::string(kRequestHead) +
                          "<Application>System</Application><Action>ListDocuments</Action>"
                          "<Phase>beginX</Phase>" +
                          Element("SessionId", session_id) + "<Data><DocumentRef/><DocumentEntry>";
    for (const char* element :
         {"DocumentType", "BusinessDomain", "SupplierId", "IntermediaryId", "ProductId", "TransRef",
          "SupplierRef", "IntermediaryRef", "ClientId", "UserId", "QueuedOn"})
        request += Criterion(criteria, element);
    request += Element(Criteria::kStatusElement,
                       DocumentConversions::GetVarnelStatusCode(criteria.status));
    return request + "<OrderBy></OrderBy></DocumentEntry></Data>" + kRequestTail;
}

std::string GetDocumentRequest(const std::string& session_id, const std::string& doc_id) {
    return std::string(kRequestHead) +
           "<Application>System</Application><Action>GetDocument</Action>"
           "<Phase>beginX</Phase>" +
           Element("SessionId", session_id) + "<Data>" + Element("DocumentRef", doc_id) +
           "<DocumentEntry/></Data>" + kRequestTail;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (part.size() > text.size())
        return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < part.size() && lower(text[i + k]) == lower(part[k]))
            ++k;
        if (k == part.size())
            return true;
    }
    return false;
}

// The text of an element: the one text node most fields are, without walking the subtree.
std::string ElementText(const pugi::xml_node& element) {
    const pugi::xml_node first = element.first_child();
    if (!first)
        return std::string();
    if (!first.next_sibling() && first.type() == pugi::node_pcdata)
        return first.value();
    return MInfXml::NodeText(element);
}

// The charset parameter of a Content-Type value ("text/xml; charset=ISO-8859-1"), or empty text.
std::string HeaderCharset(const std::string& content_type) {
    size_t at = content_type.find(';');
    while (at != std::string::npos) {
        const size_t next = content_type.find(';', at + 1);
        const std::string_view param = Convert::TrimBlanks(
            std::string_view(content_type)
                .substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        const size_t eq = param.find('=');
        if (eq != std::string_view::npos &&
            ContainsIgnoringCase(Convert::TrimBlanks(param.substr(0, eq)), "charset") &&
            Convert::TrimBlanks(param.substr(0, eq)).size() == 7)
            return std::string(Convert::TrimBlanks(param.substr(eq + 1)));
        at = next;
    }
    return std::string();
}

// The media type of a Content-Type value, without its parameters and blanks.
std::string_view MediaType(std::string_view content_type) {
    return Convert::TrimBlanks(content_type.substr(0, content_type.find(';')));
}

// True when the file begins with the signature of a PDF document.
bool StartsAsPdf(const std::string& path) {
    const int fd = MInfCommon::OpenRegularFile(path);
    if (fd < 0)
        return false;
    char head[5] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return n == 5 && std::string_view(head, 5) == "%PDF-";
}

[[noreturn]] void RaiseFromErrno(int err) {
    PlatformError::Raise(err == 0 ? PlatformError::PathFileAccess : PlatformError::FromErrno(err));
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            RaiseFromErrno(err);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// Creates a new file owner-only (never through a link, never over an existing one) with the
// bytes in it.
void CreateNewFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        RaiseFromErrno(errno);
    WriteAll(fd, bytes);
    if (::close(fd) != 0)
        RaiseFromErrno(errno);
}

// The names of a folder's entries.
std::unordered_set<std::string> FolderNames(const std::string& folder) {
    std::unordered_set<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        RaiseFromErrno(errno);
    while (const dirent* entry = ::readdir(dir))
        names.insert(entry->d_name);
    ::closedir(dir);
    return names;
}

// Hundredths of a second since local midnight, a whole number.
long CentisecondsSinceMidnight() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm local{};
    ::localtime_r(&seconds, &local);
    return (local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec) * 100L +
           now.tv_nsec / 10000000L;
}

// Moves the downloaded document to its name, never over an existing file, owner-only.
void MoveDocument(const std::string& from, const std::string& to) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        RaiseFromErrno(errno);
    const int chmod_rc = ::fchmod(fd, 0600);
    const int chmod_err = errno;
    ::close(fd);
    if (chmod_rc != 0)
        RaiseFromErrno(chmod_err);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        RaiseFromErrno(errno);
    // File systems without the no-replace rename: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        RaiseFromErrno(errno);
    ::unlink(from.c_str());
}

} // namespace

CDocument::~CDocument() {
    MDocument::MyTerminateExe(process_);
}

CDocument& CDocument::Instance() {
    static CDocument document;
    return document;
}

// ---------------------------------------------------------------------------------------------
// Session and state

bool CDocument::IsLoggedIn() const {
    const auto& s = Settings();
    return !session_id_.empty() && s.LoginId == session_login_id_ && s.Host == session_url_;
}

void CDocument::ClearLogIn() {
    session_id_.clear();
    session_login_id_.clear();
    session_url_.clear();
}

std::string CDocument::OutputFileName() const {
    return base_path_ + ".out";
}

std::string CDocument::WorkFileName() const {
    return base_path_ + ".work";
}

void CDocument::Record(const std::exception& e, const std::string& member) {
    RecordError(err_obj, e, member);
    err_obj.AddCallStack(member);
}

void CDocument::RecordFailedCheck(const std::string& member, const Response* response) {
    if (!err_obj.IsError())
        return; // a lapsed session: no error, no debug information
    err_obj.AddCallStack(member);
    if (response != nullptr)
        NoteOddAnswer(*response);
    if (response != nullptr && Settings().Debug)
        err_obj.AddDebugInfo("Response:" + std::string(response->Body()));
}

// ---------------------------------------------------------------------------------------------
// Responses

void CDocument::ReadResponse(Response& response) const {
    // An answer larger than the limit is refused before it is read whole (the handler refuses
    // it too; this holds for any handler).
    const int64_t limit = MaxAnswerBytes();
    struct stat st {};
    if (limit > 0 && ::stat(OutputFileName().c_str(), &st) == 0 && st.st_size > limit)
        throw RuntimeError(40100, "ReadResponse", AnswerTooLarge(limit));
    if (!MInfCommon::ReadRegularFile(OutputFileName(), response.text))
        RaiseFromErrno(errno);
    size_t declaration_end = response.text.find("?>");
    // Text in a single-byte character set, as its declaration (or else the answer's charset)
    // says, is read as the UTF-8 it stands for.
    const std::string declared = MInfXml::DeclaredEncoding(response.text);
    const std::string charset =
        declared.empty()
            ? HeaderCharset(MInfIniFileIO::ReadIniFile(WorkFileName(), "Params", "ContentType"))
            : declared;
    const Convert::Charset set = Convert::CharsetNamed(charset);
    if (set == Convert::Charset::Latin1 || set == Convert::Charset::Windows1252) {
        response.text = Convert::SingleByteToUtf8(response.text, set);
        declaration_end = response.text.find("?>");
    }
    response.body_from = declaration_end == std::string::npos ? 0 : declaration_end + 2;
}

int64_t CDocument::MaxAnswerBytes() {
    return int64_t{std::max<int32_t>(Settings().MaxAnswerMB, 0)} * 1024 * 1024;
}

std::string CDocument::AnswerTooLarge(int64_t limit) {
    return "The answer is larger than the limit of " + std::to_string(limit) +
           " bytes (MaxAnswerMB in Lintor.ini).";
}

void CDocument::NoteOddAnswer(const Response& response) const {
    // An answer that is not the XML expected (a web server's error page, a proxy's notice) says
    // more in its status and first lines than in the error's description.
    const int32_t n = err_obj.err_no;
    if (n == 10002 || n == 40000 || n == 40100)
        LogOddAnswer(response);
}

void CDocument::LogOddAnswer(const Response& response) const {
    const std::string work = WorkFileName();
    std::string status = MInfIniFileIO::ReadIniFile(work, "Params", "StatusCode");
    const std::string text = MInfIniFileIO::ReadIniFile(work, "Params", "StatusText");
    const std::string type = MInfIniFileIO::ReadIniFile(work, "Params", "ContentType");
    constexpr size_t kShown = 300;
    std::string start = response.text.substr(0, kShown);
    // The answer is the TE's, but a TE that echoes the request must not put the password into
    // the log.
    const std::string& password = Settings().LoginPwd;
    for (size_t at; !password.empty() && (at = start.find(password)) != std::string::npos;)
        start.replace(at, password.size(), "****");
    LogMod::LogIt("   TE answer: HTTP " + MInfCommon::EscapeControls(status) +
                      (text.empty() ? "" : " " + MInfCommon::EscapeControls(text)) + ", " +
                      (type.empty() ? "no content type" : MInfCommon::EscapeControls(type)) + ", " +
                      std::to_string(response.text.size()) + " bytes" +
                      (start.empty() ? "" : ": " + MInfCommon::EscapeControls(start)) +
                      (response.text.size() > kShown ? " ..." : ""),
                  true);
}

void CDocument::ReadAndParse(Response& response) const {
    ReadResponse(response);
    MInfXml::XMLParseString(response.Body(), response.document);
}

bool CDocument::CheckForTEErrors(const pugi::xml_document& document, const std::string& caller) {
    auto add_debug = [&] {
        if (Settings().Debug)
            err_obj.AddDebugInfo("XML: " + MInfXml::XMLToString(&document));
    };
    try {
        const pugi::xml_node root = document.document_element();
        const std::string return_code = MInfXml::XMLGetString(root, "ReturnCode");
        if (return_code == "OK")
            return true;
        if (return_code != "FAILED") {
            err_obj.RaiseMsg(10002, caller,
                             {"Transaction Return return XML. Refer to the log file."});
            add_debug();
            return false;
        }
        const pugi::xml_node user_info = MInfXml::XMLGetNode(root, "UserInfo");
        if (!user_info)
            PlatformError::Raise(91, "Object variable or With block variable not set");
        const std::string message_id = MInfXml::XMLGetString(user_info, "MessageId");
        if (message_id == "SessionInUseorNotFound") {
            ClearLogIn();
            return false;
        }
        std::string description;
        if (message_id == "DocumentURLExpired")
            description = "This document has been removed from the print queue.  Please re-print "
                          "your document.";
        else if (ContainsIgnoringCase(message_id, "LoginFailed"))
            description = SettingAdvice::TeLoginFailed();
        else
            // The TE's own words, shown and logged on one line.
            description = MInfCommon::EscapeControls(MInfXml::XMLGetString(user_info, "Message")) +
                          " [" + MInfCommon::EscapeControls(message_id) + "]";
        err_obj.Raise(1000, caller, description, 2);
        add_debug();
        return false;
    } catch (const std::exception& e) {
        RecordError(err_obj, e, "CheckForTEErrors");
        add_debug();
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// The four operations

bool CDocument::LoginStart() {
    err_obj.Clear();
    if (!session_id_.empty()) {
        // The old session is ended first, against the current TE URL; the outcome does not
        // matter, the session is forgotten locally either way.
        LogoutStart();
        MainMod::ProcessEvents();
        LogoutEnd();
        err_obj.Clear();
    }
    try {
        if (DataTransferStart(LoginRequest()))
            return true;
        err_obj.AddCallStack("LoginStart");
    } catch (const std::exception& e) {
        Record(e, "LoginStart");
    }
    session_id_.clear();
    return false;
}

bool CDocument::LoginEnd() {
    Response response;
    try {
        ReadAndParse(response);
        if (CheckForTEErrors(*response.document, "LoginEnd")) {
            const std::string session_id =
                MInfXml::XMLGetString(response.document->document_element(), "SessionId");
            if (!session_id.empty()) {
                const auto& s = Settings();
                session_id_ = session_id;
                session_login_id_ = s.LoginId;
                session_url_ = s.Host;
                DataTransferEnd();
                return true;
            }
            // An accepted login without a session gives nothing to work with: taken as success
            // it would send the operation round the login loop for ever. (Raises.)
            err_obj.RaiseMsg(10002, "LoginEnd",
                             {"Transaction Return return XML. Refer to the log file."});
        }
        RecordFailedCheck("LoginEnd", &response);
    } catch (const std::exception& e) {
        Record(e, "LoginEnd");
        NoteOddAnswer(response);
        if (Settings().Debug)
            err_obj.AddDebugInfo("Response:" + std::string(response.Body()));
    }
    return false;
}

bool CDocument::LogoutStart() {
    err_obj.Clear();
    if (session_id_.empty())
        return true;
    try {
        if (DataTransferStart(LogoutRequest(session_id_))) {
            session_id_.clear();
            return true;
        }
        err_obj.AddCallStack("LogoutStart");
    } catch (const std::exception& e) {
        Record(e, "LogoutStart");
    }
    return false;
}

bool CDocument::LogoutEnd() {
    Response response;
    bool accepted = false;
    try {
        ReadAndParse(response);
        accepted = CheckForTEErrors(*response.document, "LogoutEnd");
        if (!accepted)
            RecordFailedCheck("LogoutEnd", &response);
    } catch (const std::exception& e) {
        Record(e, "LogoutEnd");
        NoteOddAnswer(response);
        if (Settings().Debug)
            err_obj.AddDebugInfo("Response:" + std::string(response.Body()));
    }
    ClearLogIn();
    DataTransferEnd();
    return accepted;
}

bool CDocument::SearchStart(const SearchCriteria& criteria) {
    err_obj.Clear();
    try {
        if (DataTransferStart(ListDocumentsRequest(session_id_, criteria)))
            return true;
        err_obj.AddCallStack("SearchStart");
    } catch (const std::exception& e) {
        Record(e, "SearchStart");
    }
    return false;
}

bool CDocument::SearchEnd() {
    Response response;
    try {
        ReadResponse(response);
        document_array_ = DocumentList();
        MInfXml::XMLParseString(response.Body(), response.document);
        if (CheckForTEErrors(*response.document, "SearchEnd"))
            FillDocumentArray(response.document->document_element());
        else
            NoteOddAnswer(response);
        DataTransferEnd();
        return true;
    } catch (const std::exception& e) {
        Record(e, "SearchEnd");
        NoteOddAnswer(response);
        if (Settings().Debug)
            err_obj.AddDebugInfo("Response:" + std::string(response.Body()));
    }
    DataTransferEnd();
    return false;
}

void CDocument::FillDocumentArray(const pugi::xml_node& root) {
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        std::string_view name = child.name();
        if (name.size() != 4 || ContainsIgnoringCase(name, "data") == false)
            continue;
        const pugi::xml_node list = child.first_child();
        size_t count = 0;
        for (pugi::xml_node entry = list.first_child(); entry; entry = entry.next_sibling())
            ++count;
        // A Data element with no entries gives no list (an empty result without a message).
        document_array_ = DocumentList();
        if (count == 0)
            continue;
        std::vector<DocumentEntry> rows(count);
        try {
            size_t r = 0;
            for (pugi::xml_node entry = list.first_child(); entry;
                 entry = entry.next_sibling(), ++r) {
                DocumentEntry& row = rows[r];
                unsigned filled = 0; // the first element of each name counts
                for (pugi::xml_node field = entry.first_child(); field;
                     field = field.next_sibling()) {
                    if (field.type() != pugi::node_element)
                        continue;
                    const std::string_view field_name = field.name();
                    for (int c = 0; c < DocumentEntry::ColumnCount; ++c) {
                        if (DocumentEntry::FieldNames[c] != field_name)
                            continue;
                        if ((filled & (1u << c)) == 0) {
                            filled |= 1u << c;
                            if (c == DocumentEntry::QueuedOn)
                                row.queued_on = VarnelDate2LocalDate(ElementText(field));
                            else if (c == DocumentEntry::DownloadedOn)
                                row.downloaded_on = VarnelDate2LocalDate(ElementText(field));
                            else
                                row.text[c] = ElementText(field);
                        }
                        break;
                    }
                }
            }
        } catch (...) {
            // The rows filled before the failure stay.
            document_array_ = DocumentList(std::move(rows));
            throw;
        }
        document_array_ = DocumentList(std::move(rows));
    }
}

bool CDocument::GetDocumentStart(const std::string& doc_id) {
    err_obj.Clear();
    try {
        if (DataTransferStart(GetDocumentRequest(session_id_, doc_id)))
            return true;
        err_obj.AddCallStack("GetDocumentStart");
    } catch (const std::exception& e) {
        Record(e, "GetDocumentStart");
    }
    return false;
}

std::string CDocument::GetDocumentEnd(const std::string& new_file_name) {
    std::string result;
    Response response;
    try {
        const std::string content_type =
            MInfIniFileIO::ReadIniFile(WorkFileName(), "Params", "ContentType");
        // Media types ignore letter case; a body that is a PDF is one whatever its label (a
        // label with parameters stands for an XML reply unless the body is a PDF).
        const bool pdf_label = content_type.find(';') == std::string::npos &&
                               MediaType(content_type).size() == 15 &&
                               ContainsIgnoringCase(MediaType(content_type), "application/pdf");
        if (pdf_label || StartsAsPdf(OutputFileName())) {
            const std::string pdf_name = new_file_name + ".pdf";
            MoveDocument(OutputFileName(), pdf_name);
            result = pdf_name;
        } else {
            ReadAndParse(response);
            if (CheckForTEErrors(*response.document, "GetDocumentEnd"))
                result = new_file_name;
            else if (err_obj.err_no == 10002)
                NoteOddAnswer(response);
        }
    } catch (const std::exception& e) {
        Record(e, "GetDocumentEnd");
        NoteOddAnswer(response);
        result.clear();
    }
    DataTransferEnd();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Handler jobs

std::string CDocument::NewJobFile(const std::string& prefix, const JobLines& job_lines) {
    const std::string folder = Settings().TempDir;
    const std::unordered_set<std::string> names = FolderNames(folder);
    long number = CentisecondsSinceMidnight();
    for (int tried = 0; tried < 10000; ++tried, ++number) {
        const std::string name = prefix + std::to_string(number);
        // A base is taken while any file of it exists (a job of another run, a leftover).
        bool taken = names.count(name) != 0;
        const std::string name_dot = name + ".";
        for (const std::string& n : names) {
            if (taken)
                break;
            taken = n.compare(0, name_dot.size(), name_dot) == 0;
        }
        if (taken)
            continue;
        // The job file is made exclusively: a base that another process claimed since the
        // folder was listed is left to it.
        const std::string base = folder + name;
        const int fd = ::open((base + ".in").c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            RaiseFromErrno(errno);
        base_path_ = base; // the file exists now: it is this job's, to be deleted with it
        std::string text;
        for (const std::string& line : job_lines(base))
            text += line + "\r\n";
        WriteAll(fd, text);
        if (::close(fd) != 0)
            RaiseFromErrno(errno);
        return base;
    }
    PlatformError::Raise(PlatformError::FileAlreadyExists);
}

bool CDocument::StartJob(JobKind kind, const std::string& prefix, const std::string& program,
                         const JobLines& job_lines, const std::string& body,
                         const std::string& source) {
    try {
        // The previous job's leftovers go first; a handler of it that still runs is ended, so
        // that no process is left unwatched.
        MDocument::MyTerminateExe(process_);
        if (!base_path_.empty() && !MInfCommon::DeleteBaseFiles(base_path_))
            RaiseFromErrno(errno);
        base_path_.clear();
        job_kind_ = kind;
        NewJobFile(prefix, job_lines);
        if (!body.empty())
            CreateNewFile(base_path_ + ".in_post", body + "\r\n");

        std::string handler = Settings().RootDir + program;
        if (handler.find('/') == std::string::npos)
            handler = "./" + handler; // never looked up in PATH
        if (!MInfCommon::FileExists(handler))
            err_obj.RaiseMsg(10003, source, {"file", handler});
        // The handler is given the job file's absolute path, whatever folder it runs in.
        const std::string job_path = base_path_ + ".in";
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(job_path, ec);
        MDocument::MyExecuteExe({handler, ec ? job_path : absolute.string()}, process_);
        return true;
    } catch (const std::exception& e) {
        RecordError(err_obj, e, source);
        return false;
    }
}

bool CDocument::DataTransferStart(const std::string& request) {
    const std::string url = Settings().Host;
    const std::string method = request.empty() ? "GET" : "POST";
    return StartJob(
        JobKind::Transfer, "CARROW_", "carrow",
        [&](const std::string& base) {
            const auto& s = Settings();
            std::vector<std::string> lines = {"[Params]", "URL=" + url, "Method=" + method,
                                              "Encoding=content-type: text/plain",
                                              "PostData=" + base + ".in_post"};
            // Limits the handler holds the transfer to: its whole time and the answer's size.
            if (s.TransferTimeLimit > 0)
                lines.push_back("TimeLimit=" + std::to_string(s.TransferTimeLimit));
            if (MaxAnswerBytes() > 0)
                lines.push_back("MaxBytes=" + std::to_string(MaxAnswerBytes()));
            // The proxy of the settings goes ahead of the environment's; without one the
            // handler keeps to the environment's proxy settings.
            if (!s.Proxy.empty())
                lines.push_back("Proxy=" + s.Proxy);
            return lines;
        },
        request, "DataTransferStart");
}

bool CDocument::PrintDocumentStart(const std::string& pdf_path, bool hold_jobs,
                                   const PrintTarget& target) {
    err_obj.Clear();
    const auto& s = Settings();
    const std::string source = "PrintDocumentStart";
    // The printer, its driver and port, the copies and the options' text of the job file.
    std::string printer = s.PrinterName;
    std::string driver = s.PrinterDriver;
    std::string port = s.PrinterPort;
    const int32_t copies = target.copies > 0 ? target.copies : s.PrintCopies;
    std::string options;
    try {
        if (!target.printer.empty() && target.printer != s.PrinterName) {
            printer = target.printer;
            driver.clear();
            port.clear();
            // A line break would start another key of the job file.
            bool found = printer.find_first_of("\r\n") == std::string::npos;
            if (found) {
                found = false;
                for (const Printers::Printer& p : Printers::List()) {
                    if (p.device == printer) {
                        driver = p.driver;
                        port = p.port;
                        found = true;
                        break;
                    }
                }
            }
            if (!found)
                err_obj.RaiseMsg(10003, source, {"printer", MInfCommon::EscapeControls(printer)});
        }
        for (const PrintOptions::Option& option : target.options) {
            if (const std::string why = PrintOptions::Problem(option); !why.empty())
                err_obj.RaiseMsg(10002, source,
                                 {"print option " +
                                  MInfCommon::EscapeControls(PrintOptions::Shown(option)) + " (" +
                                  why + ")"});
        }
        PrintOptions::List normal;
        for (const PrintOptions::Option& option : target.options)
            normal.push_back(PrintOptions::Normalised(option));
        options = PrintOptions::Format(normal);
        // A job file's value is read up to 254 bytes: a longer text would lose options.
        if (options.size() > 254)
            err_obj.RaiseMsg(10000, source, {"The text of the print options"});
    } catch (const std::exception& e) {
        RecordError(err_obj, e, source);
        return false;
    }
    // A relative name would be read against the handler's folder, not this program's.
    std::error_code ec;
    std::string pdf = pdf_path;
    if (!pdf.empty()) {
        const std::filesystem::path absolute = std::filesystem::absolute(pdf_path, ec);
        if (!ec)
            pdf = absolute.string();
    }
    return StartJob(
        JobKind::Print, "PAGRIN_", "pagrin",
        [&](const std::string&) {
            std::vector<std::string> lines = {"[Params]",
                                              "PdfFileName=" + pdf,
                                              "PrinterName=" + printer,
                                              "PrinterDriver=" + driver,
                                              "PrinterPort=" + port,
                                              "Copies=" + std::to_string(copies)};
            if (!options.empty())
                lines.push_back("Options=" + options);
            if (!s.AcrobatExe.empty())
                lines.push_back("AcrobatPath=" + s.AcrobatExe);
            lines.push_back(std::string("AcrobatCloseWhenFinish=") +
                            (s.AcrobatCloseWhenFinished ? "True" : "False"));
            if (hold_jobs)
                lines.push_back("HoldJobs=True");
            return lines;
        },
        std::string(), source);
}

bool CDocument::DataTransferEnd() {
    MDocument::MyTerminateExe(process_);
    bool ok = true;
    try {
        if (!base_path_.empty() && !MInfCommon::DeleteBaseFiles(base_path_))
            RaiseFromErrno(errno);
    } catch (const std::exception& e) {
        RecordError(err_obj, e, "DataTransferEnd");
        ok = false;
    }
    base_path_.clear();
    job_kind_ = JobKind::None;
    return ok;
}

bool CDocument::DataTransferCancel() {
    return DataTransferEnd();
}

bool CDocument::DataTransferStillRunning() {
    return MDocument::IsMyProcessRunning(process_);
}

bool CDocument::HandlerLost() {
    if (base_path_.empty() || !process_.Held() || MDocument::IsMyProcessRunning(process_))
        return false;
    // The handler has ended and been reaped: everything it wrote is in place now.
    const std::string work = WorkFileName();
    if (job_kind_ == JobKind::Transfer) {
        if (MInfCommon::FileExists(OutputFileName()) ||
            MInfIniFileIO::ReadIniLong(work, "Params", "ErrorNo", 0, 0) != 0)
            return false;
    } else {
        const std::string status = MInfIniFileIO::ReadIniFile(work, "Params", "Status");
        if (status == "FINISH" || status == "ERROR")
            return false;
    }
    if (!err_obj.IsError()) {
        err_obj.Raise(kHandlerLost, ProgramName(),
                      job_kind_ == JobKind::Transfer
                          ? "The transfer handler ended without a response or an error."
                          : "The print handler ended without reporting an outcome.",
                      3);
        err_obj.AddCallStack("HandlerLost");
    }
    return true;
}

bool CDocument::PrintDocumentStillRunning() {
    try {
        return MDocument::IsMyProcessRunning(process_);
    } catch (const std::exception& e) {
        RecordError(err_obj, e, "PrintDocumentStillRunning");
        return false;
    }
}

bool CDocument::PrintDocumentEnd() {
    MDocument::MyTerminateExe(process_);
    return true;
}

bool CDocument::PrintDocumentCancel() {
    return PrintDocumentEnd();
}
