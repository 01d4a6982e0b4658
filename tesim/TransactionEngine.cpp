// The simulated Transaction Engine: request dispatch, sessions, the queue, and the answers.
#include "tesim/TransactionEngine.h"

#include "common/Convert.h"
#include "common/DateTime.h"
#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfXml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace tesim {

// Help for the control commands that Control accepts, one per line; any line that is none of these
// is parsed as a fault.
const char* const kControlHelp =
    "  FAULT              arm a fault (see FAULTS)\n"
    "  clear              disarm every armed fault\n"
    "  expire=REF         take the document REF out of the queue: it is no longer listed and\n"
    "                     GetDocument answers DocumentURLExpired\n"
    "  end-sessions       end every session (their next request gets SessionInUseorNotFound)\n"
    "  reset              put the queue back as the manifest gave it (statuses, dates,\n"
    "                     expired documents)\n"
    "  requeue            the same, every document queued again now (its QueuedOn now)\n";

namespace {

using MInfXml::XMLEscape;

// Every XML reply starts with this and ends with kResponseEnd; Head adds the request's Application
// and Action right after it.
constexpr const char* kResponseStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                       "<ResponseTransaction Version=\"1.0\">";
constexpr const char* kResponseEnd = "</ResponseTransaction>";

// The text as XML can hold it: bytes that are no UTF-8 character and control characters (which a
// request can carry as character references) become U+FFFD.
std::string XmlSafe(std::string_view value) {
    // Text that is already acceptable is returned unchanged, so the common case costs one check.
    if (IsXmlSafeText(value))
        return std::string(value);
    // Convert::ToAnsi is applied first. Then control bytes other than tab, newline and carriage
    // return, and also 0x7F, are replaced below.
    const std::string utf8 = Convert::ToAnsi(value);
    std::string out;
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F)
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    // What is still refused (U+FFFE, U+FFFF) goes byte by byte.
    if (!IsXmlSafeText(out)) {
        std::string ascii;
        for (const char c : out)
            ascii += static_cast<unsigned char>(c) < 0x80 ? c : '?';
        return ascii;
    }
    return out;
}

// An empty value gives a self-closing element such as <Message/>. Any other value is first made
// XML-safe and then escaped, in that order.
void AddElement(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    if (value.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    out += XMLEscape(XmlSafe(value));
    out += "</";
    out += name;
    out += '>';
}

// Echoes the request's Application and Action. Either one is left out when empty, as for a request
// that did not parse.
std::string Head(const std::string& application, const std::string& action) {
    std::string head = kResponseStart;
    if (!application.empty())
        AddElement(head, "Application", application);
    if (!action.empty())
        AddElement(head, "Action", action);
    return head;
}

// Only the type, body and log summary are set; the status and delivery fields keep Reply's
// defaults.
Reply XmlReply(std::string body, std::string summary) {
    Reply reply;
    reply.content_type = kXmlContentType;
    reply.body = std::move(body);
    reply.summary = std::move(summary);
    return reply;
}

// ReturnCode OK comes before the content, which is appended as it is, so the content must already
// be XML.
Reply Ok(const std::string& head, std::string_view content, std::string summary = "OK") {
    std::string body = head;
    AddElement(body, "ReturnCode", "OK");
    body += content;
    body += kResponseEnd;
    return XmlReply(std::move(body), std::move(summary));
}

// The log summary is "FAILED " plus the message id; callers that need more append to it or replace
// it.
Reply Failed(const std::string& head, std::string_view message_id, std::string_view message) {
    std::string body = head;
    AddElement(body, "ReturnCode", "FAILED");
    body += "<UserInfo>";
    AddElement(body, "MessageId", message_id);
    AddElement(body, "Message", message);
    body += "</UserInfo>";
    body += kResponseEnd;
    return XmlReply(std::move(body), "FAILED " + std::string(message_id));
}

Reply InvalidRequest(const std::string& head, const std::string& message) {
    return Failed(head, "InvalidRequest", message);
}

// The answer to any request whose SessionId is missing, unknown or idle too long, and to the Lapse
// fault.
Reply SessionNotFound(const std::string& head) {
    return Failed(head, "SessionInUseorNotFound",
                  "The session has ended or is in use elsewhere. Please log in again.");
}

// Not XML at all: an HTML error page with status 500. Handle replaces the summary with the fault's
// own.
Reply Html500() {
    Reply reply;
    reply.status = 500;
    reply.content_type = "text/html; charset=UTF-8";
    reply.body = "<!DOCTYPE html>\n<html><head><title>Error 500 Internal Server Error</title>"
                 "</head>\n<body><h1>HTTP Status 500 - Internal Server Error</h1>\n"
                 "<p>The server encountered an unexpected condition that prevented it from "
                 "fulfilling the request.<br>\n</body></html>\n";
    reply.summary = "fault html500";
    return reply;
}

// Text of a direct child element; empty when there is none.
std::string Child(pugi::xml_node node, const char* name) {
    return MInfXml::NodeText(MInfXml::XMLGetNode(node, name));
}

// Folds only A to Z, so non-ASCII letters must match exactly; texts of different lengths never
// match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// "YYYY-MM-DD" at the start of a TE date-time text, when it is a real day.
bool StartsWithTeDay(std::string_view text) {
    // Checks the digit positions and the two dashes, then lets DateTime::Parse decide whether the
    // day exists. Nothing after the tenth character is checked, so "YYYY-MM-DD" on its own passes.
    if (text.size() < 10)
        return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    return text[4] == '-' && text[7] == '-' && DateTime::Parse(text.substr(0, 10)).has_value();
}

// Compares two texts in constant time for equal lengths, so a password is not guessed from the
// answer's timing.
bool SecretEquals(std::string_view a, std::string_view b) {
    // Unequal lengths set diff at once. The loop still runs over the longer text, reading 0 past
    // the end of the shorter one, so the time depends on the lengths only.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

// A field index from FieldIndex, with the text to match.
struct Criterion {
    int field;
    std::string value;
};

// Writes every field in kFieldNames order; empty fields become self-closing elements.
void AddEntry(std::string& out, const Document& doc) {
    out += "<DocumentEntry>";
    for (int f = 0; f < kFieldCount; ++f)
        AddElement(out, kFieldNames[f], doc.fields[f]);
    out += "</DocumentEntry>";
}

} // namespace

// original_ keeps the manifest's queue for reset and requeue. documents_ is the live queue that
// GetDocument marks and expire shrinks.
TransactionEngine::TransactionEngine(EngineSettings settings, std::vector<Document> documents)
    : settings_(std::move(settings)), original_(documents), documents_(std::move(documents)) {}

// Takes mutex_, like every other access to faults_.
void TransactionEngine::Arm(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.Arm(std::move(fault));
}

// The caller must hold mutex_. An empty id never matches. A session idle longer than session_idle
// is erased on the spot; otherwise its last_used moves to now, so the limit counts from the latest
// request, not from the login.
TransactionEngine::Session* TransactionEngine::UseSession(const std::string& id) {
    const auto it = sessions_.find(id);
    if (id.empty() || it == sessions_.end())
        return nullptr;
    const Clock::time_point now = Clock::now();
    if (now - it->second.last_used > settings_.session_idle) {
        sessions_.erase(it);
        return nullptr;
    }
    it->second.last_used = now;
    return &it->second;
}

// The caller must hold mutex_. Drops every session idle longer than session_idle, so lapsed
// sessions whose ids are never used again do not stay in the map.
void TransactionEngine::PurgeLapsed(Clock::time_point now) {
    std::erase_if(sessions_, [&](const auto& entry) {
        return now - entry.second.last_used > settings_.session_idle;
    });
}

// The caller must hold mutex_. Four 32-bit draws give 32 hex digits, lowest byte first and high
// nibble before low: a draw of 0x12345678 adds "78563412". An id already in use is drawn again.
std::string TransactionEngine::NewSessionId() {
    static thread_local std::random_device device;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (;;) {
        std::string id;
        for (int i = 0; i < 4; ++i) {
            uint32_t r = device();
            for (int k = 0; k < 4; ++k, r >>= 8) {
                id += kHex[(r >> 4) & 0xF];
                id += kHex[r & 0xF];
            }
        }
        if (!sessions_.count(id))
            return id;
    }
}

// A body that does not parse leaves root empty, so Application and Action are empty and the head
// carries neither.
Reply TransactionEngine::Handle(std::string_view body) {
    MInfXml::DocumentPtr document;
    pugi::xml_node root;
    std::string parse_error;
    try {
        MInfXml::XMLParseString(body, document);
        root = document->document_element();
    } catch (const RuntimeError& e) {
        parse_error = e.description;
    }
    const std::string application = root ? Child(root, "Application") : std::string();
    const std::string action = root ? Child(root, "Action") : std::string();
    const std::string head = Head(application, action);

    std::optional<Fault> fault;
    {
        // The count and the fault lookup happen under one lock. Every request is counted, whether
        // it parses or not.
        std::lock_guard lock(mutex_);
        ++requests_;
        fault = faults_.Take(action);
    }
    const std::string label = action.empty() ? std::string("(no action)") : action;
    // Faults that return here skip the request entirely, so no session, queue or status changes.
    // The one exception is Lapse, which ends the named session.
    if (fault) {
        const std::string summary = label + ": fault " + fault->Text();
        switch (fault->kind) {
        case FaultKind::Html500: {
            Reply reply = Html500();
            reply.summary = summary;
            return reply;
        }
        case FaultKind::NotXml: {
            Reply reply;
            reply.content_type = "text/plain; charset=UTF-8";
            reply.body = "Service temporarily unavailable: the transaction engine is restarting. "
                         "Please try again later.\r\n";
            reply.summary = summary;
            return reply;
        }
        case FaultKind::ReturnCode: {
            std::string text = head;
            AddElement(text, "ReturnCode", fault->value);
            text += kResponseEnd;
            return XmlReply(std::move(text), summary);
        }
        case FaultKind::TeError: {
            Reply reply = Failed(head, fault->value, "The request failed (simulated error).");
            reply.summary = summary;
            return reply;
        }
        case FaultKind::NoData: {
            Reply reply = Ok(head, "");
            reply.summary = summary;
            return reply;
        }
        // Ends the session named in the request, if any, so the client's next request fails too.
        case FaultKind::Lapse: {
            if (root) {
                std::lock_guard lock(mutex_);
                sessions_.erase(Child(root, "SessionId"));
            }
            Reply reply = SessionNotFound(head);
            reply.summary = summary;
            return reply;
        }
        // These run the request normally; the change to delivery is applied below.
        case FaultKind::Slow:
        case FaultKind::Cut:
        case FaultKind::ContentType:
            break; // the request is carried out; only the delivery changes
        }
    }

    Reply reply;
    // Dispatch is on the exact, case-sensitive pair of Application and Action; any other pair gets
    // InvalidRequest.
    if (!root) {
        reply = InvalidRequest(head, "The request is not well-formed XML: " + parse_error);
    } else if (std::string_view(root.name()) != "RequestTransaction") {
        reply = InvalidRequest(head, "The request's root element must be RequestTransaction.");
    } else if (application == "Authentication" && action == "Login") {
        reply = DoLogin(root, head);
    } else if (application == "Authentication" && action == "Logout") {
        reply = DoLogout(root, head);
    } else if (application == "System" && action == "ListDocuments") {
        reply = DoList(root, head);
    } else if (application == "System" && action == "GetDocument") {
        reply = DoGet(root, head);
    } else {
        reply = InvalidRequest(head, "Unknown application or action.");
    }
    // The action name leads the summary, e.g. "ListDocuments: OK, 3 documents".
    reply.summary = label + ": " + reply.summary;
    if (fault) {
        reply.summary += " (fault " + fault->Text() + ")";
        // Slow sets a delay the server waits out before answering, Cut makes it send half the
        // body, and ContentType replaces the content type. The body itself is unchanged.
        if (fault->kind == FaultKind::Slow)
            reply.delay_ms = std::stoi(fault->value);
        else if (fault->kind == FaultKind::Cut)
            reply.cut = true;
        else if (fault->kind == FaultKind::ContentType)
            reply.content_type = fault->value;
    }
    return reply;
}

// Succeeds only when Data holds a SystemLoginId, password and SystemUserId matching one account,
// and SystemLoginType is "I".
Reply TransactionEngine::DoLogin(pugi::xml_node request, const std::string& head) {
    const pugi::xml_node data = MInfXml::XMLGetNode(request, "Data");
    const std::string login_id = Child(data, "SystemLoginId");
    const std::string password = Child(data, "SystemLoginPassword");
    const std::string user_id = Child(data, "SystemUserId");
    const std::string login_type = Child(data, "SystemLoginType");

    // When several accounts share a login id, the last one listed is used.
    const Account* account = nullptr;
    for (const Account& a : settings_.accounts)
        if (a.login_id == login_id)
            account = &a;
    // Every check is made, so the answer takes the same time whichever part was wrong.
    const bool password_ok = SecretEquals(account ? account->password : std::string(), password);
    // Every failed check gives the same LoginFailed answer, so the reply does not tell which part
    // was wrong.
    if (!data || account == nullptr || !password_ok || account->user_id != user_id ||
        login_type != "I") {
        Reply reply =
            Failed(head, "LoginFailed", "The login id, password or user id is not valid.");
        reply.summary = "FAILED LoginFailed for '" + login_id + "'";
        return reply;
    }
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    // Lapsed sessions of every login are dropped at each login.
    PurgeLapsed(now);
    // With one_session_per_login, a new login ends the earlier sessions of the same login, whose
    // next requests then get SessionInUseorNotFound.
    if (settings_.one_session_per_login)
        std::erase_if(sessions_,
                      [&](const auto& entry) { return entry.second.login_id == login_id; });
    const std::string id = NewSessionId();
    sessions_[id] = Session{login_id, now};
    std::string content;
    AddElement(content, "SessionId", id);
    return Ok(head, content, "OK for '" + login_id + "'");
}

// UseSession runs first, so an idle or unknown session gets SessionInUseorNotFound rather than OK.
Reply TransactionEngine::DoLogout(pugi::xml_node request, const std::string& head) {
    const std::string id = Child(request, "SessionId");
    std::lock_guard lock(mutex_);
    if (UseSession(id) == nullptr)
        return SessionNotFound(head);
    sessions_.erase(id);
    return Ok(head, "");
}

Reply TransactionEngine::DoList(pugi::xml_node request, const std::string& head) {
    // Phase and the query are checked before the session, so a malformed query is refused even
    // without a valid session.
    if (Child(request, "Phase") != "beginX")
        return InvalidRequest(head, "The Phase must be beginX.");
    const pugi::xml_node data = MInfXml::XMLGetNode(request, "Data");
    const pugi::xml_node entry = MInfXml::XMLGetNode(data, "DocumentEntry");

    // Every element named like a field is a criterion; an empty one matches any document.
    std::vector<Criterion> criteria;
    // A DocumentRef directly under Data is a criterion too, matched exactly. It can stand beside
    // one inside DocumentEntry, and then both must match.
    if (const std::string ref = Child(data, "DocumentRef"); !ref.empty())
        criteria.push_back({kDocumentRef, ref});
    for (pugi::xml_node c = entry.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const int field = FieldIndex(c.name());
        const std::string value = MInfXml::NodeText(c);
        // Elements that name no field, and empty ones, are skipped rather than refused.
        if (field < 0 || value.empty())
            continue;
        // Only the date part of a QueuedOn or DownloadedOn criterion is checked, and only that
        // part is used.
        if ((field == kQueuedOn || field == kDownloadedOn) && !StartsWithTeDay(value))
            return InvalidRequest(head, std::string("The ") + c.name() + " '" + value +
                                            "' is not a date of the form YYYY-MM-DD HH:NN:SS.");
        criteria.push_back({field, value});
    }
    int order_field = -1;
    bool descending = false;
    // OrderBy is a field name, optionally followed by one blank and ASC or DESC in any case.
    // "Status desc" sorts by Status descending; with no direction the order is ascending.
    if (std::string order = Child(entry, "OrderBy"); !order.empty()) {
        if (const size_t blank = order.find(' '); blank != std::string::npos) {
            const std::string direction = order.substr(blank + 1);
            order.resize(blank);
            if (EqualsIgnoringCase(direction, "DESC"))
                descending = true;
            else if (!EqualsIgnoringCase(direction, "ASC"))
                return InvalidRequest(head, "The OrderBy direction must be ASC or DESC.");
        }
        order_field = FieldIndex(order);
        if (order_field < 0)
            return InvalidRequest(head, "The OrderBy names no field.");
    }

    // Every criterion must hold. Dates compare their first 10 characters, so a criterion matches
    // the whole day. Status and DocumentRef compare exactly, and all other fields ignore ASCII
    // case.
    const auto matches = [&](const Document& doc) {
        for (const Criterion& c : criteria) {
            const std::string& value = doc.fields[c.field];
            if (c.field == kQueuedOn || c.field == kDownloadedOn) {
                // A date matches the whole day.
                if (value.size() < 10 || value.compare(0, 10, c.value, 0, 10) != 0)
                    return false;
            } else if (c.field == kStatus || c.field == kDocumentRef) {
                if (value != c.value)
                    return false;
            } else if (!EqualsIgnoringCase(value, c.value)) {
                return false;
            }
        }
        return true;
    };

    // The session check and the reading of the queue share one lock, so a concurrent reset or
    // GetDocument cannot change entries while they are copied into the answer.
    std::lock_guard lock(mutex_);
    if (UseSession(Child(request, "SessionId")) == nullptr)
        return SessionNotFound(head);
    std::vector<const Document*> found;
    for (const Document& doc : documents_)
        if (matches(doc))
            found.push_back(&doc);
    // Values compare as plain text, so "100.00" sorts before "25.50"; stable_sort keeps queue
    // order among equal values.
    if (order_field >= 0)
        std::stable_sort(found.begin(), found.end(), [&](const Document* a, const Document* b) {
            return descending ? b->fields[order_field] < a->fields[order_field]
                              : a->fields[order_field] < b->fields[order_field];
        });
    std::string content;
    // Only a size hint for the answer; the text grows past it when needed.
    content.reserve(64 + found.size() * 900);
    content += "<Data><DocumentList>";
    for (const Document* doc : found)
        AddEntry(content, *doc);
    content += "</DocumentList></Data>";
    return Ok(head, content, "OK, " + std::to_string(found.size()) + " documents");
}

// The session is checked before DocumentRef, so an empty reference sent with a lapsed session gets
// SessionInUseorNotFound.
Reply TransactionEngine::DoGet(pugi::xml_node request, const std::string& head) {
    if (Child(request, "Phase") != "beginX")
        return InvalidRequest(head, "The Phase must be beginX.");
    const std::string ref = Child(MInfXml::XMLGetNode(request, "Data"), "DocumentRef");
    std::string path;
    std::string content_type;
    {
        std::lock_guard lock(mutex_);
        if (UseSession(Child(request, "SessionId")) == nullptr)
            return SessionNotFound(head);
        if (ref.empty())
            return InvalidRequest(head, "The DocumentRef is required.");
        // The first entry with that reference is served; an expired or unknown reference gets
        // DocumentURLExpired.
        const auto it = std::find_if(documents_.begin(), documents_.end(),
                                     [&](const Document& d) { return d[kDocumentRef] == ref; });
        if (it == documents_.end()) {
            Reply reply =
                Failed(head, "DocumentURLExpired", "The document is no longer in the print queue.");
            reply.summary += " for '" + ref + "'";
            return reply;
        }
        // Path and content type are copied so the file can be read without holding the lock. An
        // empty ContentType falls back to application/pdf.
        path = it->path;
        content_type = (*it)[kContentType].empty() ? "application/pdf" : (*it)[kContentType];
    }
    Reply reply;
    // A missing or unreadable file gives SystemError, and the entry is not marked. The summary
    // names the path and the errno text for the log, but the client sees only the generic message.
    if (!MInfCommon::ReadRegularFile(path, reply.body)) {
        const std::string reason = std::strerror(errno);
        reply = Failed(head, "SystemError", "The document could not be read.");
        reply.summary += " for '" + ref + "': " + path + ": " + reason;
        return reply;
    }
    reply.content_type = content_type;
    reply.summary = "sent '" + ref + "', " + std::to_string(reply.body.size()) + " bytes";
    // Served: the document is marked Downloaded, with the time of this download.
    std::lock_guard lock(mutex_);
    // Marking happens only after the file was read, under a new lock. Every entry with this
    // reference gets status D, with now as its DownloadedOn; if the entry was expired in between,
    // nothing is marked.
    for (Document& doc : documents_) {
        if (doc[kDocumentRef] == ref) {
            doc[kStatus] = "D";
            doc[kDownloadedOn] = DateTime::Now().ToTeText();
        }
    }
    return reply;
}

// Works in two passes. Every line is parsed first, and one bad line fails the whole batch with
// nothing applied; then, under the lock, the batch runs in order.
bool TransactionEngine::Control(std::string_view commands, std::string& reply) {
    struct Command {
        std::string word;
        std::string ref;
        std::optional<Fault> fault;
    };
    std::vector<Command> parsed;
    size_t start = 0;
    // The loop runs to <= so that the text after the last newline is read as a line. An empty body
    // or a final newline gives only empty lines, which are skipped.
    while (start <= commands.size()) {
        size_t end = commands.find('\n', start);
        if (end == std::string_view::npos)
            end = commands.size();
        std::string line(commands.substr(start, end - start));
        start = end + 1;
        // Trailing CR, blanks and tabs, and leading blanks and tabs, are dropped, so bodies with
        // CRLF line ends work.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.empty())
            continue;
        Command command;
        if (line == "clear" || line == "end-sessions" || line == "reset" || line == "requeue") {
            command.word = line;
        } else if (line.rfind("expire=", 0) == 0) {
            command.word = "expire";
            // The reference is everything after "expire=", kept as it is.
            command.ref = line.substr(7);
        } else {
            std::string error;
            command.fault = ParseFault(line, error);
            if (!command.fault) {
                reply = "ERROR: " + error + "\n";
                return false;
            }
        }
        parsed.push_back(std::move(command));
    }

    std::lock_guard lock(mutex_);
    // Each expire is checked against the queue as it stands before any command of the batch runs.
    // So "reset" followed by "expire=REF" is refused when REF was expired earlier.
    for (const Command& c : parsed)
        if (c.word == "expire" &&
            std::none_of(documents_.begin(), documents_.end(),
                         [&](const Document& d) { return d[kDocumentRef] == c.ref; })) {
            reply = "ERROR: no document '" + c.ref + "' in the queue\n";
            return false;
        }
    // From here nothing fails, and reply gets one line per command.
    reply.clear();
    for (Command& c : parsed) {
        if (c.fault) {
            reply += "armed " + c.fault->Text() + "\n";
            faults_.Arm(std::move(*c.fault));
        } else if (c.word == "clear") {
            faults_.Clear();
            reply += "cleared\n";
        } else if (c.word == "end-sessions") {
            // Counted before clearing, so lapsed sessions not yet purged are included.
            reply += "ended " + std::to_string(sessions_.size()) + " sessions\n";
            sessions_.clear();
        } else if (c.word == "reset") {
            documents_ = original_;
            reply += "queue reset\n";
        } else if (c.word == "requeue") {
            // requeue also resets statuses and DownloadedOn from original_. QueuedOn then changes
            // to one time shared by every entry.
            documents_ = original_;
            const std::string now = DateTime::Now().ToTeText();
            for (Document& doc : documents_)
                doc[kQueuedOn] = now;
            reply += "queue reset, queued again at " + now + "\n";
        } else if (c.word == "expire") {
            // Removes every entry with that reference, so ListDocuments no longer shows it and
            // GetDocument answers DocumentURLExpired.
            std::erase_if(documents_, [&](const Document& d) { return d[kDocumentRef] == c.ref; });
            reply += "expired " + c.ref + "\n";
        }
    }
    return true;
}

std::string TransactionEngine::Status() {
    std::lock_guard lock(mutex_);
    // Lapsed sessions are purged first, so the count shows live sessions only.
    PurgeLapsed(Clock::now());
    return "requests: " + std::to_string(requests_) + "\n" +
           "sessions: " + std::to_string(sessions_.size()) + "\n" +
           "documents: " + std::to_string(documents_.size()) + "\n" + faults_.Describe();
}

// Returns a copy taken under the lock, so the caller can read it while requests go on.
std::vector<Document> TransactionEngine::Documents() {
    std::lock_guard lock(mutex_);
    return documents_;
}

} // namespace tesim
