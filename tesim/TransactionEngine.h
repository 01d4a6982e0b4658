// The simulated Transaction Engine: accounts, sessions with an idle lapse, the document queue and
// the four requests (Login, Logout, ListDocuments, GetDocument), answered as XML or as the PDF.
// Thread-safe: the HTTP server calls it from many threads at once.
#pragma once

#include "tesim/Faults.h"
#include "tesim/Manifest.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tesim {

// What goes back to the client, and how.
struct Reply {
    int status = 200;
    std::string content_type;
    std::string body;
    int delay_ms = 0;    // wait this long before answering
    bool cut = false;    // announce the whole body, send half of it, then close the connection
    std::string summary; // one line for the request log: the action and its outcome
};

struct EngineSettings {
    std::vector<Account> accounts;
    // A session not used for this long has lapsed.
    std::chrono::milliseconds session_idle{std::chrono::minutes(15)};
    // A new login ends the other sessions of the same login id.
    bool one_session_per_login = false;
};

// The content type of the XML answers.
inline constexpr const char* kXmlContentType = "text/xml; charset=UTF-8";

class TransactionEngine {
public:
    TransactionEngine(EngineSettings settings, std::vector<Document> documents);

    // Answers one request body (any bytes).
    Reply Handle(std::string_view body);

    void Arm(Fault fault);
    // Runs control commands, one a line (see ControlHelp); all or none: a line that is no
    // command refuses the whole text. The reply text says what was done or what was refused.
    bool Control(std::string_view commands, std::string& reply);
    // Requests answered, sessions held, documents queued, faults armed: "key: value" lines.
    std::string Status();
    // The queue as it stands now.
    std::vector<Document> Documents();

private:
    using Clock = std::chrono::steady_clock;
    struct Session {
        std::string login_id;
        Clock::time_point last_used;
    };

    // The answers of the four actions; `head` opens the response document.
    Reply DoLogin(pugi::xml_node request, const std::string& head);
    Reply DoLogout(pugi::xml_node request, const std::string& head);
    Reply DoList(pugi::xml_node request, const std::string& head);
    Reply DoGet(pugi::xml_node request, const std::string& head);

    // The live session of the id, its idle time restarted; nullptr (and a lapsed one ended) when
    // there is none. The caller holds the lock.
    Session* UseSession(const std::string& id);
    void PurgeLapsed(Clock::time_point now);
    std::string NewSessionId();

    EngineSettings settings_;
    std::vector<Document> original_;
    std::mutex mutex_;
    std::vector<Document> documents_;
    std::map<std::string, Session> sessions_;
    FaultQueue faults_;
    uint64_t requests_ = 0;
};

// The control commands, for the help text.
extern const char* const kControlHelp;

} // namespace tesim
