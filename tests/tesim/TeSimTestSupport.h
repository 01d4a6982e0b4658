// What the te-sim tests share: a running te-sim program, a small queue of known documents, the
// four requests as the document printer sends them, and HTTP posts over loopback.
#pragma once

#include "common/Process.h"
#include "tests/tools/TestFiles.h"

#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace tesim_test {

using TestFiles::ReadAll;
using TestFiles::TempDir;

std::string TeSimPath();

// A te-sim process, started with the arguments and ended (SIGTERM) with the object.
class TeSim {
public:
    explicit TeSim(const std::vector<std::string>& args);
    ~TeSim();
    TeSim(const TeSim&) = delete;
    TeSim& operator=(const TeSim&) = delete;

    bool Started() const { return !url_.empty(); }
    const std::string& Url() const { return url_; }
    // "http://127.0.0.1:PORT"
    std::string Base() const;
    int Port() const;
    // What it wrote to standard error so far.
    std::string Errors() const { return ReadAll(err_file_); }
    // The first line it printed on standard output.
    std::string FirstLine() const;
    // SIGTERM (or another signal) and wait up to timeout_ms; the exit status or -1.
    int Stop(int signal, int timeout_ms = 10000);

private:
    TempDir dir_;
    std::string err_file_;
    std::string out_file_;
    ChildProcess child_;
    std::string url_;
};

// A finished te-sim run that is expected to end by itself (--help, --generate, bad options).
struct Finished {
    int exit_code = -1;
    std::string out;
    std::string err;
};
Finished RunTeSim(const std::vector<std::string>& args, int timeout_ms = 120000);

// One answer over HTTP; status 0 when no complete answer came.
struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;
    std::string error; // the client's error when status is 0
};
Answer Post(const std::string& base, const std::string& path, const std::string& body,
            int timeout_s = 20);
Answer Get(const std::string& base, const std::string& path);
Answer PostTe(const TeSim& sim, const std::string& body);
Answer Control(const TeSim& sim, const std::string& commands);

// The four requests, built exactly as the document printer builds them.
std::string LoginRequest(const std::string& id, const std::string& password,
                         const std::string& user);
std::string LogoutRequest(const std::string& session);
// Criteria by element name (DocumentType, BusinessDomain, SupplierRef, IntermediaryRef,
// ClientId, UserId, QueuedOn, Status); values are escaped.
std::string ListRequest(const std::string& session,
                        const std::map<std::string, std::string>& criteria = {});
std::string GetRequest(const std::string& session, const std::string& ref);

// A parsed answer: ReturnCode, SessionId, MessageId, the entries' fields.
struct TeAnswer {
    bool parsed = false;
    std::string return_code;
    std::string session_id;
    std::string message_id;
    std::string message;
    bool has_data = false;
    std::vector<std::map<std::string, std::string>> entries;
    std::vector<std::vector<std::string>> entry_field_names;
};
TeAnswer Parse(const std::string& body);

// Logs in with the queue's account; the session id (empty on failure).
std::string LogIn(const TeSim& sim);
std::vector<std::string> Refs(const TeAnswer& answer);

// A queue of five known documents with small PDF files ("PDF <ref>" in each), its manifest and
// accounts file (login "agent", password "s3cret", user id "U1") in `dir`. Document X5 holds
// <&>"' in its DocumentType.
struct KnownQueue {
    std::string manifest;
    std::string accounts;
    std::map<std::string, std::string> pdf; // ref -> the file's bytes
};
KnownQueue MakeKnownQueue(const TempDir& dir);
// The command line that serves it (add more options after).
std::vector<std::string> ServeArgs(const KnownQueue& queue);

} // namespace tesim_test
